// Getting at an instance table: the trouble, the lock, the choice of the
// table for a key and its secured creation.
#include "instances/table_access.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/driver_key.h"
#include "config/printer_access.h"
#include "config/settings.h"
#include "platform/registry/registry.h"
#include "platform/sharedmem/sharedmem.h"
#include "platform/sync/sync.h"
#include "platform/system/system.h"

namespace instances {
namespace {

// Why the last operation of this process found no usable table, in words,
// and of which kind.
char g_trouble[1024];
InstanceTableTroubleKind g_troubleKind = InstanceTableTroubleKind::kNone;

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

struct PendingRegistration {
  HANDLE mutex = nullptr;
  char mapName[MAX_PATH] = {};
  char key[kLongKeyLimit + 1] = {};
  bool driverSpecific = false;
};
PendingRegistration g_pending;

}  // namespace

void NoteTrouble(InstanceTableTroubleKind kind, const char* format, ...) {
  g_troubleKind = kind;
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_trouble, sizeof g_trouble, format, args);
  va_end(args);
}

void ResetTrouble() {
  g_trouble[0] = '\0';
  g_troubleKind = InstanceTableTroubleKind::kNone;
}

const char* Trouble() {
  return g_trouble;
}

InstanceTableTroubleKind TroubleKind() {
  return g_troubleKind;
}

void UnlockTable(HANDLE mutex) {
  if (mutex == nullptr) return;
  const DWORD saved = GetLastError();
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  SetLastError(saved);
}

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

bool PendingTableFor(const char* key, char* mapName, bool* driverSpecific) {
  if (g_pending.mutex == nullptr || lstrcmpiA(g_pending.key, key) != 0) return false;
  std::snprintf(mapName, MAX_PATH, "%s", g_pending.mapName);
  *driverSpecific = g_pending.driverSpecific;
  return true;
}

const char* KeyOf(LPCSTR printerName, LPCSTR portName, BOOL portFlag) {
  return portFlag ? portName : printerName;
}

bool ChooseTable(const char* key, char* mapName) {
  std::memset(mapName, 0, MAX_PATH);
  if (GetMapFileName(key, mapName, MAX_PATH) == 1) return true;
  std::strcpy(mapName, std::strlen(key) > kShortKeyLimit ? "KelV3MapFile2" : "KelV3MapFile");
  return false;
}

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

}  // namespace instances

using instances::NoteTrouble;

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

int ResolveMapName(LPCSTR printerName, LPCSTR portName, BOOL portFlag, LPSTR nameOut,
                   BOOL* driverSpecific) {
  const char* key = instances::KeyOf(printerName, portName, portFlag);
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
  return instances::Trouble();
}

InstanceTableTroubleKind InstanceTableTroubleOfKind() {
  return instances::TroubleKind();
}

HANDLE CreateInstanceMapping(LPCSTR mapName, BOOL driverSpecific, LPCSTR key) {
  if (mapName == nullptr || key == nullptr) return nullptr;
  const instances::Layout& layout = instances::LayoutFor(driverSpecific, std::strlen(key));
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
  if (!instances::RegionFits(mapping, mapName, layout)) {
    CloseHandle(mapping);
    return nullptr;
  }
  instances::GrowingView view(mapping);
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
