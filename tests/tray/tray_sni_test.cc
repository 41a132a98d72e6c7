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
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/image.h"
#include "platform/display/sni/sni.h"
#include "platform/gdi/image.h"
#include "platform/library/library.h"
#include "platform/menus/menus.h"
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

// The commands that reached the owner, and the bitmap its owner-drawn
// entry draws (a tool's).
std::vector<WPARAM> g_commands;
HBITMAP g_toolBitmap = nullptr;

// Draws an owner-drawn entry as the frame draws a tool's: its bitmap, then
// its text (the entry's item data).
void DrawTool(const DRAWITEMSTRUCT* draw) {
  HDC memory = CreateCompatibleDC(draw->hDC);
  HGDIOBJ previous = SelectObject(memory, g_toolBitmap);
  BitBlt(draw->hDC, draw->rcItem.left + 4, draw->rcItem.top + 2, 16, 16, memory, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  DeleteDC(memory);
  const char* text = reinterpret_cast<const char*>(draw->itemData);
  TextOutA(draw->hDC, draw->rcItem.left + 30, draw->rcItem.top + 2, text,
           static_cast<int>(std::strlen(text)));
}

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) g_commands.push_back(wParam);
  if (msg == WM_MEASUREITEM) {
    auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    measure->itemWidth = 150;
    measure->itemHeight = 20;
    return TRUE;
  }
  if (msg == WM_DRAWITEM) {
    DrawTool(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    return TRUE;
  }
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
  // The icon holds one picture (loaded at 16 x 16): that one first, as A,
  // R, G, B bytes, rows top to bottom; the larger sides hosts draw at are
  // made from it (nothing larger exists).
  ASSERT_EQ(view.pixmaps.size(), 5u);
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
// and 48 pixels: the host gets all four as stored and a 22-pixel one made
// from the 24-pixel picture, so a 22-pixel panel, a 24-pixel bar or a 2x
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
  const int sides[] = {16, 22, 24, 32, 48};
  ASSERT_EQ(view.pixmaps.size(), std::size(sides));
  for (size_t i = 0; i < std::size(sides); ++i) {
    const auto& pixmap = view.pixmaps[i];
    EXPECT_EQ(pixmap.width, sides[i]);
    EXPECT_EQ(pixmap.height, sides[i]);
    EXPECT_EQ(pixmap.bytes.size(), static_cast<size_t>(sides[i] * sides[i] * 4)) << sides[i];
  }
  // Each stored size byte for byte, the 22-pixel one the 24-pixel picture
  // scaled down (not the 16-pixel one blown up).
  const std::vector<kel3::Image>* stored = kel3::IconSizes(data_.hIcon);
  ASSERT_NE(stored, nullptr);
  for (const kel3::Image& image : *stored) {
    const size_t at = static_cast<size_t>(
        std::find(std::begin(sides), std::end(sides), image.width) - std::begin(sides));
    ASSERT_LT(at, std::size(sides));
    const std::vector<uint8_t> bytes(view.pixmaps[at].bytes);
    for (size_t p = 0; p < image.argb.size(); ++p) {
      const uint32_t v = image.argb[p];
      ASSERT_EQ(bytes[p * 4], static_cast<uint8_t>(v >> 24)) << image.width << " pixel " << p;
      ASSERT_EQ(bytes[p * 4 + 1], static_cast<uint8_t>(v >> 16)) << image.width << " pixel " << p;
    }
  }
  const kel3::Image* from24 = nullptr;
  for (const kel3::Image& image : *stored) {
    if (image.width == 24) from24 = &image;
  }
  ASSERT_NE(from24, nullptr);
  const kel3::Image expected22 = kel3::ScaleImage(*from24, 22, 22);
  std::vector<uint8_t> expectedBytes;
  for (const uint32_t v : expected22.argb) {
    for (const int shift : {24, 16, 8, 0})
      expectedBytes.push_back(static_cast<uint8_t>(v >> shift));
  }
  EXPECT_EQ(view.pixmaps[1].bytes, expectedBytes);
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
  ASSERT_EQ(view.pixmaps.size(), 5u);
  EXPECT_EQ(
      std::vector<uint8_t>(view.pixmaps[0].bytes.begin() + 4, view.pixmaps[0].bytes.begin() + 8),
      (std::vector<uint8_t>{0xFF, 0x20, 0xE0, 0x20}));
  DestroyIcon(green);
}

// A printer that needs a person: the item's Status says so, with signals
// a host redraws on, and says so no more once it is over.
TEST_F(TraySni, AttentionIsTheItemsNeedsAttentionStatus) {
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  const std::string item = Item();
  const struct {
    bool attention;
    const char* status;
    std::vector<std::string> signals;
  } cases[] = {
      {true, "NeedsAttention", {"NewAttentionIcon", "NewStatus"}},
      {true, "NeedsAttention", {}},  // no change, no signal
      {false, "Active", {"NewStatus"}},
  };
  for (const auto& c : cases) {
    watcher_.ClearEvents();
    ASSERT_TRUE(kel3::SetTrayIconAttention(data_.hWnd, data_.uID, c.attention));
    for (const std::string& signal : c.signals) {
      EXPECT_TRUE(PumpUntil([&] { return SeenEvent("signal " + item + " " + signal); })) << signal;
    }
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(watcher_.Events().size(), c.signals.size()) << c.status;
    EXPECT_EQ(Await(watcher_.Read(item)).status, c.status);
  }
  EXPECT_FALSE(kel3::SetTrayIconAttention(data_.hWnd, data_.uID + 1, true));
}

// The attention picture: none at first, then every side hosts draw at,
// announced with NewAttentionIcon; null takes it away again.
TEST_F(TraySni, TheAttentionPictureReachesTheHostInEverySize) {
  ASSERT_TRUE(watcher_.Start());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  const std::string item = Item();
  EXPECT_TRUE(Await(watcher_.Read(item)).attentionPixmaps.empty());
  HICON amber = kel3::CreateIconFromImage(Picture(0xFFF0A000));
  watcher_.ClearEvents();
  ASSERT_TRUE(kel3::SetTrayAttentionIcon(hwnd_, data_.uID, amber));
  EXPECT_TRUE(PumpUntil([&] { return SeenEvent("signal " + item + " NewAttentionIcon"); }));
  const kel3::test::ItemView view = Await(watcher_.Read(item));
  ASSERT_EQ(view.attentionPixmaps.size(), 5u);
  EXPECT_EQ(view.attentionPixmaps[0].width, 16);
  EXPECT_EQ(view.attentionPixmaps[4].width, 48);
  EXPECT_EQ(std::vector<uint8_t>(view.attentionPixmaps[0].bytes.begin() + 4,
                                 view.attentionPixmaps[0].bytes.begin() + 8),
            (std::vector<uint8_t>{0xFF, 0xF0, 0xA0, 0x00}));
  ASSERT_EQ(view.pixmaps.size(), 5u);  // the icon itself is unchanged
  EXPECT_EQ(view.pixmaps[0].bytes[6], 0x20);
  ASSERT_TRUE(kel3::SetTrayAttentionIcon(hwnd_, data_.uID, nullptr));
  EXPECT_TRUE(Await(watcher_.Read(item)).attentionPixmaps.empty());
  EXPECT_FALSE(kel3::SetTrayAttentionIcon(hwnd_, data_.uID + 1, amber)) << "an unknown icon";
  DestroyIcon(amber);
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

// A host that draws the item's menu itself reads it over the bus: the
// popup's entries in order (the default first), the owner-drawn tool with
// the text and picture its owner draws, separators; an Event "clicked"
// reaches the owner as the popup's WM_COMMAND; a new menu comes with a new
// revision and LayoutUpdated.
TEST_F(TraySni, AHostReadsTheMenuAndItsClickReachesTheOwnerAsTheCommand) {
  ASSERT_TRUE(watcher_.Start());
  g_commands.clear();
  g_toolBitmap = kel3::CreateBitmapFromImage(Picture(0xFF20A040));
  static const char kTool[] = "Print a Test Page";
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 901, "Monitoring &Preferences...");
  AppendMenuA(menu, MF_STRING, 900, "Office_Laser");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_OWNERDRAW, 920, kTool);
  AppendMenuA(menu, MF_STRING, 930, "Unavailable");
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE;
  info.fState = MFS_DEFAULT;
  ASSERT_TRUE(SetMenuItemInfoA(menu, 900, FALSE, &info));
  info.fState = MFS_GRAYED;
  ASSERT_TRUE(SetMenuItemInfoA(menu, 930, FALSE, &info));

  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data_));
  const std::string first = Item();
  // Without a menu the item has none: the host reports right clicks.
  EXPECT_FALSE(Await(watcher_.ReadMenu(first)).ok);
  ASSERT_TRUE(kel3::SetTrayMenu(hwnd_, data_.uID, menu));
  // An item that gets its first menu is listed anew, for hosts read
  // whether there is one when an item comes.
  ASSERT_TRUE(PumpUntil([&] {
    const auto items = watcher_.Items();
    return items.size() == 1 && items[0] != first;
  }));
  const std::string item = Item();
  const kel3::test::MenuView view = Await(watcher_.ReadMenu(item));
  ASSERT_TRUE(view.ok) << view.error;
  EXPECT_EQ(view.path, "/MenuBar");
  EXPECT_EQ(view.rootChildrenDisplay, "submenu");
  struct Expected {
    int32_t id;
    const char* type;
    const char* label;
    bool enabled;
    bool picture;
  };
  const Expected expected[] = {
      {900, "", "Office__Laser", true, false}, {901, "", "Monitoring _Preferences...", true, false},
      {-1, "separator", "", true, false},      {920, "", kTool, true, true},
      {930, "", "Unavailable", false, false},
  };
  ASSERT_EQ(view.entries.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = view.entries[i];
    if (expected[i].id >= 0) {
      EXPECT_EQ(e.id, expected[i].id) << i;
    }
    EXPECT_EQ(e.type, expected[i].type) << i;
    EXPECT_EQ(e.label, expected[i].label) << i;
    EXPECT_EQ(e.enabled, expected[i].enabled) << i;
    EXPECT_TRUE(e.visible) << i;
    EXPECT_EQ(!e.iconData.empty(), expected[i].picture) << i;
  }
  const int32_t separatorId = view.entries[2].id;
  EXPECT_GT(separatorId, 0xFFFF) << "a separator's id is no command's";
  // The picture is a PNG of the bitmap the owner drew, 16 x 16.
  const auto& png = view.entries[3].iconData;
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(png[19], 16);  // IHDR width, big-endian
  EXPECT_EQ(png[23], 16);  // height
  // libpng reads it back (checksums and all) as the very pixels drawn.
  png_image decoded{};
  decoded.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png.data(), png.size()))
      << decoded.message;
  decoded.format = PNG_FORMAT_BGRA;  // one uint32_t 0xAARRGGBB per pixel on this machine
  std::vector<uint32_t> pixels(decoded.width * decoded.height);
  ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr))
      << decoded.message;
  EXPECT_EQ(pixels, Picture(0xFF20A040).argb);

  struct Click {
    int32_t id;
    const char* event;
    const char* error;  // "" when answered
    WPARAM command;     // 0: none reaches the owner
  };
  const Click clicks[] = {
      {920, "clicked", "", 920},
      {901, "clicked", "", 901},
      {901, "hovered", "", 0},
      {930, "clicked", "", 0},          // disabled
      {separatorId, "clicked", "", 0},  // a separator sends nothing
      {4242, "clicked", "org.freedesktop.DBus.Error.InvalidArgs", 0},
  };
  for (const Click& c : clicks) {
    g_commands.clear();
    EXPECT_EQ(Await(watcher_.MenuEvent(item, view.path, c.id, c.event)), c.error) << c.id;
    PumpUntil([] { return !g_commands.empty(); }, c.command != 0 ? 8000 : 200);
    if (c.command != 0) {
      ASSERT_EQ(g_commands.size(), 1u) << c.id << " " << c.event;
      EXPECT_EQ(g_commands[0], c.command);
    } else {
      EXPECT_TRUE(g_commands.empty()) << c.id << " " << c.event;
    }
  }

  // The model changes: hosts hear of it, and read the new layout.
  watcher_.ClearEvents();
  ASSERT_TRUE(ModifyMenuA(menu, 930, MF_BYCOMMAND | MF_STRING, 931, "Now Available"));
  ASSERT_TRUE(kel3::SetTrayMenu(hwnd_, data_.uID, menu));
  EXPECT_TRUE(PumpUntil([&] { return SeenEvent("signal " + item + " LayoutUpdated"); }));
  const kel3::test::MenuView after = Await(watcher_.ReadMenu(item));
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_GT(after.revision, view.revision);
  ASSERT_EQ(after.entries.size(), std::size(expected));
  EXPECT_EQ(after.entries[4].id, 931);
  EXPECT_EQ(after.entries[4].label, "Now Available");
  EXPECT_TRUE(after.entries[4].enabled);
  EXPECT_EQ(watcher_.Items(), std::vector<std::string>{item}) << "listed anew for a new layout";
  DestroyMenu(menu);
  DeleteObject(g_toolBitmap);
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
