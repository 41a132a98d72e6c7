// Driver-key look-ups with their existence tests and write-backs.
#include "config/driver_key.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"

namespace {

constexpr size_t kText = 260;

// A profile look-up in progress: a second one started from inside it (the
// profile -> install folder -> profile cycle) fails at once.
bool g_profileLookUp = false;

bool Empty(LPCSTR text) {
  return text == nullptr || text[0] == '\0';
}

// The driver's key path; false when it would not fit the 260-byte buffer.
bool DriverKeyPath(LPCSTR driverName, char* path) {
  return SettingKeyPath(SettingKey::kDriver, driverName, path, kText);
}

}  // namespace

namespace {

// The installed drivers: the subkeys of the driver list, as the hive keeps
// their names. No list is no driver; a list that cannot be read is an
// unreachable spooler's answer, never "no driver".
DWORD InstalledDrivers(std::vector<std::string>* names) {
  names->clear();
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExA(
      HKEY_LOCAL_MACHINE, SettingKeyOf(SettingKey::kDriverList).path, 0, KEY_READ, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (opened != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
  DWORD status = ERROR_SUCCESS;
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD length = sizeof(name);
    const LSTATUS result =
        RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_MORE_DATA) continue;  // longer than any driver name
    if (result != ERROR_SUCCESS) {
      status = RPC_S_SERVER_UNAVAILABLE;
      break;
    }
    names->emplace_back(name, strnlen(name, length < sizeof(name) ? length : sizeof(name)));
  }
  RegCloseKey(key);
  return status;
}

const kel3::DriverResolver kSuiteDrivers = {InstalledDrivers, kGenericDriverName};

}  // namespace

void UseSuiteDrivers() {
  kel3::SetDriverResolver(&kSuiteDrivers);
}

int DriverKeyExists(LPCSTR driverName) {
  char path[kText];
  if (Empty(driverName) || !DriverKeyPath(driverName, path)) return 0;
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) {
    RegCloseKey(key);
    return 1;
  }
  return status == ERROR_FILE_NOT_FOUND ? 0 : -1;
}

int FileExists(LPCSTR path) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  return 1;
}

int ReadDriverValue(LPSTR out, LPCSTR valueName, LPCSTR driverName, LPCSTR modelName) {
  if (out == nullptr) return 0;
  if (Empty(driverName) || Empty(modelName)) {
    out[0] = '\0';
    return 0;
  }
  // Only the driver key's values of the table are read (config/settings.h).
  const SettingRow* row = FindSetting(SettingKey::kDriver, valueName);
  if (row == nullptr) return 0;
  return ReadSettingText(HKEY_LOCAL_MACHINE, driverName, row->id, out, kText) == SettingRead::kRead
             ? 1
             : 0;
}

int WriteDriverValue(LPCSTR keyPath, LPCSTR valueName, LPCSTR text) {
  const SettingRow* row = FindSetting(SettingKey::kDriver, valueName);
  if (row == nullptr || text == nullptr) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    return 0;
  }
  const LSTATUS status = WriteSettingText(key, row->id, text);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 1 : 0;
}

int FindDriverProgram(LPSTR out, LPCSTR valueName, LPCSTR defaultFile, LPCSTR driverName,
                      LPCSTR modelName) {
  if (out == nullptr) return 0;
  if (ReadDriverValue(out, valueName, driverName, modelName) == 1 && out[0] != '\0' &&
      FileExists(out) == 1) {
    return 1;
  }
  char folder[kText];
  if (GetInstallPath(folder, driverName, modelName) == 0 || folder[0] == '\0') return 0;
  const int n =
      std::snprintf(out, kText, "%s%s", folder, defaultFile != nullptr ? defaultFile : "");
  if (n < 0 || static_cast<size_t>(n) >= kText) return 0;  // would not fit: refused
  if (FileExists(out) == 0) return 0;
  char keyPath[kText];
  if (DriverKeyPath(driverName, keyPath)) WriteDriverValue(keyPath, valueName, out);
  return 1;
}

int GetStatusWindowProgram(LPSTR out, LPCSTR driverName, LPCSTR modelName) {
  return FindDriverProgram(out, SettingOf(SettingId::kStatusProgram).name, kStatusProgramFile,
                           driverName, modelName);
}

int GetInstallPath(LPSTR out, LPCSTR driverName, LPCSTR modelName) {
  if (out == nullptr) return 0;
  if (modelName == nullptr) {
    out[0] = '\0';
    return 0;
  }
  char folder[kText];
  if (ReadDriverValue(folder, SettingOf(SettingId::kInstallPath).name, driverName, modelName) ==
          1 &&
      folder[0] != '\0') {
    const size_t n = std::strlen(folder);
    if (folder[n - 1] == '\\') folder[n - 1] = '\0';
  } else {
    char profile[kText];
    if (GetProfilePath(profile, driverName, modelName) == 0 || profile[0] == '\0') {
      out[0] = '\0';
      return 0;
    }
    std::memcpy(folder, profile, kText);
    char* slash = std::strrchr(folder, '\\');
    if (slash != nullptr) *slash = '\0';
  }
  if (FileExists(folder) == 0) {
    out[0] = '\0';
    return 0;
  }
  char keyPath[kText];
  if (DriverKeyPath(driverName, keyPath))
    WriteDriverValue(keyPath, SettingOf(SettingId::kInstallPath).name, folder);
  const int n = std::snprintf(out, kText, "%s\\", folder);
  if (n < 0 || static_cast<size_t>(n) >= kText) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

int GetProfilePath(LPSTR out, LPCSTR driverName, LPCSTR modelName) {
  if (out == nullptr) return 0;
  if (Empty(driverName) || Empty(modelName) || g_profileLookUp) {
    out[0] = '\0';
    return 0;
  }
  g_profileLookUp = true;
  const int found =
      FindDriverProgram(out, SettingOf(SettingId::kProfile).name, "", driverName, modelName);
  g_profileLookUp = false;
  if (found == 1) return 1;
  // The global profile key holds a value per model; a missing value (or
  // one too long for the path) gives an empty path, which is no failure.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingKeyOf(SettingKey::kGlobalProfile).path, 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return 0;
  }
  out[0] = '\0';
  ReadSettingText(key, SettingId::kGlobalProfilePath, out, kText, modelName);
  RegCloseKey(key);
  return 1;
}

int GetPrinterDllPath(LPSTR out, LPCSTR driverName, LPCSTR modelName) {
  if (out == nullptr) return 0;
  char profile[kText];
  if (GetProfilePath(profile, driverName, modelName) == 0 || profile[0] == '\0') return 0;
  char dll[kText] = {};
  const DWORD length = ReadProfileText(SettingId::kProfilePrnDll, modelName, dll, kText, profile);
  if (length == 0 || length == 258) return 0;
  char folder[kText];
  if (GetInstallPath(folder, driverName, modelName) == 0) std::strcpy(folder, ".");
  char path[2 * kText];
  std::snprintf(path, sizeof path, "%s%s", folder, dll);
  if (std::strlen(path) >= kText) return 0;  // would not fit the caller's buffer
  std::memcpy(out, path, std::strlen(path) + 1);
  return 1;
}
