// Target keys: look-up by Name, creation at the lowest free serial, the
// driver library's defaults, and the sweep of stale keys.
#include "config/target_keys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/driver_key.h"
#include "config/printer_access.h"
#include "config/settings.h"
#include "platform/library/library.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/sync/sync.h"
#include "platform/system/system.h"

namespace {

constexpr size_t kText = 260;
// How long a start waits for another program's look-up and registration:
// each takes tens of milliseconds, so fifty printers starting at once wait
// a few seconds at most.
DWORD g_lockWaitMs = 30000;
constexpr int kLastSerial = 2147483646;
// Setting's mark on a key about to be deleted.
constexpr DWORD kRetiredSetting = 255;

const char* ListPath(int portList) {
  return portList ? kPortTargets : kPrinterTargets;
}

// The subkey name at an index, or false at the end (or an empty name).
bool SubKeyAt(HKEY key, DWORD index, char* name) {
  DWORD size = kText;
  if (RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return name[0] != '\0';
}

// Reads Name: up to 259 characters, the longest name a printer has.
bool ReadName(HKEY key, char (&name)[kText + 1]) {
  std::memset(name, 0, sizeof name);
  return ReadSettingText(key, SettingId::kTargetName, name, sizeof name) == SettingRead::kRead;
}

// The spooler a key was made for ("" when it does not say: a key made
// before the value was kept, or by a test stand-in).
void ReadSpooler(HKEY key, char (&spooler)[kText + 1]) {
  std::memset(spooler, 0, sizeof spooler);
  if (key != nullptr) ReadSettingText(key, SettingId::kTargetSpooler, spooler, sizeof spooler);
}

void JoinPath(char* out, const char* list, const char* sub) {
  std::snprintf(out, kText, "%s\\%s", list, sub);
}

// Whether a printer-list key's printer is gone or not fully installed. Only
// a spooler that answers "no such printer" condemns it: a spooler that
// cannot be reached says nothing about the printer, and the user's
// settings must not be wiped for it.
bool PrinterIsGone(const char* name) {
  char printer[kText];
  std::snprintf(printer, sizeof printer, "%s", name);
  HANDLE handle = nullptr;
  if (OM_OpenPrinter(printer, &handle, nullptr) == 0) {
    return GetLastError() == ERROR_INVALID_PRINTER_NAME;
  }
  // The record fits the buffer on the stack but for very long names: the
  // sweep asks for every printer with a key, and asking for the size first
  // made the spooler read each record twice.
  alignas(PRINTER_INFO_2A) BYTE small[2048];
  BYTE* record = small;
  DWORD needed = 0;
  BOOL read = GetPrinterA(handle, 2, small, sizeof small, &needed);
  if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > sizeof small) {
    record = static_cast<BYTE*>(std::calloc(1, needed));
    read = record != nullptr && GetPrinterA(handle, 2, record, needed, &needed);
  }
  bool incomplete = false;
  if (read) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(record);
    incomplete = info->pDriverName == nullptr || info->pPrintProcessor == nullptr;
  }
  if (record != small) std::free(record);
  if (handle != nullptr) ClosePrinter(handle);
  return incomplete;
}

}  // namespace

namespace {

// The look-up itself (see FindTargetKey).
int FindTargetKeyNow(LPCSTR name, int portList, LPSTR keyPath) {
  const char* list = ListPath(portList);
  HKEY listKey = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, list, 0, KEY_READ, &listKey) != ERROR_SUCCESS) return 4;
  char sub[kText];
  for (DWORD index = 0; SubKeyAt(listKey, index, sub); ++index) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(listKey, sub, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    char stored[kText + 1];
    const bool read = ReadName(key, stored);
    RegCloseKey(key);
    if (read && lstrcmpiA(stored, name != nullptr ? name : "") == 0) {
      if (keyPath != nullptr) JoinPath(keyPath, list, sub);
      RegCloseKey(listKey);
      return 0;
    }
  }
  RegCloseKey(listKey);
  return 1;
}

struct FindCall {
  LPCSTR name;
  int portList;
  LPSTR keyPath;
  int result;
};

bool FindInSnapshot(void* context) {
  auto* call = static_cast<FindCall*>(context);
  call->result = FindTargetKeyNow(call->name, call->portList, call->keyPath);
  return true;
}

}  // namespace

// A look-up visits every key of the list (three or four registry calls
// each): in one snapshot they share one read transaction, where 200
// printers' keys otherwise cost 600 lock-and-check rounds on the hive, and
// a start holding the settings lock makes every other start wait for them.
int FindTargetKey(LPCSTR name, int portList, LPSTR keyPath) {
  FindCall call{name, portList, keyPath, 4};
  if (kel3::RegReadInSnapshot(HKEY_CURRENT_USER, FindInSnapshot, &call) == ERROR_SUCCESS) {
    return call.result;
  }
  return FindTargetKeyNow(name, portList, keyPath);
}

int GetTargetKey(LPCSTR printerName, LPCSTR portName, LPCSTR modelName, int* portList,
                 LPSTR keyPath) {
  const bool byPrinter = (printerName != nullptr && printerName[0] != '\0') ||
                         portName == nullptr || portName[0] == '\0';
  const int flag = byPrinter ? 0 : 1;
  if (portList != nullptr) *portList = flag;
  LPCSTR name = byPrinter ? printerName : portName;
  // Programs for several printers start at once at log-in, and each may
  // look up, sweep and create in the same lists: a sweep deletes a key
  // another program has created but not yet named, and that program then
  // has no key (or writes into another's). One program at a time does it,
  // under the suite's lock. A holder that hangs (a driver library that
  // never returns) holds the others up only so long: they then look, but
  // neither sweep nor create, and go on without a key of their own.
  HANDLE lock = CreateMutexA(nullptr, FALSE, kTargetKeysLock);
  const bool held = lock != nullptr && WaitForSingleObject(lock, g_lockWaitMs) == WAIT_OBJECT_0;
  int result;
  if (FindTargetKey(name, flag, keyPath) == 0) {
    result = 0;
  } else if (held) {
    result = RegisterTarget(printerName, portName, modelName, flag, keyPath);
  } else {
    result = 1;
  }
  if (held) ReleaseMutex(lock);
  if (lock != nullptr) CloseHandle(lock);
  if (!held) SetLastError(ERROR_TIMEOUT);
  return result;
}

void SetTargetKeysLockWaitForTests(DWORD milliseconds) {
  g_lockWaitMs = milliseconds;
}

namespace {

// Notes in a new key the spooler its printer was found on (see
// kTargetSpoolerValue).
void RecordTargetSpooler(const char* keyPath) {
  const std::string identity = kel3::SpoolerIdentity();
  HKEY key = nullptr;
  if (identity.empty() ||
      RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    return;
  }
  WriteSettingText(key, SettingId::kTargetSpooler, identity.c_str());
  RegCloseKey(key);
}

}  // namespace

int RegisterTarget(LPCSTR printerName, LPCSTR portName, LPCSTR modelName, int portList,
                   LPSTR keyPath) {
  SweepTargets();
  // Only a flag of 1 means the port list here; any other value the printer
  // list, keyed by the printer name.
  const int list = portList == 1 ? 1 : 0;
  if (CreateTargetKey(list == 1 ? portName : printerName, list, keyPath) != 0) return 1;
  RecordTargetSpooler(keyPath);
  char driver[kText] = {};
  GetPrinterDriverName(printerName != nullptr ? printerName : "", driver);
  char dllPath[kText] = {};
  GetPrinterDllPath(dllPath, driver, modelName);
  HMODULE library = LoadLibraryA(dllPath);
  if (library == nullptr) return kTargetNoDriverLibrary;
  auto fill =
      reinterpret_cast<PrSetRegDefaultValueFn>(GetProcAddress(library, "PrSetRegDefaultValue"));
  if (fill == nullptr) {
    FreeLibrary(library);
    return kTargetNoDefaultsExport;
  }
  const int result =
      fill(printerName != nullptr ? printerName : "", driver, portName != nullptr ? portName : "",
           modelName != nullptr ? modelName : "", 0, 0, 0);
  FreeLibrary(library);
  return result;
}

namespace {

// The serial a key "P<16 digits>" of the list stands for, or -1 for any
// other name (the registry's names ignore case, so "p0000000000000007"
// is the key "P0000000000000007").
int SerialOf(const char* name) {
  if (name[0] != 'P' && name[0] != 'p') return -1;
  long long serial = 0;
  for (int i = 1; i <= 16; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    serial = serial * 10 + (name[i] - '0');
  }
  return name[17] == '\0' && serial <= kLastSerial ? static_cast<int>(serial) : -1;
}

// The lowest serial no key of the list has: where the probe for a free
// one starts. Probing from 0 opened every key already made (200 printers,
// 200 probes, each a walk of the whole path) while the other starts
// waited for the settings lock; one pass over the names finds the same
// serial. The probe still checks it and goes on from there.
int LowestFreeSerial(HKEY listKey) {
  std::vector<int> serials;
  char sub[kText];
  for (DWORD index = 0; SubKeyAt(listKey, index, sub); ++index) serials.push_back(SerialOf(sub));
  // n keys leave one of the serials 0 to n free; a larger one (a key
  // "P0000002147483646") says nothing about which.
  std::vector<bool> taken(serials.size() + 1, false);
  for (const int serial : serials) {
    if (serial >= 0 && static_cast<size_t>(serial) < taken.size()) taken[serial] = true;
  }
  return static_cast<int>(std::find(taken.begin(), taken.end(), false) - taken.begin());
}

// The making itself (see CreateTargetKey).
int CreateTargetKeyNow(LPCSTR name, int portList, LPSTR keyPath) {
  const char* list = ListPath(portList);
  HKEY listKey = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, list, 0, const_cast<LPSTR>(""), REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &listKey, nullptr) != ERROR_SUCCESS) {
    return 4;
  }
  int result = 1;
  for (int serial = LowestFreeSerial(listKey); serial <= kLastSerial; ++serial) {
    char sub[kText];
    std::snprintf(sub, sizeof sub, "%s\\P%016d", list, serial);
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, sub, 0, const_cast<LPSTR>(""), REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS) {
      result = 3;
      break;
    }
    if (disposition != REG_CREATED_NEW_KEY) {
      RegCloseKey(key);
      continue;
    }
    const char* text = name != nullptr ? name : "";
    if (WriteSettingText(key, SettingId::kTargetName, text) != ERROR_SUCCESS) {
      RegCloseKey(key);
      result = 2;
      break;
    }
    if (keyPath != nullptr) std::snprintf(keyPath, kText, "%s", sub);
    WriteSettingNumber(key, SettingId::kTargetSetting,
                       SettingOf(SettingId::kTargetSetting).defaultNumber);
    WriteSettingNumber(key, SettingId::kTargetTimer,
                       SettingOf(SettingId::kTargetTimer).defaultNumber);
    DWORD setting = 1;
    const bool read =
        ReadSettingNumber(key, SettingId::kTargetSetting, &setting) == SettingRead::kRead;
    result = read && setting == 0 ? 0 : 1;
    RegCloseKey(key);
    break;
  }
  RegCloseKey(listKey);
  return result;
}

struct CreateCall {
  LPCSTR name;
  int portList;
  LPSTR keyPath;
  int result;
};

// Keeps the key when it was made (a Setting that reads back wrong leaves it
// as it always did); drops everything on any other failure.
bool CreateInTransaction(void* context) {
  auto* call = static_cast<CreateCall*>(context);
  call->result = CreateTargetKeyNow(call->name, call->portList, call->keyPath);
  return call->result == 0 || call->result == 1;
}

}  // namespace

// The key, its Name, Setting and Timer land in one transaction: another
// program never finds the key without its Name (its sweep would retire it)
// and a failure half-way (a full disk, a sync refused) leaves nothing
// behind. It is also one commit instead of five, and the probes of the
// serials already taken write nothing: starts at log-in wait for each
// other here under the settings lock.
int CreateTargetKey(LPCSTR name, int portList, LPSTR keyPath) {
  CreateCall call{name, portList, keyPath, 4};
  const LSTATUS status = kel3::RegRunInTransaction(HKEY_CURRENT_USER, CreateInTransaction, &call);
  if (status == ERROR_SUCCESS || (call.result != 0 && call.result != 1)) return call.result;
  // Made, but the commit failed: nothing was kept, no path to hand out.
  if (keyPath != nullptr) keyPath[0] = '\0';
  return 3;
}

int DeleteKeyTree(LPCSTR keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return -1;
  // Index 0 again and again, since each deletion moves the next subkey into
  // its place; a subkey that stays after its deletion ends the walk rather
  // than looping on it.
  char previous[kText] = {};
  char sub[kText];
  while (SubKeyAt(key, 0, sub)) {
    if (std::strcmp(sub, previous) == 0) break;
    char path[kText * 2];
    std::snprintf(path, sizeof path, "%s\\%s", keyPath, sub);
    if (DeleteKeyTree(path) == -1) {
      RegCloseKey(key);
      return -1;
    }
    std::memcpy(previous, sub, sizeof previous);
  }
  RegCloseKey(key);
  RegDeleteKeyA(HKEY_CURRENT_USER, keyPath);
  return 0;
}

int RetireTargetKey(LPCSTR keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return -1;
  WriteSettingNumber(key, SettingId::kTargetSetting, kRetiredSetting);
  RegCloseKey(key);
  DeleteKeyTree(keyPath);
  return 0;
}

namespace {

// One key of a list as the sweep found it.
struct ListedKey {
  char sub[kText];
  bool opened;
  bool named;  // Name read (it may still be empty)
  char name[kText + 1];
  char spooler[kText + 1];  // the spooler the key was made for, or ""
};

struct ListCall {
  const char* list;
  ListedKey* keys;
  size_t count;
  size_t capacity;
  bool opened;
  bool swept;
};

void FreeListed(ListCall* call) {
  std::free(call->keys);
  call->keys = nullptr;
  call->count = call->capacity = 0;
}

// Reads every key of a list and its Name, in the order of the indexes; the
// walk ends where enumeration does (the end, or an empty name).
bool ReadList(void* context) {
  auto* call = static_cast<ListCall*>(context);
  FreeListed(call);
  HKEY list = nullptr;
  call->opened =
      RegOpenKeyExA(HKEY_CURRENT_USER, call->list, 0, KEY_ALL_ACCESS, &list) == ERROR_SUCCESS;
  if (!call->opened) return true;
  char sub[kText];
  for (DWORD index = 0; SubKeyAt(list, index, sub); ++index) {
    if (call->count == call->capacity) {
      const size_t capacity = call->capacity == 0 ? 16 : call->capacity * 2;
      auto* keys = static_cast<ListedKey*>(std::realloc(call->keys, capacity * sizeof(ListedKey)));
      if (keys == nullptr) {
        RegCloseKey(list);
        return false;
      }
      call->keys = keys;
      call->capacity = capacity;
    }
    ListedKey& listed = call->keys[call->count++];
    std::memcpy(listed.sub, sub, sizeof listed.sub);
    HKEY key = nullptr;
    listed.opened = RegOpenKeyExA(list, sub, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
    listed.named = listed.opened && ReadName(key, listed.name);
    ReadSpooler(listed.opened ? key : nullptr, listed.spooler);
    if (listed.opened) RegCloseKey(key);
  }
  RegCloseKey(list);
  return true;
}

// The list's keys read in one snapshot (one read transaction for all of
// them, where each key otherwise costs three or four). False when the list
// does not open or cannot be read.
bool ListKeys(const char* listPath, ListCall* call) {
  call->list = listPath;
  if (kel3::RegReadInSnapshot(HKEY_CURRENT_USER, ReadList, call) != ERROR_SUCCESS &&
      !ReadList(call)) {
    FreeListed(call);
    return false;
  }
  return call->opened;
}

bool KeyGone(const char* path) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status == ERROR_FILE_NOT_FOUND;
}

// A key removed from the list moves the later ones down an index, and the
// walk by index then passes over the one right after it (it is looked at
// by the next start's sweep): the listed keys move down the same way, so
// the sweep removes the same keys it always has.
void Forget(ListCall* call, size_t index) {
  std::memmove(&call->keys[index], &call->keys[index + 1],
               (call->count - index - 1) * sizeof(ListedKey));
  --call->count;
}

// Asks the spooler about each printer-list key and retires those whose
// printer is gone (see SweepTargets).
bool SweepPrinterList(void* context) {
  auto* call = static_cast<ListCall*>(context);
  call->swept = true;
  // Keys made for another spooler (a print server's queues, while this
  // program asks another scheduler) are that spooler's to judge.
  const std::string current = kel3::SpoolerIdentity();
  for (size_t index = 0; index < call->count; ++index) {
    const ListedKey& listed = call->keys[index];
    if (!listed.opened) continue;
    if (listed.spooler[0] != '\0' && !current.empty() && current != listed.spooler) continue;
    if (listed.named && listed.name[0] != '\0' && !PrinterIsGone(listed.name)) continue;
    char path[kText];
    JoinPath(path, kPrinterTargets, listed.sub);
    RetireTargetKey(path);
    if (KeyGone(path)) Forget(call, index);
  }
  return true;
}

}  // namespace

// Reads each list in one snapshot, then asks the spooler (the machine
// hive's printers, in one snapshot too) and removes: a start holding the
// settings lock sweeps the keys of every printer started before it, so the
// reads per key are what 200 starts at log-in queue for.
int SweepTargets() {
  ListCall call{};
  if (!ListKeys(kPrinterTargets, &call)) return -1;
  // Only the user hive is written here; a failed snapshot sweeps all the
  // same, a look-up at a time.
  kel3::RegReadInSnapshot(HKEY_LOCAL_MACHINE, SweepPrinterList, &call);
  if (!call.swept) SweepPrinterList(&call);
  if (!ListKeys(kPortTargets, &call)) {
    FreeListed(&call);
    return -1;
  }
  for (size_t index = 0; index < call.count; ++index) {
    const ListedKey& listed = call.keys[index];
    if (!listed.opened || (listed.named && listed.name[0] != '\0')) continue;
    char path[kText];
    JoinPath(path, kPortTargets, listed.sub);
    DeleteKeyTree(path);
    if (KeyGone(path)) Forget(&call, index);
  }
  FreeListed(&call);
  return 0;
}
