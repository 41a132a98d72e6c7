// Other local users against the real program, end to end: kel3-tray in a
// prefix with the demo driver, on a private Xvfb with a real tray host
// (trayer). Objects planted in /dev/shm under the prefix's names are
// refused with a line naming them, a lock another process holds ends the
// wait with a line naming it, and once it is released the icon docks.
// Objects of another user need root to make (CI runs as root).
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sharedmem/sharedmem.h"
#include "platform/sync/sync.h"
#include "tests/support/desktop_test.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

using kel3::test::WaitFor;

struct Outcome {
  int code = -1;
  std::string err;
};

class OtherUsers : public kel3::test::DesktopTest {
 protected:
  void TearDown() override {
    unsetenv("KEL3_TABLE_LOCK_WAIT");
    DesktopTest::TearDown();
  }

  // A start for "Office Laser" that cannot use the table: the program
  // shows its "Insufficient memory." box (answered here) and ends. Its exit
  // code and standard error.
  Outcome RefusedStart() {
    const std::string err = prefix_.dir() + "/err.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      const std::string program = build_ + "/kel3-tray";
      execl(program.c_str(), program.c_str(), "/P", "Office Laser", static_cast<char*>(nullptr));
      _exit(127);
    }
    Outcome out;
    bool answered = false;
    WaitFor(
        [&] {
          XSync(display_, False);
          if (!answered && kel3::test::TopLevelOfClass(display_, "kel3-message") != None) {
            answered = kel3::test::RunShell("xdotool key Return") == 0;
          }
          return waitpid(pid, &out.code, WNOHANG) == pid;
        },
        30000);
    if (kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &out.code, 0);
      out.code = -1;
    } else {
      out.code = WIFEXITED(out.code) ? WEXITSTATUS(out.code) : -1;
    }
    out.err = kel3::test::ReadFile(err);
    return out;
  }
  std::string ObjectPath(const char* name) {
    char object[300];
    kel3::SharedMemoryObjectName(name, object, sizeof object);
    return std::string("/dev/shm") + object;
  }
};

// Another user made the copies' lock object in advance, writable by all
// (or, as root, as a user of its own): before, that user could hold it and
// the victim's start hung for ever.
TEST_F(OtherUsers, APlantedLockObjectIsRefusedWithALineNamingIt) {
  const std::string path = ObjectPath("KelV3MapFile.lock.mutex");
  const struct {
    mode_t mode;
    uid_t owner;  // -1: this user
    std::string says;
  } cases[] = {
      {0666, static_cast<uid_t>(-1), "others may write the shared-memory object " + path},
      {0600, 65534, "the shared-memory object " + path + " belongs to another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    if (c.owner != static_cast<uid_t>(-1) && geteuid() != 0) continue;  // needs root
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    fchmod(fd, c.mode);
    if (c.owner != static_cast<uid_t>(-1)) {
      ASSERT_EQ(fchown(fd, c.owner, c.owner), 0);
    }
    close(fd);
    const Outcome out = RefusedStart();
    EXPECT_EQ(out.code, 10) << out.err;
    EXPECT_EQ(out.err, "kel3-tray: the shared instance table cannot be used: " + c.says +
                           ": refusing to use it (remove it, or find who made it)\n");
    unlink(path.c_str());
  }
  EXPECT_TRUE(Icons().empty());
}

// A process holds the copies' lock and never lets go (a hung copy, say):
// the start gives up after KEL3_TABLE_LOCK_WAIT seconds with a line naming
// the lock; once the lock is free the next start docks its icon.
TEST_F(OtherUsers, AHeldLockEndsTheWaitWithALineAndTheNextStartDocks) {
  int release[2];
  int ready[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    HANDLE lock = CreateMutexA(nullptr, TRUE, "KelV3MapFile.lock");
    (void)!write(ready[1], lock != nullptr ? "y" : "n", 1);
    char c;
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  setenv("KEL3_TABLE_LOCK_WAIT", "1", 1);
  const Outcome out = RefusedStart();
  EXPECT_EQ(out.code, 10) << out.err;
  EXPECT_EQ(out.err,
            "kel3-tray: the shared instance table cannot be used: the instance table's "
            "lock " +
                ObjectPath("KelV3MapFile.lock.mutex") +
                " was held for 1 s by another program without being released\n");
  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(holder, &status, 0);
  unsetenv("KEL3_TABLE_LOCK_WAIT");

  const pid_t tray = Tray({"/P", "Office Laser"});
  EXPECT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 15000));
  EXPECT_TRUE(kel3::test::StartedPrograms::Running(tray));
}

}  // namespace
