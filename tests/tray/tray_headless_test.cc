// The tray's records on the headless driver, and the checks the tray
// service makes against its own icon table before the host hears of a call.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/display/headless/headless.h"
#include "platform/tray/tray.h"
#include "platform/windowing/windowing.h"

namespace {

std::vector<LPARAM> g_mouse;

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == 1124) g_mouse.push_back(lParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(TrayHeadless, CallsAreRecordedAndClicksDelivered) {
  kel3::headless::Use();
  kel3::headless::Reset();
  kel3::headless::ResetTray();
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "T";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "T", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  NOTIFYICONDATAA d{};
  d.cbSize = NOTIFYICONDATAA_V1_SIZE;
  d.hWnd = w;
  d.uFlags = NIF_MESSAGE | NIF_TIP;
  d.uCallbackMessage = 1124;
  // A tip that fills all 64 bytes without a terminator is read to its end.
  memset(d.szTip, 'x', sizeof d.szTip);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  ASSERT_EQ(kel3::headless::TrayIcons().size(), 1u);
  EXPECT_EQ(kel3::headless::TrayIcons()[0].tip, std::string(64, 'x'));

  d.cbSize = 12;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));  // not a record size we know
  d.cbSize = NOTIFYICONDATAA_V1_SIZE;

  EXPECT_TRUE(kel3::headless::ClickTrayIcon(w, 0, WM_RBUTTONDOWN));
  kel3::headless::DispatchPending();
  ASSERT_EQ(g_mouse.size(), 1u);
  EXPECT_EQ(g_mouse[0], WM_RBUTTONDOWN);

  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_TRUE(kel3::headless::TrayIcons().empty());
  kel3::headless::FailNextTrayAdd();
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_EQ(kel3::headless::TrayCalls().size(), 4u);  // the malformed record is refused unrecorded
}

TEST(TrayHeadless, TheIconTableRefusesWhatItRulesOutBeforeTheHostHearsOfIt) {
  kel3::headless::Use();
  kel3::headless::Reset();
  kel3::headless::ResetTray();
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "T";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "T", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATAA d{};
  d.cbSize = NOTIFYICONDATAA_V1_SIZE;
  d.hWnd = w;
  d.uID = 1;
  d.uFlags = NIF_MESSAGE | NIF_TIP;
  d.uCallbackMessage = 1124;
  std::strcpy(d.szTip, "Office Laser");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));

  struct Case {
    const char* what;
    DWORD message;
    HWND hwnd;
    UINT id;
  };
  const Case cases[] = {
      {"the pair shows an icon already", NIM_ADD, w, 1},
      {"a window that does not exist", NIM_ADD, reinterpret_cast<HWND>(0x1234), 1},
      {"an unknown id", NIM_MODIFY, w, 2},
      {"an unknown window", NIM_DELETE, reinterpret_cast<HWND>(0x1234), 1},
      {"no such operation", 7, w, 1},
  };
  for (const Case& c : cases) {
    NOTIFYICONDATAA e = d;
    e.hWnd = c.hwnd;
    e.uID = c.id;
    EXPECT_FALSE(Shell_NotifyIconA(c.message, &e)) << c.what;
  }
  EXPECT_EQ(kel3::headless::TrayCalls().size(), 1u);

  // A change names the fields it sets; the others keep their values.
  NOTIFYICONDATAA tip = d;
  tip.uFlags = NIF_TIP;
  tip.uCallbackMessage = 0;
  std::strcpy(tip.szTip, "Paused");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &tip));
  const auto icons = kel3::headless::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, "Paused");
  EXPECT_EQ(icons[0].callbackMessage, 1124u);

  // Removed, the pair is free again.
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
}

}  // namespace
