// The hives' file layer: SQLite's unix layer with its system calls routed to
// the layer's table, and a wrapper per open file that sends its syncs
// through the table's fsync first.
#include "platform/registry/engine_files.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/base/syscalls.h"

namespace kel3 {
namespace {

// ---- The engine's own system calls -----------------------------------------

// The file being opened by this thread through the wrapper, and the
// descriptor the engine opened for it: the wrapper learns a file's
// descriptor from the engine's open of that very name.
thread_local const char* t_opening = nullptr;
thread_local int t_openedFd = -1;

int EngineOpen(const char* path, int flags, int mode) {
  const int fd = Sys().open(path, flags, static_cast<mode_t>(mode));
  if (fd >= 0 && t_opening != nullptr && std::strcmp(path, t_opening) == 0) t_openedFd = fd;
  return fd;
}
ssize_t EngineWrite(int fd, const void* data, size_t count, off_t offset) {
  return Sys().pwrite(fd, data, count, offset);
}
int EngineTruncate(int fd, off_t length) {
  return Sys().ftruncate(fd, length);
}
int EngineUnlink(const char* path) {
  return Sys().unlink(path);
}
void* EngineMap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return Sys().mmap(address, length, protection, flags, fd, offset);
}
int EngineUnmap(void* address, size_t length) {
  return Sys().munmap(address, length);
}

void Route(sqlite3_vfs* unix, const char* name, sqlite3_syscall_ptr call) {
  unix->xSetSystemCall(unix, name, call);
}

void RouteSystemCalls(sqlite3_vfs* unix) {
  Route(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(EngineOpen));
  // Builds with large-file reads and writes name theirs pwrite64.
  if (unix->xSetSystemCall(unix, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(EngineWrite)) !=
      SQLITE_OK) {
    Route(unix, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(EngineWrite));
  }
  Route(unix, "ftruncate", reinterpret_cast<sqlite3_syscall_ptr>(EngineTruncate));
  Route(unix, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(EngineUnlink));
  Route(unix, "mmap", reinterpret_cast<sqlite3_syscall_ptr>(EngineMap));
  Route(unix, "munmap", reinterpret_cast<sqlite3_syscall_ptr>(EngineUnmap));
}

// ---- The wrapper ---------------------------------------------------------

sqlite3_vfs* g_unix = nullptr;

// Our part of an open file; the unix layer's file follows it in the same
// allocation.
struct WrappedFile {
  sqlite3_file base;
  int fd;  // the engine's descriptor for the file, or -1 when unknown
  // A log or journal just created: its first sync also syncs its folder,
  // so that the new file's name survives a crash. The unix layer does that
  // (once) in its own sync.
  bool folderSyncPending;
};
constexpr size_t kWrappedSize = (sizeof(WrappedFile) + 7) & ~static_cast<size_t>(7);

sqlite3_file* Inner(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kWrappedSize);
}
const sqlite3_io_methods* InnerMethods(sqlite3_file* file) {
  return Inner(file)->pMethods;
}

int Close(sqlite3_file* file) {
  return InnerMethods(file)->xClose(Inner(file));
}
int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return InnerMethods(file)->xRead(Inner(file), out, amount, offset);
}
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return InnerMethods(file)->xWrite(Inner(file), data, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return InnerMethods(file)->xTruncate(Inner(file), size);
}
// The unix layer syncs a file with fdatasync (on Linux, whatever the
// flags): the same call, through the table. The first sync of a new log
// or journal is the unix layer's own after the table's, for the folder.
int Sync(sqlite3_file* file, int flags) {
  auto* wrapped = reinterpret_cast<WrappedFile*>(file);
  if (wrapped->fd >= 0 && Sys().fdatasync(wrapped->fd) != 0) return SQLITE_IOERR_FSYNC;
  if (wrapped->fd >= 0 && !wrapped->folderSyncPending) return SQLITE_OK;
  wrapped->folderSyncPending = false;
  return InnerMethods(file)->xSync(Inner(file), flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return InnerMethods(file)->xFileSize(Inner(file), size);
}
int Lock(sqlite3_file* file, int level) {
  return InnerMethods(file)->xLock(Inner(file), level);
}
int Unlock(sqlite3_file* file, int level) {
  return InnerMethods(file)->xUnlock(Inner(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return InnerMethods(file)->xCheckReservedLock(Inner(file), out);
}
int FileControl(sqlite3_file* file, int op, void* argument) {
  return InnerMethods(file)->xFileControl(Inner(file), op, argument);
}
int SectorSize(sqlite3_file* file) {
  return InnerMethods(file)->xSectorSize(Inner(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
  return InnerMethods(file)->xDeviceCharacteristics(Inner(file));
}
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return InnerMethods(file)->xShmMap(Inner(file), region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return InnerMethods(file)->xShmLock(Inner(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
  InnerMethods(file)->xShmBarrier(Inner(file));
}
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  return InnerMethods(file)->xShmUnmap(Inner(file), deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return InnerMethods(file)->xFetch(Inner(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return InnerMethods(file)->xUnfetch(Inner(file), offset, page);
}

// The unix layer's files are of version 3 (shared memory and fetches).
const sqlite3_io_methods kWrappedMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* wrapped = reinterpret_cast<WrappedFile*>(file);
  wrapped->base.pMethods = nullptr;
  wrapped->fd = -1;
  wrapped->folderSyncPending = false;
  t_opening = name;
  t_openedFd = -1;
  const int rc = g_unix->xOpen(g_unix, name, Inner(file), flags, outFlags);
  t_opening = nullptr;
  if (rc != SQLITE_OK) {
    if (Inner(file)->pMethods != nullptr) Inner(file)->pMethods->xClose(Inner(file));
    return rc;
  }
  if (Inner(file)->pMethods == nullptr || Inner(file)->pMethods->iVersion < 3) {
    // Not what the wrapper was written for: the file is closed again rather
    // than half wrapped.
    if (Inner(file)->pMethods != nullptr) Inner(file)->pMethods->xClose(Inner(file));
    return SQLITE_CANTOPEN;
  }
  wrapped->fd = t_openedFd;
  const int type = flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL);
  wrapped->folderSyncPending = type != 0 && (flags & SQLITE_OPEN_CREATE) != 0;
  wrapped->base.pMethods = &kWrappedMethods;
  return SQLITE_OK;
}

sqlite3_vfs g_layer;
const char kLayerName[] = "kel3-hive";

}  // namespace

const char* HiveFileLayer() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    if (unix == nullptr || unix->iVersion < 3 || unix->xSetSystemCall == nullptr) return;
    RouteSystemCalls(unix);
    g_unix = unix;
    // Everything but the open and the file size is the unix layer's own;
    // its calls read only the fields copied with it.
    g_layer = *unix;
    g_layer.szOsFile = static_cast<int>(kWrappedSize) + unix->szOsFile;
    g_layer.zName = kLayerName;
    g_layer.pNext = nullptr;
    g_layer.xOpen = Open;
    ready = sqlite3_vfs_register(&g_layer, 0) == SQLITE_OK;
  });
  return ready ? kLayerName : nullptr;
}

}  // namespace kel3
