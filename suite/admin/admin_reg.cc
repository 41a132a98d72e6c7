// "kel3-admin reg": the prefix's registry hives from the command line, and
// the .reg text format in and out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "suite/admin/admin.h"

namespace kel3::admin {
namespace {

// Help text for the "reg" group. It is stored under "reg" when kReg registers, and UsageError
// prints it after each argument error in this file.
const char kUsage[] =
    "  reg import FILE.reg         apply a .reg file (all of it or, on an error, none)\n"
    "  reg export [KEY] [--output FILE]\n"
    "                              write KEY (default: both hives) in .reg form\n"
    "  reg get KEY [VALUE]         show a value, or a key's values and sub-keys\n"
    "  reg set KEY VALUE (--sz TEXT | --dword N)\n"
    "  reg delete KEY [VALUE]      delete a value, or a key with everything below it\n"
    "                              (KEY: HKEY_LOCAL_MACHINE\\... or HKEY_CURRENT_USER\\...,\n"
    "                              HKLM and HKCU for short)\n";

// The hive a failed call was about, for the message: `root`, or for an
// import (which may touch both) the one found damaged.
std::string HiveFile(LSTATUS status, HKEY root) {
  // The file named for a rooted failure is the damaged file that RegHiveDamaged reports, used only
  // for ERROR_REGISTRY_CORRUPT. For any other status the short-circuit skips that call and names
  // RegHivePath(root).
  std::string file;
  if (root != nullptr) {
    if (status != ERROR_REGISTRY_CORRUPT || !RegHiveDamaged(root, &file)) file = RegHivePath(root);
    return file;
  }
  // Without a root (an import), HKLM is asked first, then HKCU. If neither reports damage, the
  // wording stays generic.
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (RegHiveDamaged(hive, &file)) return file;
  }
  return "the hive file";
}

// Turns a status into the tail of a message. `root` stays nullptr for Import, whose operations may
// reach either hive, so HiveFile searches both.
std::string Describe(LSTATUS status, HKEY root = nullptr) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "access denied (a key with sub-keys, or a root)";
    case ERROR_REGISTRY_CORRUPT:
      return "'" + HiveFile(status, root) +
             "' is damaged; nothing was read from it or written to it";
    case ERROR_CANTOPEN:
      return "'" + HiveFile(status, root) + "' cannot be opened";
    case ERROR_BUSY:
      return "'" + HiveFile(status, root) + "' is locked by another program";
    case ERROR_BADDB:
      return "'" + HiveFile(status, root) + "' is not in a form this version reads";
    case ERROR_CANTWRITE:
      return "'" + HiveFile(status, root) + "' cannot be written (disk full or failing)";
    case ERROR_INVALID_DATA:
      return "a key or value name holds a line break, which the .reg format cannot carry";
    case ERROR_INVALID_PARAMETER:
      return "a name or value over the registry's limits";
    default:
      return "error " + std::to_string(status);
  }
}

// Returns false when the text names no known root. Every caller reports that as "unknown root"
// before touching the registry.
bool ParseKey(const std::string& full, HKEY* root, std::string* path) {
  return SplitRootPath(full, root, path);
}

// The largest .reg file an import takes. The file is parsed whole before
// anything is written (all or nothing), which holds it about four times
// over: 16 MiB is some hundred thousand keys, far beyond any prefix of the
// suite, and keeps an import under about 70 MB of memory.
constexpr std::uintmax_t kImportLimit = 16u * 1024 * 1024;

// Checks the file, reads it whole into memory, parses all of it, and only then applies it. A
// failure before ApplyRegOperations leaves the registry untouched.
int Import(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("reg", "reg import needs one file");
  const std::string& file = args[1];
  // A FIFO would hold the import until something writes to it.
  std::error_code error_code;
  // The error_code overloads do not throw. is_regular_file is false for a missing file, a folder
  // or a FIFO alike, so exists() tells these cases apart for the message.
  if (!std::filesystem::is_regular_file(file, error_code)) {
    if (!std::filesystem::exists(file, error_code)) return Fail("cannot read " + file);
    return Fail(file + " is not a regular file (nothing imported)");
  }
  // On failure file_size returns (uintmax_t)-1 and sets error_code. Checking error_code first
  // keeps that value from reaching the limit test.
  const std::uintmax_t size = std::filesystem::file_size(file, error_code);
  if (error_code) return Fail("cannot read " + file);
  // The limit is checked before any buffer is sized. A 16777216-byte file is taken, while 16777217
  // bytes is refused.
  if (size > kImportLimit) {
    return Fail(file + " is larger than 16 MiB, the most an import takes (nothing imported)");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file);
  std::string text;
  // The buffer is sized from the earlier stat, so a file that shrank since then yields fewer
  // bytes, and gcount trims the text to those.
  text.resize(static_cast<size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(size));
  // The file may have changed size since: no more than the limit is taken.
  text.resize(static_cast<size_t>(in.gcount()));
  // After exactly `size` bytes the stream should be at its end. Any further byte means the file
  // grew, and the import stops rather than parse a cut-off text.
  if (in.peek() != std::char_traits<char>::eof()) {
    return Fail(file + " grew while it was read (nothing imported)");
  }
  std::vector<RegOperation> operations;
  std::string error;
  // Operations are collected from the whole text first. A syntax error anywhere therefore means
  // nothing is applied.
  if (!ParseRegFile(text, &operations, &error)) {
    return Fail(args[1] + ": " + error + " (nothing imported)");
  }
  // Describe gets no root here, so a damaged hive is found by asking both.
  const LSTATUS status = ApplyRegOperations(operations);
  if (status != ERROR_SUCCESS) return Fail(args[1] + ": " + Describe(status));
  // The count is of parsed operations, not of lines in the file.
  std::printf("imported %zu entries from %s\n", operations.size(), args[1].c_str());
  return 0;
}

// The first bare argument is the key and a second one is an error. --output may stand before or
// after the key.
int Export(const std::vector<std::string>& args) {
  std::string key;
  std::string output;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--output") {
      if (i + 1 >= args.size()) return UsageError("reg", "--output needs a file");
      output = args[++i];
    } else if (key.empty()) {
      key = args[i];
    } else {
      return UsageError("reg", "unexpected argument '" + args[i] + "'");
    }
  }
  // The whole export is built in `text` before anything is written. A key that fails to export
  // leaves both the output file and standard output untouched.
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  std::vector<std::pair<HKEY, std::string>> keys;
  if (key.empty()) {
    // An empty path stands for a whole hive: HKLM first, then HKCU, in one text.
    keys = {{HKEY_LOCAL_MACHINE, ""}, {HKEY_CURRENT_USER, ""}};
  } else {
    HKEY root;
    std::string path;
    if (!ParseKey(key, &root, &path)) return Fail("unknown root in '" + key + "'");
    keys.push_back({root, path});
  }
  for (const auto& [root, path] : keys) {
    const LSTATUS status = ExportRegKey(root, path, &text);
    if (status != ERROR_SUCCESS) {
      // With no key given, the message names the root being exported when it failed.
      return Fail((key.empty() ? RootName(root) : key) + ": " + Describe(status, root));
    }
  }
  // Every write and the close are checked: a full disk under the export
  // must not pass for a finished one. A file named with --output is
  // replaced whole or left as it was.
  std::string error;
  if (output.empty()) {
    // stdio's buffer is flushed first, so anything already printed through it comes before the
    // export text.
    std::fflush(stdout);
    if (!WriteRegText(kStandardOutput, text, &error)) {
      return Fail("cannot write the export to standard output: " + error);
    }
  } else if (!WriteRegFile(output, text, &error)) {
    return Fail("cannot write the export to " + output + ": " + error + " (nothing was replaced)");
  }
  return 0;
}

void PrintValue(const std::string& name, DWORD type, const std::string& data) {
  const char* shown = name.empty() ? "(default)" : name.c_str();
  // Text is shown only when the first NUL is absent or is the last byte. For "abc\0" (size 4),
  // find gives 3 >= 3, so "abc" is printed. For "a\0b\0", find gives 1 < 3, so it is printed in
  // hex. Empty data makes size()-1 wrap to the largest size_t, which npos equals, so it prints as
  // empty text. REG_EXPAND_SZ is labelled REG_SZ too.
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.find('\0') >= data.size() - 1) {
    std::printf("%s\tREG_SZ\t%s\n", shown, data.substr(0, data.find('\0')).c_str());
  } else if (type == REG_DWORD && data.size() == 4) {
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    std::printf("%s\tREG_DWORD\t%u (0x%08x)\n", shown, v, v);
  } else {
    // Anything else prints its type number and hex bytes. Two bytes 0x01 0xFF print as "01ff".
    std::printf("%s\ttype %u\t", shown, type);
    for (unsigned char c : data) std::printf("%02x", c);
    std::printf("\n");
  }
}

int Get(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return UsageError("reg", "reg get needs KEY [VALUE]");
  HKEY root;
  std::string path;
  if (!ParseKey(args[1], &root, &path)) return Fail("unknown root in '" + args[1] + "'");
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return Fail(args[1] + ": " + Describe(status, root));
  int rc = 0;
  if (args.size() == 3) {
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns the type and size. The second fills a
    // buffer of that size.
    status = RegQueryValueExA(key, args[2].c_str(), nullptr, &type, nullptr, &size);
    std::string data;
    if (status == ERROR_SUCCESS) {
      data.assign(size, '\0');
      status = RegQueryValueExA(key, args[2].c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &size);
    }
    if (status == ERROR_SUCCESS) {
      // The size from the second call can be smaller, so the data is trimmed to it.
      data.resize(size);
      PrintValue(args[2], type, data);
    } else {
      rc = Fail(args[1] + " value '" + args[2] + "': " + Describe(status, root));
    }
  } else {
    std::vector<RegValue> values;
    std::vector<std::string> children;
    // Values are read first, then sub-key names. If either read fails, nothing is listed.
    status = ReadRegValues(key, &values);
    if (status == ERROR_SUCCESS) status = ReadSubKeyNames(key, &children);
    if (status != ERROR_SUCCESS) {
      rc = Fail(args[1] + ": " + Describe(status, root));
    } else {
      for (const RegValue& value : values) PrintValue(value.name, value.type, value.data);
      // Sub-keys follow the values, each ending in a backslash so it reads as a key.
      for (const std::string& child : children) std::printf("%s\\\n", child.c_str());
    }
  }
  // Reached on every path once the key was opened. Failures carry their code in `rc` rather than
  // returning early.
  RegCloseKey(key);
  return rc;
}

int Set(const std::vector<std::string>& args) {
  if (args.size() != 5 || (args[3] != "--sz" && args[3] != "--dword")) {
    return UsageError("reg", "reg set needs KEY VALUE (--sz TEXT | --dword N)");
  }
  HKEY root;
  std::string path;
  if (!ParseKey(args[1], &root, &path)) return Fail("unknown root in '" + args[1] + "'");
  // A control character in a name (the "]\r" of an export piped with its
  // CR LF lines) makes a key no export can write again: refused here, where
  // it would be written.
  if (kel3::HasControlCharacter(args[1])) {
    return Fail("the key '" + kel3::EscapeControlCharacters(args[1]) +
                "' holds a control character (nothing written)");
  }
  if (kel3::HasControlCharacter(args[2])) {
    return Fail("the value name '" + kel3::EscapeControlCharacters(args[2]) +
                "' holds a control character (nothing written)");
  }
  std::string data;
  DWORD type = REG_SZ;
  if (args[3] == "--dword") {
    // Decimal, or hexadecimal after 0x: "010" is ten, not eight.
    const std::string& text = args[4];
    // "0x" alone is too short to count as hex. It then fails the decimal digit check, as does "0x"
    // followed by nothing valid.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    unsigned long long v = 0;
    // Only plain digits pass. strtoull would otherwise take a sign or leading spaces, and "-1"
    // would wrap to a huge value.
    bool ok = !digits.empty() && digits.find_first_not_of(allowed) == std::string::npos;
    if (ok) {
      errno = 0;
      v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
      // errno reports overflow past unsigned long long, and the bound keeps 32 bits. "4294967295"
      // and "0xffffffff" are accepted, while "4294967296" is refused.
      ok = errno == 0 && v <= 0xFFFFFFFFull;
    }
    if (!ok) {
      return Fail("'" + text + "' is not a number from 0 to 4294967295 (or 0x0 to 0xffffffff)");
    }
    const uint32_t value = static_cast<uint32_t>(v);
    data.assign(reinterpret_cast<const char*>(&value), 4);
    type = REG_DWORD;
  } else {
    // The string is stored with its terminating NUL, so "abc" is four bytes. PrintValue then shows
    // it as text.
    data = args[4] + '\0';
  }
  HKEY key = nullptr;
  // Opens the key for writing, creating it when it does not yet exist.
  LSTATUS status =
      RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    status =
        RegSetValueExA(key, args[2].c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
    RegCloseKey(key);
  }
  return status == ERROR_SUCCESS ? 0 : Fail(args[1] + ": " + Describe(status, root));
}

int Delete(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return UsageError("reg", "reg delete needs KEY [VALUE]");
  HKEY root;
  std::string path;
  if (!ParseKey(args[1], &root, &path)) return Fail("unknown root in '" + args[1] + "'");
  LSTATUS status;
  if (args.size() == 3) {
    HKEY key = nullptr;
    // Deleting a value needs the key opened for writing. A missing key yields its open error,
    // described as "not found" when the status is ERROR_FILE_NOT_FOUND.
    status = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (status == ERROR_SUCCESS) {
      status = RegDeleteValueA(key, args[2].c_str());
      RegCloseKey(key);
    }
  } else {
    // A path that is empty or only backslashes, as from "HKCU" or "HKCU\", names the root itself.
    // It is refused before DeleteRegTree sees it.
    if (path.find_first_not_of('\\') == std::string::npos) {
      return Fail("a root cannot be deleted");
    }
    status = DeleteRegTree(root, path);
  }
  return status == ERROR_SUCCESS ? 0 : Fail(args[1] + ": " + Describe(status, root));
}

// Each handler receives the whole vector with the subcommand at index 0, which is why their
// arguments start at index 1.
int RunReg(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("reg", "reg needs a subcommand");
  if (args[0] == "import") return Import(args);
  if (args[0] == "export") return Export(args);
  if (args[0] == "get") return Get(args);
  if (args[0] == "set") return Set(args);
  if (args[0] == "delete") return Delete(args);
  return UsageError("reg", "unknown subcommand '" + args[0] + "'");
}

// Registers the group in main's command table during static initialisation. main also skips its
// own damaged-hive report for "reg", since Describe names the file here.
const AdminCommandRegistration kReg("reg", kUsage, RunReg);

}  // namespace
}  // namespace kel3::admin
