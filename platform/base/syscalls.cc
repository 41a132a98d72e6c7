// The real system calls behind the replaceable table.
#include "platform/base/syscalls.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>

namespace kel3 {
namespace {

// ::open takes its mode as a variadic argument and cannot fill the table's three-parameter row.
// This wrapper always passes the mode on, which open ignores unless the flags create a file.
int RealOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int RealMkdir(const char* path, mode_t mode) {
  return ::mkdir(path, mode);
}
int RealShmOpen(const char* name, int flags, mode_t mode) {
  return ::shm_open(name, flags, mode);
}

// Every row named beside its call, as the table declares them. A row left
// out would be null and crash the first caller: the build refuses that.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-field-initializers"
const Syscalls kReal = {
    .open = RealOpen,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .lseek = ::lseek,
    .fstat = ::fstat,
    .stat = ::stat,
    .lstat = ::lstat,
    .access = ::access,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .fdatasync = ::fdatasync,
    .fchmod = ::fchmod,
    .chmod = ::chmod,
    .unlink = ::unlink,
    .rename = ::rename,
    .mkdir = RealMkdir,
    .rmdir = ::rmdir,
    .symlink = ::symlink,
    .readlink = ::readlink,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .flock = ::flock,
    .fdopen = ::fdopen,
    .getcwd = ::getcwd,
    .realpath = ::realpath,
    .inotify_init1 = ::inotify_init1,
    .inotify_add_watch = ::inotify_add_watch,
    .shm_open = RealShmOpen,
    .shm_unlink = ::shm_unlink,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .posix_spawn = ::posix_spawn,
    .waitpid = ::waitpid,
    .poll = ::poll,
    .pipe2 = ::pipe2,
    .sigaction = ::sigaction,
    .timer_create = ::timer_create,
    .timer_settime = ::timer_settime,
    .timer_delete = ::timer_delete,
    .pthread_sigmask = ::pthread_sigmask,
    .geteuid = ::geteuid,
    .getpwuid_r = ::getpwuid_r,
    .clock_gettime = ::clock_gettime,
    .pwrite = ::pwrite,
    .dlopen = ::dlopen,
    .dlsym = ::dlsym,
    .dlclose = ::dlclose,
    .dlerror = ::dlerror,
    .dladdr1 = ::dladdr1,
    .dlinfo = ::dlinfo,
    .malloc_trim = ::malloc_trim,
};
#pragma GCC diagnostic pop

}  // namespace

// A mutable copy of kReal, made on the first call. ScopedSyscall rewrites its rows for the whole
// process while kReal stays as it was.
Syscalls& Sys() {
  static Syscalls table = kReal;
  return table;
}

// Unaffected by any replacement, so a test's wrapper can forward to the real call even while its
// own row in Sys() points at the wrapper.
const Syscalls& RealSyscalls() {
  return kReal;
}

}  // namespace kel3
