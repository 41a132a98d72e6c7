// The table of the suite's settings and the typed reads and writes through
// it (see settings.h).
#include "config/settings.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "platform/base/ascii_case.h"
#include "platform/ini/ini.h"
#include "platform/registry/registry.h"

namespace {

// A path, a name or a value's text of up to 259 characters and its
// terminator: what the Win32 programs the suite lives beside keep in a
// MAX_PATH buffer.
constexpr DWORD kPathBytes = 260;
// A spooler word or server name; a longer value is a mistake.
constexpr DWORD kSpoolerWordBytes = 1024;
// ProgramFilesDir is read into twice a path's room and cut where it is used.
constexpr DWORD kProgramFilesBytes = 520;
// The size of a REG_DWORD, and the maxBytes of every number row.
constexpr DWORD kNumberBytes = 4;

// The list of installed drivers, whose subkeys are the drivers' keys.
#define KEL3_DRIVER_LIST "software\\ORMEL\\KEL3\\Driver"

// One row per SettingKey, in the enum's order (checked below). SettingKeyPath fills a "%s" in a
// path with the caller's part, and the last field says what that part is. For profile-file rows
// the "path" is the section name.
constexpr SettingKeyRow kKeys[] = {
    {SettingKey::kDriver, SettingRoot::kMachine, KEL3_DRIVER_LIST "\\%s", "driver"},
    {SettingKey::kDriverMenu, SettingRoot::kMachine, KEL3_DRIVER_LIST "\\%s\\Menu", "driver"},
    {SettingKey::kGlobalProfile, SettingRoot::kMachine, "software\\ORMEL\\KEL3\\Profile", ""},
    {SettingKey::kDriverLanguage, SettingRoot::kMachine, "Software\\ORMEL\\Printer\\%s\\Lang",
     "driver"},
    {SettingKey::kWindowsVersion, SettingRoot::kMachine,
     "Software\\Microsoft\\Windows\\CurrentVersion", ""},
    {SettingKey::kSpooler, SettingRoot::kMachine, "software\\ORMEL\\KEL3\\Spooler", ""},
    {SettingKey::kDebug, SettingRoot::kMachine, "SOFTWARE\\ORMEL\\KEL3\\Debug", ""},
    {SettingKey::kTarget, SettingRoot::kUser, "%s", "target key"},
    {SettingKey::kStartupSpooler, SettingRoot::kEither,
     "software\\ORMEL\\KEL3\\KELData\\StartupSpooler", ""},
    {SettingKey::kProfileModel, SettingRoot::kProfileFile, "%s", "model"},
    {SettingKey::kProfileLanguage, SettingRoot::kProfileFile, "%s", "Japanese or English"},
    {SettingKey::kDriverIoUrl, SettingRoot::kMachine, "Software\\ORMEL\\%s IO_URL", "driver"},
    {SettingKey::kDriverList, SettingRoot::kMachine, KEL3_DRIVER_LIST, ""},
};

using K = SettingKey;
using T = SettingType;
using Y = SettingTyping;
// These decide what ReadSettingText does with a text value that fills the row's maxBytes with no
// terminator. R refuses it as kTooLong, and C cuts it to maxBytes - 1 characters.
constexpr SettingOverlong R = SettingOverlong::kRefused;
constexpr SettingOverlong C = SettingOverlong::kCut;

constexpr char kInstaller[] = "the driver's installer";

// One row per setting, in the order of SettingId (checked below).
constexpr SettingRow kRows[] = {
    {SettingId::kInstallPath, K::kDriver, "InstallPath", "", T::kText, Y::kAnyType, kPathBytes, R,
     0, "the driver's installer; GetInstallPath after every success", "the profile file's folder"},
    {SettingId::kStatusProgram, K::kDriver, "Q_RRUN", "", T::kText, Y::kAnyType, kPathBytes, R, 0,
     "the driver's installer; GetStatusWindowProgram after a fallback",
     "Q_R10RN1.EXE in the install folder"},
    {SettingId::kProfile, K::kDriver, "Profile", "", T::kText, Y::kAnyType, kPathBytes, R, 0,
     kInstaller, "the global profile key's value for the model"},
    {SettingId::kModelId, K::kDriver, "ModelID", "", T::kText, Y::kAnyType, kPathBytes, C, 0,
     kInstaller, "a command line without a model keeps none"},
    {SettingId::kMapFileName, K::kDriver, "MapFileName", "", T::kText, Y::kAnyType, kPathBytes, C,
     0, kInstaller, "the standard instance table its key's length selects"},
    {SettingId::kDepExe, K::kDriver, "DepExe", "", T::kText, Y::kAnyType, kPathBytes, R, 0,
     kInstaller, "no tool entry depends on the IO_URL key"},
    {SettingId::kMenuEntry, K::kDriverMenu, nullptr, "the command id, 920 to 998", T::kText,
     Y::kAnyType, kPathBytes, R, 0, kInstaller, "no tool entry for that id"},
    {SettingId::kMenuSeparators, K::kDriverMenu, "Separators", "", T::kText, Y::kAnyType,
     kPathBytes, R, 0, kInstaller, "no separators between the tool entries"},
    {SettingId::kGlobalProfilePath, K::kGlobalProfile, nullptr, "the model", T::kText, Y::kAnyType,
     kPathBytes, C, 0, kInstaller, "an empty profile path"},
    {SettingId::kDefaultLang, K::kDriverLanguage, "DefaultLang", "", T::kNumber, Y::kAnyType,
     kNumberBytes, R, 0, kInstaller, "0: no language folder"},
    {SettingId::kSelectLang, K::kDriverLanguage, "SelectLang", "", T::kNumber, Y::kAnyType,
     kNumberBytes, R, 0, "the driver's language tool", "0: no language folder"},
    {SettingId::kProgramFilesDir, K::kWindowsVersion, "ProgramFilesDir", "", T::kText, Y::kAnyType,
     kProgramFilesBytes, C, 0, "the prefix's seed (C:\\Program Files)", "no language folder"},
    {SettingId::kSpoolerBackend, K::kSpooler, "Backend", "", T::kText, Y::kStrict,
     kSpoolerWordBytes, R, 0,
     "the administrator (kel3-admin reg set); read by the platform's spooler",
     "missing: embedded; another word, not text or too long: no spooler"},
    {SettingId::kCupsServer, K::kSpooler, "CupsServer", "", T::kText, Y::kStrict, kSpoolerWordBytes,
     R, 0, "the administrator; read by the platform's spooler",
     "missing: client.conf's ServerName; not text or too long: no CUPS spooler"},
    {SettingId::kSpoolerWaitSeconds, K::kSpooler, "WaitSeconds", "", T::kNumber, Y::kStrict,
     kNumberBytes, R, 600, "the administrator",
     "600; more than 86400 reads as 86400; not a 4-byte REG_DWORD: 600"},
    {SettingId::kDebugSwitch, K::kDebug, nullptr, "the program's trace switch", T::kNumber,
     Y::kAnyType, kNumberBytes, R, 0, "the administrator; read by the trace log, below config",
     "0: no trace"},
    {SettingId::kTargetName, K::kTarget, "Name", "", T::kText, Y::kAnyType, kPathBytes, R, 0,
     "CreateTargetKey", "missing, empty or too long: a stale key the sweep removes"},
    {SettingId::kTargetSetting, K::kTarget, "Setting", "", T::kNumber, Y::kAnyType, kNumberBytes, R,
     0, "CreateTargetKey (0); RetireTargetKey (255)", "a key not made whole (1)"},
    {SettingId::kTargetTimer, K::kTarget, "Timer", "", T::kNumber, Y::kAnyType, kNumberBytes, R, 10,
     "CreateTargetKey", "not read by the suite"},
    {SettingId::kTrayIconSelected, K::kTarget, "TrayIconSelected", "", T::kNumber, Y::kAnyType,
     kNumberBytes, R, 0, "the driver library's PrSetRegDefaultValue; kel3-status's preferences",
     "the icon kept as it was (0 at a start); above 2: the first icon"},
    {SettingId::kTrayIconEnable, K::kTarget, "TrayIconEnable", "", T::kNumber, Y::kAnyType,
     kNumberBytes, R, 0,
     "the driver library's PrSetRegDefaultValue; kel3-status's preferences; a start that ends "
     "for good rewrites the value it holds",
     "0: no tray icon"},
    {SettingId::kTrayNotifications, K::kTarget, "TrayNotifications", "", T::kNumber, Y::kStrict,
     kNumberBytes, R, 1, "kel3-status's preferences",
     "on; 0 (a 4-byte REG_DWORD): no desktop notifications"},
    {SettingId::kTargetSpooler, K::kTarget, "Spooler", "", T::kText, Y::kStrict, kPathBytes, R, 0,
     "RegisterTarget (the spooler the key was made for)",
     "the key belongs to whichever spooler answers"},
    {SettingId::kStartupSpooler, K::kStartupSpooler, nullptr, "the start-up entry's name", T::kText,
     Y::kStrict, kPathBytes, R, 0, "kel3-admin install; kel3-status",
     "the entry belongs to whichever spooler answers"},
    {SettingId::kProfilePrnDll, K::kProfileModel, "PrnDll", "", T::kText, Y::kAnyType, kPathBytes,
     R, 0, kInstaller, "no driver library (258 characters: refused)"},
    {SettingId::kProfileTrayIconSelected, K::kProfileModel, "TrayIconSelected", "", T::kNumber,
     Y::kAnyType, kNumberBytes, R, 0, kInstaller,
     "0; read only when the user's target key does not open"},
    {SettingId::kProfileTrayIconEnable, K::kProfileModel, "TrayIconEnable", "", T::kNumber,
     Y::kAnyType, kNumberBytes, R, 0, kInstaller,
     "0: no tray icon; read only when the user's target key does not open"},
    {SettingId::kProfileTrayIconEndTime, K::kProfileModel, "TrayIconEndTime", "", T::kNumber,
     Y::kAnyType, kNumberBytes, R, 0, kInstaller, "0: the printer is not checked on a timer"},
    {SettingId::kProfileResDll, K::kProfileLanguage, "ResDll", "", T::kText, Y::kAnyType,
     kPathBytes, R, 0, kInstaller, "Japanese missing: English; both missing: no language library"},
};

// SettingOf indexes kRows by the id's value, so each row must sit at its id's index. A row out of
// place stops the build.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<size_t>(kRows[i].id) != i) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "kRows must follow the order of SettingId");
// Together with the order check, this gives every id up to kProfileResDll a row of its own.
static_assert(std::size(kRows) == static_cast<size_t>(SettingId::kProfileResDll) + 1,
              "a SettingId without a row");

// SettingKeyOf indexes kKeys the same way, by the key's value.
constexpr bool KeysInOrder() {
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (static_cast<size_t>(kKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(KeysInOrder(), "kKeys must follow the order of SettingKey");

// A row with no fixed name, such as a menu entry keyed by its command id, takes the caller's name.
// When both names are null, "" reads the key's default value.
const char* ValueName(const SettingRow& row, const char* name) {
  return row.name != nullptr ? row.name : (name != nullptr ? name : "");
}

// REG_EXPAND_SZ counts as text. RegQueryValueExA returns it unexpanded, so any environment
// references stay as written.
bool IsText(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace

// There is no range check here: key must be one of the enum's values.
const SettingKeyRow& SettingKeyOf(SettingKey key) {
  return kKeys[static_cast<size_t>(key)];
}

const SettingRow& SettingOf(SettingId id) {
  return kRows[static_cast<size_t>(id)];
}

// count must not be null.
const SettingRow* SettingRows(size_t* count) {
  *count = std::size(kRows);
  return kRows;
}

// A linear search that ignores ASCII case, so FindSetting(kDriver, "installpath") finds the
// InstallPath row. Rows with no fixed name never match, a null name finds nothing, and the first
// match wins.
const SettingRow* FindSetting(SettingKey key, const char* name) {
  if (name == nullptr) return nullptr;
  for (const SettingRow& row : kRows) {
    if (row.key == key && row.name != nullptr && kel3::AsciiEqualsIgnoringCase(row.name, name)) {
      return &row;
    }
  }
  return nullptr;
}

// Only the first "%s" is filled. out is emptied first, so any failure leaves "". Example: kDriver
// with "X" gives "software\ORMEL\KEL3\Driver\X". The result must fit in size - 1 characters.
bool SettingKeyPath(SettingKey key, const char* part, char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  const SettingKeyRow& row = SettingKeyOf(key);
  const char* hole = std::strstr(row.path, "%s");
  // An empty part would turn "...\Driver\%s" into a path to the driver list's own key, so it is
  // refused.
  if (hole != nullptr && (part == nullptr || part[0] == '\0')) return false;
  const std::string path =
      hole == nullptr ? std::string(row.path) : std::string(row.path, hole) + part + (hole + 2);
  if (path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// The buffer is the template's length plus the part's length plus one, which is always enough
// because the "%s" it replaces takes up two characters. Returns "" on failure.
std::string SettingKeyPath(SettingKey key, const char* part) {
  const SettingKeyRow& row = SettingKeyOf(key);
  std::vector<char> path(std::strlen(row.path) + (part != nullptr ? std::strlen(part) : 0) + 1);
  return SettingKeyPath(key, part, path.data(), path.size()) ? std::string(path.data())
                                                             : std::string();
}

std::string DriverKeyPath(const char* driverName) {
  return SettingKeyPath(SettingKey::kDriver, driverName);
}

// Only kMachine maps to HKEY_LOCAL_MACHINE. kUser, kEither and kProfileFile all give
// HKEY_CURRENT_USER.
HKEY SettingRootKey(SettingKey key) {
  const HKEY machine = HKEY_LOCAL_MACHINE;  // NOLINT(performance-no-int-to-ptr)
  const HKEY user = HKEY_CURRENT_USER;      // NOLINT(performance-no-int-to-ptr)
  return SettingKeyOf(key).root == SettingRoot::kMachine ? machine : user;
}

// out is written only for kRead. A row that is not text gives kFailed. A stored value longer than
// maxBytes comes back as ERROR_MORE_DATA and so kTooLong, even for a cut row. Example with
// maxBytes 260: 260 bytes with no terminator give kTooLong when refused and the first 259
// characters when cut.
SettingRead ReadSettingText(HKEY key, SettingId id, char* out, size_t size, const char* name) {
  const SettingRow& row = SettingOf(id);
  if (out == nullptr || size == 0 || row.type != SettingType::kText) return SettingRead::kFailed;
  // One byte more than the read may fill: a value stored without a
  // terminator still ends terminated.
  std::vector<char> buffer(row.maxBytes + 1, '\0');
  DWORD type = 0;
  // The read is capped at maxBytes, so the extra byte at the end of the buffer stays zero.
  DWORD bytes = row.maxBytes;
  const LSTATUS status = RegQueryValueExA(key, ValueName(row, name), nullptr, &type,
                                          reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return SettingRead::kMissing;
  if (status == ERROR_MORE_DATA) return SettingRead::kTooLong;
  if (status != ERROR_SUCCESS) return SettingRead::kFailed;
  // Rows that accept any type read whatever bytes are stored as text, up to the first zero.
  if (row.typing == SettingTyping::kStrict && !IsText(type)) return SettingRead::kMistyped;
  // A value filling the row's length without a terminator is longer than
  // any text the row holds, unless its readers have always cut it there.
  size_t length = strnlen(buffer.data(), bytes);
  if (length >= row.maxBytes) {
    if (row.overlong == SettingOverlong::kRefused) return SettingRead::kTooLong;
    length = row.maxBytes - 1;
  }
  // The caller's size includes the terminator, so at most size - 1 characters fit.
  if (length >= size) return SettingRead::kTooLong;
  std::memcpy(out, buffer.data(), length);
  out[length] = '\0';
  return SettingRead::kRead;
}

// Only number rows are read. For a strict row, anything but a 4-byte REG_DWORD is kMistyped and
// leaves *out unchanged. For other rows a shorter value replaces only the first bytes of *out in
// memory.
SettingRead ReadSettingNumber(HKEY key, SettingId id, DWORD* out, const char* name) {
  const SettingRow& row = SettingOf(id);
  if (out == nullptr || row.type != SettingType::kNumber) return SettingRead::kFailed;
  // Laid over the caller's number: a value of fewer than 4 bytes replaces
  // only the bytes it has, as the raw read of the drivers' own tools does.
  DWORD value = *out;
  DWORD type = 0;
  DWORD bytes = sizeof value;
  const LSTATUS status = RegQueryValueExA(key, ValueName(row, name), nullptr, &type,
                                          reinterpret_cast<BYTE*>(&value), &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return SettingRead::kMissing;
  // A value longer than 4 bytes is kTooLong, and *out stays as it was.
  if (status == ERROR_MORE_DATA) return SettingRead::kTooLong;
  if (status != ERROR_SUCCESS) return SettingRead::kFailed;
  if (row.typing == SettingTyping::kStrict && (type != REG_DWORD || bytes != sizeof value)) {
    return SettingRead::kMistyped;
  }
  *out = value;
  return SettingRead::kRead;
}

namespace {

// Runs a read in the row's key opened under root.
template <typename Read>
SettingRead InKey(HKEY root, const char* part, SettingId id, Read read) {
  // Twice a path's room: the template plus a part as long as a whole path.
  char path[2 * kPathBytes];
  // A part that the key's hole needs but does not get, or a path too long for the buffer, reads as
  // no key.
  if (!SettingKeyPath(SettingOf(id).key, part, path, sizeof path)) return SettingRead::kNoKey;
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
  // A missing key and a denied open both give kNoKey, so callers treat a key they may not read
  // like one that is not there. Every other error gives kFailed.
  if (status == ERROR_FILE_NOT_FOUND) return SettingRead::kNoKey;
  if (status != ERROR_SUCCESS)
    return status == ERROR_ACCESS_DENIED ? SettingRead::kNoKey : SettingRead::kFailed;
  const SettingRead result = read(key);
  RegCloseKey(key);
  return result;
}

}  // namespace

// Opens the row's key under root with part filling its hole, runs the key-level read, then closes
// the key.
SettingRead ReadSettingText(HKEY root, const char* part, SettingId id, char* out, size_t size,
                            const char* name) {
  return InKey(root, part, id, [&](HKEY key) { return ReadSettingText(key, id, out, size, name); });
}

SettingRead ReadSettingNumber(HKEY root, const char* part, SettingId id, DWORD* out,
                              const char* name) {
  return InKey(root, part, id, [&](HKEY key) { return ReadSettingNumber(key, id, out, name); });
}

// Always writes REG_SZ with its terminator counted in the length, including for a value name that
// held REG_EXPAND_SZ before. A row that is not text returns ERROR_INVALID_PARAMETER without
// touching the registry.
LSTATUS WriteSettingText(HKEY key, SettingId id, const char* text, const char* name) {
  const SettingRow& row = SettingOf(id);
  if (text == nullptr || row.type != SettingType::kText) return ERROR_INVALID_PARAMETER;
  return RegSetValueExA(key, ValueName(row, name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(std::strlen(text) + 1));
}

// The number is written as a 4-byte REG_DWORD. A row that is not a number gives
// ERROR_INVALID_PARAMETER and writes nothing.
LSTATUS WriteSettingNumber(HKEY key, SettingId id, DWORD value, const char* name) {
  const SettingRow& row = SettingOf(id);
  if (row.type != SettingType::kNumber) return ERROR_INVALID_PARAMETER;
  return RegSetValueExA(key, ValueName(row, name), 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The key is only opened, never created, so a missing key returns the open's error. A path that
// cannot be built returns ERROR_FILE_NOT_FOUND. KEY_ALL_ACCESS makes a key that is readable but
// not writable fail here.
LSTATUS WriteSettingText(HKEY root, const char* part, SettingId id, const char* text,
                         const char* name) {
  char path[2 * kPathBytes];
  if (!SettingKeyPath(SettingOf(id).key, part, path, sizeof path)) return ERROR_FILE_NOT_FOUND;
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key);
  if (opened != ERROR_SUCCESS) return opened;
  const LSTATUS status = WriteSettingText(key, id, text, name);
  RegCloseKey(key);
  return status;
}

namespace {

// The section a profile row's key names, with the caller's part.
bool ProfileSection(const SettingRow& row, const char* section, char* out, size_t size) {
  // Only rows whose key is rooted in the profile file have a section. The section name comes from
  // the key's "%s" template, so a null or empty section fails.
  return SettingKeyOf(row.key).root == SettingRoot::kProfileFile &&
         SettingKeyPath(row.key, section, out, size);
}

}  // namespace

// A row that is not a number, or a section that cannot be built, gives the row's default number
// without reading the file. A missing entry also gives that default: TrayIconEndTime missing reads
// as 0.
DWORD ReadProfileNumber(SettingId id, const char* section, const char* profilePath) {
  const SettingRow& row = SettingOf(id);
  char name[kPathBytes];
  if (row.type != SettingType::kNumber || !ProfileSection(row, section, name, sizeof name)) {
    return row.defaultNumber;
  }
  return static_cast<DWORD>(
      GetPrivateProfileIntA(name, row.name, static_cast<int>(row.defaultNumber), profilePath));
}

// out is emptied first, and the return value is the count of characters copied, 0 for a missing
// entry. The room is the smaller of the caller's size and the row's maxBytes. A longer value comes
// back cut, with a count one less than the room.
DWORD ReadProfileText(SettingId id, const char* section, char* out, size_t size,
                      const char* profilePath) {
  const SettingRow& row = SettingOf(id);
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  char name[kPathBytes];
  if (row.type != SettingType::kText || !ProfileSection(row, section, name, sizeof name)) return 0;
  const size_t room = size < row.maxBytes ? size : row.maxBytes;
  return GetPrivateProfileStringA(name, row.name, "", out, static_cast<DWORD>(room), profilePath);
}
