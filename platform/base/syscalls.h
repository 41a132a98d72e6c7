// The system calls the layer makes, behind one replaceable table, so that
// tests can make any of them fail on purpose and watch the failure path run
// for real (as SQLite's VFS lets its tests do). Layer code never calls
// these functions directly: it calls kel3::Sys().open(...) and so on.
//
// A test replaces one entry for a scope:
//   kel3::ScopedSyscall<decltype(&::open)> fail(&kel3::Syscalls::open,
//       [](const char*, int, ...) -> int { errno = EACCES; return -1; });
// and the previous entry comes back when the guard goes out of scope. The
// table is process-wide; tests that replace entries do not run concurrently
// with layer work on other threads.
//
// What stays outside the table, and why:
// - getpid: it cannot fail; the layer only uses it to name its own objects
//   and to notice a fork.
// - fopencookie (text streams): a libc stream over the layer's own
//   callbacks, whose reads, writes, seeks and closes come back here.
// - The termination-signal handler's write to the loop's wake-up pipe
//   (windowing.cc): only async-signal-safe calls belong in a handler.
//   scripts/lint finds any other call of an entry below by its bare name;
//   such a line says why with "// not through Sys(): <reason>".
// - The calls Xlib, Xft, SQLite, libcups and libc's name service make
//   inside those libraries (a CUPS scheduler that cannot be reached is made
//   for real in the tests: stopped, silent, or not a scheduler at all).
//   SQLite's opens, positioned writes, truncations, unlinks, mappings and
//   syncs of the hive files are routed here too
//   (platform/registry/engine_files.cc), so a hive can be refused, its
//   disk filled or its sync failed for real.
//
// This header is for the layer and its tests only: it names POSIX types.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kel3 {

struct Syscalls {
  // Files and folders.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*access)(const char* path, int mode);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*chmod)(const char* path, mode_t mode);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  int (*symlink)(const char* target, const char* link);
  ssize_t (*readlink)(const char* path, char* buf, size_t size);
  DIR* (*opendir)(const char* path);
  // Null with errno set on a failure, null with errno untouched at the end.
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*flock)(int fd, int operation);
  FILE* (*fdopen)(int fd, const char* mode);
  char* (*getcwd)(char* buf, size_t size);
  char* (*realpath)(const char* path, char* resolved);
  // Watches on folders (a hive's files changed by any process).
  int (*inotify_init1)(int flags);
  int (*inotify_add_watch)(int fd, const char* path, uint32_t mask);

  // Shared memory.
  int (*shm_open)(const char* name, int flags, mode_t mode);
  int (*shm_unlink)(const char* name);
  void* (*mmap)(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void* addr, size_t length);

  // Processes and waiting.
  int (*posix_spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                     const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  int (*poll)(struct pollfd* fds, nfds_t nfds, int timeout);
  int (*pipe2)(int fds[2], int flags);
  // The loop's handler for the signals that ask a program to end.
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* old);
  // The timer that ends a bounded wait for a lock by signalling the
  // waiting thread.
  int (*timer_create)(clockid_t clock, struct sigevent* event, timer_t* timer);
  int (*timer_settime)(timer_t timer, int flags, const struct itimerspec* value,
                       struct itimerspec* old);
  int (*timer_delete)(timer_t timer);
  // The calling thread's signal mask (the wake-up signal of that wait is
  // let through only while it waits).
  int (*pthread_sigmask)(int how, const sigset_t* set, sigset_t* old);

  // Who the process runs as: what the program creates is its owner's, and
  // what it finds owned by someone else it refuses.
  uid_t (*geteuid)();

  // The password database (the home folder when HOME is unset). 0 with
  // *result null when there is no entry, an errno value on failure.
  int (*getpwuid_r)(uid_t uid, struct passwd* entry, char* buf, size_t size,
                    struct passwd** result);

  // Clocks (GetTickCount reads the monotonic one).
  int (*clock_gettime)(clockid_t clock, struct timespec* now);

  // Positioned writes (the registry's database engine writes its files with
  // these, so a full disk can be made to happen under it).
  ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);

  // Shared libraries. dlerror describes the last failure of the others
  // once, then answers null.
  void* (*dlopen)(const char* path, int flags);
  void* (*dlsym)(void* handle, const char* name);
  int (*dlclose)(void* handle);
  char* (*dlerror)();
  int (*dladdr1)(const void* address, Dl_info* info, void** extra, int flags);
  int (*dlinfo)(void* handle, int request, void* info);

  // Gives the allocator's free pages back to the system (idle_memory.h);
  // 1 when some were released.
  int (*malloc_trim)(size_t pad);
};

// The table in force. Starts out holding the real calls.
Syscalls& Sys();

// The real calls, for a test that wants to wrap one (count calls, fail the
// third, and so on) and forward the rest.
const Syscalls& RealSyscalls();

// Replaces one entry for the guard's lifetime.
template <typename Fn>
class ScopedSyscall {
 public:
  ScopedSyscall(Fn Syscalls::*member, Fn replacement) : member_(member), saved_(Sys().*member) {
    Sys().*member_ = replacement;
  }
  ~ScopedSyscall() { Sys().*member_ = saved_; }
  ScopedSyscall(const ScopedSyscall&) = delete;
  ScopedSyscall& operator=(const ScopedSyscall&) = delete;

 private:
  Fn Syscalls::*member_;
  Fn saved_;
};

}  // namespace kel3
