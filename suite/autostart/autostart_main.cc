// kel3-autostart: what the platform does at log-in. Started by the
// desktop's autostart entry, it reads every value of the Run key under
// HKEY_CURRENT_USER and then under HKEY_LOCAL_MACHINE and starts each
// value's command line with CreateProcessA, without waiting for it. Each
// value it cannot start gets one line on standard error saying why; the
// others are still started.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line/startup_entries.h"
#include "config/driver_key.h"
#include "platform/base/version.h"
#include "platform/prefix/prefix.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

const char kHelp[] =
    "usage: kel3-autostart\n"
    "\n"
    "Starts the command line of every value of the start-up keys\n"
    "HKEY_CURRENT_USER\\software\\Microsoft\\Windows\\CurrentVersion\\Run and\n"
    "HKEY_LOCAL_MACHINE\\software\\Microsoft\\Windows\\CurrentVersion\\Run of the prefix\n"
    "($KEL3_PREFIX, default ~/.kel3), as the desktop's autostart entry does at log-in.\n"
    "`kel3-admin install PRINTER` writes a printer's entry.\n"
    "\n"
    "Each program started is named on standard output; each value that cannot be\n"
    "started, and why, on standard error. Exit codes:\n"
    "   0  every value was started (or there is none, or no prefix at all)\n"
    "   1  at least one value could not be started (the others were)\n"
    "   2  bad usage\n"
    "   3  the prefix or a registry hive cannot be used\n";

enum ExitCode { kAllStarted = 0, kSomeNotStarted = 1, kUsage = 2, kPrefixUnusable = 3 };

// Longest command line a value may hold (the platform's own limit).
constexpr DWORD kDataLimit = 32767;

struct RunValue {
  std::string name;
  DWORD type = 0;
  std::string data;
  LSTATUS status = ERROR_SUCCESS;  // reading it
};

struct RunKey {
  HKEY root;
  const char* label;
};

std::string Where(const RunKey& key, const std::string& name) {
  return std::string(key.label) + "\\" + kStartupRunKey + "\\" +
         kel3::EscapeControlCharacters(name);
}

// Every value of one Run key, read before anything is started (a program
// started may change the key, as the tray program's clean-up does). False
// when the key exists but cannot be read.
bool ReadValues(const RunKey& run, std::vector<RunValue>* values, LSTATUS* status) {
  HKEY key = nullptr;
  *status = RegOpenKeyExA(run.root, kStartupRunKey, 0, KEY_READ, &key);
  if (*status == ERROR_FILE_NOT_FOUND) return true;
  if (*status != ERROR_SUCCESS) return false;
  std::vector<char> name(VALUE_NAME_LIMIT + 1);
  std::vector<char> data(kDataLimit + 2);
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = kDataLimit + 1;
    RunValue value;
    const LSTATUS read = RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &value.type,
                                       reinterpret_cast<BYTE*>(data.data()), &dataSize);
    if (read == ERROR_NO_MORE_ITEMS) break;
    value.status = read;
    if (read == ERROR_SUCCESS || read == ERROR_MORE_DATA) {
      value.name.assign(name.data(), strnlen(name.data(), nameSize));
    }
    // The command line ends at the first zero byte, as a text value's does.
    if (read == ERROR_SUCCESS) value.data.assign(data.data(), strnlen(data.data(), dataSize));
    values->push_back(value);
  }
  RegCloseKey(key);
  return true;
}

// Why a value read from a Run key is not a command line to start, or "".
std::string Unstartable(const RunValue& value) {
  if (value.status == ERROR_MORE_DATA) {
    return "its command line is longer than " + std::to_string(kDataLimit) + " bytes";
  }
  if (value.status != ERROR_SUCCESS) {
    return "it cannot be read (error " + std::to_string(value.status) + ")";
  }
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
    return "it is not a text value (type " + std::to_string(value.type) + ")";
  }
  if (value.data.empty()) return "its command line is empty";
  return "";
}

std::string StartFailure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "no program found at the start of the command line";
    case ERROR_ACCESS_DENIED:
      return "the program may not be run (permissions)";
    case ERROR_INVALID_PARAMETER:
      return "the command line starts with a blank or an empty program name, or is too long";
    default:
      return "error " + std::to_string(error);
  }
}

// Starts one value's command line; false after saying why it could not.
bool Start(const RunKey& key, const RunValue& value) {
  if (const std::string why = Unstartable(value); !why.empty()) {
    std::fprintf(stderr, "kel3-autostart: not started: %s: %s\n", Where(key, value.name).c_str(),
                 why.c_str());
    return false;
  }
  std::vector<char> line(value.data.begin(), value.data.end());
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = STARTUPINFOA_PLATFORM_SIZE;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "kel3-autostart: not started: %s: %s: %s\n",
                 Where(key, value.name).c_str(), kel3::EscapeControlCharacters(value.data).c_str(),
                 StartFailure(error).c_str());
    return false;
  }
  std::printf("kel3-autostart: started %s (process %lu): %s\n", Where(key, value.name).c_str(),
              static_cast<unsigned long>(info.dwProcessId),
              kel3::EscapeControlCharacters(value.data).c_str());
  std::fflush(stdout);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

// The prefix must be there and this user's: the autostart entry runs for
// every user at every log-in, and one who never used the suite has no
// prefix (nothing to start, and none is made for them).
int CheckPrefix(bool* none) {
  *none = false;
  switch (kel3::LookAtPrefix()) {
    case kel3::PrefixPresence::kFolder:
      break;
    case kel3::PrefixPresence::kMissing:
    case kel3::PrefixPresence::kParentMissing:
      *none = true;
      return kAllStarted;
    case kel3::PrefixPresence::kNotAFolder:
      std::fprintf(stderr, "kel3-autostart: the prefix %s is not a folder\n",
                   kel3::PrefixDir().c_str());
      return kPrefixUnusable;
    case kel3::PrefixPresence::kNoHome:
      std::fprintf(stderr, "kel3-autostart: %s\n", kel3::PrefixDirError().c_str());
      return kPrefixUnusable;
  }
  std::string error;
  if (!kel3::EnsurePrefix(&error)) {
    std::fprintf(stderr, "kel3-autostart: %s\n", error.c_str());
    return kPrefixUnusable;
  }
  return kAllStarted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return kAllStarted;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kel3-autostart " KEL3_VERSION "\n");
    return kAllStarted;
  }
  if (argc != 1) {
    std::fprintf(stderr, "kel3-autostart: unexpected argument '%s' (it takes none; see --help)\n",
                 argv[1]);
    return kUsage;
  }
  UseSuiteDrivers();
  bool none = false;
  if (const int code = CheckPrefix(&none); code != kAllStarted || none) return code;

  int code = kAllStarted;
  // The user's entries first, then the machine's, each in the key's order.
  for (const RunKey& key :
       {RunKey{HKEY_CURRENT_USER, "HKCU"}, RunKey{HKEY_LOCAL_MACHINE, "HKLM"}}) {
    std::vector<RunValue> values;
    LSTATUS status = ERROR_SUCCESS;
    if (!ReadValues(key, &values, &status)) {
      std::string file;
      const std::string hive = kel3::RegHiveDamaged(key.root, &file)
                                   ? "the registry hive file '" + file + "' is damaged"
                                   : "error " + std::to_string(status);
      std::fprintf(stderr, "kel3-autostart: cannot read %s\\%s: %s\n", key.label, kStartupRunKey,
                   hive.c_str());
      code = kPrefixUnusable;
      continue;
    }
    for (const RunValue& value : values) {
      if (!Start(key, value) && code == kAllStarted) code = kSomeNotStarted;
    }
  }
  return code;
}
