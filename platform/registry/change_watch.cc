// The watch on a hive's folder (inotify), read without blocking.
#include "platform/registry/change_watch.h"

#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/base/syscalls.h"

namespace kel3::hive_engine {
namespace {

constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                             IN_MOVED_FROM | IN_MOVED_TO | kFolderGone;

}  // namespace

ChangeWatch::~ChangeWatch() {
  if (fd_ >= 0) Sys().close(fd_);
}

bool ChangeWatch::Mark(const std::string& hivePath, uint64_t* mark) {
  if (fd_ < 0 && !Start(hivePath)) return false;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t got = Sys().read(fd_, events, sizeof events);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) return false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_IGNORED) != 0) {
        // The folder itself went: no event will come again.
        Stop();
        return false;
      }
      if ((event->mask & kFolderGone) != 0 || (event->mask & IN_Q_OVERFLOW) != 0 ||
          (event->len > 0 && std::strncmp(event->name, base_.c_str(), base_.size()) == 0)) {
        ++changes_;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // Each watch counts in a range of its own: a mark of one prefix's hive
  // never equals a mark of another's.
  *mark = (serial_ << 40) + changes_;
  return true;
}

bool ChangeWatch::Start(const std::string& hivePath) {
  if (failed_) return false;
  const size_t slash = hivePath.rfind('/');
  fd_ = Sys().inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || slash == std::string::npos ||
      Sys().inotify_add_watch(fd_, hivePath.substr(0, slash).c_str(), kEvents) < 0) {
    Stop();
    return false;
  }
  // The hive's own name is the start of its companions' ("system.db-wal").
  base_ = hivePath.substr(slash + 1);
  static std::atomic<uint64_t> watches{0};
  serial_ = ++watches;
  return true;
}

void ChangeWatch::Stop() {
  if (fd_ >= 0) Sys().close(fd_);
  fd_ = -1;
  failed_ = true;
}

}  // namespace kel3::hive_engine
