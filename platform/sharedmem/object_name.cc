// Object names per prefix, the descriptor owner, lock objects and the
// owner-only check every object passes.
#include "platform/sharedmem/object_name.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/base/syscalls.h"
#include "platform/prefix/ownership.h"
#include "platform/prefix/prefix.h"
#include "platform/sharedmem/sharedmem.h"

namespace kel3 {

std::string SharedObjectName(const std::string& name, const char* suffix) {
  std::string escaped;
  for (unsigned char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  // NAME_MAX is 255 for the object's file under /dev/shm; keep well below
  // it with room for the tag and the suffix.
  constexpr size_t kMaxEscaped = 160;
  if (escaped.size() > kMaxEscaped) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
      h ^= c;
      h *= 1099511628211ull;
    }
    char tail[20];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    escaped = escaped.substr(0, kMaxEscaped) + tail;
  }
  return "/kel3-" + PrefixTag() + "-" + escaped + suffix;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() {
  reset();
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) Sys().close(fd_);
  fd_ = fd;
}

namespace {

thread_local std::string t_refusal;

}  // namespace

void NoteRefusal(const std::string& why) {
  t_refusal = why;
}

const char* LastSharedMemoryRefusal() {
  return t_refusal.c_str();
}

std::string ObjectPath(const std::string& object) {
  return "/dev/shm" + object;
}

bool TrustObject(int fd, const std::string& object) {
  struct stat st;
  if (Sys().fstat(fd, &st) != 0) return false;
  const std::string why =
      Untrusted("the shared-memory object " + ObjectPath(object), st, Trust::kOwn);
  if (!why.empty()) {
    NoteRefusal(why + ": refusing to use it (remove it, or find who made it)");
    errno = EACCES;
    return false;
  }
  // Ours, and at most readable by others (made by an earlier version):
  // narrowed, since even a reader could hold its lock.
  if ((st.st_mode & 0777) != 0600) Sys().fchmod(fd, 0600);
  return true;
}

UniqueFd OpenExistingObject(const std::string& object, int flags) {
  UniqueFd fd(Sys().shm_open(object.c_str(), flags | O_CLOEXEC, 0));
  if (fd.valid() && !TrustObject(fd.get(), object)) fd.reset();
  return fd;
}

UniqueFd OpenLockObject(const std::string& name, const char* suffix) {
  const std::string object = SharedObjectName(name, suffix);
  UniqueFd fd(Sys().shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // Whether this call made it or found it, it must be ours: someone else's
  // made between a look and a creation is caught here as well.
  if (fd.valid() && !TrustObject(fd.get(), object)) {
    const int err = errno;
    fd.reset();
    errno = err;
  }
  return fd;
}

int FlockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = Sys().flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int FlockExclusiveWithin(int fd, unsigned milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (Sys().flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    std::this_thread::sleep_for(pause);
    // The holders of these locks keep them for a moment: ask often at
    // first, then every 20 ms.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

}  // namespace kel3
