// The tray icon over the StatusNotifierItem protocol, against a watcher and
// host that speak it (tests/support/sni_host.h) on a private session bus,
// on Xvfb: registration, the item's properties and icon pixels, the
// signals of NIM_MODIFY, the host's clicks, NIM_DELETE, a restarted
// watcher, the start-up wait, the move to and from XEmbed (trayer) as hosts
// come and go, and a bus that vanishes.
// gtest first: X11's None and Bool macros would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/sni/sni.h"
#include "platform/gdi/image.h"
#include "platform/library/library.h"
#include "platform/resources/resources.h"
#include "platform/tray/tray.h"
#include "platform/windowing/windowing.h"
#include "tests/support/loop_until.h"
#include "tests/support/sni_host.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

// The bus first: the X server keeps a bus of the test's own and points
// every other address away.
const auto* const kBus =
    ::testing::AddGlobalTestEnvironment(new kel3::test::SessionBusEnvironment(false));
const auto* const kX =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(false));

// What reached the owner window: the callback's wParam and lParam, and
// where GetCursorPos said the pointer was while it was handled.
struct Callback {
  WPARAM id;
  LPARAM mouse;
  POINT cursor;
};
std::vector<Callback> g_callbacks;

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == 1124) {
    POINT p{-1, -1};
    GetCursorPos(&p);
    g_callbacks.push_back({wParam, lParam, p});
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A fresh X11 driver, whose tray choice is made anew on first use (the X
// connection and the windows are the process's and stay).
void NewTrayChoice() {
  kel3::display::SelectDriver(kel3::display::DriverKind::kHeadless);
  kel3::display::SelectDriver(kel3::display::DriverKind::kX11);
}

std::vector<std::string> g_protocols;
void NoteProtocol(const char* protocol, const char* /*reason*/) {
  g_protocols.emplace_back(protocol);
}

// A 16 x 16 picture whose pixels can be told apart: a half-transparent
// first pixel, one blue pixel at (3, 2), the rest the given colour.
kel3::Image Picture(uint32_t colour) {
  kel3::Image image;
  image.width = image.height = 16;
  image.argb.assign(256, colour);
  image.argb[0] = 0x80E02010;
  image.argb[2 * 16 + 3] = 0xFF0000FF;
  return image;
}

class TraySni : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "TraySniTest";
    RegisterClassA(&wc);
    kel3::ObserveTrayProtocol(NoteProtocol);
  }
  void SetUp() override {
    if (!kel3::test::SessionBusEnvironment::ready()) GTEST_SKIP() << "no private session bus";
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server";
    setenv("KEL3_TRAY_WAIT", "3", 1);
    g_callbacks.clear();
    g_protocols.clear();
    hwnd_ = CreateWindowExA(0, "TraySniTest", "KEL3 TrayIcon", 0, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr);
    icon_ = kel3::CreateIconFromImage(Picture(0xFFE02020));
    data_ = NOTIFYICONDATAA{};
    data_.cbSize = NOTIFYICONDATAA_V1_SIZE;
    data_.hWnd = hwnd_;
    data_.uID = 0;
    data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data_.uCallbackMessage = 1124;
    data_.hIcon = icon_;
    std::snprintf(data_.szTip, sizeof data_.szTip, "%s", "Office Laser");
    display_ = XOpenDisplay(nullptr);
  }
  void TearDown() override {
    if (hwnd_ != nullptr) {
      Shell_NotifyIconA(NIM_DELETE, &data_);
      DestroyWindow(hwnd_);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
    kel3::test::XServerEnvironment::server()->StopTray();
    unsetenv("KEL3_TRAY_WAIT");
  }

  // Runs the layer's loop (which sleeps in poll() on the bus too) until
  // pred holds or ms pass.
  bool PumpUntil(const std::function<bool()>& pred, int ms = 8000) {
    bool ended = false;
    const bool held = kel3::test::PumpUntil(hwnd_, pred, ms, 20, &ended);
    EXPECT_FALSE(ended) << "the loop ended";
    return held;
  }
  template <typename T>
  T Await(std::future<T> future) {
    PumpUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }
  // The one item the watcher lists, once it does.
  std::string Item() {
    PumpUntil([&] { return watcher_.Items().size() == 1; });
    const auto items = watcher_.Items();
    return items.size() == 1 ? items[0] : "";
  }
  bool SeenEvent(const std::string& event) {
    const auto events = watcher_.Events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  size_t Docked() { return kel3::test::DockedWindows(display_, "kel3-tray").size(); }
  void StartTrayer() { ASSERT_TRUE(kel3::test::XServerEnvironment::server()->StartTray()); }

  kel3::test::SniWatcher watcher_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  NOTIFYICONDATAA data_{};
  Display* display_ = nullptr;
};

TEST_F(TraySni, TheItemRegistersWithThePrintersNameAndTheIconsPixelsInNetworkOrder) {
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  EXPECT_EQ(g_protocols, std::vector<std::string>{"StatusNotifierItem"});
  const std::string item = Item();
  EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u)
      << item;

  const kel3::test::ItemView view = Await(watcher_.Read(item));
  ASSERT_TRUE(view.ok);
  EXPECT_EQ(view.category, "Hardware");
  EXPECT_EQ(view.status, "Active");
  EXPECT_EQ(view.title, "Office Laser");
  EXPECT_EQ(view.toolTipTitle, "Office Laser");
  EXPECT_FALSE(view.id.empty());
  EXPECT_FALSE(view.itemIsMenu);
  // No Menu property: with one and no menu object behind it, hosts drop
  // right clicks instead of calling ContextMenu.
  EXPECT_EQ(std::count(view.properties.begin(), view.properties.end(), "Menu"), 0);
  // The icon holds one picture (loaded at 16 x 16): that one, as A, R, G, B
  // bytes, rows top to bottom.
  ASSERT_EQ(view.pixmaps.size(), 1u);
  const auto& pixmap = view.pixmaps[0];
  EXPECT_EQ(pixmap.width, 16);
  EXPECT_EQ(pixmap.height, 16);
  ASSERT_EQ(pixmap.bytes.size(), 16u * 16u * 4u);
  EXPECT_EQ(std::vector<uint8_t>(pixmap.bytes.begin(), pixmap.bytes.begin() + 4),
            (std::vector<uint8_t>{0x80, 0xE0, 0x20, 0x10}));
  const size_t blue = (2 * 16 + 3) * 4;
  EXPECT_EQ(std::vector<uint8_t>(pixmap.bytes.begin() + blue, pixmap.bytes.begin() + blue + 4),
            (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(std::vector<uint8_t>(pixmap.bytes.begin() + 4, pixmap.bytes.begin() + 8),
            (std::vector<uint8_t>{0xFF, 0xE0, 0x20, 0x20}));
}

// An icon loaded from a language library that stores it at 16, 24, 32
// and 48 pixels: the host gets all four, so a 22-pixel panel or a 2x
// scaled one draws from a picture of its size, not the 16-pixel one.
TEST_F(TraySni, TheIconPixmapHoldsEverySizeTheLanguageLibraryStores) {
  HMODULE library = LoadLibraryA(KEL3_GENERIC_EN_LIBRARY);
  ASSERT_NE(library, nullptr);
  data_.hIcon = static_cast<HICON>(
      LoadImageA(library, MAKEINTRESOURCEA(700), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  ASSERT_NE(data_.hIcon, nullptr);
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  const kel3::test::ItemView view = Await(watcher_.Read(Item()));
  ASSERT_EQ(view.pixmaps.size(), 4u);
  const int sides[] = {16, 24, 32, 48};
  for (size_t i = 0; i < 4; ++i) {
    const auto& pixmap = view.pixmaps[i];
    EXPECT_EQ(pixmap.width, sides[i]);
    EXPECT_EQ(pixmap.height, sides[i]);
    EXPECT_EQ(pixmap.bytes.size(), static_cast<size_t>(sides[i] * sides[i] * 4)) << sides[i];
  }
  // The 16-pixel entry is the picture as stored, byte for byte (alpha first).
  const kel3::Image* asked = kel3::IconImage(data_.hIcon);
  ASSERT_NE(asked, nullptr);
  const uint32_t first = asked->argb[0];
  EXPECT_EQ(
      std::vector<uint8_t>(view.pixmaps[0].bytes.begin(), view.pixmaps[0].bytes.begin() + 4),
      (std::vector<uint8_t>{static_cast<uint8_t>(first >> 24), static_cast<uint8_t>(first >> 16),
                            static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first)}));
  Shell_NotifyIconA(NIM_DELETE, &data_);
  DestroyIcon(data_.hIcon);
  FreeLibrary(library);
}

TEST_F(TraySni, ModifyAnnouncesWhatChangedAndTheHostReadsTheNewState) {
  struct Case {
    UINT flags;
    std::vector<std::string> signals;
  };
  const Case cases[] = {
      {NIF_ICON, {"NewIcon"}},
      {NIF_TIP, {"NewTitle", "NewToolTip"}},
      {NIF_ICON | NIF_TIP, {"NewIcon", "NewTitle", "NewToolTip"}},
  };
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  const std::string item = Item();
  HICON green = kel3::CreateIconFromImage(Picture(0xFF20E020));
  for (const Case& c : cases) {
    watcher_.ClearEvents();
    data_.uFlags = c.flags;
    data_.hIcon = green;
    std::snprintf(data_.szTip, sizeof data_.szTip, "Back Office %u", c.flags);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data_));
    for (const std::string& signal : c.signals) {
      EXPECT_TRUE(PumpUntil([&] { return SeenEvent("signal " + item + " " + signal); }))
          << signal << " for flags " << c.flags;
    }
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(watcher_.Events().size(), c.signals.size()) << "flags " << c.flags;
  }
  const kel3::test::ItemView view = Await(watcher_.Read(item));
  EXPECT_EQ(view.title, "Back Office 6");
  EXPECT_EQ(view.toolTipTitle, "Back Office 6");
  ASSERT_EQ(view.pixmaps.size(), 1u);
  EXPECT_EQ(
      std::vector<uint8_t>(view.pixmaps[0].bytes.begin() + 4, view.pixmaps[0].bytes.begin() + 8),
      (std::vector<uint8_t>{0xFF, 0x20, 0xE0, 0x20}));
  DestroyIcon(green);
}

TEST_F(TraySni, TheHostsClicksReachTheOwnerWithTheCursorWhereTheHostSaid) {
  struct Case {
    const char* method;
    int x, y;
    LPARAM mouse;
    int cursorX, cursorY;  // where GetCursorPos says the pointer is
  };
  // Activation is the desktop's double-click; the context menu is the
  // right-button press at the host's point, where the frame's popup opens.
  // Any program on the bus can call them with any ints: a point off the
  // 1024 x 768 screen comes back on it, before anything computes with it.
  const Case cases[] = {
      {"Activate", 10, 20, WM_LBUTTONDBLCLK, 10, 20},
      {"SecondaryActivate", 30, 40, WM_LBUTTONDBLCLK, 30, 40},
      {"ContextMenu", 300, 200, WM_RBUTTONDOWN, 300, 200},
      {"ContextMenu", INT_MAX, INT_MAX, WM_RBUTTONDOWN, 1023, 767},
      {"ContextMenu", INT_MIN, -5, WM_RBUTTONDOWN, 0, 0},
      {"Activate", 2000, INT_MIN, WM_LBUTTONDBLCLK, 1023, 0},
  };
  ASSERT_TRUE(watcher_.Start());
  data_.uID = 5;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  const std::string item = Item();
  for (const Case& c : cases) {
    g_callbacks.clear();
    EXPECT_TRUE(Await(watcher_.Call(item, c.method, c.x, c.y))) << c.method;
    ASSERT_TRUE(PumpUntil([] { return !g_callbacks.empty(); })) << c.method;
    ASSERT_EQ(g_callbacks.size(), 1u) << c.method;
    EXPECT_EQ(g_callbacks[0].id, 5u);
    EXPECT_EQ(g_callbacks[0].mouse, c.mouse) << c.method;
    EXPECT_EQ(g_callbacks[0].cursor.x, c.cursorX) << c.method << " " << c.x;
    EXPECT_EQ(g_callbacks[0].cursor.y, c.cursorY) << c.method << " " << c.y;
  }
  // Once the loop has slept again the pointer is the pointer: Xvfb keeps it
  // in the middle of its 1024 x 768 screen.
  PumpUntil([] { return false; }, 100);
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 512);
  EXPECT_EQ(p.y, 384);
}

TEST_F(TraySni, DeleteUnregistersTheItemAtOnce) {
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  const std::string item = Item();
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data_));
  // No loop turn needed: the item's connection is closed by the call. The
  // watcher drops the item from its list before it notes the event, so
  // the wait is for the event (the last thing it does), not for the list.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!SeenEvent("unregistered " + item) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(SeenEvent("unregistered " + item));
  EXPECT_TRUE(watcher_.Items().empty());
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data_));
}

TEST_F(TraySni, ARestartedWatcherGetsTheItemRegisteredAgain) {
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  const std::string item = Item();
  for (int restart = 0; restart < 2; ++restart) {
    watcher_.Stop();
    EXPECT_TRUE(watcher_.Items().empty());
    ASSERT_TRUE(watcher_.Start());
    EXPECT_EQ(Item(), item) << "restart " << restart;
    // Still the program's icon: its clicks still arrive.
    g_callbacks.clear();
    EXPECT_TRUE(Await(watcher_.Call(item, "Activate", 1, 1)));
    EXPECT_TRUE(PumpUntil([] { return !g_callbacks.empty(); }));
  }
}

TEST_F(TraySni, AWatcherWithoutAHostIsNoTrayButAHostThatComesDuringTheWaitIs) {
  setenv("KEL3_TRAY_WAIT", "1", 1);
  ASSERT_TRUE(watcher_.Start(false));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data_));
  EXPECT_TRUE(watcher_.Items().empty());

  setenv("KEL3_TRAY_WAIT", "10", 1);
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    watcher_.SetHost(true);
  });
  const auto start = std::chrono::steady_clock::now();
  const BOOL added = Shell_NotifyIconA(NIM_ADD, &data_);
  const auto took = std::chrono::steady_clock::now() - start;
  late.join();
  EXPECT_TRUE(added);
  EXPECT_LT(took, std::chrono::seconds(5)) << "the wait went on after the host came";
  EXPECT_FALSE(Item().empty());
}

TEST_F(TraySni, TheIconMovesToXEmbedWhenTheWatcherGoesAndBackWhenItReturns) {
  StartTrayer();
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  Item();
  // (The program may hear of this watcher a moment after the add, when the
  // icon has gone to trayer already: it then moves. So only the last
  // choice is looked at.)
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 0; })) << "shown in both trays";
  EXPECT_EQ(g_protocols.back(), "StatusNotifierItem");

  watcher_.Stop();
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 1; })) << "not docked with trayer";
  EXPECT_EQ(g_protocols.back(), "XEmbed");

  ASSERT_TRUE(watcher_.Start());
  EXPECT_FALSE(Item().empty());
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 0; })) << "left behind in trayer";
  EXPECT_EQ(g_protocols.back(), "StatusNotifierItem");

  // The clicks follow the icon.
  g_callbacks.clear();
  EXPECT_TRUE(Await(watcher_.Call(Item(), "ContextMenu", 7, 8)));
  EXPECT_TRUE(PumpUntil([] { return !g_callbacks.empty(); }));
}

TEST_F(TraySni, WithBothTraysAHostThatRegistersLaterTakesTheIconFromXEmbed) {
  StartTrayer();
  ASSERT_TRUE(watcher_.Start(false));
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  EXPECT_EQ(g_protocols, std::vector<std::string>{"XEmbed"});
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 1; }));
  // Shown through XEmbed alone while the watcher has no host.
  EXPECT_TRUE(watcher_.Items().empty());

  watcher_.SetHost(true);
  EXPECT_FALSE(Item().empty());
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 0; }));

  // The host goes, the watcher stays: back to XEmbed.
  watcher_.SetHost(false);
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 1 && watcher_.Items().empty(); }));
}

// The last tests of this file make tray choices of their own (a process has
// one) or end the bus.
TEST_F(TraySni, KEL3_TRAY_PROTOCOLKeepsTheIconWithTheNamedProtocol) {
  StartTrayer();
  ASSERT_TRUE(watcher_.Start());
  // The choice is made once per process: a fresh one reads the variable.
  setenv("KEL3_TRAY_PROTOCOL", "xembed", 1);
  NewTrayChoice();
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 1; }));
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(watcher_.Items().empty()) << "shown through StatusNotifierItem too";
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data_));
  unsetenv("KEL3_TRAY_PROTOCOL");
  NewTrayChoice();
}

// Near the end of this file: the bus ends and another takes its place.
// While the icon sits in the XEmbed tray nothing else wakes the program to
// look for a bus again, and the new bus's host must still get the icon.
TEST_F(TraySni, AfterTheBusRestartsTheIconLeavesXEmbedForTheNewHost) {
  StartTrayer();
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  Item();
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 0; })) << "shown in both trays";
  kel3::test::SessionBusEnvironment::bus()->Stop();
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 1; })) << "not docked with trayer";
  EXPECT_EQ(g_protocols.back(), "XEmbed");

  ASSERT_TRUE(kel3::test::SessionBusEnvironment::bus()->Start());
  ASSERT_TRUE(watcher_.Start());
  EXPECT_TRUE(PumpUntil([&] { return watcher_.Items().size() == 1 && Docked() == 0; }, 20000))
      << watcher_.Items().size() << " items, " << Docked() << " docked";
  EXPECT_EQ(g_protocols.back(), "StatusNotifierItem");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data_));
}

// Last in this file: the bus ends and another takes its place.
TEST_F(TraySni, AVanishedBusNeverEndsTheProgram) {
  // With an XEmbed tray the icon goes there at once.
  StartTrayer();
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  Item();
  kel3::test::SessionBusEnvironment::bus()->Stop();
  EXPECT_TRUE(PumpUntil([&] { return Docked() == 1; }));
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data_));
  kel3::test::XServerEnvironment::server()->StopTray();

  // Without one the icon waits, and a new bus with a watcher and host gets
  // it (the connection is tried again every few seconds while no host of
  // any kind is there).
  ASSERT_TRUE(kel3::test::SessionBusEnvironment::bus()->Start());
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  Item();
  kel3::test::SessionBusEnvironment::bus()->Stop();
  PumpUntil([] { return false; }, 300);
  ASSERT_TRUE(kel3::test::SessionBusEnvironment::bus()->Start());
  ASSERT_TRUE(watcher_.Start());
  EXPECT_FALSE(Item().empty()) << "the icon did not come back on the new bus";
  // The loop ran all along.
  SendMessageA(hwnd_, WM_NULL, 0, 0);
}

// The desktop's colour scheme as the portal publishes it, read the way the
// X11 driver reads it for the popup's colours: each value, a portal older
// than ReadOne, and none at all.
TEST(ColorScheme, ReadFromThePortalOnTheSessionBus) {
  if (!kel3::test::SessionBusEnvironment::ready()) GTEST_SKIP() << "no session bus";
  using kel3::display::sni::ColorScheme;
  EXPECT_EQ(kel3::display::sni::DesktopColorScheme(), ColorScheme::kNoPreference);
  const struct {
    uint32_t value;
    bool readOne;
    ColorScheme scheme;
  } cases[] = {
      {1, true, ColorScheme::kDark},         {2, true, ColorScheme::kLight},
      {0, true, ColorScheme::kNoPreference}, {7, true, ColorScheme::kNoPreference},
      {1, false, ColorScheme::kDark},        {2, false, ColorScheme::kLight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + (c.readOne ? " through ReadOne" : " through Read"));
    kel3::test::FakePortal portal;
    ASSERT_TRUE(portal.Start(c.value, c.readOne));
    EXPECT_EQ(kel3::display::sni::DesktopColorScheme(), c.scheme);
  }
}

}  // namespace
