// The releases run before the loop's long sleeps (idle_memory.h).
#include "platform/base/idle_memory.h"

#include <mutex>
#include <vector>

#include "platform/base/syscalls.h"

namespace kel3 {
namespace {

// Kept in a heap object that is never deleted, so adding or running releases still works while the
// program exits.
struct Releases {
  std::mutex mutex;
  std::vector<void (*)()> list;
};

Releases& All() {
  static auto* releases = new Releases();
  return *releases;
}

}  // namespace

void AddIdleRelease(void (*release)()) {
  Releases& all = All();
  const std::lock_guard<std::mutex> lock(all.mutex);
  all.list.push_back(release);
}

// The list is copied under the lock and run outside it, so a release that calls AddIdleRelease
// does not deadlock; a release added meanwhile first runs on the next call.
void ReleaseIdleMemory() {
  std::vector<void (*)()> list;
  {
    Releases& all = All();
    const std::lock_guard<std::mutex> lock(all.mutex);
    list = all.list;
  }
  for (auto* release : list) release();
  Sys().malloc_trim(0);
}

}  // namespace kel3
