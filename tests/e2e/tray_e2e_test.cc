// The whole program end to end: real kel3-tray processes in their own
// prefix with the demo driver, on a private Xvfb with a real tray host
// (trayer), driven with XTest input (xdotool).
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop_test.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

using kel3::test::ReadFile;
using kel3::test::WaitFor;

class EndToEnd : public kel3::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    record_ = prefix_.dir() + "/status-record.txt";
    setenv("KEL3_STATUS_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KEL3_STATUS_RECORD");
    DesktopTest::TearDown();
  }

  void SetRun(const char* root, const std::string& data) {
    Admin(std::string("reg set '") + root +
          "\\software\\Microsoft\\Windows\\CurrentVersion\\Run' 'Office Laser' --sz '" + data +
          "'");
  }
  bool HasRun(const char* root) {
    return AdminStatus(std::string("reg get '") + root +
                       "\\software\\Microsoft\\Windows\\CurrentVersion\\Run' 'Office Laser'") == 0;
  }

  std::string record_;
};

TEST_F(EndToEnd, IconDocksASecondStartRefreshesItAndRemoveModeClosesIt) {
  const pid_t first = Tray({"/P", "Office Laser"});
  Window icon = None;
  ASSERT_TRUE(WaitFor([&] { return (icon = Icon()) != None; }, 10000));
  ASSERT_TRUE(WaitFor([&] { return ((PixelAt(icon) >> 8) & 0xFF) > 0x60; }, 3000));  // green
  const unsigned long ready = PixelAt(icon);
  // The user picks the attention icon; a second start makes the first re-read it.
  Admin(
      "reg set 'HKCU\\software\\ORMEL\\KEL3\\KELData\\OMLTarget\\P0000000000000000' "
      "TrayIconSelected --dword 1");
  const pid_t second = Tray({"/P", "Office Laser"});
  EXPECT_EQ(Exit(second, 15000), 0);
  EXPECT_TRUE(WaitFor([&] { return PixelAt(icon) != ready; }, 3000))
      << std::hex << PixelAt(icon);  // the attention icon now
  EXPECT_TRUE(Running(first));
  const pid_t remover = Tray({"/R", "/P", "Office Laser"});
  EXPECT_EQ(Exit(remover, 15000), 0);
  EXPECT_EQ(Exit(first, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return Icon() == None; }, 3000));
}

TEST_F(EndToEnd, ADoubleClickOpensTheStatusWindowWithAParameterFile) {
  const pid_t tray = Tray({"/P", "Office Laser"});
  Window icon = None;
  ASSERT_TRUE(WaitFor([&] { return (icon = Icon()) != None; }, 10000));
  ASSERT_EQ(
      kel3::test::RunShell("xdotool mousemove " + At(icon) + " click --repeat 2 --delay 80 1"), 0);
  std::string text;
  ASSERT_TRUE(kel3::test::WaitForStatusRecord(record_, &text));
  // The program path is unquoted, as the platform writes it, and lies in a
  // folder with a blank ("Program Files"): the status program's tail is
  // the switch, not the rest of its own path.
  EXPECT_NE(text.find("command line: /F \"Q_R"), std::string::npos) << text;
  EXPECT_NE(text.find("/P \"Office Laser\"\n/D \"ORMEL LX\"\n/O \"USB001\"\n/M \"LX-200\"\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(Running(tray));
}

TEST_F(EndToEnd, TheMenuOpensOnARightClickAndItsPreferencesEntryStartsTheStatusProgram) {
  const pid_t tray = Tray({"/P", "Office Laser"});
  Window icon = None;
  ASSERT_TRUE(WaitFor([&] { return (icon = Icon()) != None; }, 10000));
  ASSERT_EQ(kel3::test::RunShell("xdotool mousemove " + At(icon) + " click 3"), 0);
  Window popup = None;
  ASSERT_TRUE(WaitFor(
      [&] { return (popup = kel3::test::TopLevelOfClass(display_, "kel3-popup")) != None; }, 5000));
  XWindowAttributes wa{};
  XGetWindowAttributes(display_, popup, &wa);
  EXPECT_GE(wa.x, 0);
  EXPECT_LE(wa.x + wa.width, DisplayWidth(display_, DefaultScreen(display_)));  // kept on screen
  // The second row (24 pixels high below a 1-pixel border) is the
  // preferences entry.
  const std::string at = std::to_string(wa.x + 40) + " " + std::to_string(wa.y + 1 + 24 + 12);
  ASSERT_EQ(kel3::test::RunShell("xdotool mousemove " + at + " sleep 0.2 click 1"), 0);
  std::string text;
  ASSERT_TRUE(kel3::test::WaitForStatusRecord(record_, &text));
  EXPECT_NE(text.find("/M \"LX-200\"\n/E\n"), std::string::npos) << text;
  EXPECT_EQ(kel3::test::TopLevelOfClass(display_, "kel3-popup"), None);
  EXPECT_TRUE(Running(tray));
}

TEST_F(EndToEnd, ARemovedPrinterLosesItsStartupEntriesAndTheProgramEnds) {
  std::ofstream(prefix_.DriveC("Program Files/ORMEL/LX/LX.INI"))
      << "[LX-200]\nPrnDll=ormel_lx_driver.so\nTrayIconEndTime=1000\n[English]\nResDll=ormel_lx_en."
         "so\n";
  std::ofstream(prefix_.DriveC("windows/temp/Q_RA.tmp")) << "/P \"Office Laser\"\n";
  std::ofstream(prefix_.DriveC("windows/temp/Q_RB.tmp")) << "x";
  SetRun("HKCU", "kel3-tray /A \"C:\\windows\\temp\\Q_RA.tmp\"");
  SetRun("HKLM", "kel3-tray /A \"C:\\windows\\temp\\Q_RB.tmp\"");
  const pid_t tray = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Icon() != None; }, 10000));
  Admin("printer remove 'Office Laser'");
  EXPECT_EQ(Exit(tray, 10000), 0);
  EXPECT_FALSE(HasRun("HKCU"));
  EXPECT_FALSE(HasRun("HKLM"));
  struct stat st;
  EXPECT_NE(stat(prefix_.DriveC("windows/temp/Q_RA.tmp").c_str(), &st), 0);
  EXPECT_NE(stat(prefix_.DriveC("windows/temp/Q_RB.tmp").c_str(), &st), 0);
  EXPECT_TRUE(WaitFor([&] { return Icon() == None; }, 3000));
}

TEST_F(EndToEnd, MonitoringSwitchedOffEndsTheProgramAndKeepsTheEntries) {
  SetRun("HKCU", "kel3-tray /P \"Office Laser\"");
  const pid_t tray = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Icon() != None; }, 10000));
  Admin("printer set-data 'Office Laser' KELSetting --dword 1");
  EXPECT_EQ(Exit(tray, 10000), 0);
  EXPECT_TRUE(HasRun("HKCU"));
}

TEST_F(EndToEnd, CtrlShiftSpaceWithARightClickEndsTheProgram) {
  const pid_t tray = Tray({"/P", "Office Laser"});
  Window icon = None;
  ASSERT_TRUE(WaitFor([&] { return (icon = Icon()) != None; }, 10000));
  kel3::test::RunShell("xdotool keydown ctrl keydown shift keydown space mousemove " + At(icon) +
                       " click 3");
  const int code = Exit(tray, 8000);
  kel3::test::RunShell("xdotool keyup space keyup shift keyup ctrl");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kel3::test::TopLevelOfClass(display_, "kel3-popup"), None);
}

TEST_F(EndToEnd, AMissingStatusProgramShowsTheFailureBoxAndTheProgramRunsOn) {
  std::remove(prefix_.DriveC("Program Files/ORMEL/LX/Q_R10RN1.EXE").c_str());
  const pid_t tray = Tray({"/P", "Office Laser"});
  Window icon = None;
  ASSERT_TRUE(WaitFor([&] { return (icon = Icon()) != None; }, 10000));
  kel3::test::RunShell("xdotool mousemove " + At(icon) + " click --repeat 2 --delay 80 1");
  Window box = None;
  ASSERT_TRUE(WaitFor(
      [&] { return (box = kel3::test::TopLevelOfClass(display_, "kel3-message")) != None; }, 8000));
  char* title = nullptr;
  XFetchName(display_, box, &title);
  EXPECT_STREQ(title, "ORMEL Drevane 3");
  if (title) XFree(title);
  kel3::test::RunShell("xdotool key Return");
  EXPECT_TRUE(
      WaitFor([&] { return kel3::test::TopLevelOfClass(display_, "kel3-message") == None; }, 5000));
  EXPECT_TRUE(Running(tray));
}

// Whether the process maps a file whose name holds `library`, read from
// outside as a user's tools see it.
bool Maps(pid_t pid, const std::string& library) {
  return ReadFile("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}

// An X session started without a session bus (a minimal window manager's,
// ssh -X): the icon docks with XEmbed, and the bus library with the six it
// brings is not even loaded, in whichever way the bus is missing.
TEST_F(EndToEnd, WithoutASessionBusTheIconDocksAndNoBusLibraryIsLoaded) {
  const std::string runtime = prefix_.dir() + "/runtime-without-bus";
  std::filesystem::create_directories(runtime);
  struct Case {
    const char* name;
    std::vector<std::string> set;
    std::vector<std::string> unset;
  };
  const Case cases[] = {
      {"no address, a runtime folder without a bus",
       {"XDG_RUNTIME_DIR=" + runtime},
       {"DBUS_SESSION_BUS_ADDRESS"}},
      {"an empty address, a runtime folder without a bus",
       {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + runtime},
       {}},
      {"no address, no runtime folder", {}, {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kel3::test::SpawnOptions options;
    options.set = c.set;
    options.unset = c.unset;
    const pid_t tray = programs_.Start({build_ + "/kel3-tray", "/P", "Office Laser"}, options);
    ASSERT_GT(tray, 0);
    Window icon = None;
    ASSERT_TRUE(WaitFor([&] { return (icon = Icon()) != None; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return ((PixelAt(icon) >> 8) & 0xFF) > 0x60; }, 3000));  // green
    EXPECT_TRUE(Running(tray));
    EXPECT_TRUE(Maps(tray, "libX11.so"));  // the look is of the right process
    EXPECT_FALSE(Maps(tray, "libsystemd.so"));
    EXPECT_FALSE(Maps(tray, "libgcrypt.so"));
    programs_.EndAll();
    ASSERT_TRUE(WaitFor([&] { return Icon() == None; }, 5000));
  }
}

}  // namespace
