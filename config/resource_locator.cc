// The resource library's path: profile section by the user's language, and
// the optional language folder.
#include "config/resource_locator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/driver_key.h"
#include "config/settings.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "platform/system/system.h"

namespace {

// The mask keeps the low 10 bits of the user's language id, its primary-language part, so every
// Japanese sublanguage compares equal to this.
constexpr LANGID kJapanesePrimary = 0x11;

}  // namespace

// Each buffer starts empty, so a member read before its look-up has run holds an empty string.
ResourceLocator::ResourceLocator() {
  std::memset(m_szResourceName, 0, sizeof m_szResourceName);
  std::memset(m_szLanguageFolder, 0, sizeof m_szLanguageFolder);
  std::memset(m_szProgramFiles, 0, sizeof m_szProgramFiles);
}

ResourceLocator::~ResourceLocator() = default;

// Only key names of the profile-language rows are found, ResDll among them. An unknown key, or a
// value that is missing or empty, gives 0 and leaves out as it was. ::ReadProfileText caps the
// read at the row's 260 bytes.
int ResourceLocator::ReadProfileText(LPCSTR profilePath, LPCSTR section, LPCSTR key, LPSTR out) {
  const SettingRow* row = FindSetting(SettingKey::kProfileLanguage, key);
  char text[260] = {};
  if (row == nullptr || ::ReadProfileText(row->id, section, text, sizeof text, profilePath) == 0) {
    return 0;
  }
  // All 260 bytes are copied, not just the text, so out must have room for 260 bytes.
  std::memcpy(out, text, sizeof text);
  return 1;
}

// The Japanese section wins only when it has the value and the user's language is Japanese.
// Otherwise the English section's value is used. The result is in m_szResourceName, which is empty
// when neither section has the value.
int ResourceLocator::ReadResourceName(LPCSTR profilePath, LPCSTR keyName) {
  m_szResourceName[0] = '\0';
  char japanese[260] = {};
  // The profile is read before the language test, so for a user whose language is not Japanese the
  // Japanese text is read and then dropped.
  if (ReadProfileText(profilePath, "Japanese", keyName, japanese) == 1 &&
      (GetUserDefaultLangID() & 0x3FF) == kJapanesePrimary) {
    std::memcpy(m_szResourceName, japanese, sizeof japanese);
    return 1;
  }
  return ReadProfileText(profilePath, "English", keyName, m_szResourceName);
}

// Returns the length of ProgramFilesDir, or 0 when it is missing or cannot be read. The buffer
// then stays empty, because a failed read leaves it untouched. The key's path has no hole, so the
// empty part is accepted.
int ResourceLocator::GetProgramFilesFolder() {
  m_szProgramFiles[0] = '\0';
  ReadSettingText(HKEY_LOCAL_MACHINE, "", SettingId::kProgramFilesDir, m_szProgramFiles,
                  sizeof m_szProgramFiles);
  return static_cast<int>(std::strlen(m_szProgramFiles));
}

// Example: SelectLang 0x409 with a different nonzero DefaultLang gives
// "<ProgramFilesDir>\ORMEL\<driver>\Lang\0409\". The return value is its length, or 0 with the
// folder empty.
int ResourceLocator::GetLanguageFolder(LPCSTR driverName) {
  m_szLanguageFolder[0] = '\0';
  if (driverName == nullptr) return 0;
  char keyPath[520];
  if (!SettingKeyPath(SettingKey::kDriverLanguage, driverName, keyPath, sizeof keyPath)) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  // Both start at 0, so a missing value counts as 0. A value shorter than 4 bytes is laid over
  // that 0.
  DWORD defaultLang = 0;
  DWORD selectLang = 0;
  ReadSettingNumber(key, SettingId::kDefaultLang, &defaultLang);
  ReadSettingNumber(key, SettingId::kSelectLang, &selectLang);
  RegCloseKey(key);
  // Equal or missing languages give no language folder, and ResolveResourcePath then uses the
  // profile's own folder.
  if (selectLang == 0 || defaultLang == 0 || selectLang == defaultLang) return 0;
  if (GetProgramFilesFolder() == 0) return 0;
  std::snprintf(m_szLanguageFolder, sizeof m_szLanguageFolder, "%s\\ORMEL\\%s\\Lang\\%04x\\",
                m_szProgramFiles, driverName, selectLang);
  return static_cast<int>(std::strlen(m_szLanguageFolder));
}

// Returns the path's length without its terminator, and buffer must hold size + 1 bytes. A null
// profile or key, or an unreadable name, gives 0 and leaves *needed unset. Otherwise *needed is
// set first, then -1 means the length is over size and -2 means buffer is null. With size 0 the
// answer is -1, which makes a size query.
int ResourceLocator::ResolveResourcePath(LPCSTR profilePath, LPCSTR driverName, LPCSTR keyName,
                                         LPSTR buffer, int size, int* needed) {
  if (profilePath == nullptr || keyName == nullptr) return 0;
  // _splitpath keeps the trailing backslash: "C:\Drv\a.ini" gives "C:\Drv\". A profile path
  // without a backslash leaves the folder empty, so the name stands alone.
  char folder[_MAX_DRIVE + _MAX_DIR] = {};
  if (std::strchr(profilePath, '\\') != nullptr) {
    char drive[_MAX_DRIVE];
    char dir[_MAX_DIR];
    _splitpath(profilePath, drive, dir, nullptr, nullptr);
    std::snprintf(folder, sizeof folder, "%s%s", drive, dir);
  }
  const int folderLength = static_cast<int>(std::strlen(folder));
  if (ReadResourceName(profilePath, keyName) == 0) return 0;
  const int nameLength = static_cast<int>(std::strlen(m_szResourceName));
  const int languageLength = GetLanguageFolder(driverName);
  if (languageLength > 0) {
    // The larger folder is counted, so one buffer fits both this path and the fallback. Example: a
    // name of 8, a folder of 10 and a language folder of 30 need 38.
    const int length = nameLength + (folderLength > languageLength ? folderLength : languageLength);
    if (needed != nullptr) *needed = length;
    if (length > size) return -1;
    if (buffer == nullptr) return -2;
    std::snprintf(buffer, static_cast<size_t>(size) + 1, "%s%s", m_szLanguageFolder,
                  m_szResourceName);
    _finddata_t data;
    // When a directory search does not find the file, control falls through, and *needed is
    // rewritten with the fallback's shorter length.
    const intptr_t search = _findfirst(buffer, &data);
    if (search != -1) {
      _findclose(search);
      return length;
    }
  }
  const int length = nameLength + folderLength;
  if (needed != nullptr) *needed = length;
  if (length > size) return -1;
  if (buffer == nullptr) return -2;
  std::snprintf(buffer, static_cast<size_t>(size) + 1, "%s%s", folder, m_szResourceName);
  return length;
}

// Runs in two passes: a size query, then the resolution into a buffer of that size. out is written
// only on success, with a path under 260 characters. GetProfilePath may write the driver's Profile
// value back to the registry.
int GetResourceDllPath(LPSTR out, LPCSTR driverName, LPCSTR modelName) {
  if (out == nullptr) return 0;
  char profile[260];
  if (GetProfilePath(profile, driverName, modelName) == 0 || profile[0] == '\0') return 0;
  ResourceLocator locator;
  int needed = 0;
  locator.ResolveResourcePath(profile, driverName, "ResDll", nullptr, 0, &needed);
  // needed stays 0 only when the ResDll name could not be read from either section.
  if (needed == 0) return 0;
  char* buffer = new (std::nothrow) char[static_cast<size_t>(needed) + 1];
  if (buffer == nullptr) return 0;
  buffer[0] = '\0';
  int result = 0;
  // The second pass reads the name and the language folder again. When the language file is
  // missing, it returns the shorter fallback, which fits the same buffer.
  if (locator.ResolveResourcePath(profile, driverName, "ResDll", buffer, needed, &needed) > 0 &&
      std::strlen(buffer) < 260) {  // a longer path would not fit the caller's buffer
    std::memcpy(out, buffer, std::strlen(buffer) + 1);
    result = 1;
  }
  delete[] buffer;
  return result;
}
