// The end-to-end tests' common fixture.
#include "tests/support/desktop_test.h"

#include <X11/Xutil.h>

#include <cstdio>

#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace kel3::test {

// Skipping comes first, so nothing is installed without an X server. An ASSERT failing here
// returns from SetUp, leaving display_ null for TearDown.
void DesktopTest::SetUp() {
  if (!XServerEnvironment::ready()) GTEST_SKIP() << "no X server with a tray";
  ASSERT_TRUE(TrayHostReady());
  build_ = BuildDir();
  ASSERT_TRUE(InstallDemoPrefix(prefix_.dir()));
  display_ = XOpenDisplay(nullptr);
  ASSERT_NE(display_, nullptr);
}

void DesktopTest::TearDown() {
  // Before what a derived fixture set up goes (a private scheduler the
  // programs ask), the programs go.
  programs_.EndAll();
  // Null when SetUp returned before the display was opened.
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
}

// The file is overwritten on each call; the exit code is ignored.
std::string DesktopTest::AdminOutput(const std::string& args) {
  const std::string out = prefix_.dir() + "/admin.out";
  RunShell(build_ + "/suite/admin/kel3-admin --prefix '" + prefix_.dir() + "' " + args + " >'" +
           out + "' 2>&1");
  return ReadFile(out);
}

// The shell's exit code, which is kel3-admin's.
int DesktopTest::AdminStatus(const std::string& args) {
  return RunShell(build_ + "/suite/admin/kel3-admin --prefix '" + prefix_.dir() + "' " + args +
                  " >/dev/null 2>&1");
}

void DesktopTest::Admin(const std::string& args) {
  // Its standard error stays on the test's, where a failure explains itself.
  ASSERT_EQ(RunShell(build_ + "/suite/admin/kel3-admin --prefix '" + prefix_.dir() + "' " + args +
                     " >/dev/null"),
            0)
      << args;
}

pid_t DesktopTest::Tray(const std::vector<std::string>& args) {
  return programs_.Start(build_ + "/kel3-tray", args);
}

// XSync makes the server handle all earlier requests before the window tree is read.
std::vector<Window> DesktopTest::Icons() {
  XSync(display_, False);
  return DockedWindows(display_, "kel3-tray");
}

Window DesktopTest::Icon() {
  const std::vector<Window> icons = Icons();
  return icons.empty() ? None : icons.front();
}

std::string DesktopTest::At(Window window) {
  return CentreOf(display_, window);
}

// 0 when At gives no "x y" pair. Otherwise a 1×1 image is read from the root window two pixels
// above the middle.
unsigned long DesktopTest::PixelAt(Window icon) {
  int x = 0;
  int y = 0;
  if (std::sscanf(At(icon).c_str(), "%d %d", &x, &y) != 2) return 0;
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), x, y - 2, 1, 1, AllPlanes, ZPixmap);
  const unsigned long pixel = image != nullptr ? XGetPixel(image, 0, 0) : 0;
  if (image != nullptr) XDestroyImage(image);
  return pixel;
}

}  // namespace kel3::test
