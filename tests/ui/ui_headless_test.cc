// The visible services on the headless backend: the popup's record and
// scripted choice, owner-drawn entries measured and drawn through the
// owner, message boxes, keyboard and pointer state, and drawing contexts
// measuring with a fixed advance.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs/dialogs.h"
#include "platform/display/headless/headless.h"
#include "platform/display/placement.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/image.h"
#include "platform/menus/menus.h"
#include "platform/windowing/windowing.h"
#include "tests/support/slot_reuse.h"

namespace {

struct Seen {
  std::vector<MEASUREITEMSTRUCT> measured;
  std::vector<DRAWITEMSTRUCT> drawn;
};
Seen g_seen;

// An owner drawing its entries as a frame would: a label with TextOutA.
LRESULT OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_MEASUREITEM) {
    auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    g_seen.measured.push_back(*m);
    m->itemWidth = 150;
    m->itemHeight = 30;
    return TRUE;
  }
  if (msg == WM_DRAWITEM) {
    auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
    g_seen.drawn.push_back(*d);
    const std::string label = "item " + std::to_string(d->itemData);
    TextOutA(d->hDC, d->rcItem.left + 4, d->rcItem.top + 2, label.c_str(),
             static_cast<int>(label.size()));
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class HeadlessUi : public ::testing::Test {
 protected:
  void SetUp() override {
    kel3::headless::Use();
    kel3::headless::Reset();
    kel3::headless::ClearPopups();
    kel3::headless::ClearMessageBoxes();
    kel3::headless::ClearDrawCalls();
    g_seen = {};
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "Kel3UiOwner";
    RegisterClassA(&wc);
    owner_ = CreateWindowExA(0, "Kel3UiOwner", "owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(owner_, nullptr);
    menu_ = CreatePopupMenu();
    AppendMenuA(menu_, MF_OWNERDRAW, 101, reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(7)));
    AppendMenuA(menu_, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu_, MF_STRING, 102, "Open");
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    info.fState = MFS_DEFAULT;
    SetMenuItemInfoA(menu_, 102, FALSE, &info);
  }
  void TearDown() override { DestroyMenu(menu_); }

  std::vector<kel3::headless::PostRecord> Commands() {
    std::vector<kel3::headless::PostRecord> out;
    for (const auto& p : kel3::headless::Posted()) {
      if (p.message == WM_COMMAND) out.push_back(p);
    }
    return out;
  }

  HWND owner_ = nullptr;
  HMENU menu_ = nullptr;
};

TEST_F(HeadlessUi, PopupRecordsItemsAndPositionAndPostsTheScriptedChoice) {
  kel3::headless::SetNextMenuChoice(102);
  EXPECT_TRUE(TrackPopupMenu(menu_, TPM_RIGHTBUTTON, 40, 50, 0, owner_, nullptr));
  const auto shown = kel3::headless::PopupsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].x, 40);
  EXPECT_EQ(shown[0].y, 50);
  ASSERT_EQ(shown[0].items.size(), 3u);
  EXPECT_EQ(shown[0].items[0].type, static_cast<UINT>(MFT_OWNERDRAW));
  EXPECT_EQ(shown[0].items[1].type, static_cast<UINT>(MFT_SEPARATOR));
  EXPECT_EQ(shown[0].items[2].text, "Open");
  EXPECT_NE(shown[0].items[2].state & MFS_DEFAULT, 0u);
  const auto commands = Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].hwnd, owner_);
  EXPECT_EQ(commands[0].wParam, 102u);

  // The choice is used once: the next popup cancels unless told otherwise.
  kel3::headless::ClearPosted();
  EXPECT_FALSE(TrackPopupMenu(menu_, TPM_RIGHTBUTTON, 0, 0, 0, owner_, nullptr));
  EXPECT_TRUE(Commands().empty());
}

// At 192 dpi (a desktop that doubles everything) the popup's rows, its
// width and the menu metrics an owner measures with grow with the text, so
// no entry's text is cut off.
TEST_F(HeadlessUi, ThePopupAndTheMenuMetricsFollowTheDisplaysResolution) {
  struct Shown {
    int width, height, rowHeight;
  };
  const auto show = [&](int dpi) {
    kel3::headless::SetDpi(dpi);
    kel3::headless::ClearPopups();
    HMENU strings = CreatePopupMenu();
    AppendMenuA(strings, MF_STRING, 1, "Printer Status");
    AppendMenuA(strings, MF_STRING, 2, "Monitoring Preferences...");
    TrackPopupMenu(strings, TPM_RIGHTBUTTON, 0, 0, 0, owner_, nullptr);
    DestroyMenu(strings);
    const auto shown = kel3::headless::PopupsShown();
    const Shown s{shown.at(0).width, shown.at(0).height, GetSystemMetrics(SM_CYMENU)};
    kel3::headless::SetDpi(96);
    return s;
  };
  const Shown at96 = show(96);
  const Shown at192 = show(192);
  EXPECT_EQ(at192.rowHeight, 2 * at96.rowHeight);
  EXPECT_NEAR(at192.width, 2 * at96.width, 4);
  EXPECT_NEAR(at192.height, 2 * at96.height, 4);
  // Each row holds its text with room to spare at either resolution.
  for (const int dpi : {96, 192}) {
    kel3::headless::SetDpi(dpi);
    HDC dc = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
    SIZE text{};
    GetTextExtentPoint32A(dc, "Ag", 2, &text);
    DeleteDC(dc);
    EXPECT_LT(text.cy, GetSystemMetrics(SM_CYMENU)) << dpi;
  }
  kel3::headless::SetDpi(96);
}

TEST_F(HeadlessUi, OwnerDrawnEntriesAreMeasuredAndDrawnThroughTheOwner) {
  TrackPopupMenu(menu_, TPM_RIGHTBUTTON, 0, 0, 0, owner_, nullptr);
  ASSERT_EQ(g_seen.measured.size(), 1u);
  EXPECT_EQ(g_seen.measured[0].CtlType, static_cast<UINT>(ODT_MENU));
  EXPECT_EQ(g_seen.measured[0].itemID, 101u);
  EXPECT_EQ(g_seen.measured[0].itemData, 7u);
  ASSERT_EQ(g_seen.drawn.size(), 1u);
  const DRAWITEMSTRUCT& d = g_seen.drawn[0];
  EXPECT_EQ(d.CtlType, static_cast<UINT>(ODT_MENU));
  EXPECT_EQ(d.itemID, 101u);
  EXPECT_EQ(d.itemData, 7u);
  EXPECT_EQ(d.itemState & ODS_SELECTED, 0u);
  // The entry gets the height it asked for and at least the width.
  EXPECT_EQ(d.rcItem.bottom - d.rcItem.top, 30);
  EXPECT_GE(d.rcItem.right - d.rcItem.left, 150);
  // What the owner drew landed in the popup's drawing, at its rectangle.
  bool found = false;
  for (const auto& call : kel3::headless::DrawCalls()) {
    if (call.what == "text" && call.text == "item 7") {
      found = true;
      EXPECT_EQ(call.x, d.rcItem.left + 4);
      EXPECT_EQ(call.y, d.rcItem.top + 2);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(HeadlessUi, PopupRefusesABadMenuOrOwner) {
  EXPECT_FALSE(TrackPopupMenu(nullptr, 0, 0, 0, 0, owner_, nullptr));
  EXPECT_FALSE(TrackPopupMenu(menu_, 0, 0, 0, 0, reinterpret_cast<HWND>(0x1234), nullptr));
  EXPECT_TRUE(kel3::headless::PopupsShown().empty());
}

TEST_F(HeadlessUi, MessageBoxRecordsAndReturnsOk) {
  EXPECT_EQ(MessageBoxA(owner_, "\nThe printer is gone.", "Printer", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
  const auto boxes = kel3::headless::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].owner, owner_);
  EXPECT_EQ(boxes[0].text, "\nThe printer is gone.");
  EXPECT_EQ(boxes[0].caption, "Printer");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
  EXPECT_EQ(boxes[1].text, "");
}

// Nothing is on screen to wait for: a box or a popup ends at once, and a
// message posted before it stays queued for the test to dispatch, as a
// frame test expects.
TEST_F(HeadlessUi, BoxesAndPopupsEndAtOnceAndLeaveTheQueueAlone) {
  ASSERT_TRUE(PostMessageA(owner_, WM_USER + 5, 0, 0));
  kel3::headless::SetNextMenuChoice(102);
  EXPECT_EQ(MessageBoxA(owner_, "text", "caption", MB_OK), IDOK);
  EXPECT_TRUE(TrackPopupMenu(menu_, TPM_RIGHTBUTTON, 0, 0, 0, owner_, nullptr));
  EXPECT_EQ(kel3::headless::DispatchPending(), 2);  // WM_USER + 5, then WM_COMMAND 102
}

TEST_F(HeadlessUi, KeyStateAndCursorAreTheTestsToSet) {
  for (int vk : {VK_CONTROL, VK_SHIFT, VK_SPACE}) EXPECT_EQ(GetAsyncKeyState(vk), 0) << vk;
  kel3::headless::SetKeyDown(VK_CONTROL, true);
  kel3::headless::SetKeyDown(VK_SPACE, true);
  EXPECT_NE(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
  EXPECT_NE(GetAsyncKeyState(VK_SPACE) & 0x8000, 0);
  kel3::headless::SetKeyDown(VK_CONTROL, false);
  kel3::headless::SetKeyDown(VK_SPACE, false);
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL), 0);

  kel3::headless::SetCursor(321, 123);
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 321);
  EXPECT_EQ(p.y, 123);
  EXPECT_FALSE(GetCursorPos(nullptr));
  EXPECT_TRUE(SetForegroundWindow(owner_));
  EXPECT_EQ(SetFocus(owner_), owner_);
  EXPECT_FALSE(SetForegroundWindow(reinterpret_cast<HWND>(0x1234)));
}

TEST_F(HeadlessUi, DrawingContextsMeasureWithAFixedAdvanceAndRecordDrawing) {
  HDC screen = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32A(screen, "Printer", 7, &size));
  EXPECT_EQ(size.cx, 49);
  EXPECT_EQ(size.cy, 13);
  ASSERT_TRUE(GetTextExtentPoint32A(screen, "Printer", 3, &size));  // a prefix only
  EXPECT_EQ(size.cx, 21);

  HDC memory = CreateCompatibleDC(screen);
  kel3::Image image;
  image.width = 16;
  image.height = 8;
  image.argb.assign(16 * 8, 0xFF0000FF);
  HBITMAP bitmap = kel3::CreateBitmapFromImage(image);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  const RECT rect{2, 3, 12, 23};
  EXPECT_TRUE(FillRect(screen, &rect, brush));
  EXPECT_TRUE(BitBlt(screen, 5, 6, 16, 8, memory, 0, 0, SRCCOPY));
  SetTextColor(screen, RGB(9, 8, 7));
  EXPECT_TRUE(TextOutA(screen, 1, 2, "abcdef", 4));
  const auto calls = kel3::headless::DrawCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].what, "fill");
  EXPECT_EQ(calls[0].x, 2);
  EXPECT_EQ(calls[0].width, 10);
  EXPECT_EQ(calls[0].height, 20);
  EXPECT_EQ(calls[0].color, RGB(1, 2, 3));
  EXPECT_EQ(calls[1].what, "blit");
  EXPECT_EQ(calls[1].x, 5);
  EXPECT_EQ(calls[1].width, 16);
  EXPECT_EQ(calls[2].what, "text");
  EXPECT_EQ(calls[2].text, "abcd");
  EXPECT_EQ(calls[2].color, RGB(9, 8, 7));

  // A source origin outside the bitmap is refused, never read.
  EXPECT_FALSE(BitBlt(screen, 0, 0, 4, 4, memory, -1, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(screen, 0, 0, 4, 4, memory, 0, -3, SRCCOPY));
  HDC empty = CreateCompatibleDC(screen);  // nothing selected
  EXPECT_FALSE(BitBlt(screen, 0, 0, 4, 4, empty, 0, 0, SRCCOPY));
  DeleteDC(empty);
  EXPECT_EQ(kel3::headless::DrawCalls().size(), 3u);

  SelectObject(memory, old);
  DeleteObject(brush);
  DeleteObject(bitmap);
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_TRUE(DeleteDC(screen));
  EXPECT_FALSE(DeleteDC(screen));
  EXPECT_GT(GetSystemMetrics(SM_CYMENU), 0);
  EXPECT_GT(GetSystemMetrics(SM_CXMENUCHECK), 0);
  EXPECT_NE(GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_MENU));
}

kel3::Image Pixels(int width, int height, uint32_t argb) {
  kel3::Image image;
  image.width = width;
  image.height = height;
  image.argb.assign(static_cast<size_t>(width) * height, argb);
  return image;
}

// A deleted DC is refused by every call once another DC took its slot; the
// newcomer keeps its colours and its bitmap, and nothing is drawn.
TEST_F(HeadlessUi, ADeletedDcIsRefusedAfterAnotherTookItsSlot) {
  HDC screen = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  HDC stale = CreateCompatibleDC(screen);
  ASSERT_TRUE(DeleteDC(stale));
  HBITMAP bitmap = kel3::CreateBitmapFromImage(Pixels(8, 8, 0xFF00FF00));
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  std::vector<HDC> others;
  HDC successor = kel3::test::ReuseSlotOf<HDC>(
      kel3::HandleTag::kDc, stale,
      [&] {
        HDC dc = CreateCompatibleDC(screen);
        SelectObject(dc, bitmap);
        SetTextColor(dc, RGB(4, 5, 6));
        SetBkColor(dc, RGB(7, 8, 9));
        return dc;
      },
      &others);
  ASSERT_NE(successor, nullptr);
  const RECT rect{0, 0, 4, 4};
  SIZE size{};
  const struct {
    const char* what;
    std::function<bool()> failed;
  } uses[] = {
      {"select a bitmap", [&] { return SelectObject(stale, bitmap) == nullptr; }},
      {"set the text colour", [&] { return SetTextColor(stale, 0) == CLR_INVALID; }},
      {"set the background colour", [&] { return SetBkColor(stale, 0) == CLR_INVALID; }},
      {"measure text", [&] { return !GetTextExtentPoint32A(stale, "abc", 3, &size); }},
      {"draw text", [&] { return !TextOutA(stale, 0, 0, "abc", 3); }},
      {"fill", [&] { return FillRect(stale, &rect, brush) == 0; }},
      {"copy into it", [&] { return !BitBlt(stale, 0, 0, 4, 4, successor, 0, 0, SRCCOPY); }},
      {"copy from it", [&] { return !BitBlt(screen, 0, 0, 4, 4, stale, 0, 0, SRCCOPY); }},
      {"delete it", [&] { return !DeleteDC(stale); }},
  };
  for (const auto& use : uses) {
    SetLastError(0);
    EXPECT_TRUE(use.failed()) << use.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << use.what;
  }
  EXPECT_TRUE(kel3::headless::DrawCalls().empty());
  EXPECT_EQ(SetTextColor(successor, 0), RGB(4, 5, 6));
  EXPECT_EQ(SetBkColor(successor, 0), RGB(7, 8, 9));
  EXPECT_EQ(SelectObject(successor, bitmap), static_cast<HGDIOBJ>(bitmap));
  EXPECT_TRUE(DeleteDC(successor));
  for (HDC other : others) DeleteDC(other);
  DeleteObject(brush);
  DeleteObject(bitmap);
  DeleteDC(screen);
}

// A DC holds its bitmap and a fill names its brush by handle: once they are
// deleted and new objects took their slots, the DC draws none of the
// newcomers.
TEST_F(HeadlessUi, ADcNeverDrawsWithObjectsThatTookDeletedOnesSlots) {
  HDC screen = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP selected = kel3::CreateBitmapFromImage(Pixels(8, 8, 0xFFFF0000));
  ASSERT_EQ(SelectObject(memory, selected), nullptr);
  ASSERT_TRUE(DeleteObject(selected));
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  ASSERT_TRUE(DeleteObject(brush));
  std::vector<HGDIOBJ> others;
  auto makeBitmap = [] {
    return static_cast<HGDIOBJ>(kel3::CreateBitmapFromImage(Pixels(8, 8, 0xFF0000FF)));
  };
  HGDIOBJ inBitmapsSlot =
      kel3::test::ReuseSlotOf<HGDIOBJ>(kel3::HandleTag::kGdi, selected, makeBitmap, &others);
  HGDIOBJ inBrushsSlot =
      kel3::test::ReuseSlotOf<HGDIOBJ>(kel3::HandleTag::kGdi, brush, makeBitmap, &others);
  ASSERT_NE(inBitmapsSlot, nullptr);
  ASSERT_NE(inBrushsSlot, nullptr);
  EXPECT_FALSE(BitBlt(screen, 0, 0, 8, 8, memory, 0, 0, SRCCOPY));
  const RECT rect{0, 0, 4, 4};
  SetLastError(0);
  EXPECT_EQ(FillRect(screen, &rect, brush), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(SelectObject(memory, brush), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(kel3::headless::DrawCalls().empty());
  DeleteObject(inBitmapsSlot);
  DeleteObject(inBrushsSlot);
  for (HGDIOBJ other : others) DeleteObject(other);
  DeleteDC(memory);
  DeleteDC(screen);
}

// Popups and tips beside the pointer stay on the screen at every edge: a
// A frame opens its popup for each right-button callback and a box for
// some double-clicks; another program can post both as fast as it likes.
// However many arrive while one is open, one popup and one box at most are
// open at a time, and every message is still handled.
int g_clicks = 0;
HMENU g_clickMenu = nullptr;
LRESULT ClickedProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == 1124) {
    ++g_clicks;
    if (lParam == WM_RBUTTONDOWN) {
      TrackPopupMenu(g_clickMenu, TPM_RIGHTBUTTON, 10, 10, 0, hwnd, nullptr);
    } else {
      MessageBoxA(hwnd, "The status window program is missing.", "ORMEL Drevane 3", MB_OK);
    }
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(HeadlessUi, ForgedClicksWhileAPopupOrBoxIsOpenNeverNestThem) {
  struct Case {
    const char* what;
    std::vector<LPARAM> clicks;  // posted in turn, 200 times over
    int popups, boxes;           // most open at once
  };
  const Case cases[] = {
      {"right clicks", {WM_RBUTTONDOWN}, 1, 0},
      {"double-clicks with a box each", {WM_LBUTTONDBLCLK}, 0, 1},
      {"both in turn", {WM_RBUTTONDOWN, WM_LBUTTONDBLCLK}, 1, 1},
  };
  WNDCLASSA wc{};
  wc.lpfnWndProc = ClickedProc;
  wc.lpszClassName = "Kel3Clicked";
  g_clickMenu = menu_;
  HWND clicked = nullptr;
  for (const Case& c : cases) {
    kel3::headless::Reset();  // forgets classes and windows too
    kel3::headless::KeepModalWindowsOpen(true);
    g_clicks = 0;
    RegisterClassA(&wc);
    clicked = CreateWindowExA(0, "Kel3Clicked", "clicked", 0, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(clicked, nullptr);
    for (int i = 0; i < 200; ++i) {
      for (LPARAM click : c.clicks) kel3::headless::PostFromOtherProcess(clicked, 1124, 0, click);
    }
    kel3::headless::DispatchPending();
    EXPECT_EQ(kel3::headless::MostPopupsOpenAtOnce(), c.popups) << c.what;
    EXPECT_EQ(kel3::headless::MostMessageBoxesOpenAtOnce(), c.boxes) << c.what;
    EXPECT_EQ(g_clicks, 200 * static_cast<int>(c.clicks.size())) << c.what;
  }
  kel3::headless::KeepModalWindowsOpen(false);
  // Nothing open any more: the next popup opens and takes its choice.
  kel3::headless::SetNextMenuChoice(102);
  EXPECT_TRUE(TrackPopupMenu(menu_, TPM_RIGHTBUTTON, 0, 0, 0, clicked, nullptr));
}

// 100-pixel window near a point on a 1000-pixel axis.
TEST(Placement, AWindowBesideThePointStaysOnTheScreenAtEveryEdge) {
  struct Case {
    const char* where;
    int at, size, gapAfter, gapBefore;
    int expected;
  };
  const Case cases[] = {
      {"room after the point", 500, 100, 8, 4, 508},
      {"just fits after it", 892, 100, 8, 4, 900},
      {"near the far edge: before the point", 950, 100, 8, 4, 846},
      {"at the far edge", 1000, 100, 0, 0, 900},
      {"past the far edge (a pointer on another screen)", 1500, 100, 0, 0, 900},
      {"at the near edge", 0, 100, 0, 0, 0},
      {"before the near edge", -50, 100, 0, 0, 0},
      {"no room either side: against the far edge", 60, 960, 0, 0, 40},
      {"longer than the screen: from 0, cut at the far edge", 500, 1400, 8, 4, 0},
      // A host's click position comes from another program as any int.
      {"at the largest int (a forged host's point)", INT_MAX, 100, 8, 4, 900},
      {"at the largest int, longer than the screen", INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0},
      {"at the smallest int", INT_MIN, 100, 8, 4, 0},
      {"at the smallest int, gaps at their largest", INT_MIN, 100, INT_MAX, INT_MAX, 0},
  };
  for (const Case& c : cases) {
    const int placed = kel3::display::PlaceAlong(c.at, c.size, 1000, c.gapAfter, c.gapBefore);
    EXPECT_EQ(placed, c.expected) << c.where;
    EXPECT_GE(placed, 0) << c.where;
    if (c.size <= 1000) {
      EXPECT_LE(placed + c.size, 1000) << c.where;
    }
  }
}

}  // namespace
