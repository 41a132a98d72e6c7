// Object names per prefix, the descriptor owner, lock objects and the
// owner-only check every object passes.
#include "platform/sharedmem/object_name.h"

#include <pthread.h>
#include <signal.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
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

namespace {

// The signal that ends a bounded wait's blocking flock, sent to the waiting
// thread alone; its handler does nothing, and without SA_RESTART the flock
// returns EINTR.
int WakeSignal() {
  return SIGRTMIN + 4;
}

void IgnoreWake(int /*signal*/) {}

bool WakeHandlerInstalled() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = IgnoreWake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return Sys().sigaction(WakeSignal(), &action, nullptr) == 0;
  }();
  return installed;
}

// Whether the monotonic clock has reached the deadline.
bool Reached(const timespec& deadline) {
  timespec now{};
  Sys().clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Asking the non-blocking lock again and again, when the signal is not ours.
int FlockPolling(int fd, const timespec& deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (Sys().flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (Reached(deadline)) {
      errno = EWOULDBLOCK;
      return -1;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

// A timer that sends the wake signal to the calling thread at the deadline
// and every 10 ms after it, in case a signal came just before the thread
// blocked. Deleted with the object.
class WakeTimer {
 public:
  WakeTimer() = default;
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;
  ~WakeTimer() { Disarm(); }

  // False when the kernel gives no timer (errno set).
  bool Arm(const timespec& deadline) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WakeSignal();
    event._sigev_un._tid = gettid();
    if (Sys().timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return false;
    armed_ = true;
    itimerspec when{};
    when.it_value = deadline;
    when.it_interval.tv_nsec = 10 * 1000 * 1000;
    return Sys().timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) == 0;
  }

  // No signal is sent after this.
  void Disarm() {
    if (armed_) Sys().timer_delete(timer_);
    armed_ = false;
  }

 private:
  timer_t timer_{};
  bool armed_ = false;
};

}  // namespace

// The wait blocks in the kernel, which hands the lock over the moment its
// holder lets go. It polled before: 200 programs started together at
// log-in woke some 150 times each while they queued for the settings lock
// (each wake-up 0.3-0.4 ms of CPU on a small virtual machine, 10 s of CPU
// in all), and a released lock stayed free until the next poll (up to 20
// ms, for each of 200 holders in turn). A timer of the kernel's ends the
// wait at the deadline by signalling the waiting thread. (A watchdog
// thread did that before: each queued start made a thread, its stack and
// a malloc arena of its own, 60-80 KB that stayed with the program.)
int FlockExclusiveWithin(int fd, unsigned milliseconds) {
  if (Sys().flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK && errno != EINTR) return -1;
  if (milliseconds == 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  timespec deadline{};
  Sys().clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000 * 1000;
  if (deadline.tv_nsec >= 1000 * 1000 * 1000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000 * 1000 * 1000;
  }
  if (!WakeHandlerInstalled()) return FlockPolling(fd, deadline);
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, WakeSignal());
  sigset_t saved;
  Sys().pthread_sigmask(SIG_UNBLOCK, &wake, &saved);
  WakeTimer timer;
  const bool timed = timer.Arm(deadline);
  int rc = -1;
  int error = 0;
  while (timed) {
    rc = Sys().flock(fd, LOCK_EX);
    if (rc == 0) break;
    error = errno;
    if (error != EINTR) break;
    if (Reached(deadline)) {
      error = EWOULDBLOCK;
      break;
    }
  }
  timer.Disarm();
  Sys().pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  // Without a timer a blocking wait could last for ever: it polls instead.
  if (!timed) return FlockPolling(fd, deadline);
  if (rc != 0) errno = error;
  return rc;
}

}  // namespace kel3
