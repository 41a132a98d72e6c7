// Start at log-in end to end, on a private Xvfb with a real tray host
// (trayer): a printer added to a fresh prefix (the generic driver) and
// installed with kel3-admin install; kel3-autostart, as the desktop runs it
// at log-in, brings its tray program up and the icon docks; deleting the
// printer makes the running program remove its start-up entry and the
// parameter file, and end.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

using kel3::test::ReadFile;
using kel3::test::WaitFor;

constexpr char kRunKey[] = "HKCU\\software\\Microsoft\\Windows\\CurrentVersion\\Run";

class StartAtLogIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server with a tray";
    build_ = kel3::test::BuildDir();
    // The tray program outlives kel3-autostart, its parent: it becomes this
    // process's child, so the test can wait for it and reap it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    for (pid_t pid : orphans_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // kel3-admin's exit status, its output in *out.
  int Admin(const std::string& args, std::string* out = nullptr) {
    const std::string file = prefix_.dir() + ".admin-out";
    const int status = kel3::test::RunShell(build_ + "/suite/admin/kel3-admin --prefix '" +
                                            prefix_.dir() + "' " + args + " >'" + file + "' 2>&1");
    if (out != nullptr) *out = ReadFile(file);
    std::filesystem::remove(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool HasEntry(const std::string& printer) {
    return Admin(std::string("reg get '") + kRunKey + "' '" + printer + "'") == 0;
  }
  std::vector<Window> Icons() { return kel3::test::DockedWindows(display_, "kel3-tray"); }
  // Whether a child (or an orphan handed to this process) has ended; reaps it.
  bool Ended(pid_t pid) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) std::erase(orphans_, pid);
    return got == pid || (got < 0 && errno == ECHILD);
  }

  kel3::test::ScopedPrefix prefix_;
  std::string build_;
  Display* display_ = nullptr;
  std::vector<pid_t> orphans_;
};

TEST_F(StartAtLogIn, AutostartBringsTheInstalledPrinterUpAndItsDeletionRemovesTheEntry) {
  ASSERT_EQ(Admin("printer add 'Office Laser' --port USB001"), 0);
  std::string said;
  ASSERT_EQ(Admin("install 'Office Laser'", &said), 0) << said;
  ASSERT_TRUE(HasEntry("Office Laser"));
  const std::string temp = prefix_.DriveC("windows/temp");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(temp)) {
    files.push_back(entry.path().string());
  }
  ASSERT_EQ(files.size(), 1u);

  // As at log-in: kel3-autostart starts the entry and ends.
  const std::string out = prefix_.dir() + ".autostart-out";
  ASSERT_EQ(kel3::test::RunShell(build_ + "/suite/autostart/kel3-autostart >'" + out + "'"), 0)
      << ReadFile(out);
  const std::string started = ReadFile(out);
  const size_t at = started.find("(process ");
  ASSERT_NE(at, std::string::npos) << started;
  const pid_t tray = static_cast<pid_t>(std::atoi(started.c_str() + at + 9));
  ASSERT_GT(tray, 0);
  orphans_.push_back(tray);

  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 15000)) << "no icon docked";
  EXPECT_FALSE(Ended(tray));
  EXPECT_TRUE(HasEntry("Office Laser"));  // a running program keeps its entry
  EXPECT_TRUE(std::filesystem::exists(files[0]));

  // The printer goes: the running program's next check removes the entry
  // and the file it passes, and the program ends.
  ASSERT_EQ(Admin("printer remove 'Office Laser'"), 0);
  EXPECT_TRUE(WaitFor([&] { return Ended(tray); }, 15000));
  EXPECT_FALSE(HasEntry("Office Laser"));
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  EXPECT_TRUE(WaitFor([&] { return Icons().empty(); }, 5000));

  // The next log-in starts nothing.
  ASSERT_EQ(kel3::test::RunShell(build_ + "/suite/autostart/kel3-autostart >'" + out + "'"), 0);
  EXPECT_EQ(ReadFile(out), "");
  std::filesystem::remove(out);
}

}  // namespace
