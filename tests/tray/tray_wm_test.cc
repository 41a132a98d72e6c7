// The XEmbed icon with a window manager running (openbox, i3) when its tray
// host (trayer) is killed: the host kept the icon in its save-set, so the
// server hands the icon back to the root window and maps it, and that map
// reaches the manager as a request it acts on (openbox frames the icon, i3
// tiles it). The icon must leave the desktop at once and dock again when a
// host returns.
// gtest first: X11's None and Bool macros would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/image.h"
#include "platform/tray/tray.h"
#include "platform/windowing/windowing.h"
#include "tests/support/loop_until.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(false));

bool OnPath(const std::string& program) {
  const std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A program the test starts: its arguments after the program's name, where
// "@CONFIG" stands for a file of the test's holding `config`.
struct Program {
  const char* name;
  std::vector<std::string> args;
  const char* config;  // or null
};

struct Desktop {
  Program manager;
  Program host;
  int signal;  // how the host ends: SIGTERM as `killall` sends, SIGKILL as a crash
};

const Program kOpenbox{"openbox", {"--sm-disable"}, nullptr};
// No bar of its own: the tray host is the one of the case.
const Program kI3{"i3", {"-c", "@CONFIG"}, "# i3 config file (v4)\nfont pango:DejaVu Sans 8\n"};
// Its panel is override-redirect: the save-set hands the icon to the root,
// and the window manager gets the map as a request.
const Program kPolybar{"polybar",
                       {"-q", "-c", "@CONFIG", "kel3"},
                       "[bar/kel3]\nwidth = 100%\nheight = 24\noverride-redirect = true\n"
                       "modules-right = word\ntray-position = right\n"
                       "font-0 = DejaVu Sans:size=9\n[module/word]\ntype = custom/text\n"
                       "content = kel3\n"};
// Its panel is a managed window: the save-set hands the icon to the
// manager's frame, which goes with the panel.
const Program kTrayer{
    "trayer",
    {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
    nullptr};

const Desktop kDesktops[] = {
    {kOpenbox, kPolybar, SIGTERM}, {kI3, kPolybar, SIGTERM},     {kOpenbox, kPolybar, SIGKILL},
    {kI3, kPolybar, SIGKILL},      {kOpenbox, kTrayer, SIGKILL}, {kI3, kTrayer, SIGTERM},
};

// A started program and its config file, ended and removed with it.
class Running {
 public:
  Running() = default;
  ~Running() { Stop(SIGTERM); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool Start(const Program& program) {
    std::vector<std::string> args = program.args;
    if (program.config != nullptr && config_.empty()) {
      char path[] = "/tmp/kel3-desktop-XXXXXX";
      const int fd = mkstemp(path);
      if (fd < 0) return false;
      const std::string text = program.config;
      const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      close(fd);
      config_ = path;
      if (!written) return false;
    }
    for (auto& a : args) {
      if (a == "@CONFIG") a = config_;
    }
    pid_ = kel3::test::SpawnProgram(program.name, args);
    return pid_ > 0;
  }
  void Stop(int signal) {
    if (pid_ > 0) {
      kill(pid_, signal);
      kel3::test::WaitProgram(pid_, 5000);
      pid_ = -1;
    }
    if (signal == SIGTERM && !config_.empty()) {
      unlink(config_.c_str());
      config_.clear();
    }
  }

 private:
  pid_t pid_ = -1;
  std::string config_;
};

class TrayUnderWindowManager : public ::testing::TestWithParam<Desktop> {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "TrayWmTest";
    RegisterClassA(&wc);
  }

  void SetUp() override {
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server";
    for (const char* program : {GetParam().manager.name, GetParam().host.name}) {
      if (!OnPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    probe_ = XOpenDisplay(nullptr);
    ASSERT_NE(probe_, nullptr);
    hwnd_ = CreateWindowExA(0, "TrayWmTest", "KEL3 TrayIcon", 0, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    ASSERT_TRUE(manager_.Start(GetParam().manager));
    ASSERT_TRUE(WaitOwned("WM_S0")) << GetParam().manager.name << " did not take WM_S0";
    StartHost();
  }

  void TearDown() override {
    if (hwnd_ != nullptr) {
      Shell_NotifyIconA(NIM_DELETE, &data_);
      DestroyWindow(hwnd_);
    }
    host_.Stop(SIGTERM);
    manager_.Stop(SIGTERM);
    // The next case's manager and host take the selections afresh.
    if (probe_ != nullptr) {
      WaitOwned("WM_S0", false);
      WaitOwned("_NET_SYSTEM_TRAY_S0", false);
      XCloseDisplay(probe_);
    }
  }

  void StartHost() {
    ASSERT_TRUE(host_.Start(GetParam().host));
    ASSERT_TRUE(WaitOwned("_NET_SYSTEM_TRAY_S0")) << GetParam().host.name << " took no tray";
  }

  // Waits up to 10 s until the selection has an owner (or none).
  bool WaitOwned(const char* selection, bool owned = true) {
    const Atom atom = XInternAtom(probe_, selection, False);
    for (int i = 0; i < 100; ++i) {
      if ((XGetSelectionOwner(probe_, atom) != None) == owned) return true;
      usleep(100 * 1000);
    }
    return false;
  }

  void AddIcon() {
    kel3::Image blue;
    blue.width = blue.height = 16;
    blue.argb.assign(256, 0xFF2040E0);
    data_ = NOTIFYICONDATAA{};
    data_.cbSize = NOTIFYICONDATAA_V1_SIZE;
    data_.hWnd = hwnd_;
    data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data_.uCallbackMessage = 1124;
    data_.hIcon = kel3::CreateIconFromImage(blue);
    snprintf(data_.szTip, sizeof data_.szTip, "%s", "Office Laser");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
    DestroyIcon(data_.hIcon);
  }

  // Shown inside a window of the host (polybar keeps icons in a top-level
  // window of its tray, trayer deeper in its panel), never managed.
  bool Docked() {
    XSync(probe_, False);
    if (!kel3::test::ManagedWindows(probe_, "kel3-tray").empty()) return false;
    for (Window icon : kel3::test::ViewableWindows(probe_, "kel3-tray")) {
      Window root = None, parent = None, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(probe_, icon, &root, &parent, &children, &count) == 0) continue;
      if (children != nullptr) XFree(children);
      if (parent != root) return true;
    }
    return false;
  }
  // Nothing of the icon on the desktop: no window of its class viewable
  // anywhere (no host is there to show it) nor managed.
  bool OffTheDesktop() {
    XSync(probe_, False);
    return kel3::test::ViewableWindows(probe_, "kel3-tray").empty() &&
           kel3::test::ManagedWindows(probe_, "kel3-tray").empty();
  }
  // Within 1 s of its host's end the icon is off the desktop, and stays
  // off: a manager that acts late (it framed the window while the icon
  // reacted) does not bring it back. The next host docks it.
  void ExpectOffTheDesktopAndDockedAgain() {
    EXPECT_TRUE(Pump([&] { return OffTheDesktop(); }, 1000))
        << "the icon is on the desktop 1 s after its host ended (viewable "
        << kel3::test::ViewableWindows(probe_, "kel3-tray").size() << ", managed "
        << kel3::test::ManagedWindows(probe_, "kel3-tray").size() << "):" << Where();
    EXPECT_FALSE(Pump([&] { return !OffTheDesktop(); }, 700))
        << "the icon came back on the desktop";
    StartHost();
    EXPECT_TRUE(Pump([&] { return Docked(); }, 20000))
        << "the icon did not dock with the next host:" << Where();
  }

  // Where the icon windows are, for a failure's message.
  std::string Where() {
    std::string out;
    for (Window w : kel3::test::TopLevelsOfClass(probe_, "kel3-tray")) {
      out += " top-level " + std::to_string(w);
    }
    for (Window w : kel3::test::ViewableWindows(probe_, "kel3-tray")) {
      out += " viewable " + std::to_string(w);
    }
    for (Window w : kel3::test::ManagedWindows(probe_, "kel3-tray")) {
      out += " managed " + std::to_string(w);
    }
    return out.empty() ? " none" : out;
  }

  bool Pump(const std::function<bool()>& pred, int ms) {
    return kel3::test::PumpUntil(hwnd_, pred, ms, 20);
  }

  Display* probe_ = nullptr;
  HWND hwnd_ = nullptr;
  NOTIFYICONDATAA data_{};
  Running manager_;
  Running host_;
};

TEST_P(TrayUnderWindowManager, AnEndedHostLeavesNoIconOnTheDesktopAndTheNextOneDocksIt) {
  AddIcon();
  ASSERT_TRUE(Pump([&] { return Docked(); }, 20000)) << "the icon did not dock:" << Where();
  host_.Stop(GetParam().signal);
  ExpectOffTheDesktopAndDockedAgain();
}

// A host whose panel the manager does not frame (override-redirect, as
// polybar's and i3bar's) keeps the icon in its save-set and its connection
// ends: the server hands the icon to the root and asks the manager to map
// it. This client plays that host for the case's real one, which did not
// always keep the icon in its save-set here: it takes the docked icon into
// its own panel, the real host ends, then this one.
TEST_P(TrayUnderWindowManager, AnIconASaveSetHandsToTheManagerIsNotFramed) {
  AddIcon();
  std::vector<Window> icons;
  ASSERT_TRUE(Pump(
      [&] {
        icons = kel3::test::ViewableWindows(probe_, "kel3-tray");
        return Docked();
      },
      20000));
  ASSERT_EQ(icons.size(), 1U);
  std::fprintf(stderr, "the docked icon: %lu\n", icons[0]);
  Display* host = XOpenDisplay(nullptr);
  ASSERT_NE(host, nullptr);
  XSetWindowAttributes wa{};
  wa.override_redirect = True;
  const Window panel = XCreateWindow(host, DefaultRootWindow(host), 0, 0, 40, 40, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect, &wa);
  XMapWindow(host, panel);
  XAddToSaveSet(host, icons[0]);
  XReparentWindow(host, icons[0], panel, 0, 0);
  XMapWindow(host, icons[0]);
  XSync(host, False);
  host_.Stop(GetParam().signal);
  XCloseDisplay(host);
  ExpectOffTheDesktopAndDockedAgain();
}

INSTANTIATE_TEST_SUITE_P(Desktops, TrayUnderWindowManager, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                           return std::string(info.param.manager.name) + "_" +
                                  info.param.host.name +
                                  (info.param.signal == SIGKILL ? "_killed" : "_ended");
                         });

}  // namespace
