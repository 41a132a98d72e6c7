// The X11 driver's font libraries in a program that does not link them (as
// kel3-tray does not): loaded only when text is first measured or drawn,
// and a program without them still measures text and draws the rest.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/syscalls.h"
#include "platform/display/x11/font_library.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/image.h"
#include "platform/tray/tray.h"
#include "platform/windowing/windowing.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

bool Mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

class X11Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server";
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "Kel3FontsTest";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "Kel3FontsTest", "fonts", 0, 0, 0, 64, 32, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

// An idle tray program shows its icon and nothing else: docking and
// drawing the icon load no font library (each would cost every copy its
// private pages and its relocations at every start).
TEST_F(X11Fonts, AShownTrayIconLoadsNoFontLibrary) {
  if (!kel3::test::TrayHostReady()) GTEST_SKIP() << "no tray host";
  kel3::Image red;
  red.width = red.height = 16;
  red.argb.assign(256, 0xFFE02020);
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = 1;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = WM_USER + 1;
  data.hIcon = kel3::CreateIconFromImage(red);
  std::strcpy(data.szTip, "Office");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
  SetTimer(window_, 1, 600, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.message != WM_TIMER) DispatchMessageA(&msg);
  KillTimer(window_, 1);
  EXPECT_FALSE(Mapped("libXft.so")) << "Xft loaded for an icon";
  EXPECT_FALSE(Mapped("libfontconfig.so")) << "fontconfig loaded for an icon";
  Shell_NotifyIconA(NIM_DELETE, &data);
  DestroyIcon(data.hIcon);
}

// Without Xft and fontconfig (not installed, or refused): the libraries are
// asked for once, and text is measured with the fixed fallback size.
int g_refused = 0;
void* RefuseFontLibraries(const char* path, int flags) {
  if (path != nullptr &&
      (std::strstr(path, "libXft") != nullptr || std::strstr(path, "libfontconfig") != nullptr)) {
    ++g_refused;
    return nullptr;
  }
  return dlopen(path, flags);
}

TEST_F(X11Fonts, WithoutTheFontLibrariesTextHasTheFallbackSize) {
  kel3::ScopedSyscall<decltype(kel3::Syscalls::dlopen)> refuse(&kel3::Syscalls::dlopen,
                                                               RefuseFontLibraries);
  HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32A(ic, "Office", 6, &size));
  EXPECT_EQ(size.cx, 6 * 7);
  EXPECT_EQ(size.cy, 13);
  DeleteDC(ic);
  EXPECT_EQ(kel3::display::x11::FontCalls(), nullptr);
  const int asked = g_refused;
  EXPECT_GE(asked, 1);
  ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  GetTextExtentPoint32A(ic, "Again", 5, &size);
  DeleteDC(ic);
  EXPECT_EQ(size.cx, 5 * 7);
  EXPECT_EQ(g_refused, asked) << "asked again after a refusal";
}

}  // namespace
