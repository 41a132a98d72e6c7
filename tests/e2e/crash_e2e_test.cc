// Crashes, signals and forged messages, end to end: real kel3-tray
// processes in a prefix with the demo driver, on a private Xvfb with a real
// tray host (trayer). A copy killed with SIGKILL leaves its window id in the
// instance table, and the X server hands the same ids to the next client;
// signals that ask a program to end; another X client posting to the frame.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/desktop_test.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

using kel3::test::WaitFor;

constexpr int kDrawItem = 0x2B;
constexpr int kMeasureItem = 0x2C;
constexpr int kClose = 0x10;

class Crash : public kel3::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A third printer whose copy holds the table while the others die.
    Admin("printer add 'Front Desk' --port LPT2: --driver 'ORMEL LX'");
  }

  std::string TableDump() { return AdminOutput("table dump"); }
  size_t IconCount() { return Icons().size(); }
  // Starts a copy for the printer and waits until `icons` icons are docked.
  pid_t Docked(const char* printer, size_t icons) {
    const pid_t pid = Tray({"/P", printer});
    EXPECT_TRUE(WaitFor([&] { return IconCount() == icons; }, 15000))
        << printer << ": " << IconCount() << " icons";
    return pid;
  }
  void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    EXPECT_EQ(Exit(pid, 5000), 128 + SIGKILL);
  }

  // Posts a message to a window as any X client can: the suite's own
  // client message, with parameters of the sender's choosing.
  void Post(Window to, long msg, long wParam, long lParam) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = XInternAtom(display_, "_KEL3_MESSAGE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = msg;
    event.xclient.data.l[1] = wParam;
    event.xclient.data.l[2] = lParam;
    XSendEvent(display_, to, False, NoEventMask, &event);
    XSync(display_, False);
  }
};

// The restarted copy's new frame window gets the id its killed run left in
// the table: it must not take its own window for a running copy.
TEST_F(Crash, ACopyKilledWhileAnotherHoldsTheTableDocksAgainThreeTimesInARow) {
  const pid_t holder = Docked("Front Desk", 1);
  pid_t copy = Docked("Office Laser", 2);
  for (int round = 1; round <= 3; ++round) {
    Kill(copy);
    ASSERT_TRUE(WaitFor([&] { return IconCount() == 1; }, 5000)) << "round " << round;
    copy = Docked("Office Laser", 2);
    EXPECT_TRUE(Running(copy)) << "round " << round << ": the restart ended";
  }
  EXPECT_TRUE(Running(holder));
}

// A killed copy's window id, handed by the X server to another printer's
// copy, must not make that copy the killed printer's running program.
TEST_F(Crash, RemoveForOnePrinterNeverClosesAnotherPrintersProgram) {
  const pid_t holder = Docked("Front Desk", 1);
  const pid_t office = Docked("Office Laser", 2);
  Kill(office);
  ASSERT_TRUE(WaitFor([&] { return IconCount() == 1; }, 5000));
  const pid_t label = Docked("Label Printer", 2);  // most likely the killed copy's ids
  const pid_t remover = Tray({"/R", "/P", "Office Laser"});
  EXPECT_EQ(Exit(remover, 15000), 0);
  EXPECT_FALSE(WaitFor([&] { return !Running(label); }, 1500)) << "Label Printer was closed";
  // Nor does a normal start for the killed printer hand over to it.
  const pid_t office2 = Docked("Office Laser", 3);
  EXPECT_TRUE(Running(office2));
  EXPECT_TRUE(Running(label));
  EXPECT_TRUE(Running(holder));
}

// SIGTERM, SIGINT and SIGHUP end the program its own way: exit code 0, the
// record cleared, the icon removed.
TEST_F(Crash, TerminationSignalsCloseTheProgramItsOwnWay) {
  const pid_t holder = Docked("Front Desk", 1);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t copy = Docked("Office Laser", 2);
    ASSERT_NE(TableDump().find("\"Office Laser\""), std::string::npos);
    kill(copy, signal);
    EXPECT_EQ(Exit(copy, 10000), 0);
    EXPECT_TRUE(WaitFor([&] { return IconCount() == 1; }, 3000));
    EXPECT_EQ(TableDump().find("\"Office Laser\""), std::string::npos) << TableDump();
  }
  EXPECT_TRUE(Running(holder));
}

// Another X client posts owner-draw requests whose parameters are
// addresses of its choosing: dropped; the suite's own posts still work.
TEST_F(Crash, ForgedOwnerDrawMessagesFromAnotherClientAreDropped) {
  const pid_t copy = Docked("Office Laser", 1);
  const Window frame = kel3::test::TopLevelOfClass(display_, "TrayIconWClass");
  ASSERT_NE(frame, None);
  for (long msg : {kDrawItem, kMeasureItem}) {
    for (long pointer : {0L, 0x10L, 0x7FFFFFF0L, -1L}) {
      Post(frame, msg, 0, pointer);
      Post(frame, msg, pointer, pointer);
    }
  }
  EXPECT_FALSE(WaitFor([&] { return !Running(copy); }, 1500)) << "the program ended";
  EXPECT_EQ(IconCount(), 1u);
  Post(frame, kClose, 0, 0);
  EXPECT_EQ(Exit(copy, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return IconCount() == 0; }, 3000));
}

}  // namespace
