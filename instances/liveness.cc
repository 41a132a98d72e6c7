// The liveness locks of tray programs' records: named mutexes beside the
// table, one per key, held by the copy that serves the printer.
#include "instances/liveness.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "instances/instance_table.h"
#include "platform/sync/sync.h"

namespace instances {
namespace {

constexpr int kLivenessKind = kTrayProgramKind;

// Case-folding the key before the FNV-1a hash makes keys that differ only in case share one lock,
// as keys compare; `%.200s` caps the map name so the name fits in MAX_PATH.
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
// A function-local static list, so it exists on first use; each name appears at most once, because
// HoldLiveness checks before it adds.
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

}  // namespace

void HoldLiveness(const char* mapName, const char* key, int kind) {
  if (kind != kLivenessKind) return;
  const std::string name = LivenessLockName(mapName, key);
  // Taking the lock again would give a second handle, and DropLiveness releases only one entry.
  if (HoldsLiveness(name)) return;
  const DWORD saved = GetLastError();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex != nullptr) {
    // With a zero wait the lock is taken only if it is free at once; when another process holds
    // it, the handle is closed and this copy holds nothing.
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
  // The loop returns right after erase, so the invalidated iterator is never used again.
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

bool LivenessHeldElsewhere(const char* mapName, const char* key, int kind) {
  if (kind != kLivenessKind) return false;
  const std::string name = LivenessLockName(mapName, key);
  if (HoldsLiveness(name)) return false;
  const DWORD saved = GetLastError();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  bool held = false;
  if (mutex != nullptr) {
    // A timeout means another process holds it; any other result means this call got the lock, so
    // it releases it at once. A null mutex leaves held false.
    held = WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT;
    if (!held) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  SetLastError(saved);
  return held;
}

}  // namespace instances
