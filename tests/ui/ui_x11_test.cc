// The popup menu, the message box and the keyboard state on a real X
// server (Xvfb), driven with real input through XTest (xdotool). The test
// acts from its owner window's timer, which the popup's and the box's
// nested loops go on delivering; a probe connection of its own finds the
// popup and the box the way any other client would.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/idle_memory.h"
#include "platform/dialogs/dialogs.h"
#include "platform/display/x11/connection.h"
#include "platform/display/x11/fonts.h"
#include "platform/display/x11/xsettings.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/image.h"
#include "platform/menus/menus.h"
#include "platform/windowing/windowing.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(false));

// The timer whose tick runs g_act. OwnerProc kills it before running the action, so each SetTimer
// call gives exactly one action, and a test with several steps has to arm it again itself.
constexpr UINT_PTR kActTimer = 1;
// Fires every 20 ms while a message box is open. Each tick adds one to g_ticks, which shows that
// the owner's timers kept coming through the box's nested loop.
constexpr UINT_PTR kTickTimer = 2;
// Posted by DrainQueue to mark the end of what was queued before it; OwnerProc never receives it.
constexpr UINT kSentinel = WM_USER + 5;

// Every message OwnerProc receives, in the order it arrived. Commands and Count read it, and the
// popup test clears it for each case.
std::vector<MSG> g_seen;
// A copy of each DRAWITEMSTRUCT, taken after the entry was drawn, so back() holds the most recent
// draw of the owner-drawn entry.
std::vector<DRAWITEMSTRUCT> g_drawn;
HBITMAP g_red = nullptr;  // blitted into each owner-drawn entry
// The action for the next act timer. Tests set it to lambdas that capture their locals by
// reference, so it may only fire while the call that set the timer (TrackPopupMenu or MessageBoxA)
// is still running.
std::function<void()> g_act;
int g_ticks = 0;

// Records each message in g_seen before handling it. This window procedure also serves the popup's
// and the box's nested loops, because they go on dispatching the owner's messages.
LRESULT OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back(MSG{hwnd, msg, wParam, lParam, 0, {0, 0}});
  switch (msg) {
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // The popup's height expectations rely on this 30: with 1 + 30 + 7 + 24 + 24 + 1 the popup
      // is 87 high, and the owner-drawn row spans item rows 1 to 31.
      m->itemWidth = 150;
      m->itemHeight = 30;
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      // Fills with the highlight colour when the menu asks for the selected look. The highlight
      // test reads this fill at a column right of the text and of the bitmap.
      HBRUSH brush = CreateSolidBrush(
          GetSysColor((d->itemState & ODS_SELECTED) != 0 ? COLOR_HIGHLIGHT : COLOR_MENU));
      FillRect(d->hDC, &d->rcItem, brush);
      DeleteObject(brush);
      TextOutA(d->hDC, d->rcItem.left + 28, d->rcItem.top + 6, "Printer", 7);
      HDC memory = CreateCompatibleDC(d->hDC);
      HGDIOBJ old = SelectObject(memory, g_red);
      // Puts the 16×16 red bitmap at offset (4, 7) in the entry. Adding 8 in each direction
      // reaches its middle, which is the pixel the highlight test samples.
      BitBlt(d->hDC, d->rcItem.left + 4, d->rcItem.top + 7, 16, 16, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
      g_drawn.push_back(*d);
      return TRUE;
    }
    case WM_TIMER:
      if (wParam == kTickTimer) ++g_ticks;
      // The timer is killed before the action runs. An action that blocks in xdotool therefore
      // cannot be started again by a later tick of the same timer.
      if (wParam == kActTimer) {
        KillTimer(hwnd, kActTimer);
        if (g_act) g_act();
      }
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

void RunTool(const std::string& command) {
  // A nonzero status from std::system fails the test. Since this is an ASSERT in a helper, it
  // returns only from RunTool, and the calling test goes on.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Found {
  Window window = None;
  int x = 0, y = 0, width = 0, height = 0;  // inside the border, on the root
  std::string title;
};

// The viewable top-level window with the given class, seen from another
// connection.
Found FindByClass(Display* probe, const char* className) {
  // Left at window None when no viewable top-level window carries the class.
  Found found;
  Window root = DefaultRootWindow(probe), parent = None, *children = nullptr;
  unsigned count = 0;
  // XQueryTree lists children from the bottom of the stacking order to the top. Because the loop
  // keeps the last match, the topmost viewable window with the class wins.
  if (!XQueryTree(probe, root, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    XWindowAttributes attrs{};
    // Skipping windows that are not viewable keeps an unmapped window out of the result, such as a
    // popup or box from an earlier case that is being torn down.
    if (!XGetWindowAttributes(probe, children[i], &attrs) || attrs.map_state != IsViewable) {
      continue;
    }
    // XGetClassHint fails for a window without WM_CLASS; such windows are skipped.
    if (!XGetClassHint(probe, children[i], &hint)) continue;
    const bool match = hint.res_class != nullptr && std::string(hint.res_class) == className;
    // The class is compared before both strings are freed.
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (!match) continue;
    found.window = children[i];
    Window child = None;
    // Translating the window's own origin gives its position inside the border, in root
    // coordinates. This is why the popup tests subtract 1 to reach the outer corner.
    XTranslateCoordinates(probe, children[i], root, 0, 0, &found.x, &found.y, &child);
    found.width = attrs.width;
    found.height = attrs.height;
    char* name = nullptr;
    // XFetchName can succeed without giving a name, so the pointer is checked as well.
    if (XFetchName(probe, children[i], &name) && name != nullptr) {
      found.title = name;
      XFree(name);
    }
  }
  XFree(children);
  return found;
}

class X11Ui : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It registers the owner class and builds the opaque red bitmap:
  // 0xFF is alpha, so the screen should show 0xE02020.
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "Kel3UiOwner";
    RegisterClassA(&wc);
    kel3::Image red;
    red.width = red.height = 16;
    red.argb.assign(256, 0xFFE02020);
    g_red = kel3::CreateBitmapFromImage(red);
  }
  // Clears the shared globals so one test's messages, draws or pending action do not leak into the
  // next. The probe is an Xlib connection separate from the library's own, so it sees the popup
  // and the box only as the server reports them.
  void SetUp() override {
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server";
    g_seen.clear();
    g_drawn.clear();
    g_act = nullptr;
    g_ticks = 0;
    probe_ = XOpenDisplay(nullptr);
    ASSERT_NE(probe_, nullptr);
    owner_ = CreateWindowExA(0, "Kel3UiOwner", "owner", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  // owner_ is null when the test destroyed the owner itself; see
  // PopupClosesWhenItsOwnerIsDestroyed.
  void TearDown() override {
    if (owner_ != nullptr) DestroyWindow(owner_);
    if (probe_ != nullptr) XCloseDisplay(probe_);
  }

  // Delivers what is queued for the owner up to now.
  void DrainQueue() {
    // The sentinel goes behind everything already queued. When GetMessageA returns it, every
    // earlier message, such as a WM_COMMAND the menu left queued, has been dispatched into g_seen.
    PostMessageA(owner_, kSentinel, 0, 0);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == kSentinel) break;
      DispatchMessageA(&msg);
    }
  }
  // The wParam of each WM_COMMAND seen, in order; for a menu choice this is the entry's id.
  std::vector<WPARAM> Commands() const {
    std::vector<WPARAM> ids;
    for (const MSG& m : g_seen) {
      if (m.message == WM_COMMAND) ids.push_back(m.wParam);
    }
    return ids;
  }
  int Count(UINT message) const {
    int n = 0;
    for (const MSG& m : g_seen) n += m.message == message ? 1 : 0;
    return n;
  }

  Display* probe_ = nullptr;
  HWND owner_ = nullptr;
};

// An owner-drawn entry (30 high), a separator (7), and two strings (24
// each), inside a 1-pixel border.
HMENU TestMenu() {
  // The 7 given as lpNewItem becomes the owner-drawn entry's itemData, which the highlight test
  // checks. Making "Open" the default entry does not decide the arrow-key case; that case is
  // traced from no selection.
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_OWNERDRAW, 101, reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(7)));
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, 102, "Open");
  AppendMenuA(menu, MF_STRING, 103, "Close");
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE;
  info.fState = MFS_DEFAULT;
  SetMenuItemInfoA(menu, 102, FALSE, &info);
  return menu;
}

struct PopupCase {
  const char* name;
  // The xdotool arguments, given the popup's position on the root.
  std::function<std::string(const Found&)> input;
  UINT expected;  // 0: cancelled
};

TEST_F(X11Ui, PopupAtTheCursorChoosesOrCancels) {
  // Offsets below p.y use the popup's rows: owner-drawn 0 to 30 (15 is its middle), separator 30
  // to 37 (34), "Open" 37 to 61 (50), "Close" 61 to 85. For the arrow keys from no selection: Down
  // gives 101, Down skips the separator to 102, Down gives 103, Up returns to 102, and Return
  // chooses 102.
  const std::vector<PopupCase> cases = {
      {"click on a string entry",
       [](const Found& p) {
         return "mousemove " + std::to_string(p.x + 40) + " " + std::to_string(p.y + 50) +
                " click 1";
       },
       102},
      {"click on the owner-drawn entry",
       [](const Found& p) {
         return "mousemove " + std::to_string(p.x + 40) + " " + std::to_string(p.y + 15) +
                " click 1";
       },
       101},
      {"click on the separator chooses nothing yet; Escape then cancels",
       [](const Found& p) {
         return "mousemove " + std::to_string(p.x + 40) + " " + std::to_string(p.y + 34) +
                " click 1 key Escape";
       },
       0},
      {"arrow keys skip the separator, Enter chooses",
       [](const Found&) { return std::string("key Down Down Down Up Return"); }, 102},
      {"Escape cancels", [](const Found&) { return std::string("key Escape"); }, 0},
      {"a click outside cancels", [](const Found&) { return std::string("mousemove 5 5 click 1"); },
       0},
  };
  HMENU menu = TestMenu();
  for (const PopupCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    // Moves the pointer to a known spot, so the popup's corner can be checked against (300, 200).
    RunTool("xdotool mousemove 300 200");
    POINT cursor{};
    ASSERT_TRUE(GetCursorPos(&cursor));
    EXPECT_EQ(cursor.x, 300);
    EXPECT_EQ(cursor.y, 200);
    Found popup;
    // Runs in TrackPopupMenu's nested loop 150 ms after it starts. If no popup is found, Escape
    // still ends the menu, so the ASSERT below reports the miss instead of the test hanging.
    g_act = [&] {
      popup = FindByClass(probe_, "kel3-popup");
      if (popup.window == None) {
        RunTool("xdotool key Escape");
        return;
      }
      RunTool("xdotool " + c.input(popup));
    };
    SetTimer(owner_, kActTimer, 150, nullptr);
    // Without TPM_RETURNCMD the result only says whether something was chosen; the id arrives as a
    // WM_COMMAND to the owner.
    const BOOL chose =
        TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, owner_, nullptr);
    ASSERT_NE(popup.window, None) << "no popup window seen";
    // The window's outer corner is at the cursor.
    EXPECT_EQ(popup.x - 1, 300);
    EXPECT_EQ(popup.y - 1, 200);
    // 87 = border + owner-drawn 30 + separator 7 + two 24-pixel strings + border.
    EXPECT_EQ(popup.height, 1 + 30 + 7 + 24 + 24 + 1);
    EXPECT_EQ(chose, c.expected != 0 ? TRUE : FALSE);
    // Dispatches the queued WM_COMMAND, if there is one, before Commands reads g_seen.
    DrainQueue();
    const std::vector<WPARAM> commands = Commands();
    if (c.expected == 0) {
      EXPECT_TRUE(commands.empty());
    } else {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0], c.expected);
    }
    // g_seen is cleared for each case, so this checks that each tracking asks for the owner-drawn
    // size exactly once.
    EXPECT_EQ(Count(WM_MEASUREITEM), 1);
    EXPECT_GE(Count(WM_DRAWITEM), 1);
    // A round trip on the probe before asking the server whether the popup is still mapped.
    XSync(probe_, False);
    EXPECT_EQ(FindByClass(probe_, "kel3-popup").window, None) << "popup left on screen";
  }
  DestroyMenu(menu);
}

TEST_F(X11Ui, PopupNearTheCornerStaysOnScreen) {
  HMENU menu = TestMenu();
  Found popup;
  g_act = [&] {
    popup = FindByClass(probe_, "kel3-popup");
    RunTool("xdotool key Escape");
  };
  SetTimer(owner_, kActTimer, 150, nullptr);
  const int screenW = DisplayWidth(probe_, DefaultScreen(probe_));
  const int screenH = DisplayHeight(probe_, DefaultScreen(probe_));
  // Placed 5 pixels from the bottom-right corner, an 87-pixel-high popup cannot open below and
  // right of that point. The bounds checks confirm it was moved onto the screen.
  EXPECT_FALSE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, screenW - 5, screenH - 5, 0, owner_, nullptr));
  ASSERT_NE(popup.window, None);
  EXPECT_GE(popup.x, 0);
  EXPECT_GE(popup.y, 0);
  EXPECT_LE(popup.x + popup.width, screenW);
  EXPECT_LE(popup.y + popup.height, screenH);
  DestroyMenu(menu);
}

TEST_F(X11Ui, PopupClosesWhenItsOwnerIsDestroyed) {
  HMENU menu = TestMenu();
  Found popup;
  g_act = [&] {
    popup = FindByClass(probe_, "kel3-popup");
    // Destroys the owner from inside the menu's nested loop. The menu must then end without a
    // choice and without leaving its window mapped.
    DestroyWindow(owner_);
  };
  SetTimer(owner_, kActTimer, 150, nullptr);
  HWND owner = owner_;
  EXPECT_FALSE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 200, 100, 0, owner, nullptr));
  // Already destroyed, so TearDown must not destroy it again.
  owner_ = nullptr;
  EXPECT_NE(popup.window, None);
  XSync(probe_, False);
  EXPECT_EQ(FindByClass(probe_, "kel3-popup").window, None);
  EXPECT_TRUE(Commands().empty());
  DestroyMenu(menu);
}

// The colour on screen at a root position, as another client sees it.
unsigned long PixelAt(Display* probe, int x, int y) {
  // A one-pixel image of the root, which includes the mapped popup or box drawn on it. On failure
  // this returns 0, which compares as black.
  XImage* image = XGetImage(probe, DefaultRootWindow(probe), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  // Keeps only the low 24 bits, the 0xRRGGBB part that Rgb builds.
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

// COLORREF keeps red in its low byte; this rebuilds 0xRRGGBB to match PixelAt. For example, red
// 0xE0, green 0x20 and blue 0x20 give 0xE02020.
unsigned long Rgb(COLORREF c) {
  return static_cast<unsigned long>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

TEST_F(X11Ui, PopupDrawsEntriesAndHighlightsTheOneUnderThePointer) {
  HMENU menu = TestMenu();
  Found popup;
  // One step runs per act-timer tick. Each step re-arms the timer, which gives the popup 150 ms to
  // process the pointer motion the previous step caused and to redraw before the next step
  // samples.
  std::vector<std::function<void()>> steps;
  size_t step = 0;
  int right = 0;  // a column inside every entry, clear of text and bitmap
  steps.push_back([&] {
    popup = FindByClass(probe_, "kel3-popup");
    ASSERT_NE(popup.window, None);
    right = popup.x + popup.width - 6;
    // The owner's bitmap, alpha-blended in its entry; the string entry on
    // the menu's background.
    EXPECT_EQ(PixelAt(probe_, popup.x + 1 + 4 + 8, popup.y + 1 + 7 + 8), 0xE02020u);
    // Before any pointer motion over the popup, the "Open" row is unselected and shows the menu
    // colour.
    EXPECT_EQ(PixelAt(probe_, right, popup.y + 50), Rgb(GetSysColor(COLOR_MENU)));
    RunTool("xdotool mousemove " + std::to_string(right) + " " + std::to_string(popup.y + 50));
  });
  steps.push_back([&] {
    // With the pointer on "Open" (row 50), the popup fills that row with the highlight colour.
    EXPECT_EQ(PixelAt(probe_, right, popup.y + 50), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
    RunTool("xdotool mousemove " + std::to_string(right) + " " + std::to_string(popup.y + 15));
  });
  steps.push_back([&] {
    // Back on the menu's colour, and the owner asked to draw its entry
    // selected.
    EXPECT_EQ(PixelAt(probe_, right, popup.y + 50), Rgb(GetSysColor(COLOR_MENU)));
    EXPECT_EQ(PixelAt(probe_, right, popup.y + 15), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
    ASSERT_FALSE(g_drawn.empty());
    // The id and item data come from TestMenu. A rectangle from 1 to 31 is the 30 pixels OwnerProc
    // measured, below the 1-pixel border.
    EXPECT_EQ(g_drawn.back().itemID, 101u);
    EXPECT_EQ(g_drawn.back().itemData, 7u);
    EXPECT_NE(g_drawn.back().itemState & ODS_SELECTED, 0u);
    EXPECT_EQ(g_drawn.back().rcItem.top, 1);
    EXPECT_EQ(g_drawn.back().rcItem.bottom, 31);
  });
  g_act = [&] {
    // Runs the next step, then either arms the timer for the one after or, after the last step,
    // presses Escape so TrackPopupMenu returns FALSE.
    steps[step++]();
    if (step < steps.size()) {
      SetTimer(owner_, kActTimer, 150, nullptr);
    } else {
      RunTool("xdotool key Escape");
    }
  };
  SetTimer(owner_, kActTimer, 150, nullptr);
  EXPECT_FALSE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 200, 100, 0, owner_, nullptr));
  // All steps ran before the menu closed.
  EXPECT_EQ(step, steps.size());
  DestroyMenu(menu);
}

// How each way of ending the box is done from outside.
struct BoxCase {
  const char* name;
  std::function<void(Display*, const Found&)> end;
};

TEST_F(X11Ui, MessageBoxEndsEachWayWhileTheOwnersTimerTicks) {
  const std::vector<BoxCase> cases = {
      {"Enter", [](Display*, const Found&) { RunTool("xdotool key Return"); }},
      {"Escape", [](Display*, const Found&) { RunTool("xdotool key Escape"); }},
      {"a click on OK",
       [](Display*, const Found& box) {
         // The button sits in the bottom right corner, 18 pixels in.
         RunTool("xdotool mousemove " + std::to_string(box.x + box.width - 18 - 42) + " " +
                 std::to_string(box.y + box.height - 18 - 14) + " click 1");
       }},
      {"the close button",
       [](Display* probe, const Found& box) {
         // The message a window manager sends when the close button is pressed. Sent with an empty
         // event mask, it goes to the client that created the box's window. XFlush pushes it out,
         // since no reply is awaited.
         XEvent e{};
         e.xclient.type = ClientMessage;
         e.xclient.window = box.window;
         e.xclient.message_type = XInternAtom(probe, "WM_PROTOCOLS", False);
         e.xclient.format = 32;
         e.xclient.data.l[0] = static_cast<long>(XInternAtom(probe, "WM_DELETE_WINDOW", False));
         e.xclient.data.l[1] = CurrentTime;
         XSendEvent(probe, box.window, False, NoEventMask, &e);
         XFlush(probe);
       }},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_ticks = 0;
    Found box;
    // Stays -1 if the action never ran.
    int ticksWhenEnded = -1;
    g_act = [&] {
      box = FindByClass(probe_, "kel3-message");
      ticksWhenEnded = g_ticks;
      if (box.window == None) {
        RunTool("xdotool key Return");
        return;
      }
      c.end(probe_, box);
    };
    // Ticks every 20 ms while the action waits 400 ms, so about 20 ticks are due. The check asks
    // for at least 5, which shows the box's loop kept delivering the owner's timers.
    SetTimer(owner_, kTickTimer, 20, nullptr);
    SetTimer(owner_, kActTimer, 400, nullptr);
    // For MB_OK, every way of ending the box, Escape and close included, is expected to return
    // IDOK.
    EXPECT_EQ(MessageBoxA(owner_, "\nThe printer could not be reached.", "Printer tray", MB_OK),
              IDOK);
    // Only the tick timer needs killing here; OwnerProc already killed the act timer.
    KillTimer(owner_, kTickTimer);
    ASSERT_NE(box.window, None) << "no message box seen";
    EXPECT_EQ(box.title, "Printer tray");
    EXPECT_GE(ticksWhenEnded, 5) << "the owner's timer stopped while the box was open";
    XSync(probe_, False);
    EXPECT_EQ(FindByClass(probe_, "kel3-message").window, None) << "box left on screen";
  }
}

TEST_F(X11Ui, MessageBoxWithAHugeTextStaysOnScreen) {
  // A 20000-byte path as one word, then 3000 short lines in CR LF.
  std::string text = "/" + std::string(20000, 'x') + "\r\n";
  // With the 20000-byte line, the box's natural size far exceeds any screen, so the checks below
  // show it was fitted within the root.
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  Found box;
  g_act = [&] {
    box = FindByClass(probe_, "kel3-message");
    RunTool("xdotool key Return");
  };
  SetTimer(owner_, kActTimer, 300, nullptr);
  EXPECT_EQ(MessageBoxA(owner_, text.c_str(), "Printer tray", MB_OK), IDOK);
  ASSERT_NE(box.window, None);
  EXPECT_GE(box.x, 0);
  EXPECT_GE(box.y, 0);
  EXPECT_LE(box.x + box.width, DisplayWidth(probe_, DefaultScreen(probe_)));
  EXPECT_LE(box.y + box.height, DisplayHeight(probe_, DefaultScreen(probe_)));
}

// Text in any script: every character is drawn in a font that has it,
// the desktop's font where it has the character and an installed fallback
// (the tests install a CJK font) where it does not; a malformed byte
// becomes the replacement character instead of cutting the text. The same
// after the loop gave the fonts back before a long sleep: they open again
// and measure as before.
TEST_F(X11Ui, EveryCharacterIsDrawnInAFontThatHasIt) {
  // The library's own connection. The fonts in each run belong to it, so XftCharExists has to be
  // asked on this Display.
  Display* d = kel3::display::x11::GetDisplay();
  ASSERT_NE(d, nullptr);
  struct Case {
    const char* script;
    std::string text;
    bool primaryOnly;  // the desktop's font has every character
  };
  // The malformed case counts as primaryOnly because each bad byte becomes U+FFFD, which the
  // expectation takes to be in the desktop's font.
  const Case cases[] = {
      {"Latin", "Office Laser", true},       {"Cyrillic", "Офисный принтер", true},
      {"Arabic", "طابعة المكتب", true},      {"Japanese", "オフィス プリンター 印刷", false},
      {"Chinese", "办公室打印机", false},    {"mixed", "Office 印刷 Лазер", false},
      {"malformed", "Laser \xFF\xC3", true},
  };
  // The 24 bytes passed to GetTextExtentPoint32A are "Office " (7) + 印刷 (6) + " " (1) + Лазер
  // (10).
  const auto measured = [] {
    HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32A(ic, "Office 印刷 Лазер", 24, &size));
    DeleteDC(ic);
    return std::make_pair(size.cx, size.cy);
  };
  const auto before = measured();
  // The second pass runs after ReleaseIdleMemory, so fonts must reopen and measure and split
  // exactly as on first use.
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "after the fonts were given back" : "first use");
    if (released) {
      kel3::ReleaseIdleMemory();
      EXPECT_EQ(measured(), before);
    }
    for (const bool bold : {false, true}) {
      // Runs are compared with this pointer, so the test relies on Font returning the same XftFont
      // for a weight each time it is called.
      XftFont* primary = kel3::display::x11::Font(d, bold);
      ASSERT_NE(primary, nullptr);
      for (const Case& c : cases) {
        const auto runs = kel3::display::x11::SplitIntoRuns(d, c.text, bold);
        ASSERT_FALSE(runs.empty()) << c.script;
        std::string joined;
        bool onlyPrimary = true;
        for (const auto& run : runs) {
          joined += run.text;
          onlyPrimary = onlyPrimary && run.font == primary;
          const auto* bytes = reinterpret_cast<const FcChar8*>(run.text.data());
          int at = 0;
          const int length = static_cast<int>(run.text.size());
          while (at < length) {
            FcChar32 ch = 0;
            // FcUtf8ToUcs4 returns the number of bytes it used, or a negative value on invalid
            // input. Stepping by that count checks every character of the run.
            const int used = FcUtf8ToUcs4(bytes + at, &ch, length - at);
            ASSERT_GT(used, 0) << c.script << ": run not valid UTF-8";
            EXPECT_TRUE(XftCharExists(d, run.font, ch))
                << c.script << ": U+" << std::hex << ch << " in a font without it";
            at += used;
          }
        }
        if (std::string(c.script) == "malformed") {
          // Both \xFF and the truncated \xC3 become U+FFFD, whose UTF-8 is EF BF BD, twice, and
          // the text around them stays whole.
          EXPECT_EQ(joined, "Laser \xEF\xBF\xBD\xEF\xBF\xBD");
        } else {
          EXPECT_EQ(joined, c.text) << c.script;
        }
        EXPECT_EQ(onlyPrimary, c.primaryOnly) << c.script;
      }
    }
  }
}

TEST_F(X11Ui, KeyStateFollowsTheRealKeyboard) {
  // Polls for up to 200 × 10 ms. "Down" needs the high bit 0x8000 on all three keys, while "none"
  // needs each whole value to be 0, so no other bit may be set either.
  const auto waitFor = [](bool down) {
    for (int i = 0; i < 200; ++i) {
      const bool all = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0 &&
                       (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0 &&
                       (GetAsyncKeyState(VK_SPACE) & 0x8000) != 0;
      const bool none = GetAsyncKeyState(VK_CONTROL) == 0 && GetAsyncKeyState(VK_SHIFT) == 0 &&
                        GetAsyncKeyState(VK_SPACE) == 0;
      if (down ? all : none) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  EXPECT_TRUE(waitFor(false));
  RunTool("xdotool keydown ctrl shift space");
  const bool held = waitFor(true);
  // The keys are released in the reverse order of pressing, leaving nothing held for the checks
  // that follow.
  RunTool("xdotool keyup space shift ctrl");
  EXPECT_TRUE(held);
  EXPECT_TRUE(waitFor(false));
  // Only Ctrl: the others stay up.
  RunTool("xdotool keydown ctrl");
  // Waits only for Ctrl to go down, then samples Shift while Ctrl is still held.
  bool onlyCtrl = false;
  for (int i = 0; i < 200 && !onlyCtrl; ++i) {
    onlyCtrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
    if (!onlyCtrl) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const short shift = GetAsyncKeyState(VK_SHIFT);
  RunTool("xdotool keyup ctrl");
  EXPECT_TRUE(onlyCtrl);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(GetAsyncKeyState(0x41), 0);  // a key the layer does not follow
}

// ---- The theme's colours

// The XSETTINGS property as a settings daemon writes it, least significant
// byte first: string settings, then one colour setting (which a reader
// skips).
std::vector<uint8_t> XSettingsBytes(
    const std::vector<std::pair<std::string, std::string>>& strings) {
  // Byte 0 is the byte order (0: least significant byte first), followed by three unused bytes.
  std::vector<uint8_t> out = {0, 0, 0, 0};
  const auto card16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  const auto card32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto padded = [&](const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    while (out.size() % 4 != 0) out.push_back(0);
  };
  card32(7);  // serial
  // The count includes the colour setting written after the strings.
  card32(static_cast<uint32_t>(strings.size() + 1));
  for (const auto& [name, value] : strings) {
    // Each setting starts with a type byte and an unused byte, then a 16-bit name length and the
    // name padded to 4 bytes, then a 32-bit last-change serial (here 3) and the value.
    out.push_back(1);  // string
    out.push_back(0);
    card16(static_cast<uint16_t>(name.size()));
    padded(name);
    card32(3);
    card32(static_cast<uint32_t>(value.size()));
    padded(value);
  }
  // Colour setting: type 2, a 10-byte name padded to 12, serial 0, then four 16-bit channels.
  out.push_back(2);  // colour
  out.push_back(0);
  card16(10);
  padded("Gtk/Colour");
  card32(0);
  for (int i = 0; i < 4; ++i) card16(0xFFFF);
  return out;
}

TEST(XSettings, ReadsStringsAndRefusesBrokenProperties) {
  using kel3::display::x11::ParseXSettings;
  using kel3::display::x11::XSettings;
  using kel3::display::x11::XSettingsResult;
  const std::vector<uint8_t> good =
      XSettingsBytes({{"Net/ThemeName", "Adwaita-dark"}, {"Net/IconThemeName", "Adwaita"}});
  XSettings read;
  EXPECT_EQ(ParseXSettings(good.data(), good.size(), &read), XSettingsResult::kOk);
  EXPECT_EQ(read.strings["Net/ThemeName"], "Adwaita-dark");
  EXPECT_EQ(read.strings["Net/IconThemeName"], "Adwaita");

  // From a big-endian daemon: every number's bytes the other way round.
  std::vector<uint8_t> big = {1, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 1, 0, 0, 13};
  // In the big-endian property: byte order 1, serial 7, count 1, type 1 with name length 13, the
  // 13-byte name, 3 padding bytes, serial 3, value length 4, and "Dark", which needs no padding.
  const std::string name = "Net/ThemeName";
  big.insert(big.end(), name.begin(), name.end());
  big.insert(big.end(), {0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 'D', 'a', 'r', 'k'});
  XSettings bigRead;
  EXPECT_EQ(ParseXSettings(big.data(), big.size(), &bigRead), XSettingsResult::kOk);
  EXPECT_EQ(bigRead.strings["Net/ThemeName"], "Dark");

  // The first setting's value length sits after the header (12), the
  // setting's head (4), its padded name (16) and its serial (4).
  constexpr size_t kFirstLength = 12 + 4 + 16 + 4;
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> spoil;
    XSettingsResult result;
  } broken[] = {
      {"cut in the header", [](std::vector<uint8_t>* b) { b->resize(10); },
       XSettingsResult::kTooShort},
      {"cut in a value", [](std::vector<uint8_t>* b) { b->resize(b->size() - 3); },
       XSettingsResult::kTooShort},
      {"a byte order of 2", [](std::vector<uint8_t>* b) { (*b)[0] = 2; },
       XSettingsResult::kBadByteOrder},
      {"an unknown type", [](std::vector<uint8_t>* b) { (*b)[12] = 9; },
       XSettingsResult::kUnknownType},
      {"a count of four thousand million", [](std::vector<uint8_t>* b) { (*b)[11] = 0xFF; },
       XSettingsResult::kTooManySettings},
      {"a string longer than the property",
       [](std::vector<uint8_t>* b) { (*b)[kFirstLength + 3] = 0x7F; }, XSettingsResult::kTooShort},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.spoil(&bytes);
    XSettings out;
    EXPECT_EQ(ParseXSettings(bytes.data(), bytes.size(), &out), c.result);
  }
}

TEST(XSettings, DarkThemeNames) {
  for (const char* dark : {"Adwaita-dark", "Breeze-Dark", "Yaru-dark", "HighContrastInverse"}) {
    EXPECT_TRUE(kel3::display::x11::ThemeNameIsDark(dark)) << dark;
  }
  for (const char* light : {"Adwaita", "Breeze", "Yaru", "HighContrast", ""}) {
    EXPECT_FALSE(kel3::display::x11::ThemeNameIsDark(light)) << light;
  }
}

// The probe connection acts as the desktop's settings daemon: it owns the
// XSETTINGS selection of screen 0 with a window holding the settings, as a
// daemon does; the selection goes with the window.
class SettingsDaemon {
 public:
  // The property's type is its own atom, in 8-bit format. The XSync makes sure the window, the
  // property and the selection exist on the server before the test opens the popup.
  SettingsDaemon(Display* d, const std::string& themeName) : d_(d) {
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
    const std::vector<uint8_t> bytes = XSettingsBytes({{"Net/ThemeName", themeName}});
    XChangeProperty(d, window_, property, property, 8, PropModeReplace, bytes.data(),
                    static_cast<int>(bytes.size()));
    XSetSelectionOwner(d, XInternAtom(d, "_XSETTINGS_S0", False), window_, CurrentTime);
    XSync(d, False);
  }
  ~SettingsDaemon() {
    // Destroying the owner window also drops the selection, so the next case starts with no
    // settings daemon.
    XDestroyWindow(d_, window_);
    XSync(d_, False);
  }
  // Copies are refused because two objects would destroy the same window.
  SettingsDaemon(const SettingsDaemon&) = delete;
  SettingsDaemon& operator=(const SettingsDaemon&) = delete;

 private:
  Display* d_;
  Window window_ = None;
};

// The popup and the message box in the theme's colours: a dark theme's name
// in XSETTINGS gives the dark ones, a light theme's or no settings daemon
// the light grey. The test runs without a session bus, so no colour-scheme
// setting overrides the name.
TEST_F(X11Ui, PopupAndMessageBoxTakeTheThemesColours) {
  // The last two cases show GTK_THEME taking precedence over the XSETTINGS theme name: a dark
  // GTK_THEME without a daemon gives the dark colours, and a light GTK_THEME over a dark daemon
  // gives the light ones.
  const struct {
    const char* theme;     // null: no settings daemon
    const char* gtkTheme;  // the session's GTK_THEME; null: unset
    kel3::display::ThemeColors colors;
  } cases[] = {
      {"Adwaita-dark", nullptr, kel3::display::DarkThemeColors()},
      {"Adwaita", nullptr, kel3::display::LightThemeColors()},
      {nullptr, nullptr, kel3::display::LightThemeColors()},
      {nullptr, "Adwaita:dark", kel3::display::DarkThemeColors()},
      {"Adwaita-dark", "Adwaita", kel3::display::LightThemeColors()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theme == nullptr ? "no daemon" : c.theme) + ", GTK_THEME " +
                 (c.gtkTheme == nullptr ? "unset" : c.gtkTheme));
    std::unique_ptr<SettingsDaemon> daemon;
    // Created for this case only; the unique_ptr destroys it at the end of the iteration.
    if (c.theme != nullptr) daemon = std::make_unique<SettingsDaemon>(probe_, c.theme);
    if (c.gtkTheme != nullptr) {
      // Set before the popup opens, so the popup and the box are drawn while it holds this case's
      // value.
      setenv("GTK_THEME", c.gtkTheme, 1);
    } else {
      unsetenv("GTK_THEME");
    }
    HMENU menu = TestMenu();
    Found popup;
    g_act = [&] {
      popup = FindByClass(probe_, "kel3-popup");
      ASSERT_NE(popup.window, None);
      const int right = popup.x + popup.width - 6;
      // The "Open" row at the right-hand column, where neither text nor bitmap is drawn, shows the
      // face colour.
      EXPECT_EQ(PixelAt(probe_, right, popup.y + 50), Rgb(c.colors.face));
      // The separator's line (the 7-pixel row under the 30-pixel entry),
      // and the border around the popup.
      EXPECT_EQ(PixelAt(probe_, popup.x + popup.width / 2, popup.y + 1 + 30 + 3),
                Rgb(c.colors.line));
      EXPECT_EQ(PixelAt(probe_, popup.x - 1, popup.y + 50), Rgb(c.colors.border));
      RunTool("xdotool key Escape");
    };
    SetTimer(owner_, kActTimer, 150, nullptr);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, 200, 100, 0, owner_, nullptr);
    EXPECT_NE(popup.window, None);
    DestroyMenu(menu);

    Found box;
    g_act = [&] {
      box = FindByClass(probe_, "kel3-message");
      ASSERT_NE(box.window, None);
      // Three pixels in from the box's corner, inside its background.
      EXPECT_EQ(PixelAt(probe_, box.x + 3, box.y + 3), Rgb(c.colors.face));
      RunTool("xdotool key Return");
    };
    SetTimer(owner_, kActTimer, 300, nullptr);
    MessageBoxA(owner_, "Text", "Theme", MB_OK);
    EXPECT_NE(box.window, None);
  }
  // Unset so this test's last value does not reach later tests.
  unsetenv("GTK_THEME");
}

}  // namespace
