// The program end to end on the CUPS backend: real kel3-tray processes in a
// prefix with the demo driver, the spooler switched to CUPS in the machine
// hive, a private scheduler holding the queues, a private Xvfb with a real
// tray host (trayer), XTest input (xdotool).
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cupsd.h"
#include "tests/support/desktop_test.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

constexpr char kGenericDriver[] = "KEL3 Generic";
constexpr char kRunKey[] = "\\software\\Microsoft\\Windows\\CurrentVersion\\Run";

using kel3::test::ReadFile;
using kel3::test::WaitFor;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class CupsEndToEnd : public kel3::test::DesktopTest {
 protected:
  void SetUp() override {
    if (!kel3::test::PrivateCupsd::Installed()) {
      GTEST_SKIP() << "cupsd is not installed (cups-daemon)";
    }
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SeedGenericDriver();
    // Printer checks every 250 ms: a queue deleted soon after the icon
    // docks is noticed by the printer check, which removes the start-up
    // entries, well before the first monitoring check (3 s), which would
    // end the program and leave them.
    std::ofstream(prefix_.DriveC("Program Files/ORMEL/LX/LX.INI"))
        << "[LX-200]\nPrnDll=ormel_lx_driver.so\nTrayIconEndTime=250\n[English]\nResDll=ormel_lx_"
           "en.so\n";
    // The same for the suite's own generic driver. The prefix reaches the
    // suite folder through a link: a copy of it takes the change, so the
    // build's own profile stays as it is.
    const std::string suite = prefix_.DriveC("Program Files/KEL3");
    ASSERT_EQ(kel3::test::RunShell("cp -rL '" + suite + "' '" + suite + ".copy' && rm '" + suite +
                                   "' && mv '" + suite + ".copy' '" + suite + "'"),
              0);
    std::ofstream(suite + "/generic/GENERIC.INI")
        << "[Generic]\nPrnDll=kel3_generic_driver.so\nTrayIconEndTime=250\n"
           "[English]\nResDll=kel3_generic_en.so\n";
    Admin("reg set 'HKLM\\software\\ORMEL\\KEL3\\Spooler' Backend --sz cups");

    ASSERT_TRUE(cupsd_.Start());
    client_ = std::make_unique<kel3::test::ScopedCupsClient>(cupsd_, cupsd_.SocketServer());
    for (const char* queue : {"Office_Laser", "Label_Printer"}) {
      ASSERT_EQ(cupsd_.Client(std::string("lpadmin -p ") + queue + " -E -v file:///dev/null"), 0);
    }
    record_ = prefix_.dir() + "/status-record.txt";
    setenv("KEL3_STATUS_RECORD", record_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("KEL3_STATUS_RECORD");
    DesktopTest::TearDown();
  }

  // The generic driver's key: the suite's own where a new prefix is seeded
  // with it; else the demo driver's key under the generic driver's name.
  void SeedGenericDriver() {
    const std::string key = std::string("HKLM\\software\\ORMEL\\KEL3\\Driver\\") + kGenericDriver;
    if (AdminStatus("reg get '" + key + "'") == 0) return;
    const std::string exported = prefix_.dir() + "/demo-driver.reg";
    Admin("reg export 'HKLM\\software\\ORMEL\\KEL3\\Driver\\ORMEL LX' --output '" + exported + "'");
    std::string text = ReadFile(exported);
    const std::string from = "\\Driver\\ORMEL LX";
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), std::string("\\Driver\\") + kGenericDriver);
    }
    std::ofstream(exported, std::ios::trunc) << text;
    Admin("reg import '" + exported + "'");
  }

  // A start-up value for a printer in both hives, naming a parameter file.
  void SetRun(const std::string& printer) {
    const std::string file = "Q_R" + printer + ".tmp";
    std::ofstream(prefix_.DriveC("windows/temp/" + file)) << "/P \"" << printer << "\"\n";
    for (const char* root : {"HKCU", "HKLM"}) {
      Admin(std::string("reg set '") + root + kRunKey + "' '" + printer +
            "' --sz 'kel3-tray /A \"C:\\windows\\temp\\" + file + "\"'");
    }
  }
  bool HasRun(const char* root, const std::string& printer) {
    return AdminStatus(std::string("reg get '") + root + kRunKey + "' '" + printer + "'") == 0;
  }
  bool HasParameterFile(const std::string& printer) {
    return Exists(prefix_.DriveC("windows/temp/Q_R" + printer + ".tmp"));
  }

  pid_t Tray(const std::string& printer) { return DesktopTest::Tray({"/P", printer}); }

  kel3::test::PrivateCupsd cupsd_;
  std::unique_ptr<kel3::test::ScopedCupsClient> client_;
  std::string record_;
};

TEST_F(CupsEndToEnd, EachQueueDocksAnIconWithTheGenericDriversMenu) {
  const pid_t office = Tray("Office_Laser");
  const pid_t label = Tray("Label_Printer");
  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 2; }, 15000)) << Icons().size();

  // The menu: a right click on an icon opens the popup.
  const Window icon = Icons()[0];
  ASSERT_EQ(kel3::test::RunShell("xdotool mousemove " + kel3::test::CentreOf(display_, icon) +
                                 " click 3"),
            0);
  ASSERT_TRUE(
      WaitFor([&] { return kel3::test::TopLevelOfClass(display_, "kel3-popup") != None; }, 5000));
  kel3::test::RunShell("xdotool key Escape");
  ASSERT_TRUE(
      WaitFor([&] { return kel3::test::TopLevelOfClass(display_, "kel3-popup") == None; }, 5000));

  // A double click opens the status window for that queue, with the
  // generic driver and the queue's device URI as its port.
  ASSERT_EQ(kel3::test::RunShell("xdotool mousemove " + kel3::test::CentreOf(display_, icon) +
                                 " click --repeat 2 --delay 80 1"),
            0);
  std::string text;
  ASSERT_TRUE(kel3::test::WaitForStatusRecord(record_, &text));
  EXPECT_NE(text.find(std::string("/D \"") + kGenericDriver + "\"\n/O \"file:///dev/null\"\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.find("/P \"Office_Laser\"") != std::string::npos ||
              text.find("/P \"Label_Printer\"") != std::string::npos)
      << text;
  EXPECT_TRUE(Running(office));
  EXPECT_TRUE(Running(label));
}

TEST_F(CupsEndToEnd, ADeletedQueueLosesItsIconAndEntriesAStoppedSchedulerRemovesNothing) {
  SetRun("Office_Laser");
  SetRun("Label_Printer");
  const pid_t office = Tray("Office_Laser");
  const pid_t label = Tray("Label_Printer");
  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 2; }, 15000)) << Icons().size();

  // lpadmin -x: that queue's program removes its entries and ends.
  ASSERT_EQ(cupsd_.Client("lpadmin -x Office_Laser"), 0);
  EXPECT_EQ(Exit(office, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 3000));
  EXPECT_FALSE(HasRun("HKCU", "Office_Laser"));
  EXPECT_FALSE(HasRun("HKLM", "Office_Laser"));
  EXPECT_FALSE(HasParameterFile("Office_Laser"));
  EXPECT_TRUE(Running(label));
  EXPECT_TRUE(HasRun("HKCU", "Label_Printer"));

  // The scheduler stopped: several printer and monitoring checks pass and
  // nothing is removed.
  cupsd_.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(7000));
  EXPECT_TRUE(Running(label));
  EXPECT_EQ(Icons().size(), 1u);
  EXPECT_TRUE(HasRun("HKCU", "Label_Printer"));
  EXPECT_TRUE(HasRun("HKLM", "Label_Printer"));
  EXPECT_TRUE(HasParameterFile("Label_Printer"));

  // Back, the scheduler's deletion of the queue is noticed and the program
  // ends. (Whether its entries go too depends on which check comes first
  // at this random moment: the monitoring check ends the program without
  // them, as it does for a printer deleted from the embedded spooler.)
  ASSERT_TRUE(cupsd_.Start());
  ASSERT_EQ(cupsd_.Client("lpadmin -x Label_Printer"), 0);
  EXPECT_EQ(Exit(label, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return Icons().empty(); }, 3000));
}

// Closing the icon needs no spooler: with the scheduler stopped, "Hide
// This Printer's Icon" (kel3-tray /R) ended with exit 4, "whether it exists
// is unknown", and the icon stayed.
TEST_F(CupsEndToEnd, AStoppedSchedulerDoesNotKeepTheUserFromClosingTheIcon) {
  const pid_t office = Tray("Office_Laser");
  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 15000));
  cupsd_.Stop();
  const pid_t close = DesktopTest::Tray({"/R", "/P", "Office_Laser"});
  EXPECT_EQ(Exit(close, 15000), 0);
  EXPECT_EQ(Exit(office, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return Icons().empty(); }, 3000));
}

// A log-in before the scheduler answers: the start ended with exit 4 and
// there was no icon for the whole session. It now waits, is found by a
// close request meanwhile, and gets its icon once the scheduler answers.
TEST_F(CupsEndToEnd, AStartBeforeTheSchedulerAnswersWaitsForIt) {
  cupsd_.Stop();
  const pid_t closed = Tray("Label_Printer");
  const pid_t office = Tray("Office_Laser");
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_TRUE(Running(office));
  // The waiting copy is in the instance table: /R reaches it.
  const pid_t close = DesktopTest::Tray({"/R", "/P", "Label_Printer"});
  EXPECT_EQ(Exit(close, 15000), 0);
  EXPECT_EQ(Exit(closed, 10000), 0);
  ASSERT_TRUE(cupsd_.Start());
  EXPECT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 30000)) << Icons().size();
  EXPECT_TRUE(Running(office));
}

TEST_F(CupsEndToEnd, MonitoringSwitchedOffOnTheQueueEndsTheProgramAndKeepsTheEntries) {
  SetRun("Office_Laser");
  const pid_t office = Tray("Office_Laser");
  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 15000));
  ASSERT_EQ(cupsd_.Client("lpadmin -p Office_Laser -o KELSetting-default=1"), 0);
  EXPECT_EQ(Exit(office, 10000), 0);
  EXPECT_TRUE(HasRun("HKCU", "Office_Laser"));
  // Switched on again (the option removed), the program starts and stays.
  ASSERT_EQ(cupsd_.Client("lpadmin -p Office_Laser -R KELSetting-default"), 0);
  const pid_t again = Tray("Office_Laser");
  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 15000));
  EXPECT_TRUE(Running(again));
}

TEST_F(CupsEndToEnd, AServerThatNeverAnswersHoldsTheLoopForAboutASecondAtATime) {
  // The program reaches the scheduler over TCP, as a print server.
  client_.reset();
  client_ = std::make_unique<kel3::test::ScopedCupsClient>(cupsd_, cupsd_.TcpServer());
  SetRun("Office_Laser");
  const pid_t office = Tray("Office_Laser");
  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 15000));
  const Window icon = Icons()[0];

  // In the scheduler's place, a server that accepts and never answers.
  cupsd_.Stop();
  kel3::test::MisbehavingServer silent(kel3::test::MisbehavingServer::Way::kSilent, cupsd_.port());
  ASSERT_TRUE(silent.listening());
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));

  // Every check now waits out its deadline; clicks are still answered: the
  // right click's own printer check waits too, then the menu opens.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kel3::test::RunShell("xdotool mousemove " + kel3::test::CentreOf(display_, icon) +
                                   " click 3"),
              0);
    ASSERT_TRUE(
        WaitFor([&] { return kel3::test::TopLevelOfClass(display_, "kel3-popup") != None; }, 8000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // A bound, not a speed: at most the check running when the click came
    // and the click's own check, about a second each.
    EXPECT_LT(took, 5000) << took << " ms";
    kel3::test::RunShell("xdotool key Escape");
    ASSERT_TRUE(
        WaitFor([&] { return kel3::test::TopLevelOfClass(display_, "kel3-popup") == None; }, 8000));
  }
  EXPECT_TRUE(Running(office));
  EXPECT_TRUE(HasRun("HKCU", "Office_Laser"));
  EXPECT_TRUE(HasParameterFile("Office_Laser"));
}

}  // namespace

namespace {

// A hung print server (the scheduler stopped with SIGSTOP: it takes
// connections and never answers). The status window asked it on the
// window's thread and was mapped after 14.8 s, then stayed black; now its
// reads run off that thread, it appears saying it waits, and shows the
// state when the server answers again. Before the window is shown, the
// start still asks three questions of the spooler (the command line's
// completion, the instance table's driver look-up), each within its 1 s
// deadline: the bound is theirs.
TEST_F(CupsEndToEnd, AStatusWindowOnAHungServerAppearsSayingItWaits) {
  ASSERT_EQ(kill(cupsd_.pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const pid_t status =
      programs_.Start(build_ + "/suite/status/kel3-status", {"/P", "Office_Laser"});
  // A viewable top-level window of kel3-status (its WM_CLASS instance).
  auto shown = [&] {
    XSync(display_, False);
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    bool found = false;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes wa{};
        XClassHint hint{};
        if (!XGetWindowAttributes(display_, children[i], &wa) || wa.map_state != IsViewable ||
            !XGetClassHint(display_, children[i], &hint)) {
          continue;
        }
        found = hint.res_name != nullptr && std::string(hint.res_name) == "kel3-status";
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  };
  const bool appeared = WaitFor(shown, 10000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  kill(cupsd_.pid(), SIGCONT);
  ASSERT_TRUE(appeared) << ReadFile(record_);
  EXPECT_LT(took, 6000) << "the window appeared after " << took << " ms";
  EXPECT_NE(ReadFile(record_).find("state shown: waiting for the print server"), std::string::npos)
      << ReadFile(record_);
  // The server answers again: the window shows the queue's state.
  EXPECT_TRUE(WaitFor(
      [&] { return ReadFile(record_).find("state shown: Ready") != std::string::npos; }, 10000))
      << ReadFile(record_);
  kill(status, SIGTERM);
  EXPECT_EQ(Exit(status, 5000), 0);
}

}  // namespace
