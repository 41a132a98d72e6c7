// The whole program on a desktop whose tray speaks only StatusNotifierItem:
// real kel3-tray processes with the demo driver, on a private Xvfb and a
// private session bus, with a real panel from Debian (lxqt-panel with its
// status-notifier plugin, which owns the watcher and registers its host)
// and no XEmbed tray at all. SNI icons have no X window of their own: the
// icon is found on the screen by its colour.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/sni_host.h"
#include "tests/support/test_prefix.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kBus =
    ::testing::AddGlobalTestEnvironment(new kel3::test::SessionBusEnvironment(false));
const auto* const kX =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(false));

using kel3::test::ReadFile;
using kel3::test::WaitFor;

void End(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  if (kel3::test::WaitProgram(*pid, 5000) < 0) {
    // WaitProgram killed it.
  }
  *pid = -1;
}

// lxqt-panel with only its status-notifier plugin, in a home of its own.
// It rewrites its configuration file when it ends, so each start writes
// it fresh.
class Panel {
 public:
  explicit Panel(std::string dir) : dir_(std::move(dir)) {}
  ~Panel() { Stop(); }
  bool Start() {
    std::filesystem::create_directories(dir_ + "/config");
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::ofstream(dir_ + "/panel.conf") << "[General]\n__userfile__=true\n\n"
                                           "[panel1]\nplugins=statusnotifier\nposition=Top\n"
                                           "panelSize=32\niconSize=22\n\n"
                                           "[statusnotifier]\ntype=statusnotifier\n";
    kel3::test::SpawnOptions options;
    options.set = {"HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/config", "NO_AT_BRIDGE=1",
                   "XDG_RUNTIME_DIR=" + dir_};
    options.output = dir_ + "/panel.log";
    pid_ = kel3::test::SpawnWith({"lxqt-panel", "-c", dir_ + "/panel.conf"}, options);
    return pid_ > 0 && WaitFor([] { return kel3::test::WatcherHasHost(); }, 15000);
  }
  void Stop() { End(&pid_); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

class SniEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kel3::test::SessionBusEnvironment::ready()) GTEST_SKIP() << "no private session bus";
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server";
    if (std::system("command -v lxqt-panel >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "lxqt-panel is not installed (scripts/setup installs it)";
    }
    build_ = kel3::test::BuildDir();
    ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir()));
    record_ = prefix_.dir() + "/status-record.txt";
    output_ = prefix_.dir() + "/tray-output.txt";
    setenv("KEL3_STATUS_RECORD", record_.c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    panel_ = std::make_unique<Panel>(prefix_.dir() + "/panel");
    ASSERT_TRUE(panel_->Start()) << ReadFile(prefix_.dir() + "/panel/panel.log");
    ASSERT_FALSE(kel3::test::XServerEnvironment::server()->TrayOwned()) << "an XEmbed tray";
  }
  void TearDown() override {
    programs_.EndAll();
    panel_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
    unsetenv("KEL3_STATUS_RECORD");
  }

  pid_t Tray(const std::vector<std::string>& args) {
    std::vector<std::string> argv{build_ + "/kel3-tray"};
    argv.insert(argv.end(), args.begin(), args.end());
    kel3::test::SpawnOptions options;
    options.output = output_;
    return programs_.Start(argv, options);
  }
  int Exit(pid_t pid, int ms) { return programs_.Exit(pid, ms); }
  static bool Running(pid_t pid) { return kel3::test::StartedPrograms::Running(pid); }

  // The kel3-tray items the panel's watcher lists.
  std::vector<std::string> Items() {
    std::vector<std::string> ours;
    for (const std::string& item : kel3::test::WatcherItems()) {
      if (item.rfind("org.kde.StatusNotifierItem-", 0) == 0) ours.push_back(item);
    }
    return ours;
  }

  // Where the demo driver's green "ready" icon is drawn in the panel (the
  // top 32 rows), once two looks a moment apart agree (the panel lays its
  // items out after they register); false when it is not there.
  bool FindIcon(int* x, int* y) {
    int lastX = -1;
    int lastY = -1;
    for (int attempt = 0; attempt < 60; ++attempt) {
      int fx = -1;
      int fy = -1;
      XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0,
                                DisplayWidth(display_, 0), 32, AllPlanes, ZPixmap);
      for (int row = 0; image != nullptr && row < 32 && fx < 0; ++row) {
        for (int col = 0; col < image->width; ++col) {
          const unsigned long p = XGetPixel(image, col, row);
          const int r = static_cast<int>((p >> 16) & 0xFF);
          const int g = static_cast<int>((p >> 8) & 0xFF);
          const int b = static_cast<int>(p & 0xFF);
          if (g > 0x60 && g > r + 0x30 && g > b + 0x30) {
            fx = col;
            fy = row;
            break;
          }
        }
      }
      if (image != nullptr) XDestroyImage(image);
      if (fx >= 0 && fx == lastX && fy == lastY) {
        *x = fx;
        *y = fy;
        return true;
      }
      lastX = fx;
      lastY = fy;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return false;
  }

  // How many override-redirect windows (menus, tips) are shown now.
  size_t OverrideRedirectShown() {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    size_t shown = 0;
    // A tip or menu may close between the walk and the look at it.
    XSync(display_, False);
    auto* saved = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes wa{};
        if (XGetWindowAttributes(display_, children[i], &wa) && wa.override_redirect &&
            wa.map_state == IsViewable) {
          ++shown;
        }
      }
    }
    if (children != nullptr) XFree(children);
    XSync(display_, False);
    XSetErrorHandler(saved);
    return shown;
  }

  kel3::test::ScopedPrefix prefix_;
  std::string build_;
  std::string record_;
  std::string output_;
  Display* display_ = nullptr;
  std::unique_ptr<Panel> panel_;
  kel3::test::StartedPrograms programs_;
};

TEST_F(SniEndToEnd, TheIconShowsWithThePrintersNameItsActivationAndMenuWork) {
  const pid_t tray = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Items().size() == 1; }, 15000));
  const std::string item = Items()[0];
  EXPECT_EQ(kel3::test::ItemTitle(item), "Office Laser");
  EXPECT_EQ(kel3::test::ItemToolTipTitle(item), "Office Laser");
  int x = 0;
  int y = 0;
  ASSERT_TRUE(FindIcon(&x, &y)) << "the icon is not drawn in the panel";
  const std::string at = std::to_string(x + 2) + " " + std::to_string(y + 2);

  // A left click is the panel's activation: the status-window program
  // starts with its parameter file.
  ASSERT_EQ(kel3::test::RunShell("xdotool mousemove " + at + " click 1"), 0);
  std::string text;
  ASSERT_TRUE(kel3::test::WaitForStatusRecord(record_, &text));
  EXPECT_NE(text.find("command line: /F \"Q_R"), std::string::npos) << text;  // the tail
  EXPECT_NE(text.find("/P \"Office Laser\"\n/D \"ORMEL LX\"\n/O \"USB001\"\n/M \"LX-200\"\n"),
            std::string::npos)
      << text;

  // The item exports its menu: a host reads the popup's entries over the
  // bus, the printer (the default) first, the driver's tools with their
  // bitmaps last.
  const kel3::test::MenuView menu = kel3::test::ItemMenu(item);
  ASSERT_TRUE(menu.ok) << menu.error;
  ASSERT_GE(menu.entries.size(), 4u);
  EXPECT_EQ(menu.entries[0].label, "Office Laser");
  EXPECT_EQ(menu.entries[1].label, "Monitoring Preferences...");
  EXPECT_EQ(menu.entries[2].type, "separator");
  EXPECT_EQ(menu.entries[3].label, "Head Cleaning");
  EXPECT_FALSE(menu.entries[3].iconData.empty()) << "the tool's bitmap";
  // Its Event "clicked" is the popup's choice: the tool runs with the
  // printer's switches. (A tool, not the preferences: their window would
  // stay open over the next test's panel.)
  auto cleanings = [&] {
    const std::string said = ReadFile(output_);
    size_t n = 0;
    for (size_t at = said.find("head cleaning for:"); at != std::string::npos;
         at = said.find("head cleaning for:", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(kel3::test::SendMenuEvent(item, menu.path, menu.entries[3].id, "clicked"), "");
  EXPECT_TRUE(WaitFor([&] { return cleanings() == 1; }, 8000)) << ReadFile(output_);
  EXPECT_NE(ReadFile(output_).find("/P Office Laser /M LX-200"), std::string::npos)
      << ReadFile(output_);

  // A right click: with an exported menu the panel draws it (it calls
  // ContextMenu only for an item without one). Its entries are the
  // program's; Down past the printer, the preferences and the separator
  // reaches the first tool, "Head Cleaning".
  const size_t before = OverrideRedirectShown();
  ASSERT_EQ(kel3::test::RunShell("xdotool mousemove " + at + " click 3"), 0);
  ASSERT_TRUE(WaitFor([&] { return OverrideRedirectShown() > before; }, 5000))
      << "the panel drew no menu";
  EXPECT_EQ(kel3::test::TopLevelOfClass(display_, "kel3-popup"), None) << "the own popup opened";
  ASSERT_EQ(kel3::test::RunShell("xdotool key Down Down Down Return"), 0);
  EXPECT_TRUE(WaitFor([&] { return cleanings() == 2; }, 8000)) << ReadFile(output_);
  EXPECT_TRUE(Running(tray));
}

TEST_F(SniEndToEnd, TheIconComesBackWhenThePanelRestartsAndASecondCopyHandsOver) {
  const pid_t first = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Items().size() == 1; }, 15000));
  int x = 0;
  int y = 0;
  ASSERT_TRUE(FindIcon(&x, &y));

  panel_->Stop();
  EXPECT_TRUE(Items().empty());
  ASSERT_TRUE(panel_->Start());
  EXPECT_TRUE(WaitFor([&] { return Items().size() == 1; }, 10000)) << "not registered again";
  EXPECT_TRUE(FindIcon(&x, &y)) << "not drawn again";

  // A second start for the printer hands its request to the running copy
  // and ends; the one icon stays.
  const pid_t second = Tray({"/P", "Office Laser"});
  EXPECT_EQ(Exit(second, 15000), 0);
  EXPECT_TRUE(Running(first));
  EXPECT_EQ(Items().size(), 1u);

  // Remove mode closes it, and its item leaves the panel.
  const pid_t remover = Tray({"/R", "/P", "Office Laser"});
  EXPECT_EQ(Exit(remover, 15000), 0);
  EXPECT_EQ(Exit(first, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return Items().empty(); }, 3000));
}

}  // namespace
