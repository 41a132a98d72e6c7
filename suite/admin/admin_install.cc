// "kel3-admin install" and "kel3-admin uninstall": what the suite's
// installer does for one printer. install writes a parameter file naming
// the printer and the user's start-up entry (a value of HKCU's Run key,
// named after the printer) that starts the tray program with that file
// kept (/A); kel3-autostart starts it at every log-in, and the tray
// program removes both when it finds its printer deleted. uninstall
// removes the entry and the file it names.
//
// A suite installed under the user's own folder (cmake --install --prefix
// ~/.local) has no autostart entry the desktop reads: install writes the
// user's own (~/.config/autostart) that starts this suite's
// kel3-autostart, unless the system's autostart folder has the suite's
// entry already; the uninstall that leaves the Run key empty removes it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "command_line/startup_entries.h"
#include "platform/files/files.h"
#include "platform/prefix/desktop_autostart.h"
#include "platform/prefix/prefix.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "suite/admin/admin.h"

namespace kel3::admin {
namespace {

constexpr char kInstallUsage[] =
    "  install PRINTER             start PRINTER's tray program at every log-in: a\n"
    "                              parameter file naming the printer and the user's\n"
    "                              start-up entry HKCU\\...\\Run\\PRINTER that passes it\n"
    "                              with /A (kel3-autostart starts the entries); an\n"
    "                              installed suite without a system-wide autostart\n"
    "                              entry gets the user's ~/.config/autostart one\n";
constexpr char kUninstallUsage[] =
    "  uninstall PRINTER           remove PRINTER's start-up entry and its parameter file\n"
    "                              (and the user's autostart entry with the last one)\n";

// The tray program as an installer names it: in the suite's folder, which
// every prefix links as C:\Program Files\KEL3. Quoted, since the path has a
// blank. /EF "HKCU" tells it that the user's start-up entry started it.
constexpr char kTrayCommand[] = "\"C:\\Program Files\\KEL3\\kel3-tray\" /EF \"HKCU\"";

// The entry's data is read back into 260-byte buffers (the tray program's
// clean-up, its removal start), and the printer's name travels in a
// 260-byte member.
constexpr size_t kTextLimit = 259;

// Why a printer's name cannot go into a start-up entry, or "" when it can.
// Checked before anything is written.
std::string InstallNameTrouble(const std::string& name) {
  if (name.empty()) return "the printer's name must not be empty";
  if (name.size() > kTextLimit) {
    return "a printer name of " + std::to_string(name.size()) + " bytes is longer than the " +
           std::to_string(kTextLimit) + " a start-up entry can pass";
  }
  // The parameter file holds the name as /P "NAME" on a line of its own.
  if (name.find('"') != std::string::npos) {
    return "a printer name must not contain a double quote ('" + name +
           "'): the parameter file passes it between double quotes";
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "a printer name must not contain control characters such as a line break: the "
             "parameter file passes it on one line";
    }
  }
  return "";
}

// The user's start-up entry for the printer: its data, or "" (with *found
// false) when there is none. False when the Run key cannot be read.
bool ReadEntry(const std::string& name, std::string* data, bool* found, std::string* error) {
  *found = false;
  data->clear();
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, kStartupRunKey, 0, KEY_READ, &key);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) {
    *error = "cannot open HKCU\\" + std::string(kStartupRunKey) + " (error " +
             std::to_string(status) + ")";
    return false;
  }
  char buffer[4096] = {};
  DWORD size = sizeof buffer - 1;
  status =
      RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  *found = true;
  // A value too long for the buffer is still the printer's entry; only the
  // file it names is not known.
  if (status == ERROR_SUCCESS) *data = std::string(buffer, strnlen(buffer, size));
  return true;
}

// The printer must be one the spooler knows now: an entry for a name it
// does not know would be removed again at the first start.
std::string PrinterTrouble(const std::string& name) {
  std::vector<char> writable(name.begin(), name.end());
  writable.push_back('\0');
  HANDLE printer = nullptr;
  if (OpenPrinterA(writable.data(), &printer, nullptr)) {
    ClosePrinter(printer);
    return "";
  }
  return DescribeSpoolerStatus(GetLastError(), name);
}

// The desktop's autostart entry for this prefix: kel3-autostart.desktop for
// the default prefix (the name the package's system-wide entry has, so a
// user's entry takes its place), kel3-autostart-TAG.desktop for another,
// so that each prefix starts its own printers.
bool DefaultPrefix() {
  const char* env = std::getenv("KEL3_PREFIX");
  return env == nullptr || *env == '\0';
}
std::string AutostartFileName() {
  return DefaultPrefix() ? "kel3-autostart.desktop" : "kel3-autostart-" + PrefixTag() + ".desktop";
}

// The line that marks an entry as written here: one without it is the
// user's own (a copy made by hand) and is never changed or removed.
constexpr char kWrittenBy[] = "X-KEL3-Written-By=kel3-admin install";

// One argument of a desktop entry's Exec key: quoted, with the characters
// the key reserves inside quotes escaped, and then every backslash doubled
// as a string value's escaping asks; "%" is written "%%". "" for a text
// with a control character, which no entry line can hold.
std::string ExecArgument(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string AutostartEntryText(const std::string& program) {
  std::string exec = ExecArgument(program);
  if (!DefaultPrefix()) exec = "env " + ExecArgument("KEL3_PREFIX=" + PrefixDir()) + " " + exec;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=KEL3 printer tray icons\n"
         "Comment=Start the tray programs of the printers installed with kel3-admin install\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=kel3-tray\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n" +
         kWrittenBy + "\n";
}

// The home folder written "~" in the paths of a text shown to the user.
std::string ForPeople(std::string text) {
  const char* home = std::getenv("HOME");
  const std::string from = home == nullptr ? "" : std::string(home) + "/";
  if (from.size() < 3) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 2)) {
    // Only where a path starts: at the beginning, or after a blank.
    if (at == 0 || text[at - 1] == ' ') {
      text.replace(at, from.size(), "~/");
    } else {
      at += from.size() - 2;
    }
  }
  return text;
}

// Makes the desktop run kel3-autostart at log-in, saying on standard output
// how. False (after the message) when the user's entry cannot be written.
bool SetUpLogInStart() {
  const std::string program = InstalledSibling("kel3-autostart");
  if (program.empty()) {
    std::printf(
        "this kel3-admin is not an installed one (the build tree's), so no autostart entry was "
        "written: run kel3-autostart at log-in, or install the suite (cmake --install)\n");
    return true;
  }
  const std::string name = AutostartFileName();
  if (const std::string system = SystemAutostartEntry("kel3-autostart.desktop");
      !system.empty() && DefaultPrefix()) {
    std::printf("the desktop starts it at log-in through %s\n", system.c_str());
    return true;
  }
  const std::string text = AutostartEntryText(program);
  const std::string path = ForPeople(UserAutostartDir() + "/" + name);
  if (text.find("Exec=\"\"") != std::string::npos || text.find("env \"\"") != std::string::npos) {
    Fail("the path " + program + " cannot go into an autostart entry (a control character)");
    return false;
  }
  std::string error;
  switch (WriteUserAutostartEntry(name, text, kWrittenBy, &error)) {
    case UserEntryResult::kWritten:
      std::printf("the desktop starts it at log-in: wrote %s\n", path.c_str());
      return true;
    case UserEntryResult::kUnchanged:
      std::printf("the desktop starts it at log-in through %s\n", path.c_str());
      return true;
    case UserEntryResult::kForeign:
      std::printf("the desktop starts it at log-in through %s (your own, left as it is)\n",
                  path.c_str());
      return true;
    default:
      Fail("the start-up entry is written, but the desktop will not start it at log-in: " +
           ForPeople(error) + "; mend that and run kel3-admin install again");
      return false;
  }
}

// After an uninstall: with no start-up entry left in the user's Run key, the
// user's autostart entry written by install goes too.
void TakeDownLogInStart() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kStartupRunKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char name[VALUE_NAME_LIMIT + 1];
    DWORD size = sizeof name;
    const LSTATUS first = RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (first != ERROR_NO_MORE_ITEMS) return;
  }
  std::string error;
  const std::string path = ForPeople(UserAutostartDir() + "/" + AutostartFileName());
  switch (RemoveUserAutostartEntry(AutostartFileName(), kWrittenBy, &error)) {
    case UserEntryResult::kRemoved:
      std::printf("no printer is left to start at log-in: removed %s\n", path.c_str());
      break;
    case UserEntryResult::kFailed:
      std::fprintf(stderr, "kel3-admin: no printer is left to start at log-in, but %s\n",
                   ForPeople(error).c_str());
      break;
    default:
      break;
  }
}

int Install(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("install", "install takes one printer name");
  const std::string& name = args[0];
  if (const std::string bad = InstallNameTrouble(name); !bad.empty()) return Fail(bad);
  if (const std::string gone = PrinterTrouble(name); !gone.empty()) return Fail(gone);
  if (FindProgramForCommandLine(kTrayCommand).empty()) {
    return Fail("the tray program is not in the suite folder (" +
                PathForPeople("C:\\Program Files\\KEL3") +
                "), so a start-up entry could not start it: install the suite (cmake --install) "
                "or set KEL3_SUITE_DIR");
  }
  std::string old;
  bool had = false;
  std::string error;
  if (!ReadEntry(name, &old, &had, &error)) return Fail(error);

  // The new file first: a failure below leaves an old entry as it was.
  CommandLineInfo file;
  if (file.PrepareParameterFile(name.c_str(), "", "") != 1) {
    return Fail("cannot write a parameter file in the temporary folder " +
                PathForPeople("C:\\windows\\temp"));
  }
  const std::string path = std::string(file.m_szTempPath) + file.m_szKeepParamFile;
  const std::string data = std::string(kTrayCommand) + " /A \"" + path + "\"";
  if (data.size() > kTextLimit) {
    file.DeleteParameterFile(file.m_szKeepParamFile);
    return Fail("the start-up entry would be longer than " + std::to_string(kTextLimit) +
                " bytes: " + data);
  }
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, kStartupRunKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    status =
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1));
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    file.DeleteParameterFile(file.m_szKeepParamFile);
    return Fail("cannot write the start-up entry HKCU\\" + std::string(kStartupRunKey) + "\\" +
                name + " (error " + std::to_string(status) + ")");
  }
  // Which spooler the printer was found on: a later start that finds no
  // such printer on another spooler (a log-in with CUPS_SERVER pointing
  // elsewhere) must not take the entry for a deleted printer's.
  RecordStartupSpooler(HKEY_CURRENT_USER, name.c_str());
  // A second install replaces the entry; the file the old one passed goes.
  char oldFile[260];
  if (had && StartupParameterFile(old.c_str(), oldFile) == 1 &&
      !SameParameterFile(oldFile, path.c_str())) {
    CommandLineInfo().DeleteParameterFile(oldFile);
  }
  // Said as the user knows the files: their own, not the prefix's drive C:.
  std::printf(
      "%s start-up entry for '%s': kel3-tray shows its icon at every log-in, reading "
      "the printer's name from %s\n",
      had ? "replaced the" : "wrote the", name.c_str(), PathForPeople(path.c_str()).c_str());
  return SetUpLogInStart() ? 0 : 1;
}

int Uninstall(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("uninstall", "uninstall takes one printer name");
  const std::string& name = args[0];
  if (name.empty()) return Fail("the printer's name must not be empty");
  std::string data;
  bool found = false;
  std::string error;
  if (!ReadEntry(name, &data, &found, &error)) return Fail(error);
  if (!found) {
    return Fail("no start-up entry for '" + name + "' (HKCU\\" + kStartupRunKey + ")");
  }
  // The same removal the tray program makes for a deleted printer: the
  // file the entry passes with /A, then the entry.
  if (!RemoveStartupValue(HKEY_CURRENT_USER, name.c_str())) {
    return Fail("cannot open HKCU\\" + std::string(kStartupRunKey));
  }
  std::printf("removed the start-up entry for '%s': its icon no longer comes at log-in\n",
              name.c_str());
  TakeDownLogInStart();
  return 0;
}

const AdminCommandRegistration kInstall("install", kInstallUsage, Install);
const AdminCommandRegistration kUninstall("uninstall", kUninstallUsage, Uninstall);

}  // namespace
}  // namespace kel3::admin
