// Every failure the system-call table can produce on the store's paths,
// made to happen for real: a refused open, a failing write, a full disk, a
// failing sync, a refused mapping of the hive's shared index, a refused
// rename, a read-only prefix, and a lock another process holds. Each is
// tried on a registry write, a checkpoint, an import and an export to a
// file: the operation reports the failure, what was committed before is
// intact afterwards (in this process and in another), and the store works
// again once the fault is gone.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/syscalls.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "tests/registry/run_admin.h"
#include "tests/support/test_prefix.h"

namespace {

namespace fs = std::filesystem;
using kel3::ScopedSyscall;
using kel3::Syscalls;

// What the injected calls do: fail with `error` for paths holding `match`
// (all paths when empty); descriptors are the ones opened for such paths.
struct FaultState {
  int error = 0;
  std::string match;
  std::vector<int> fds;     // descriptors of matching files opened while the fault is in place
  bool writesOnly = false;  // open: only opens for writing or creating fail (read-only prefix)
};
FaultState g_fault;

bool Matches(const char* path) {
  return path != nullptr && (g_fault.match.empty() || std::strstr(path, g_fault.match.c_str()));
}
bool OurFd(int fd) {
  for (int mine : g_fault.fds) {
    if (mine == fd) return true;
  }
  return g_fault.match.empty();
}

int FailingOpen(const char* path, int flags, mode_t mode) {
  const bool writing = (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
  if (Matches(path) && (!g_fault.writesOnly || writing)) {
    errno = g_fault.error;
    return -1;
  }
  return kel3::RealSyscalls().open(path, flags, mode);
}
// Opens through the real call and remembers the descriptors of matching
// files, for the faults that strike a file's descriptor.
int RememberingOpen(const char* path, int flags, mode_t mode) {
  const int fd = kel3::RealSyscalls().open(path, flags, mode);
  if (fd >= 0 && Matches(path)) g_fault.fds.push_back(fd);
  return fd;
}
ssize_t FailingPwrite(int fd, const void* data, size_t count, off_t offset) {
  if (OurFd(fd)) {
    errno = g_fault.error;
    return -1;
  }
  return kel3::RealSyscalls().pwrite(fd, data, count, offset);
}
ssize_t FailingWrite(int fd, const void* data, size_t count) {
  if (OurFd(fd)) {
    errno = g_fault.error;
    return -1;
  }
  return kel3::RealSyscalls().write(fd, data, count);
}
int FailingFsync(int fd) {
  if (OurFd(fd)) {
    errno = g_fault.error;
    return -1;
  }
  return kel3::RealSyscalls().fsync(fd);
}
int FailingFdatasync(int fd) {
  if (OurFd(fd)) {
    errno = g_fault.error;
    return -1;
  }
  return kel3::RealSyscalls().fdatasync(fd);
}
void* FailingMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (OurFd(fd)) {
    errno = g_fault.error;
    return MAP_FAILED;
  }
  return kel3::RealSyscalls().mmap(address, length, protection, flags, fd, offset);
}
int FailingRename(const char* from, const char* to) {
  if (Matches(to)) {
    errno = g_fault.error;
    return -1;
  }
  return kel3::RealSyscalls().rename(from, to);
}
int FailingMkdir(const char* path, mode_t mode) {
  if (Matches(path)) {
    errno = g_fault.error;
    return -1;
  }
  return kel3::RealSyscalls().mkdir(path, mode);
}
int FailingUnlink(const char* path) {
  if (Matches(path)) {
    errno = g_fault.error;
    return -1;
  }
  return kel3::RealSyscalls().unlink(path);
}

// A fault in place for its lifetime: the table's entries it needs.
class Fault {
 public:
  virtual ~Fault() { g_fault = FaultState(); }
};
template <typename... Guards>
class FaultOf : public Fault {
 public:
  explicit FaultOf(Guards*... guards) : guards_(std::unique_ptr<Guards>(guards)...) {}

 private:
  std::tuple<std::unique_ptr<Guards>...> guards_;
};

using OpenGuard = ScopedSyscall<decltype(Syscalls::open)>;

std::unique_ptr<Fault> RefusedOpen(const std::string& match, int error) {
  g_fault.match = match;
  g_fault.error = error;
  return std::make_unique<FaultOf<OpenGuard>>(new OpenGuard(&Syscalls::open, FailingOpen));
}
template <typename Fn>
std::unique_ptr<Fault> FailingOnDescriptor(const std::string& match, int error, Fn Syscalls::*row,
                                           Fn replacement) {
  g_fault.match = match;
  g_fault.error = error;
  return std::make_unique<FaultOf<OpenGuard, ScopedSyscall<Fn>>>(
      new OpenGuard(&Syscalls::open, RememberingOpen), new ScopedSyscall<Fn>(row, replacement));
}
std::unique_ptr<Fault> ReadOnlyPrefix(const std::string& prefix) {
  g_fault.match = prefix;
  g_fault.error = EROFS;
  g_fault.writesOnly = true;
  using MkdirGuard = ScopedSyscall<decltype(Syscalls::mkdir)>;
  using UnlinkGuard = ScopedSyscall<decltype(Syscalls::unlink)>;
  using RenameGuard = ScopedSyscall<decltype(Syscalls::rename)>;
  return std::make_unique<FaultOf<OpenGuard, MkdirGuard, UnlinkGuard, RenameGuard>>(
      new OpenGuard(&Syscalls::open, FailingOpen), new MkdirGuard(&Syscalls::mkdir, FailingMkdir),
      new UnlinkGuard(&Syscalls::unlink, FailingUnlink),
      new RenameGuard(&Syscalls::rename, FailingRename));
}

// Another process holds the user hive's write lock until the fault ends.
class HeldLock : public Fault {
 public:
  explicit HeldLock(const std::string& hive) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      sqlite3* db = nullptr;
      const bool held = sqlite3_open(hive.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
      (void)!write(ready[1], held ? "1" : "0", 1);
      char go;
      (void)!read(release_[0], &go, 1);
      _exit(0);
    }
    char held = '0';
    if (child_ > 0) (void)!read(ready[0], &held, 1);
    held_ = held == '1';
    close(ready[0]);
    close(ready[1]);
  }
  ~HeldLock() override {
    if (child_ > 0) {
      (void)!write(release_[1], "x", 1);
      waitpid(child_, nullptr, 0);
    }
    close(release_[0]);
    close(release_[1]);
  }
  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

class Faults : public kel3::test::PrefixTest {
 protected:
  std::string Path(const char* file) const { return prefix_.dir() + "/" + file; }

  // What was committed before each case: a value in each hive, and an
  // export file with its old contents.
  void CommitWhatMustStay() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExA(root, "Software\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
                ERROR_SUCCESS);
      ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("kept"), 5),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
    std::ofstream(Path("export.reg"), std::ios::trunc) << "the old export";
  }
  // What must be as it was: checked in a fresh connection and by another
  // process; and a write works again.
  void ExpectIntact(const char* what) {
    kel3::RegCloseHives();
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExA(root, "Software\\Kept", 0, KEY_READ, &key), ERROR_SUCCESS) << what;
      char text[16] = {};
      DWORD size = sizeof text;
      EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
                ERROR_SUCCESS)
          << what;
      EXPECT_STREQ(text, "kept") << what;
      RegCloseKey(key);
    }
    std::string out;
    EXPECT_EQ(kel3::test::RunAdmin(prefix_.dir(), "reg get 'HKCU\\Software\\Kept' v", &out), 0)
        << what << ": " << out;
    EXPECT_NE(out.find("REG_SZ\tkept"), std::string::npos) << what << ": " << out;
    EXPECT_EQ(kel3::test::FileBytes(Path("export.reg")), "the old export") << what;
    for (const auto& entry : fs::directory_iterator(prefix_.dir())) {
      EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
          << what << ": a stray file " << entry.path();
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\After", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << what << ": the store does not work again";
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
              ERROR_SUCCESS)
        << what;
    RegCloseKey(key);
    EXPECT_EQ(kel3::DeleteRegTree(HKEY_CURRENT_USER, "Software\\After"), ERROR_SUCCESS) << what;
  }
};

// The operations under test; each returns ERROR_SUCCESS or its error.
enum class Operation { kWrite, kCheckpoint, kImport, kExportFile };

LSTATUS RunOperation(Operation operation, const std::string& prefix) {
  switch (operation) {
    case Operation::kWrite: {
      HKEY key = nullptr;
      LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kept", 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, &key, nullptr);
      if (status != ERROR_SUCCESS) return status;
      status = RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("lost"), 5);
      RegCloseKey(key);
      return status;
    }
    case Operation::kCheckpoint:
      return kel3::RegFlushHives();
    case Operation::kImport: {
      std::vector<kel3::RegOperation> operations;
      std::string error;
      if (!kel3::ParseRegFile("Windows Registry Editor Version 5.00\r\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\Kept]\r\n\"v\"=\"lost\"\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Kept]\r\n\"v\"=\"lost\"\r\n",
                              &operations, &error)) {
        return ERROR_INVALID_DATA;
      }
      return kel3::ApplyRegOperations(operations);
    }
    case Operation::kExportFile: {
      std::string text;
      const LSTATUS status = kel3::ExportRegKey(HKEY_CURRENT_USER, "Software", &text);
      if (status != ERROR_SUCCESS) return status;
      std::string error;
      return kel3::WriteRegFile(prefix + "/export.reg", text, &error) ? ERROR_SUCCESS
                                                                      : ERROR_CANTWRITE;
    }
  }
  return ERROR_INVALID_FUNCTION;
}

TEST_F(Faults, EveryFailureIsReportedAndWhatWasCommittedStays) {
  const std::string dir = prefix_.dir();
  struct Case {
    const char* what;
    Operation operation;
    // Whether the hives are opened anew under the fault, so that it
    // strikes their opening too.
    bool reopen;
    std::function<std::unique_ptr<Fault>()> fault;
    LSTATUS expected;
  } cases[] = {
      {"the hive file's open refused", Operation::kWrite, true,
       [] { return RefusedOpen("user.db", EACCES); }, ERROR_CANTOPEN},
      {"no descriptors left", Operation::kImport, true,
       [] { return RefusedOpen("system.db", EMFILE); }, ERROR_CANTOPEN},
      {"a write to the log fails", Operation::kWrite, true,
       [] { return FailingOnDescriptor("user.db", EIO, &Syscalls::pwrite, FailingPwrite); },
       ERROR_CANTWRITE},
      {"the disk is full under a write", Operation::kImport, true,
       [] { return FailingOnDescriptor("user.db", ENOSPC, &Syscalls::pwrite, FailingPwrite); },
       ERROR_CANTWRITE},
      {"the disk is full under a checkpoint", Operation::kCheckpoint, false,
       [] { return FailingOnDescriptor("", ENOSPC, &Syscalls::pwrite, FailingPwrite); },
       ERROR_CANTWRITE},
      {"a sync of the log fails", Operation::kWrite, true,
       [] {
         return FailingOnDescriptor("user.db-wal", EIO, &Syscalls::fdatasync, FailingFdatasync);
       },
       ERROR_CANTWRITE},
      {"a sync of the hive file fails under a checkpoint", Operation::kCheckpoint, false,
       [] { return FailingOnDescriptor("", EIO, &Syscalls::fdatasync, FailingFdatasync); },
       ERROR_CANTWRITE},
      {"the hive's shared index cannot be mapped", Operation::kWrite, true,
       [] { return FailingOnDescriptor("user.db-shm", ENOMEM, &Syscalls::mmap, FailingMmap); },
       ERROR_CANTWRITE},
      {"the prefix is read-only", Operation::kWrite, true, [dir] { return ReadOnlyPrefix(dir); },
       ERROR_CANTOPEN},
      {"another process holds the hive's write lock", Operation::kImport, true,
       [dir]() -> std::unique_ptr<Fault> {
         auto lock = std::make_unique<HeldLock>(dir + "/user.db");
         EXPECT_TRUE(lock->held());
         return lock;
       },
       ERROR_BUSY},
      {"the export file cannot be created", Operation::kExportFile, false,
       [] { return RefusedOpen("export.reg", EACCES); }, ERROR_CANTWRITE},
      {"the disk is full under the export", Operation::kExportFile, false,
       [] { return FailingOnDescriptor("export.reg", ENOSPC, &Syscalls::write, FailingWrite); },
       ERROR_CANTWRITE},
      {"the export cannot be synced", Operation::kExportFile, false,
       [] { return FailingOnDescriptor("export.reg", EIO, &Syscalls::fsync, FailingFsync); },
       ERROR_CANTWRITE},
      {"the export cannot be renamed into place", Operation::kExportFile, false,
       [] {
         g_fault.match = "export.reg";
         g_fault.error = EXDEV;
         using RenameGuard = ScopedSyscall<decltype(Syscalls::rename)>;
         return std::unique_ptr<Fault>(
             new FaultOf<RenameGuard>(new RenameGuard(&Syscalls::rename, FailingRename)));
       },
       ERROR_CANTWRITE},
  };
  setenv("KEL3_REGISTRY_BUSY_MS", "200", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kel3::RegCloseHives();
    CommitWhatMustStay();
    if (c.operation == Operation::kCheckpoint) {
      // Something new in each hive's log for the checkpoint to move (a value
      // written again unchanged writes nothing).
      for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, "Software\\Logged", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, c.what, 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
                  ERROR_SUCCESS);
        RegCloseKey(key);
      }
    }
    if (c.reopen) kel3::RegCloseHives();
    LSTATUS status;
    {
      std::unique_ptr<Fault> fault = c.fault();
      status = RunOperation(c.operation, dir);
    }
    EXPECT_EQ(status, c.expected) << "the failure was not reported as it is";
    ExpectIntact(c.what);
  }
  unsetenv("KEL3_REGISTRY_BUSY_MS");
}

}  // namespace
