// The instance table: look-up and registration, window store, clearing, the
// choice of the table, and its secured creation.
#include "instances/instance_table.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/driver_key.h"
#include "config/printer_access.h"
#include "config/settings.h"
#include "platform/registry/registry.h"
#include "platform/sharedmem/sharedmem.h"
#include "platform/spooler/spooler.h"
#include "platform/sync/sync.h"
#include "platform/system/system.h"
#include "platform/windowing/windowing.h"

namespace {

// Where a layout keeps its parts.
struct Layout {
  size_t record;
  size_t keyArea;
  size_t keyLimit;  // characters; the two bytes behind them stay zero
  size_t table;
};

constexpr Layout kShort = {kShortRecordSize, kShortKeyArea, kShortKeyLimit,
                           kInstanceRecords* static_cast<size_t>(kShortRecordSize)};
constexpr Layout kLong = {kLongRecordSize, kLongKeyArea, kLongKeyLimit,
                          kInstanceRecords* static_cast<size_t>(kLongRecordSize)};

const Layout& LayoutFor(bool driverSpecific, size_t keyLength) {
  return driverSpecific || keyLength > kShortKeyLimit ? kLong : kShort;
}

// Offset of the kind's slot within a record: kinds 1 and 2 share slot 1,
// kind 0 has slot 2, kind 3 (the tray program) slot 3.
size_t SlotOffset(const Layout& layout, int kind) {
  switch (kind) {
    case 0:
      return layout.keyArea + 4;
    case 1:
    case 2:
      return layout.keyArea;
    default:
      return layout.keyArea + 8;
  }
}

DWORD ReadSlot(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
         static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24;
}

void WriteSlot(BYTE* at, DWORD value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
  at[2] = static_cast<BYTE>(value >> 16);
  at[3] = static_cast<BYTE>(value >> 24);
}

// Whether the record's key equals key without regard to case. The record's
// key is read only inside its key area: another program may have left it
// without a terminator there.
bool KeyEquals(const BYTE* record, const Layout& layout, const char* key) {
  char stored[kLongKeyArea + 1];
  std::memcpy(stored, record, layout.keyArea);
  stored[layout.keyArea] = '\0';
  return lstrcmpiA(stored, key) == 0;
}

// Copies the key into a record and zeroes the bytes behind its characters
// (the two spare bytes of the key area and the three slots).
void StoreKey(BYTE* record, const Layout& layout, const char* key, size_t keyLength) {
  std::memcpy(record, key, keyLength + 1);
  std::memset(record + layout.keyLimit, 0, layout.record - layout.keyLimit);
}

// One view of the table's first bytes at a time, grown as a scan goes on and
// released on every path.
class GrowingView {
 public:
  explicit GrowingView(HANDLE mapping) : mapping_(mapping) {}
  ~GrowingView() { Release(); }
  GrowingView(const GrowingView&) = delete;
  GrowingView& operator=(const GrowingView&) = delete;

  // Maps the first `bytes` bytes; false when that cannot be done.
  bool Map(size_t bytes) {
    Release();
    view_ = static_cast<BYTE*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, bytes));
    return view_ != nullptr;
  }
  void Release() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
  }
  BYTE* at(size_t offset) const { return view_ + offset; }

 private:
  HANDLE mapping_;
  BYTE* view_ = nullptr;
};

// Why the last operation of this process found no usable table, in words,
// and of which kind.
char g_trouble[1024];
InstanceTableTroubleKind g_troubleKind = InstanceTableTroubleKind::kNone;

void NoteTrouble(InstanceTableTroubleKind kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void NoteTrouble(InstanceTableTroubleKind kind, const char* format, ...) {
  g_troubleKind = kind;
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_trouble, sizeof g_trouble, format, args);
  va_end(args);
}

// How long a copy waits for the table's lock, which its holders keep only
// from a look-up to the window store: KEL3_TABLE_LOCK_WAIT seconds, else 10.
DWORD LockWaitMs() {
  const char* env = std::getenv("KEL3_TABLE_LOCK_WAIT");
  if (env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long seconds = std::strtol(env, &end, 10);
    if (*end == '\0' && seconds >= 0 && seconds <= 3600) return static_cast<DWORD>(seconds) * 1000;
  }
  return 10000;
}

// The mutex that copies of this program take around their use of a table.
// A registration holds it from the look-up until its window is stored, so a
// second start for the same printer waits and then finds a live window
// rather than a placeholder. The pending registration also keeps the table
// it chose, so the window goes into that table whatever the spooler says
// by then.
struct PendingRegistration {
  HANDLE mutex = nullptr;
  char mapName[MAX_PATH] = {};
  char key[kLongKeyLimit + 1] = {};
  bool driverSpecific = false;
};
PendingRegistration g_pending;

void UnlockTable(HANDLE mutex) {
  if (mutex == nullptr) return;
  const DWORD saved = GetLastError();
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  SetLastError(saved);
}

// Null when the lock cannot be had: its object is refused (another user's)
// or the wait ran out; the trouble says which, naming the lock.
HANDLE LockTable(const char* mapName) {
  if (g_pending.mutex != nullptr) {
    HANDLE held = g_pending.mutex;
    g_pending.mutex = nullptr;
    // The registration's own window store (or its clearing) takes the held
    // lock over; a call for another table ends the hold first, so a caller
    // that never stores its window cannot keep a table locked behind it.
    if (std::strcmp(g_pending.mapName, mapName) == 0) return held;
    UnlockTable(held);
  }
  char lockName[MAX_PATH + 8];
  std::snprintf(lockName, sizeof lockName, "%s.lock", mapName);
  const DWORD saved = GetLastError();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, lockName);
  if (mutex == nullptr) {
    const char* refusal = kel3::LastSharedMemoryRefusal();
    if (refusal[0] != '\0') {
      NoteTrouble(InstanceTableTroubleKind::kRefused, "%s", refusal);
    } else {
      NoteTrouble(InstanceTableTroubleKind::kRefused,
                  "the lock of the instance table '%s' cannot be made (error %lu)", mapName,
                  static_cast<unsigned long>(GetLastError()));
    }
    SetLastError(saved);
    return nullptr;
  }
  // A copy that hangs while it holds the lock (or anything else that holds
  // it) must not hold every later start with it: the wait is bounded.
  const DWORD wait = LockWaitMs();
  if (WaitForSingleObject(mutex, wait) != WAIT_OBJECT_0) {
    char object[MAX_PATH + 64];
    kel3::MutexObjectName(lockName, object, sizeof object);
    NoteTrouble(InstanceTableTroubleKind::kRefused,
                "the instance table's lock %s was held for %lu s by another program without "
                "being released",
                object, static_cast<unsigned long>(wait / 1000));
    CloseHandle(mutex);
    SetLastError(saved);
    return nullptr;
  }
  SetLastError(saved);
  return mutex;
}

void HoldUntilWindowStored(HANDLE mutex, const char* mapName, const char* key,
                           bool driverSpecific) {
  g_pending.mutex = mutex;
  std::snprintf(g_pending.mapName, sizeof g_pending.mapName, "%s", mapName);
  std::snprintf(g_pending.key, sizeof g_pending.key, "%s", key);
  g_pending.driverSpecific = driverSpecific;
}

const char* KeyOf(LPCSTR printerName, LPCSTR portName, BOOL portFlag) {
  return portFlag ? portName : printerName;
}

}  // namespace

bool FormatInstanceLabel(const char* key, int kind, char* out, size_t size) {
  if (key == nullptr || out == nullptr || kind < 0 || kind > 3) return false;
  const int n = std::snprintf(out, size, "%d:%s", kind, key);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool WindowServesInstance(HWND window, const char* key, int kind) {
  char expected[kInstanceLabelSize];
  char found[kInstanceLabelSize];
  if (!FormatInstanceLabel(key, kind, expected, sizeof expected)) return false;
  if (GetWindowTextPropertyA(window, kInstanceProperty, found, sizeof found) == 0) return false;
  // The kind must match exactly; keys compare as the table compares them.
  return found[0] == expected[0] && found[1] == ':' && lstrcmpiA(found + 2, expected + 2) == 0;
}

// The driver's own table: the MapFileName value of the driver key of the
// printer's driver. (A printer whose driver names no table is the usual
// case, so every step returns instead of throwing: each start asks, and
// the first exception of a process costs the unwinder's search of every
// library.)
int GetMapFileName(LPCSTR key, LPSTR nameOut, int capacity) {
  if (key == nullptr || nameOut == nullptr || capacity <= 0) return 0;
  char driver[MAX_PATH];
  if (GetPrinterDriverName(key, driver) == 0) return 0;
  const HKEY machine = HKEY_LOCAL_MACHINE;  // NOLINT(performance-no-int-to-ptr)
  char value[MAX_PATH] = {};
  if (ReadSettingText(machine, driver, SettingId::kMapFileName, value, sizeof value) !=
      SettingRead::kRead) {
    return 0;
  }
  size_t length = std::strlen(value);
  if (length >= static_cast<size_t>(capacity)) length = static_cast<size_t>(capacity) - 1;
  std::memcpy(nameOut, value, length);
  nameOut[length] = '\0';
  return 1;
}

namespace {

// The table a key lives in: the driver's own (always the long layout), or
// the standard one its length selects. True for the driver's own.
bool ChooseTable(const char* key, char* mapName) {
  std::memset(mapName, 0, MAX_PATH);
  if (GetMapFileName(key, mapName, MAX_PATH) == 1) return true;
  std::strcpy(mapName, std::strlen(key) > kShortKeyLimit ? "KelV3MapFile2" : "KelV3MapFile");
  return false;
}

}  // namespace

int ResolveMapName(LPCSTR printerName, LPCSTR portName, BOOL portFlag, LPSTR nameOut,
                   BOOL* driverSpecific) {
  const char* key = KeyOf(printerName, portName, portFlag);
  if (key == nullptr || nameOut == nullptr || driverSpecific == nullptr) return 0;
  std::memset(nameOut, 0, MAX_PATH);
  if (GetMapFileName(key, nameOut, MAX_PATH) == 1) {
    *driverSpecific = TRUE;
  } else {
    *driverSpecific = FALSE;
    std::strcpy(nameOut, std::strlen(key) > kShortKeyLimit ? "KelV3MapFile2" : "KelV3MapFile");
  }
  return static_cast<int>(std::strlen(nameOut));
}

BOOL IsNtPlatform() {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  GetVersionExA(&info);
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

HANDLE CreateSecuredMapping(HANDLE file, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                            LPCSTR name) {
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
  PSID systemSid = nullptr;
  PSID everyoneSid = nullptr;
  PACL acl = nullptr;
  HANDLE mapping = nullptr;
  DWORD creationError = NO_ERROR;

  if (AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                               &systemSid) &&
      AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                               &everyoneSid)) {
    const DWORD aclSize = 24 + GetLengthSid(systemSid) + GetLengthSid(everyoneSid);
    acl = static_cast<PACL>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, aclSize));
    SECURITY_DESCRIPTOR descriptor;
    if (acl != nullptr && InitializeAcl(acl, aclSize, ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, 0xF003F, systemSid) &&
        AddAccessAllowedAce(acl, ACL_REVISION, 0xF003F, everyoneSid) &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
      SECURITY_ATTRIBUTES attributes;
      attributes.nLength = 12;
      attributes.lpSecurityDescriptor = &descriptor;
      attributes.bInheritHandle = FALSE;
      mapping = CreateFileMappingA(file, &attributes, protect, sizeHigh, sizeLow, name);
      creationError = GetLastError();
    }
  }
  if (acl != nullptr) HeapFree(GetProcessHeap(), 0, acl);
  if (everyoneSid != nullptr) FreeSid(everyoneSid);
  if (systemSid != nullptr) FreeSid(systemSid);
  // The caller reads ERROR_ALREADY_EXISTS after this call.
  SetLastError(creationError);
  return mapping;
}

const char* InstanceTableTrouble() {
  return g_trouble;
}

InstanceTableTroubleKind InstanceTableTroubleOfKind() {
  return g_troubleKind;
}

namespace {

// The layout a region of this size holds: the size tells the record, since
// every table has 500 records. Null for a size no table has.
const Layout* LayoutOfRegion(size_t size) {
  if (size == kShort.table) return &kShort;
  if (size == kLong.table) return &kLong;
  return nullptr;
}

// Whether the region behind mapping has the size of the layout; a region
// another program made under the name with another size (a driver whose
// MapFileName names a table of the other layout, or anything else) would
// be scanned with records that do not line up, or past its end.
bool RegionFits(HANDLE mapping, const char* mapName, const Layout& layout) {
  size_t size = 0;
  if (kel3::QueryMapping(mapping, &size, nullptr) && size == layout.table) return true;
  char object[MAX_PATH + 64];
  kel3::SharedMemoryObjectName(mapName, object, sizeof object);
  NoteTrouble(InstanceTableTroubleKind::kRefused,
              "the shared-memory region /dev/shm%s of the instance table '%s' has %zu bytes, not "
              "the %zu that a table of %zu-byte records has: another program made it with "
              "another layout",
              object, mapName, size, layout.table, layout.record);
  return false;
}

}  // namespace

HANDLE CreateInstanceMapping(LPCSTR mapName, BOOL driverSpecific, LPCSTR key) {
  if (mapName == nullptr || key == nullptr) return nullptr;
  const Layout& layout = LayoutFor(driverSpecific, std::strlen(key));
  const DWORD size = static_cast<DWORD>(layout.table);
  // Backed by the paging file, not by a file of ours.
  const HANDLE noFile = INVALID_HANDLE_VALUE;  // NOLINT(performance-no-int-to-ptr)
  HANDLE mapping = IsNtPlatform()
                       ? CreateSecuredMapping(noFile, PAGE_READWRITE, 0, size, mapName)
                       : CreateFileMappingA(noFile, nullptr, PAGE_READWRITE, 0, size, mapName);
  if (mapping == nullptr) {
    const char* refusal = kel3::LastSharedMemoryRefusal();
    if (refusal[0] != '\0') {
      NoteTrouble(InstanceTableTroubleKind::kRefused, "%s", refusal);
    } else {
      // Short of memory or of room in /dev/shm (both read as
      // ERROR_NOT_ENOUGH_MEMORY) is the one failure here that is not a
      // refusal of what another program made.
      const DWORD error = GetLastError();
      const bool shortage = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
      NoteTrouble(
          shortage ? InstanceTableTroubleKind::kShortOfMemory : InstanceTableTroubleKind::kRefused,
          "the shared memory of the instance table '%s' cannot be made (error %lu)", mapName,
          static_cast<unsigned long>(GetLastError()));
    }
    return nullptr;
  }
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (!RegionFits(mapping, mapName, layout)) {
    CloseHandle(mapping);
    return nullptr;
  }
  GrowingView view(mapping);
  if (!view.Map(layout.record)) {
    NoteTrouble(InstanceTableTroubleKind::kShortOfMemory,
                "a view of the instance table '%s' cannot be mapped", mapName);
    view.Release();
    CloseHandle(mapping);
    return nullptr;
  }
  if (!existed) *view.at(0) = kEndMarker;
  return mapping;
}

namespace {

// Where the walk for a key stopped.
enum class KeyWalk {
  kFound,      // *offset is the key's record
  kEndMarker,  // *offset is the end marker's record; the key is not there
  kTableEnd,   // neither key nor end marker within the table
  kNoView,     // the table could not be mapped far enough
};

// Walks the records from the first up to the key or the end marker.
KeyWalk FindKey(GrowingView* view, const Layout& layout, const char* key, size_t* offset) {
  for (*offset = 0; *offset < layout.table; *offset += layout.record) {
    if (!view->Map(*offset + layout.record)) return KeyWalk::kNoView;
    const BYTE* record = view->at(*offset);
    if (record[0] == kEndMarker) return KeyWalk::kEndMarker;
    if (record[0] != 0 && KeyEquals(record, layout, key)) return KeyWalk::kFound;
  }
  return KeyWalk::kTableEnd;
}

// The record the key goes into when the walk met the end marker at marker:
// the first free record before it (or one another program of the suite gave
// the key meanwhile), else the marker's own record, with the marker moved
// one record on. Null when the marker stands in the last record (the table
// is full). The current view reaches the marker and no further; the walk
// stops there even if another program has moved the marker meanwhile.
BYTE* RecordForNewKey(GrowingView* view, const Layout& layout, const char* key, size_t keyLength,
                      size_t marker) {
  for (size_t offset = 0; offset < marker; offset += layout.record) {
    BYTE* record = view->at(offset);
    if (record[0] == 0) {
      StoreKey(record, layout, key, keyLength);
      return record;
    }
    if (KeyEquals(record, layout, key)) return record;
  }
  if (!view->Map(marker + 2 * layout.record)) return nullptr;
  BYTE* record = view->at(marker);
  StoreKey(record, layout, key, keyLength);
  record[layout.record] = kEndMarker;
  return record;
}

// The liveness lock of a tray program's record. The table holds window ids,
// and a window id is only good on the display that made it: a user logged in
// on two displays at once runs copies whose windows the other display cannot
// see (or sees as some window of its own with the same id). So a copy that
// registers also holds an exclusive lock of its own for the record, for as
// long as it serves the printer; the kernel drops it when the copy ends,
// also by SIGKILL. A slot whose window this display does not know is still
// live while another process holds that lock. The table's bytes stay as
// they are (the suite's other programs read them); the lock is a named
// mutex of the prefix beside the table, named by a hash of the key folded
// to lower case, as keys compare.
constexpr int kLivenessKind = kTrayProgramKind;

std::string LivenessLockName(const char* mapName, const char* key) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char* c = key; *c != '\0'; ++c) {
    const unsigned char folded =
        *c >= 'A' && *c <= 'Z' ? static_cast<unsigned char>(*c - 'A' + 'a') : *c;
    hash = (hash ^ folded) * 1099511628211ULL;
  }
  char name[MAX_PATH];
  std::snprintf(name, sizeof name, "%.200s.live.%016llx", mapName,
                static_cast<unsigned long long>(hash));
  return name;
}

// The liveness locks this process holds, by name.
struct HeldLiveness {
  std::string name;
  HANDLE mutex;
};
std::vector<HeldLiveness>& HeldLivenessLocks() {
  static std::vector<HeldLiveness> held;
  return held;
}

bool HoldsLiveness(const std::string& name) {
  for (const HeldLiveness& h : HeldLivenessLocks()) {
    if (h.name == name) return true;
  }
  return false;
}

// Takes the record's liveness lock for this process. A lock object that
// cannot be used (another user's, refused) leaves the copy judged by its
// window alone, as before.
void HoldLiveness(const char* mapName, const char* key, int kind) {
  if (kind != kLivenessKind) return;
  const std::string name = LivenessLockName(mapName, key);
  if (HoldsLiveness(name)) return;
  const DWORD saved = GetLastError();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex != nullptr) {
    if (WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0) {
      HeldLivenessLocks().push_back({name, mutex});
    } else {
      CloseHandle(mutex);
    }
  }
  SetLastError(saved);
}

void DropLiveness(const char* mapName, const char* key, int kind) {
  if (kind != kLivenessKind) return;
  const std::string name = LivenessLockName(mapName, key);
  auto& held = HeldLivenessLocks();
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->name != name) continue;
    const DWORD saved = GetLastError();
    ReleaseMutex(it->mutex);
    CloseHandle(it->mutex);
    SetLastError(saved);
    held.erase(it);
    return;
  }
}

// Whether another process holds the record's liveness lock: it serves the
// printer, on whichever display. A lock object that cannot be opened
// (another user planted it) proves nothing.
bool LivenessHeldElsewhere(const char* mapName, const char* key, int kind) {
  if (kind != kLivenessKind) return false;
  const std::string name = LivenessLockName(mapName, key);
  if (HoldsLiveness(name)) return false;
  const DWORD saved = GetLastError();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  bool held = false;
  if (mutex != nullptr) {
    held = WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT;
    if (!held) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  SetLastError(saved);
  return held;
}

// What a slot's value says of the program it names.
enum class SlotState {
  kStale,      // empty, a placeholder, this process's own, or a program gone
  kLiveHere,   // another process's window on this display, marked for the key
  kElsewhere,  // its window is not on this display, but its program runs
};

// Whether a slot's value names a live program serving this key and kind;
// the window goes to *window. A window id alone proves nothing: a copy
// killed with SIGKILL leaves its id behind, and the X server hands the same
// ids to the next clients (without X, a new process that gets the dead
// one's pid makes the same handles), so the id may by now name another
// printer's tray window, or this very process's new frame window. Only a
// window of another process marked (by SethWindow) as serving this key and
// kind counts; anything else is stale and is overwritten. But while another
// process holds the record's liveness lock, its program runs: a window id
// this display does not know (or knows as one of this process's own: two X
// servers hand out the same id ranges) is then a window on another display.
// `mine` is the value the caller is registering: a program whose window is
// another toolkit's (the status window's GTK window) registers that
// window's id, which a killed predecessor may have left in the slot; it is
// the caller's own window, not a running copy.
SlotState JudgeSlot(DWORD current, const char* mapName, const char* key, int kind, HWND* window,
                    DWORD mine = kInstancePlaceholder) {
  if (current == 0 || current == kInstancePlaceholder || current == mine) return SlotState::kStale;
  // A slot holds a window handle as a 32-bit value: an X window id, or
  // without X a number naming the owning process and its window.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  HWND candidate = reinterpret_cast<HWND>(static_cast<UINT_PTR>(current));
  const bool heldElsewhere = LivenessHeldElsewhere(mapName, key, kind);
  if (!heldElsewhere && IsWindowOfThisProcess(candidate)) return SlotState::kStale;
  if (!IsWindowOfThisProcess(candidate) && WindowServesInstance(candidate, key, kind)) {
    *window = candidate;
    return SlotState::kLiveHere;
  }
  return heldElsewhere ? SlotState::kElsewhere : SlotState::kStale;
}

// The look-up and registration under the table's lock.
MultiExecuteResult CheckAndRegister(HANDLE table, const char* mapName, const Layout& layout,
                                    const char* key, size_t keyLength, int kind, DWORD value,
                                    HWND* window, bool* registered) {
  const size_t slot = SlotOffset(layout, kind);
  GrowingView view(table);
  size_t offset = 0;
  switch (FindKey(&view, layout, key, &offset)) {
    case KeyWalk::kNoView:
      NoteTrouble(InstanceTableTroubleKind::kShortOfMemory,
                  "a view of the instance table cannot be mapped");
      return kMultiExecuteNoTable;
    case KeyWalk::kTableEnd:
      return kMultiExecuteRegistered;  // no key, no end marker: nothing written
    case KeyWalk::kFound: {
      BYTE* record = view.at(offset);
      HWND live = nullptr;
      if (JudgeSlot(ReadSlot(record + slot), mapName, key, kind, &live, value) !=
          SlotState::kStale) {
        *window = live;  // null for a program on another display
        return kMultiExecuteRunning;
      }
      WriteSlot(record + slot, value);
      *registered = true;
      return kMultiExecuteRegistered;
    }
    case KeyWalk::kEndMarker:
      break;
  }
  BYTE* record = RecordForNewKey(&view, layout, key, keyLength, offset);
  if (record == nullptr) {
    NoteTrouble(InstanceTableTroubleKind::kFull,
                "the instance table is full (%d records in use, none free)", kInstanceRecords - 1);
    return kMultiExecuteNoTable;
  }
  WriteSlot(record + slot, value);
  *registered = true;
  return kMultiExecuteRegistered;
}

}  // namespace

int MultiExecuteCheck(LPCSTR printerName, LPCSTR portName, int kind, DWORD value, HWND* window,
                      HANDLE* mapping) {
  g_trouble[0] = '\0';
  g_troubleKind = InstanceTableTroubleKind::kNone;
  if (window != nullptr) *window = nullptr;
  if (mapping != nullptr) *mapping = nullptr;
  if (printerName == nullptr || portName == nullptr || window == nullptr || mapping == nullptr) {
    return kMultiExecuteNoTable;
  }
  const BOOL portFlag = printerName[0] == '\0' && portName[0] != '\0';
  const char* key = KeyOf(printerName, portName, portFlag);
  const size_t keyLength = std::strlen(key);
  // An empty key would be written into a record that then reads as free
  // (first byte 0x00) while its slot is set; such a record is neither
  // findable nor clearable.
  if (keyLength == 0) {
    NoteTrouble(InstanceTableTroubleKind::kRefused,
                "neither a printer nor a port names the record");
    return kMultiExecuteNoTable;
  }

  char mapName[MAX_PATH];
  BOOL driverSpecific = FALSE;
  if (ResolveMapName(printerName, portName, portFlag, mapName, &driverSpecific) < 1) {
    NoteTrouble(InstanceTableTroubleKind::kRefused,
                "the MapFileName value of the driver of '%s' is empty", key);
    return kMultiExecuteNoTable;
  }
  // A driver's table has the long layout; the short standard table under
  // that name would be read with records that do not line up, and a long
  // region made under its name would lock every other printer out of it.
  if (driverSpecific && std::strcmp(mapName, "KelV3MapFile") == 0) {
    NoteTrouble(InstanceTableTroubleKind::kRefused,
                "the driver of '%s' names the standard table 'KelV3MapFile' as its own "
                "(MapFileName), but a driver's table has %d-byte records and that one %d-byte "
                "records",
                key, kLongRecordSize, kShortRecordSize);
    return kMultiExecuteNoTable;
  }
  const Layout& layout = LayoutFor(driverSpecific, keyLength);
  // A key longer than the long layout holds fits no table.
  if (keyLength > layout.keyLimit) {
    NoteTrouble(InstanceTableTroubleKind::kRefused, "the key is longer than %zu characters",
                layout.keyLimit);
    return kMultiExecuteNoTable;
  }

  HANDLE lock = LockTable(mapName);
  if (lock == nullptr) return kMultiExecuteNoTable;
  HANDLE table = CreateInstanceMapping(mapName, driverSpecific, key);
  if (table == nullptr) {
    UnlockTable(lock);
    return kMultiExecuteNoTable;
  }
  bool registered = false;
  const MultiExecuteResult result =
      CheckAndRegister(table, mapName, layout, key, keyLength, kind, value, window, &registered);
  if (result == kMultiExecuteNoTable) {
    CloseHandle(table);
    UnlockTable(lock);
    return result;
  }
  *mapping = table;
  if (registered) HoldLiveness(mapName, key, kind);
  if (registered && value == kInstancePlaceholder) {
    // Hold the table until SethWindow stores this program's window.
    HoldUntilWindowStored(lock, mapName, key, driverSpecific != FALSE);
  } else {
    UnlockTable(lock);
  }
  return result;
}

HWND FindInstanceWindow(LPCSTR printerName, LPCSTR portName, int kind) {
  if (printerName == nullptr || portName == nullptr || kind < 0 || kind > 3) return nullptr;
  const char* key = printerName[0] != '\0' ? printerName : portName;
  const size_t keyLength = std::strlen(key);
  if (keyLength == 0) return nullptr;
  char mapName[MAX_PATH];
  const bool driverSpecific = ChooseTable(key, mapName);
  const Layout& layout = LayoutFor(driverSpecific, keyLength);
  if (keyLength > layout.keyLimit) return nullptr;
  // Only opened: a look-up must not create a table nobody holds.
  HANDLE table = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mapName);
  if (table == nullptr) return nullptr;
  HWND found = nullptr;
  if (RegionFits(table, mapName, layout)) {
    GrowingView view(table);
    size_t offset = 0;
    if (FindKey(&view, layout, key, &offset) == KeyWalk::kFound) {
      JudgeSlot(ReadSlot(view.at(offset) + SlotOffset(layout, kind)), mapName, key, kind, &found);
    }
  }
  CloseHandle(table);
  return found;
}

int SethWindow(LPCSTR printerName, LPCSTR portName, HWND window, int kind) {
  if (printerName == nullptr || portName == nullptr) return -1;
  const char* key = printerName[0] != '\0' ? printerName : portName;
  const size_t keyLength = std::strlen(key);
  // Marked before it is stored, so that no look-up ever finds the window
  // in the slot without the mark. A window of another process (one the
  // caller names for a peer) cannot be marked here; its own process does.
  char label[kInstanceLabelSize];
  if (FormatInstanceLabel(key, kind, label, sizeof label) && IsWindowOfThisProcess(window)) {
    SetWindowTextPropertyA(window, kInstanceProperty, label);
  }
  char mapName[MAX_PATH];
  bool driverSpecific;
  if (g_pending.mutex != nullptr && lstrcmpiA(g_pending.key, key) == 0) {
    // The table the registration chose, even if the printer's driver (or
    // the printer) has gone from the spooler since.
    std::snprintf(mapName, sizeof mapName, "%s", g_pending.mapName);
    driverSpecific = g_pending.driverSpecific;
  } else {
    driverSpecific = ChooseTable(key, mapName);
  }
  const Layout& layout = LayoutFor(driverSpecific, keyLength);
  HANDLE lock = LockTable(mapName);
  if (lock == nullptr) return -1;
  HANDLE table = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mapName);
  if (table == nullptr || keyLength > layout.keyLimit || !RegionFits(table, mapName, layout)) {
    if (table != nullptr) CloseHandle(table);
    UnlockTable(lock);
    return -1;
  }
  const size_t slot = SlotOffset(layout, kind);
  int result = 1;
  {
    GrowingView view(table);
    for (size_t offset = 0; offset < layout.table; offset += layout.record) {
      if (!view.Map(offset + layout.record)) {
        result = -1;
        break;
      }
      BYTE* record = view.at(offset);
      if (record[0] == kEndMarker) {
        result = -2;
        break;
      }
      if (record[0] != 0 && KeyEquals(record, layout, key)) {
        WriteSlot(record + slot, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(window)));
        result = 0;
        break;
      }
    }
  }
  CloseHandle(table);
  UnlockTable(lock);
  return result;
}

void ClearInstanceSlot(HANDLE mapping, LPCSTR printerName, LPCSTR portName, int kind,
                       BOOL portFlag) {
  const char* key = KeyOf(printerName, portName, portFlag);
  if (mapping == nullptr || key == nullptr) return;
  const size_t keyLength = std::strlen(key);
  // The table and layout are those of the region behind the handle, the one
  // the record was written into: asked again, the spooler may no longer
  // know the printer (it was deleted, which is why this program ends), and
  // the standard table's layout over a driver's table would free a record
  // another program of the suite still uses.
  size_t size = 0;
  std::string mapName;
  if (!kel3::QueryMapping(mapping, &size, &mapName)) return;
  const Layout* region = LayoutOfRegion(size);
  if (region == nullptr) return;
  const Layout& layout = *region;
  if (keyLength > layout.keyLimit) return;
  HANDLE lock = nullptr;
  if (!mapName.empty()) {
    lock = LockTable(mapName.c_str());
    // Without the lock a clearing could free a record another copy is
    // just reusing; the slot stays, and a later start finds its window gone.
    if (lock == nullptr) return;
  }
  {
    GrowingView view(mapping);
    for (size_t offset = 0; offset < layout.table; offset += layout.record) {
      if (!view.Map(offset + layout.record)) break;
      BYTE* record = view.at(offset);
      if (record[0] == kEndMarker) break;
      if (record[0] != 0 && KeyEquals(record, layout, key)) {
        const size_t own = SlotOffset(layout, kind);
        DWORD others = 0;
        for (size_t s = layout.keyArea; s < layout.record; s += 4) {
          // Kinds 1 and 2 share slot 1; every other kind owns one slot.
          const bool isOwn = s == own;
          if (!isOwn) others |= ReadSlot(record + s);
        }
        if (others == 0) record[0] = 0;
        WriteSlot(record + own, 0);
        break;
      }
    }
  }
  // This copy no longer serves the printer, whether or not its record was
  // still there to clear.
  if (!mapName.empty()) DropLiveness(mapName.c_str(), key, kind);
  UnlockTable(lock);
}
