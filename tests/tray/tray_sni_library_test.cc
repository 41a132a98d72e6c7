// The session bus's library (libsystemd, loaded when a bus is first wanted)
// refused, on a desktop whose private session bus has a StatusNotifierItem
// watcher and host (tests/support/sni_host.h), on Xvfb with trayer. A
// process loads the library once: this program's first attempt is the
// refused one, so it is a test program of its own.
// gtest first: X11's None and Bool macros would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/syscalls.h"
#include "platform/display/driver.h"
#include "platform/gdi/image.h"
#include "platform/tray/tray.h"
#include "platform/windowing/windowing.h"
#include "tests/support/loop_until.h"
#include "tests/support/sni_host.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

// The bus first: the X server keeps a bus of the test's own.
const auto* const kBus =
    ::testing::AddGlobalTestEnvironment(new kel3::test::SessionBusEnvironment(false));
const auto* const kX =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(false));

int g_refused = 0;
void* RefuseBusLibrary(const char* path, int flags) {
  if (path != nullptr && std::strstr(path, "libsystemd") != nullptr) {
    ++g_refused;
    return nullptr;
  }
  return dlopen(path, flags);
}

std::vector<std::string> g_protocols;
void NoteProtocol(const char* protocol, const char* /*reason*/) {
  g_protocols.emplace_back(protocol);
}

std::vector<std::string> g_notices;
void NoteNotice(const char* what, const char* detail) {
  g_notices.push_back(std::string(what) + ": " + detail);
}

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class TraySniLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kel3::test::SessionBusEnvironment::ready()) GTEST_SKIP() << "no private session bus";
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server";
    setenv("KEL3_TRAY_WAIT", "3", 1);
    kel3::ObserveTrayProtocol(NoteProtocol);
    kel3::ObserveWindowSystemNotices(NoteNotice);
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "TraySniLibraryTest";
    RegisterClassA(&wc);
    hwnd_ = CreateWindowExA(0, "TraySniLibraryTest", "KEL3 TrayIcon", 0, 0, 0, 0, 0, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    kel3::Image green;
    green.width = green.height = 16;
    green.argb.assign(256, 0xFF20E020);
    data_.cbSize = sizeof data_;
    data_.hWnd = hwnd_;
    data_.uID = 1;
    data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data_.uCallbackMessage = WM_USER + 1;
    data_.hIcon = kel3::CreateIconFromImage(green);
    std::strcpy(data_.szTip, "Office Laser");
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (hwnd_ != nullptr) {
      Shell_NotifyIconA(NIM_DELETE, &data_);
      DestroyIcon(data_.hIcon);
      DestroyWindow(hwnd_);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
    kel3::test::XServerEnvironment::server()->StopTray();
    unsetenv("KEL3_TRAY_WAIT");
  }

  // Runs the layer's loop until pred holds or ms pass.
  bool PumpUntil(const std::function<bool()>& pred, int ms = 8000) {
    return kel3::test::PumpUntil(hwnd_, pred, ms);
  }
  size_t Docked() { return kel3::test::DockedWindows(display_, "kel3-tray").size(); }

  kel3::test::SniWatcher watcher_;
  HWND hwnd_ = nullptr;
  NOTIFYICONDATAA data_{};
  Display* display_ = nullptr;
};

// As on a desktop without a session bus: the icon docks with XEmbed, the
// watcher lists nothing; and the reason is said once, although the
// protocol tries the bus again while icons come and go.
TEST_F(TraySniLibrary, WithoutTheLibraryTheIconDocksWithXEmbedAndTheReasonIsSaidOnce) {
  kel3::ScopedSyscall<decltype(kel3::Syscalls::dlopen)> refuse(&kel3::Syscalls::dlopen,
                                                               RefuseBusLibrary);
  ASSERT_TRUE(kel3::test::XServerEnvironment::server()->StartTray());
  ASSERT_TRUE(watcher_.Start());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first icon" : "the icon again, with a fresh tray choice");
    g_protocols.clear();
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
    EXPECT_EQ(g_protocols, std::vector<std::string>{"XEmbed"});
    EXPECT_TRUE(PumpUntil([&] { return Docked() == 1; }));
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(watcher_.Items().empty()) << "shown as a StatusNotifierItem";
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data_));
    EXPECT_TRUE(PumpUntil([&] { return Docked() == 0; }));
    // A new X11 driver makes its tray choice anew.
    kel3::display::SelectDriver(kel3::display::DriverKind::kHeadless);
    kel3::display::SelectDriver(kel3::display::DriverKind::kX11);
  }
  EXPECT_EQ(g_refused, 1) << "the library was asked for again";
  ASSERT_EQ(g_notices.size(), 1u);
  EXPECT_EQ(g_notices[0].rfind("session bus: a session bus is named, but libsystemd.so.0 could "
                               "not be loaded",
                               0),
            0u)
      << g_notices[0];
  EXPECT_NE(g_notices[0].find(": the session bus is not used"), std::string::npos) << g_notices[0];
}

// The driver for a Wayland desktop without XWayland has only the bus: it
// cannot start, and its one line on standard error names the library.
TEST_F(TraySniLibrary, WithoutTheLibraryTheDriverWithoutXSaysWhyItCannotStart) {
  kel3::ScopedSyscall<decltype(kel3::Syscalls::dlopen)> refuse(&kel3::Syscalls::dlopen,
                                                               RefuseBusLibrary);
  kel3::display::SelectDriver(kel3::display::DriverKind::kBus);
  ::testing::internal::CaptureStderr();
  const bool ready = kel3::display::Driver().Ready();
  const std::string said = ::testing::internal::GetCapturedStderr();
  kel3::display::SelectDriver(kel3::display::DriverKind::kX11);
  EXPECT_FALSE(ready);
  EXPECT_NE(said.find("the session bus, over which the icon could go, cannot be used: "
                      "libsystemd.so.0 could not be loaded"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("no session bus is reachable"), std::string::npos) << said;
}

}  // namespace
