// The printer's state seen without opening anything, end to end: a real
// kel3-tray docked in a real tray host (trayer on a private Xvfb), a
// private session bus with the tests' own notification server
// (kel3_test_notifyd, recording every Notify), and the printer on a
// private CUPS scheduler or on the embedded spooler, changed from outside
// with the spooler's own tools (cupsdisable, cupsenable, kel3-admin
// printer pause|resume|set-reason).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cupsd.h"
#include "tests/support/desktop_test.h"
#include "tests/support/programs.h"
#include "tests/support/sni_host.h"
#include "tests/support/test_prefix.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::SessionBusEnvironment(false));
const auto* const kXEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

constexpr char kDash[] = " \xE2\x80\x94 ";  // the tip's separator
// The mask check's tick is 3 s: a change shows at the next one.
constexpr int kTickWaitMs = 6000;

using kel3::test::ReadFile;
using kel3::test::WaitFor;

class StateEndToEnd : public kel3::test::DesktopTest {
 protected:
  void SetUp() override {
    if (!kel3::test::SessionBusEnvironment::ready()) GTEST_SKIP() << "no private session bus";
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The X server's environment points every bus but the tests' own away;
    // this one is theirs.
    setenv("DBUS_SESSION_BUS_ADDRESS", kel3::test::SessionBusEnvironment::bus()->address().c_str(),
           1);
    notes_ = prefix_.dir() + "/notifications.txt";
    record_ = prefix_.dir() + "/status-record.txt";
    setenv("KEL3_STATUS_RECORD", record_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("KEL3_STATUS_RECORD");
    DesktopTest::TearDown();
    StopServer();
  }

  // The server's id of the n-th notification (from 0), or "".
  std::string IdOf(size_t n) {
    std::istringstream lines(ReadFile(notes_));
    std::string line;
    size_t seen = 0;
    while (std::getline(lines, line)) {
      if (line.rfind("NOTIFY ", 0) != 0) continue;
      if (seen++ == n) return line.substr(7, line.find('\t') - 7);
    }
    return "";
  }

  // The notification server; false when it did not own its name in time.
  bool StartServer(bool actions = true) {
    std::remove(notes_.c_str());
    server_ = fork();
    if (server_ == 0) {
      const std::string program = kel3::test::BuildDir() + "/tests/support/kel3_test_notifyd";
      execl(program.c_str(), program.c_str(), notes_.c_str(), actions ? nullptr : "--no-actions",
            nullptr);
      _exit(127);
    }
    return server_ > 0 && WaitFor([&] { return ReadFile(notes_).rfind("READY\n", 0) == 0; }, 10000);
  }

  void StopServer() {
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    int status = 0;
    waitpid(server_, &status, 0);
    server_ = -1;
  }

  // The Notify calls the server got: "summary<TAB>body<TAB>labels".
  std::vector<std::string> Notes() {
    std::vector<std::string> notes;
    std::istringstream lines(ReadFile(notes_));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("NOTIFY ", 0) != 0) continue;
      notes.push_back(line.substr(line.find('\t') + 1));
    }
    return notes;
  }

  // The icon's tip as the tray shows it when the pointer rests on it.
  std::string TipOf(Window icon, const std::string& startsWith) {
    kel3::test::RunShell("xdotool mousemove 0 0");
    auto tip = [&]() -> std::string {
      for (const std::string& name : kel3::test::MappedTopLevelNames(display_)) {
        if (name.rfind(startsWith, 0) == 0) return name;
      }
      return "";
    };
    WaitFor([&] { return tip().empty(); }, 3000);
    kel3::test::RunShell("xdotool mousemove " + kel3::test::CentreOf(display_, icon));
    std::string shown;
    WaitFor(
        [&] {
          shown = tip();
          return !shown.empty();
        },
        5000);
    kel3::test::RunShell("xdotool mousemove 0 0");
    return shown;
  }

  // Waits until the docked icon shows other pixels than `before` (or the
  // same, with `same`), two screenshots agreeing.
  // The icon's pixels once the host has stopped redrawing it: a host that
  // resizes its slot after the dock draws the icon twice, and a slow
  // (sanitized) program's second drawing can come a second later.
  std::vector<unsigned long> SettledPixels(Window icon) {
    std::vector<unsigned long> last;
    WaitFor(
        [&] {
          const auto now = kel3::test::ScreenPixelsOf(display_, icon);
          if (!now.empty() && now == last) return true;
          last = now;
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          return false;
        },
        15000);
    return last;
  }

  bool IconBecomes(Window icon, const std::vector<unsigned long>& before, bool same) {
    return WaitFor(
        [&] {
          const auto now = kel3::test::ScreenPixelsOf(display_, icon);
          return !now.empty() && (now == before) == same &&
                 kel3::test::ScreenPixelsOf(display_, icon) == now;
        },
        kTickWaitMs);
  }

  std::string notes_;
  std::string record_;
  pid_t server_ = -1;
};

// The scheduler's queue, as the user's desktop would have it.
class CupsStateEndToEnd : public StateEndToEnd {
 protected:
  void SetUp() override {
    if (!kel3::test::PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd is not installed";
    StateEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (AdminStatus("reg get 'HKLM\\software\\ORMEL\\KEL3\\Driver\\KEL3 Generic'") != 0) {
      GTEST_SKIP() << "the prefix has no generic driver";
    }
    Admin("reg set 'HKLM\\software\\ORMEL\\KEL3\\Spooler' Backend --sz cups");
    ASSERT_TRUE(cupsd_.Start());
    client_ = std::make_unique<kel3::test::ScopedCupsClient>(cupsd_, cupsd_.SocketServer());
    ASSERT_EQ(cupsd_.Client("lpadmin -p Office_Laser -E -v file:///dev/null"), 0);
  }

  kel3::test::PrivateCupsd cupsd_;
  std::unique_ptr<kel3::test::ScopedCupsClient> client_;
};

TEST_F(CupsStateEndToEnd, APausedQueueShowsOnTheIconAndTheTipAndIsToldOnce) {
  ASSERT_TRUE(StartServer());
  Tray({"/P", "Office_Laser"});
  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 15000));
  const Window icon = Icon();
  const std::vector<unsigned long> ready = SettledPixels(icon);
  ASSERT_FALSE(ready.empty());
  EXPECT_EQ(TipOf(icon, "Office_Laser"), "Office_Laser");

  // Stopped with a reason, two jobs of another user waiting.
  ASSERT_EQ(cupsd_.Client("cupsdisable -r 'Out of paper' Office_Laser"), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cupsd_.Client("echo page | lp -U someone-else -d Office_Laser >/dev/null"), 0);
  }
  EXPECT_TRUE(IconBecomes(icon, ready, false));
  const std::string paused =
      std::string("Office_Laser") + kDash + "Paused: Out of paper" + kDash + "2 jobs";
  EXPECT_TRUE(WaitFor([&] { return TipOf(icon, "Office_Laser") == paused; }, kTickWaitMs))
      << TipOf(icon, "Office_Laser");
  ASSERT_TRUE(WaitFor([&] { return !Notes().empty(); }, kTickWaitMs));
  EXPECT_EQ(Notes()[0], "Office_Laser is paused\tOut of paper\tOpen the queue|Show status");
  // "Show status" clicked: the printer's status window opens.
  std::ofstream(notes_ + ".in") << "INVOKE " << IdOf(0) << " 1\n";
  std::string text;
  ASSERT_TRUE(kel3::test::WaitForStatusRecord(record_, &text));
  EXPECT_NE(text.find("/P \"Office_Laser\""), std::string::npos) << text;

  // Running again: the jobs print, the icon and the tip are as before,
  // and one notification says so.
  ASSERT_EQ(cupsd_.Client("cupsenable Office_Laser"), 0);
  EXPECT_TRUE(IconBecomes(icon, ready, true));
  EXPECT_TRUE(WaitFor([&] { return TipOf(icon, "Office_Laser") == "Office_Laser"; }, kTickWaitMs));
  ASSERT_TRUE(WaitFor([&] { return Notes().size() >= 2; }, kTickWaitMs));
  EXPECT_EQ(Notes()[1].substr(0, Notes()[1].find('\t')), "Office_Laser is working again");
  // Two more ticks: nothing new to tell.
  usleep(6500 * 1000);
  EXPECT_EQ(Notes().size(), 2u);

  // The user's own job, printed: told once, with what became of it.
  ASSERT_EQ(cupsd_.Client("cupsdisable Office_Laser"), 0);
  ASSERT_TRUE(WaitFor([&] { return Notes().size() == 3; }, kTickWaitMs));
  ASSERT_EQ(cupsd_.Client("echo page | lp -d Office_Laser >/dev/null"), 0);
  usleep(3500 * 1000);  // a tick sees the job waiting
  ASSERT_EQ(cupsd_.Client("cupsenable Office_Laser"), 0);
  ASSERT_TRUE(WaitFor([&] { return Notes().size() >= 4; }, 2 * kTickWaitMs));
  const std::string back = Notes()[3];
  EXPECT_EQ(back.substr(0, back.find('\t')), "Office_Laser is working again") << back;
  if (Notes().size() == 5) {
    // The job ended at the tick after the queue came back.
    EXPECT_NE(Notes()[4].find("was printed"), std::string::npos) << Notes()[4];
  } else {
    EXPECT_NE(back.find("was printed"), std::string::npos) << back;
  }
}

TEST_F(StateEndToEnd, TheEmbeddedSpoolersStatesShowTooAndNoServerMeansNothingWaits) {
  // No notification server at first: the tray shows the state and goes on.
  Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 15000));
  const Window icon = Icon();
  const std::vector<unsigned long> ready = SettledPixels(icon);
  ASSERT_FALSE(ready.empty());
  Admin("printer pause 'Office Laser' --message 'Out of paper'");
  EXPECT_TRUE(IconBecomes(icon, ready, false));
  EXPECT_TRUE(WaitFor(
      [&] {
        return TipOf(icon, "Office Laser") ==
               std::string("Office Laser") + kDash + "Paused: Out of paper";
      },
      kTickWaitMs));

  // A server now: the next change is told, with its reason's text.
  ASSERT_TRUE(StartServer(false));
  Admin("printer set-reason 'Office Laser' media-jam-error");
  ASSERT_TRUE(WaitFor([&] { return !Notes().empty(); }, kTickWaitMs));
  EXPECT_EQ(Notes()[0], "Office Laser needs attention\tPaper jam\t");  // no buttons offered
  const auto jammed = kel3::test::ScreenPixelsOf(display_, icon);

  // The server goes away: nothing waits, the icon goes on following.
  StopServer();
  Admin("printer set-reason 'Office Laser' none");
  Admin("printer resume 'Office Laser'");
  EXPECT_TRUE(IconBecomes(icon, ready, true));
  EXPECT_NE(jammed, ready);

  // Switched off by the user: a change is shown but not told.
  ASSERT_TRUE(StartServer());
  Admin(
      "reg set 'HKCU\\software\\ORMEL\\KEL3\\KELData\\OMLTarget\\P0000000000000000' "
      "TrayNotifications --dword 0");
  Admin("printer pause 'Office Laser'");
  EXPECT_TRUE(IconBecomes(icon, ready, false));
  EXPECT_TRUE(Notes().empty());
}

}  // namespace
