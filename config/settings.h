// The settings the suite reads and writes, one row each: the registry
// values (which root, which key, the value's name, its type, its default,
// who writes it, what a missing or mistyped value reads as) and the keys of
// the driver's profile file. Readers above the platform read and write a
// value only through the typed accessors below, so a value added to the
// suite is one row in settings.cc and the code that uses it.
//
// A key path is spelt once, in the table of keys (settings.cc); the part a
// caller fills in (a driver's name, a target key's path) is its one "%s".
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/win32.h"

// The keys the settings live in. A profile "key" is a section of the
// driver's profile file.
enum class SettingKey {
  kDriver,           // HKLM software\ORMEL\KEL3\Driver\<driver>
  kDriverMenu,       // HKLM ...\Driver\<driver>\Menu
  kGlobalProfile,    // HKLM software\ORMEL\KEL3\Profile
  kDriverLanguage,   // HKLM Software\ORMEL\Printer\<driver>\Lang
  kWindowsVersion,   // HKLM Software\Microsoft\Windows\CurrentVersion
  kSpooler,          // HKLM software\ORMEL\KEL3\Spooler
  kDebug,            // HKLM SOFTWARE\ORMEL\KEL3\Debug
  kTarget,           // HKCU <a target key's path>, found by config/target_keys.h
  kStartupSpooler,   // HKCU or HKLM software\ORMEL\KEL3\KELData\StartupSpooler
  kProfileModel,     // profile file, section [<model>]
  kProfileLanguage,  // profile file, sections [Japanese] and [English]
  kDriverIoUrl,      // HKLM Software\ORMEL\<driver> IO_URL: only whether it is there counts
  kDriverList,       // HKLM software\ORMEL\KEL3\Driver: a subkey per installed driver
};

// The settings, one per row of the table.
enum class SettingId {
  kInstallPath,
  kStatusProgram,
  kProfile,
  kModelId,
  kMapFileName,
  kDepExe,
  kMenuEntry,
  kMenuSeparators,
  kGlobalProfilePath,
  kDefaultLang,
  kSelectLang,
  kProgramFilesDir,
  kSpoolerBackend,
  kCupsServer,
  kSpoolerWaitSeconds,
  kDebugSwitch,
  kTargetName,
  kTargetSetting,
  kTargetTimer,
  kTrayIconSelected,
  kTrayIconEnable,
  kTrayNotifications,
  kTargetSpooler,
  kStartupSpooler,
  kProfilePrnDll,
  kProfileTrayIconSelected,
  kProfileTrayIconEnable,
  kProfileTrayIconEndTime,
  kProfileResDll,
};

enum class SettingRoot { kMachine, kUser, kEither, kProfileFile };
enum class SettingType { kText, kNumber };

// How a registry value of another type than the row's reads.
enum class SettingTyping {
  // Its bytes are taken whatever its type: text up to the row's length, a
  // number as up to 4 raw bytes laid over the caller's number (what the
  // driver's installer and older tools wrote is read the way it always was).
  kAnyType,
  // Only REG_SZ / REG_EXPAND_SZ text, or a REG_DWORD of 4 bytes: any other
  // value reads as mistyped.
  kStrict,
};

// What a text that fills the row's whole length without a terminator
// reads as (a longer value is always too long).
enum class SettingOverlong {
  kRefused,  // too long: a cut path or name would name another file or printer
  kCut,      // cut to the row's length less one, as its readers always cut it
};

struct SettingKeyRow {
  SettingKey key;
  SettingRoot root;
  const char* path;         // below the root; "%s" where the part goes; a section for the profile
  const char* placeholder;  // what fills "%s" ("" when nothing does)
};

struct SettingRow {
  SettingId id;
  SettingKey key;
  const char* name;       // nullptr: the caller names it (see nameGiven)
  const char* nameGiven;  // what names it then ("" for a fixed name)
  SettingType type;
  SettingTyping typing;
  DWORD maxBytes;  // text: the longest value read, its terminator included
  SettingOverlong overlong;
  DWORD defaultNumber;
  const char* writer;   // who writes it
  const char* missing;  // what a missing, mistyped or too long value reads as
};

// What a read found. Only kRead changes the caller's out value.
enum class SettingRead {
  kRead,
  kMissing,   // no such value
  kMistyped,  // a value of a type the row does not take
  kTooLong,   // longer than the row's length or the caller's buffer
  kNoKey,     // the key does not open
  kFailed,    // the hive could not be read
};

const SettingKeyRow& SettingKeyOf(SettingKey key);
const SettingRow& SettingOf(SettingId id);
// Every row, in the order of SettingId.
const SettingRow* SettingRows(size_t* count);
// The row of a key's value of that name (ignoring case), or nullptr.
const SettingRow* FindSetting(SettingKey key, const char* name);

// The key's path below its root with the part filled in; false (out
// emptied) when it does not fit `size` bytes or the key needs a part
// that is empty.
bool SettingKeyPath(SettingKey key, const char* part, char* out, size_t size);
std::string SettingKeyPath(SettingKey key, const char* part);
// The driver's key path ("software\ORMEL\KEL3\Driver\" + driver), for
// messages that name it.
std::string DriverKeyPath(const char* driverName);

// Reads a value from an open key (the one the row's key names). `name`
// names a value the caller names (nameGiven); nullptr takes the row's.
// Text is always terminated; `size` is the caller's buffer.
SettingRead ReadSettingText(HKEY key, SettingId id, char* out, size_t size,
                            const char* name = nullptr);
SettingRead ReadSettingNumber(HKEY key, SettingId id, DWORD* out, const char* name = nullptr);
// The same, opening the row's key under `root` (HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER) with `part` filled in.
SettingRead ReadSettingText(HKEY root, const char* part, SettingId id, char* out, size_t size,
                            const char* name = nullptr);
SettingRead ReadSettingNumber(HKEY root, const char* part, SettingId id, DWORD* out,
                              const char* name = nullptr);

// Writes into an open key: text as REG_SZ with its terminator, a number as
// a REG_DWORD of 4 bytes.
LSTATUS WriteSettingText(HKEY key, SettingId id, const char* text, const char* name = nullptr);
LSTATUS WriteSettingNumber(HKEY key, SettingId id, DWORD value, const char* name = nullptr);
// The same into an existing key, opened under `root` with `part`: no key
// is created.
LSTATUS WriteSettingText(HKEY root, const char* part, SettingId id, const char* text,
                         const char* name = nullptr);

// The profile file's keys: the section the row's key names (`section`
// fills the model's "%s"), the row's default for a missing key.
DWORD ReadProfileNumber(SettingId id, const char* section, const char* profilePath);
// The key's text into out (size bytes, terminated); the number of
// characters read, 0 for a missing or empty key.
DWORD ReadProfileText(SettingId id, const char* section, char* out, size_t size,
                      const char* profilePath);

// The root handle a row's key lives under (HKEY_CURRENT_USER for a key
// that may be in either).
HKEY SettingRootKey(SettingKey key);
