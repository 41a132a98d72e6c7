// kel3-status end to end: its GTK windows opened from the tray icon, one
// window per printer and mode, the preferences driven from the keyboard
// (xdotool keys, so Tab, Space, Enter and Escape are what a user presses)
// changing the docked icon at once, and bad starts ending with one line and
// their code. Real processes in their own prefix with the demo driver, on a
// private Xvfb with trayer.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/desktop_test.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

using kel3::test::ReadFile;
using kel3::test::WaitFor;

constexpr char kTarget[] = "HKCU\\software\\ORMEL\\KEL3\\KELData\\OMLTarget\\P0000000000000000";

class StatusEndToEnd : public kel3::test::DesktopTest {
 protected:
  void SetUp() override {
    setenv("NO_AT_BRIDGE", "1", 1);
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Windows come and go while the tree is walked (a second start's own
    // window, GTK's helper windows): a window gone between the walk and a
    // look at it is no failure. Xlib's default handler would end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display_ != nullptr) {
      // The windows this test opened (some through kel3-tray, so not among
      // the programs it started) go with it.
      for (Window w : StatusWindows("")) {
        const pid_t pid = PidOf(w);
        if (pid > 0) kill(pid, SIGTERM);
      }
      WaitFor([&] { return StatusWindows("").empty(); }, 3000);
    }
    DesktopTest::TearDown();
  }

  std::string TableDump() { return AdminOutput("table dump"); }
  std::string StatusProgram() const { return build_ + "/suite/status/kel3-status"; }
  pid_t Tray(const std::vector<std::string>& args) {
    return programs_.Start(build_ + "/kel3-tray", args);
  }

  // Runs kel3-status to its end with standard error kept; its exit status.
  int RunStatus(const std::vector<std::string>& args, std::string* error) {
    const std::string path = prefix_.dir() + "/status.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {StatusProgram()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const int status = kel3::test::WaitProgram(pid, 20000);
    *error = ReadFile(path);
    return status;
  }

  std::string Name(Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display_, w, &name) && name != nullptr) out = name;
    if (name != nullptr) XFree(name);
    return out;
  }
  std::string Instance(Window w) {
    XClassHint hint{};
    if (!XGetClassHint(display_, w, &hint)) return "";
    const std::string out = hint.res_name != nullptr ? hint.res_name : "";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return out;
  }
  pid_t PidOf(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }
  // The shown top-level windows of kel3-status titled title ("": any), in
  // stacking order from the bottom.
  std::vector<Window> StatusWindows(const std::string& title) {
    XSync(display_, False);
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes wa{};
        if (!XGetWindowAttributes(display_, children[i], &wa) || wa.map_state != IsViewable) {
          continue;
        }
        if (Instance(children[i]) != "kel3-status") continue;
        if (!title.empty() && Name(children[i]) != title) continue;
        out.push_back(children[i]);
      }
    }
    if (children != nullptr) XFree(children);
    return out;
  }
  Window TopStatusWindow() {
    const std::vector<Window> all = StatusWindows("");
    return all.empty() ? None : all.back();
  }
  Window WaitWindow(const std::string& title) {
    Window found = None;
    WaitFor(
        [&] {
          const std::vector<Window> w = StatusWindows(title);
          found = w.empty() ? None : w.back();
          return found != None;
        },
        10000);
    return found;
  }

  // Keys as a user presses them, into the window that has the focus.
  void Keys(const std::string& keys) {
    ASSERT_EQ(kel3::test::RunShell("xdotool key --delay 150 " + keys), 0) << keys;
  }
  // Opens the preferences for Office Laser and waits until they have the
  // keyboard.
  pid_t OpenPreferences() {
    const pid_t pid = programs_.Start(StatusProgram(), {"/P", "Office Laser", "/E"});
    const Window w = WaitWindow("Monitoring Preferences: Office Laser");
    EXPECT_NE(w, None);
    WaitFor(
        [&] {
          Window focus = None;
          int revert = 0;
          XGetInputFocus(display_, &focus, &revert);
          return focus == w;
        },
        3000);
    return pid;
  }
  std::string Setting(const char* value) {
    return AdminOutput(std::string("reg get '") + kTarget +
                       "'"
                       " " +
                       value);
  }
};

TEST_F(StatusEndToEnd, ADoubleClickOnTheIconOpensTheStatusWindowTitledWithThePrinter) {
  const pid_t tray = Tray({"/P", "Office Laser"});
  Window icon = None;
  ASSERT_TRUE(WaitFor([&] { return (icon = Icon()) != None; }, 10000));
  ASSERT_EQ(kel3::test::RunShell("xdotool mousemove " + kel3::test::CentreOf(display_, icon) +
                                 " click --repeat 2 --delay 80 1"),
            0);
  const Window window = WaitWindow("Office Laser");
  ASSERT_NE(window, None) << "no status window appeared";
  // A window of its own program, not of the tray program.
  const pid_t owner = PidOf(window);
  EXPECT_GT(owner, 0);
  EXPECT_NE(owner, tray);
  EXPECT_TRUE(kel3::test::StartedPrograms::Running(tray));
  // Escape closes it, and its program ends.
  Keys("Escape");
  EXPECT_TRUE(WaitFor([&] { return StatusWindows("Office Laser").empty(); }, 5000));
  EXPECT_TRUE(WaitFor([&] { return kill(owner, 0) != 0; }, 5000));
}

TEST_F(StatusEndToEnd, ASecondStartForThePrinterAndModeRaisesTheOpenWindowAndOpensNoOther) {
  programs_.Start(StatusProgram(), {"/P", "Office Laser"});
  const Window status = WaitWindow("Office Laser");
  ASSERT_NE(status, None);
  // The preferences are another mode: a window of their own, above it.
  programs_.Start(StatusProgram(), {"/P", "Office Laser", "/E"});
  const Window prefs = WaitWindow("Monitoring Preferences: Office Laser");
  ASSERT_NE(prefs, None);
  ASSERT_TRUE(WaitFor([&] { return TopStatusWindow() == prefs; }, 3000));

  std::string error;
  EXPECT_EQ(RunStatus({"/P", "office laser"}, &error), 0);  // the table ignores case
  EXPECT_NE(error.find("open already"), std::string::npos) << error;
  EXPECT_TRUE(WaitFor([&] { return TopStatusWindow() == status; }, 5000))
      << "the open status window was not raised";
  EXPECT_EQ(StatusWindows("Office Laser").size(), 1u);

  EXPECT_EQ(RunStatus({"/P", "Office Laser", "/E"}, &error), 0);
  EXPECT_TRUE(WaitFor([&] { return TopStatusWindow() == prefs; }, 5000));
  EXPECT_EQ(StatusWindows("Monitoring Preferences: Office Laser").size(), 1u);

  // Another printer is another window.
  programs_.Start(StatusProgram(), {"/P", "Label Printer"});
  EXPECT_NE(WaitWindow("Label Printer"), None);
  EXPECT_EQ(StatusWindows("").size(), 3u);
}

// Starts for one printer and mode at the same moment (150 once gave 26 to
// 36 windows; 200 forged double-clicks on the icon, each starting one, 106):
// one window, and every other start ends saying it raised that one.
TEST_F(StatusEndToEnd, ManyStartsAtOnceForOnePrinterAndModeOpenOneWindow) {
  constexpr int kStarts = 30;
  std::vector<pid_t> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.push_back(programs_.Start(StatusProgram(), {"/P", "Office Laser"}));
  }
  // Each start's exit status once it has ended (reaped here, so kept).
  std::map<pid_t, int> ended;
  auto reap = [&] {
    for (pid_t p : starts) {
      int status = 0;
      if (ended.count(p) == 0 && waitpid(p, &status, WNOHANG) == p) {
        ended[p] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return ended.size();
  };
  EXPECT_TRUE(WaitFor([&] { return reap() + 1 >= starts.size(); }, 120000))
      << ended.size() << " of " << kStarts << " ended";
  ASSERT_NE(WaitWindow("Office Laser"), None);
  WaitFor([&] { return StatusWindows("Office Laser").size() > 1; }, 1000);
  EXPECT_EQ(StatusWindows("Office Laser").size(), 1u);
  EXPECT_EQ(reap(), starts.size() - 1);
  for (const auto& [pid, code] : ended) EXPECT_EQ(code, 0) << pid;
  EXPECT_EQ(StatusWindows("Office Laser").size(), 1u);
}

// Whether a window is open for the printer is asked over the program's own
// second connection to the display. With the X server at its client limit
// (many starts at once) GTK's connection was made and that one was not:
// the open window read as gone and a second one was registered over it.
TEST_F(StatusEndToEnd, AStartThatCannotAskTheDisplayShowsNoSecondWindow) {
  programs_.Start(StatusProgram(), {"/P", "Office Laser"});
  ASSERT_NE(WaitWindow("Office Laser"), None);
  // Every client slot of the server taken but one, which GTK's connection
  // of the next start takes.
  std::vector<Display*> fillers;
  for (Display* d = XOpenDisplay(nullptr); d != nullptr && fillers.size() < 4096;
       d = XOpenDisplay(nullptr)) {
    fillers.push_back(d);
  }
  ASSERT_FALSE(fillers.empty());
  XCloseDisplay(fillers.back());
  fillers.pop_back();
  std::string error;
  const int code = RunStatus({"/P", "Office Laser"}, &error);
  for (Display* d : fillers) XCloseDisplay(d);
  EXPECT_EQ(code, 7) << error;
  EXPECT_NE(error.find("cannot be asked whether a window for 'Office Laser' is open already"),
            std::string::npos)
      << error;
  EXPECT_EQ(StatusWindows("Office Laser").size(), 1u);
}

// A status window ended by a signal: SIGTERM, SIGINT and SIGHUP close it
// its own way (exit 0, its slot cleared); after SIGKILL its X id stays in
// the slot. Either way the next start for the printer shows a window: the
// X server gives it the ended one's id range, so its own new window has
// the very id left behind, which is not another running window (before:
// "open already: raised it", and nothing shown, 7 of 7 times).
TEST_F(StatusEndToEnd, AWindowEndedByASignalLeavesNothingThatHoldsTheNextOne) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    const pid_t first = programs_.Start(StatusProgram(), {"/P", "Office Laser"});
    ASSERT_NE(WaitWindow("Office Laser"), None);
    ASSERT_NE(TableDump().find("\"Office Laser\""), std::string::npos) << TableDump();
    kill(first, signal);
    const int status = Exit(first, 10000);
    if (signal != SIGKILL) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(TableDump().find("\"Office Laser\""), std::string::npos) << TableDump();
    }
    ASSERT_TRUE(WaitFor([&] { return StatusWindows("Office Laser").empty(); }, 5000));
    const pid_t next = programs_.Start(StatusProgram(), {"/P", "Office Laser"});
    EXPECT_NE(WaitWindow("Office Laser"), None) << "the next start showed no window";
    EXPECT_TRUE(Running(next));
    kill(next, SIGTERM);
    EXPECT_EQ(Exit(next, 10000), 0);
  }
}

TEST_F(StatusEndToEnd, PreferencesSwitchTheIconAtOnceAndMonitoringOffEndsTheTrayAndOnBringsItBack) {
  const pid_t tray = Tray({"/P", "Office Laser"});
  Window icon = None;
  ASSERT_TRUE(WaitFor([&] { return (icon = Icon()) != None; }, 10000));
  ASSERT_TRUE(WaitFor([&] { return ((PixelAt(icon) >> 8) & 0xFF) > 0x60; }, 3000));  // green
  const unsigned long ready = PixelAt(icon);

  // Escape: nothing is written.
  pid_t prefs = OpenPreferences();
  Keys("Tab Right space Escape");
  EXPECT_EQ(programs_.Exit(prefs, 5000), 0);
  EXPECT_EQ(Setting("TrayIconSelected").find("0x00000001"), std::string::npos);

  // Tab to the icons, the next one, Space, Enter: the icon changes at once.
  prefs = OpenPreferences();
  Keys("Tab Right space Return");
  EXPECT_EQ(programs_.Exit(prefs, 5000), 0);
  EXPECT_NE(Setting("TrayIconSelected").find("1"), std::string::npos)
      << Setting("TrayIconSelected");
  EXPECT_TRUE(WaitFor([&] { return PixelAt(icon) != ready; }, 2000))
      << "the docked icon did not change";
  EXPECT_TRUE(kel3::test::StartedPrograms::Running(tray));

  // Monitoring off: the tray program ends, the switch is in the driver data.
  prefs = OpenPreferences();
  Keys("Tab Tab space Return");
  EXPECT_EQ(programs_.Exit(prefs, 5000), 0);
  EXPECT_EQ(programs_.Exit(tray, 5000), 0);
  EXPECT_TRUE(WaitFor([&] { return Icon() == None; }, 3000));
  EXPECT_NE(
      AdminOutput("reg get 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Office "
                  "Laser\\PrinterDriverData' KELSetting")
          .find("1"),
      std::string::npos);

  // And on again: a tray program starts and the icon (the one chosen) is back.
  prefs = OpenPreferences();
  Keys("Tab Tab space Return");
  EXPECT_EQ(programs_.Exit(prefs, 5000), 0);
  ASSERT_TRUE(WaitFor([&] { return (icon = Icon()) != None; }, 10000)) << "no icon came back";
  EXPECT_TRUE(WaitFor([&] { return PixelAt(icon) != ready && PixelAt(icon) != 0; }, 3000));
  // The program the preferences started ends the way any copy is asked to.
  const pid_t remover = Tray({"/R", "/P", "Office Laser"});
  EXPECT_EQ(programs_.Exit(remover, 15000), 0);
  EXPECT_TRUE(WaitFor([&] { return Icon() == None; }, 5000));
}

TEST_F(StatusEndToEnd, ABadStartEndsWithOneLineAndItsCode) {
  const std::string temp = prefix_.DriveC("windows/temp/");
  std::ofstream(temp + "Q_Rshared.tmp") << "/P \"Office Laser\"\n";
  chmod((temp + "Q_Rshared.tmp").c_str(), 0666);
  std::ofstream(temp + "Q_Rforged.tmp") << std::string("\x01\xff/\"\"\n\n", 7);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"no printer", {}, 2, "no printer named"},
      {"an unknown option", {"--frobnicate"}, 2, "unknown option '--frobnicate'"},
      {"an unknown printer", {"/P", "Nobody"}, 3, "the spooler has no printer 'Nobody'"},
      {"an unknown printer, length-counted", {"/P6", "Nobody", "/E"}, 3, "no printer 'Nobody'"},
      {"a parameter file that is not there",
       {"/F", "Q_Rmissing.tmp"},
       4,
       "'Q_Rmissing.tmp' cannot be read: there is no such file"},
      {"a parameter file others may write",
       {"/F", "Q_Rshared.tmp"},
       4,
       "'Q_Rshared.tmp' is refused: others may write"},
      {"a parameter file that names no printer",
       {"/F", "Q_Rforged.tmp"},
       4,
       "'Q_Rforged.tmp' names no printer and no port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(RunStatus(c.args, &error), c.code);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << "not one line: " << error;
  }
  struct stat st;
  // The refused file is left alone; the F file that was read is gone.
  EXPECT_EQ(stat((temp + "Q_Rshared.tmp").c_str(), &st), 0);
  EXPECT_NE(stat((temp + "Q_Rforged.tmp").c_str(), &st), 0);

  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  std::string error;
  const int code = RunStatus({"/P", "Office Laser"}, &error);
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(code, 7);
  EXPECT_NE(error.find("no display for the window (DISPLAY is not set)"), std::string::npos)
      << error;
  EXPECT_TRUE(StatusWindows("").empty());
}

}  // namespace
