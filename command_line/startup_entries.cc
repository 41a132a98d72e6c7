// Start-up entries: the parameter file an entry passes, and the two
// clean-ups (printer gone while running; removal start).
#include "command_line/startup_entries.h"

#include <cstdio>
#include <cstring>

#include "command_line/command_line.h"
#include "config/settings.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/system/system.h"

namespace {

// The full name of a parameter file: a bare name lies in the temporary
// folder. 260-byte out; false when it does not fit.
bool FullParameterFile(LPCSTR name, char* out) {
  if (std::strchr(name, '\\') != nullptr || std::strchr(name, ':') != nullptr) {
    return std::snprintf(out, 260, "%s", name) < 260;
  }
  char temp[260] = {};
  const DWORD length = GetTempPathA(sizeof temp, temp);
  if (length == 0 || length >= sizeof temp) return false;
  return std::snprintf(out, 260, "%s%s", temp, name) < 260;
}

}  // namespace

bool RecordStartupSpooler(HKEY root, LPCSTR valueName) {
  const std::string identity = kel3::SpoolerIdentity();
  if (identity.empty() || valueName == nullptr) return false;
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, kStartupSpoolerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS status =
      WriteSettingText(key, SettingId::kStartupSpooler, identity.c_str(), valueName);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool StartupEntryOfOtherSpooler(HKEY root, LPCSTR valueName, std::string* recorded) {
  if (valueName == nullptr) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kStartupSpoolerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char text[261] = {};
  const SettingRead read =
      ReadSettingText(key, SettingId::kStartupSpooler, text, sizeof text, valueName);
  RegCloseKey(key);
  if (read != SettingRead::kRead || text[0] == '\0') return false;
  const std::string current = kel3::SpoolerIdentity();
  if (current.empty() || current == text) return false;
  if (recorded != nullptr) *recorded = text;
  return true;
}

void ForgetStartupSpooler(HKEY root, LPCSTR valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kStartupSpoolerKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, valueName);
  RegCloseKey(key);
}

int StartupParameterFile(LPCSTR data, LPSTR out) {
  out[0] = '\0';
  if (data == nullptr) return 0;
  CommandLineBase line;
  std::snprintf(line.m_szCommandLine, sizeof line.m_szCommandLine, "%s", data);
  for (int index = 0;; ++index) {
    char name[kCmdTextSize] = {};
    char value[kCmdTextSize] = {};
    if (line.GetSwitch(index, name, value) < 0) return 0;
    if (lstrcmpiA(name, "A") == 0 && value[0] != '\0') {
      std::snprintf(out, kCmdTextSize, "%s", value);
      return 1;
    }
  }
}

bool SameParameterFile(LPCSTR a, LPCSTR b) {
  char fullA[260];
  char fullB[260];
  return a != nullptr && b != nullptr && a[0] != '\0' && b[0] != '\0' &&
         FullParameterFile(a, fullA) && FullParameterFile(b, fullB) && lstrcmpiA(fullA, fullB) == 0;
}

bool RemoveStartupValue(HKEY root, LPCSTR valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kStartupRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  char data[261];
  std::memset(data, 0, sizeof data);
  DWORD size = sizeof data - 1;  // a terminator stays whatever the value holds
  if (RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) ==
      ERROR_SUCCESS) {
    // Only the file the entry passes with /A goes: "the text between the
    // first and the last double quote" would be the program itself for an
    // entry that is just a quoted program path.
    char file[260];
    char full[260];
    if (StartupParameterFile(data, file) == 1 && FullParameterFile(file, full)) DeleteFileA(full);
  }
  RegDeleteValueA(key, valueName);
  RegCloseKey(key);
  ForgetStartupSpooler(root, valueName);
  return true;
}

void RemoveOwnStartupEntry(LPCSTR printerName, LPCSTR paramFile, LPSTR removed) {
  removed[0] = '\0';
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kStartupRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    return;
  }
  // A printer known only by its port is not looked for under the port's
  // name: a value named "LPT9:" may well be another program's, while the
  // entry that started this one is the one that passes its file.
  if (printerName != nullptr && printerName[0] != '\0') {
    if (RegDeleteValueA(key, printerName) == ERROR_SUCCESS) {
      std::snprintf(removed, 260, "%s", printerName);
      ForgetStartupSpooler(HKEY_CURRENT_USER, printerName);
    }
    RegCloseKey(key);
    return;
  }
  if (paramFile != nullptr && paramFile[0] != '\0') {
    for (DWORD index = 0;; ++index) {
      char valueName[260];
      BYTE data[261];
      DWORD nameSize = sizeof valueName;
      DWORD dataSize = sizeof data - 1;  // one byte kept for a terminator
      std::memset(data, 0, sizeof data);
      const LSTATUS status =
          RegEnumValueA(key, index, valueName, &nameSize, nullptr, nullptr, data, &dataSize);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) continue;  // too long for the buffers: skipped
      // The entry that started this very program passes this file with /A;
      // another program's entry that merely mentions the text is left.
      char file[260];
      if (StartupParameterFile(reinterpret_cast<const char*>(data), file) == 1 &&
          SameParameterFile(file, paramFile)) {
        if (RegDeleteValueA(key, valueName) == ERROR_SUCCESS) {
          std::snprintf(removed, 260, "%s", valueName);
          ForgetStartupSpooler(HKEY_CURRENT_USER, valueName);
        }
        break;
      }
    }
  }
  RegCloseKey(key);
}
