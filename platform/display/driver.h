// Layer-internal: the display driver contract. Everything in the layer that
// needs a window system (native windows and their events, the tray icon,
// the popup window, the message box, text measuring and drawing, bitmaps,
// key and pointer state) asks the process's one DisplayDriver, and nothing
// else touches the window system.
//
// The Win32-shaped services above (windowing, tray, menus, dialogs, gdi)
// check arguments and keep the Win32 state (window classes, the queue and
// timers, the tray's icon table, menu models, DCs and their handles); a
// driver only shows, draws and reports. Three drivers exist, each in its
// own folder and a row of the table in driver.cc: x11/ (Xlib, Xft,
// XRender; the only code that includes them), bus/ (no window system: a
// Wayland session without XWayland, where windows are records of the
// process that other processes reach over the session bus, and the icon is
// a StatusNotifierItem) and headless/ (no window system: records what was
// asked, for unit tests). A new window system is a new folder beside them
// implementing this header, and a row in driver.cc; a new tray protocol is
// a new TrayProtocol (tray_choice.h) in a folder of its own, and a row in
// tray_protocols.cc.
//
// Threads: every call comes from the loop thread (see windowing.h).
// Handles: a window handle (HWND) is the driver's native window id, so that
// other processes can name it (the instance table keeps 32-bit slots): an X
// window id, or on the bus driver a number that names the owning process
// (bus/windows.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/win32.h"
#include "platform/base/window_records.h"
#include "platform/display/image.h"

namespace kel3::display {

// ---- The message loop, as drivers and modal windows see it --------------------

struct ArmedTimer {
  HWND hwnd;  // null for a timer of the loop itself
  UINT_PTR id;
  UINT elapse;  // ms
};

// The windowing core's loop (platform/windowing/windowing.cc). A driver
// gets it when it is made; services that show modal windows use Loop().
class LoopHost {
 public:
  virtual ~LoopHost() = default;

  // Appends a message that came from the window system (another process's
  // post, the close button, a click on the tray icon) to the queue, for a
  // window of this process or, with a null window, for the loop. Stamped
  // with the driver's clock.
  virtual void Queue(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // The same for a message another process posted (PostMessageA from
  // there): its parameters are that process's numbers, so the window
  // procedure can learn where it came from (InMessageFromOtherProcess) and
  // a pointer in them is never believed. Messages only this process makes
  // for itself (WM_QUIT, WM_CREATE, WM_DESTROY) are dropped.
  virtual void QueueFromOtherProcess(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;

  // Delivers posted and timer messages of this process until done()
  // answers true after a round; returns at once when it already does. For
  // modal windows (message boxes, popup menus): while they are open, the
  // program's posted and timer messages go on being delivered. WM_QUIT seen
  // here is put back for the outer loop and ends the modal loop, as does a
  // driver that can no longer wait (the connection broke).
  virtual void RunModal(const std::function<bool()>& done) = 0;

  // For a driver that keeps the loop's time itself (the headless one, whose
  // tests move the clock by hand).
  // Queues WM_TIMER for the earliest timer due at `now` (ms on the driver's
  // clock) and re-arms it a period later; false when none is due.
  virtual bool QueueDueTimer(uint64_t now) = 0;
  // Milliseconds from `now` until the next timer falls due; -1 with none.
  virtual int64_t UntilNextTimer(uint64_t now) = 0;
  // Queues WM_TIMER for an armed timer now, whether due or not; false when
  // no such timer is armed.
  virtual bool QueueTimer(HWND hwnd, UINT_PTR id) = 0;
  // Armed timers, in arming order.
  virtual std::vector<ArmedTimer> Timers() = 0;
  // Dispatches queued messages until the queue is empty or WM_QUIT comes
  // (which stays queued). Returns the number dispatched.
  virtual int DispatchQueued() = 0;
  // Whether WM_QUIT is queued, and its exit code.
  virtual bool QuitQueued(int* exitCode) = 0;
  // Forgets every window class, window, queued message and timer.
  virtual void Forget() = 0;
  // Something that filled caches for a moment is over (a tray icon's tip
  // was shown and hidden): the loop gives the memory back before its next
  // long sleep, as it does after a menu.
  virtual void ReleaseMemoryWhenIdle() = 0;
};

LoopHost& Loop();

// ---- Drawing --------------------------------------------------------------------

// Something to draw on: a window of the driver's (the popup), or nothing at
// all (a DC that only measures, a memory DC). Coordinates are the window's
// pixels; colours are COLORREF values. Owned by whoever made it; a DC only
// borrows it.
class Surface {
 public:
  virtual ~Surface() = default;
  // Fills the rectangle (right and bottom excluded) with the colour.
  virtual void Fill(const RECT& rect, COLORREF color) = 0;
  // Draws UTF-8 text in the desktop's sans-serif font, (x, y) the top left
  // of its line box, background transparent; bold for a menu's default
  // entry.
  virtual void Text(int x, int y, const std::string& text, COLORREF color, bool bold) = 0;
  // Draws width x height pixels of the image from (sx, sy), cut to the
  // image, alpha-blended over what is there, with the top left at (x, y).
  // The caller has checked that sx, sy, width and height are not negative.
  // False when the window system cannot blend.
  virtual bool Blit(const Image& image, int sx, int sy, int width, int height, int x, int y) = 0;
};

// The surface of DCs that draw into no window (measuring, memory bitmaps):
// drawing goes nowhere, and a copy there is no failure, as a copy into a
// memory bitmap nobody shows.
class NoSurface : public Surface {
 public:
  void Fill(const RECT& /*rect*/, COLORREF /*color*/) override {}
  void Text(int /*x*/, int /*y*/, const std::string& /*text*/, COLORREF /*color*/,
            bool /*bold*/) override {}
  bool Blit(const Image& /*image*/, int /*sx*/, int /*sy*/, int /*width*/, int /*height*/,
            int /*x*/, int /*y*/) override {
    return true;
  }
};

// ---- The tray icon ---------------------------------------------------------------

// A descriptor a tray host's connection waits on: for reading always, for
// writing while it has output the socket did not take yet.
struct HostDescriptor {
  int fd;
  bool write;
};

// One entry of an icon's menu as a host that draws menus itself shows it
// (a StatusNotifierItem host's exported menu): the same entries, in the
// same order, as the popup menu the program opens on a right click.
struct TrayMenuEntry {
  UINT id = 0;  // the command the owner gets as WM_COMMAND; 0 for a separator
  bool separator = false;
  bool isDefault = false;  // the menu's default entry (the popup's bold one)
  bool enabled = true;
  bool visible = true;
  std::string label;  // UTF-8, without the mnemonic marks
  Image bitmap;       // the entry's picture (an owner-drawn tool's); empty: none
};
using TrayMenu = std::vector<TrayMenuEntry>;

// With the NIF_* flags of TrayHost::Modify: the icon's menu changed; its
// attention picture changed.
inline constexpr UINT kTrayMenuChanged = 0x80000000U;
inline constexpr UINT kTrayAttentionChanged = 0x40000000U;

// One icon as the tray service keeps it. The host copies what it needs.
struct TrayIcon {
  HWND owner = nullptr;  // a window of this process
  UINT id = 0;
  UINT callbackMessage = 0;  // 0: clicks are not reported
  HICON icon = nullptr;      // as the program gave it (for records)
  Image image;               // its pixels (empty: nothing drawn)
  std::vector<Image> sizes;  // the picture in every size it is stored in, smallest
                             // first (empty: `image` alone), for a host that
                             // draws the icon at another size
  std::string tip;           // UTF-8, shown while the pointer rests on the icon
  // The tip the icon was added with, kept for its life: a host keys what
  // it remembers of an icon (hidden, where it goes) by a name made from it,
  // while the tip may change with what the icon shows.
  std::string name;
  // The program's thing needs a person (a printer out of paper): a host
  // that can draw attention to an icon does (StatusNotifierItem's
  // NeedsAttention); the others show the icon as it is.
  bool attention = false;
  // The menu a host that draws menus itself shows (null: none, the host
  // reports right clicks instead); its choice reaches the owner as
  // WM_COMMAND with the entry's id. Hosts that only report clicks (XEmbed)
  // ignore it: the program opens its own popup there.
  std::shared_ptr<const TrayMenu> menu;
  // The picture a host shows while the item asks for attention (a
  // StatusNotifierItem's AttentionIconPixmap), in every size it is stored
  // in as `sizes`; empty: the icon itself while `attention` holds.
  Image attentionIcon;
  std::vector<Image> attentionSizes;
};

// A desktop notification (a bubble the desktop shows for a while).
struct Notification {
  std::string summary;               // one line: "Office Laser needs attention"
  std::string body;                  // more: "Out of paper"
  std::string icon;                  // an icon name of the desktop's theme, or ""
  std::vector<std::string> actions;  // labels of the buttons offered, in order
};

// A tray protocol: how icons reach the desktop's tray host. The driver
// picks one on first use (DisplayDriver::Tray). A host reports clicks by
// queueing the icon's callback message to its owner (LoopHost::Queue):
// wParam the icon id, lParam the mouse message (WM_LBUTTONDOWN,
// WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP,
// WM_MOUSEMOVE). An icon whose host went away comes back by itself when a
// host appears again.
class TrayHost {
 public:
  virtual ~TrayHost() = default;

  // The protocol's name, for messages ("XEmbed").
  virtual const char* protocol() const = 0;

  // Shows a new icon, waiting for a tray host up to KEL3_TRAY_WAIT seconds
  // (default 30) as one often starts after the programs at log-in; says on
  // standard error when none came. `flags` (NIF_*) are the fields the
  // program set, for records. False when the icon could not be shown.
  virtual bool Add(const TrayIcon& icon, UINT flags) = 0;
  // Shows the icon's new state (the pair was added); `flags` as Add's, with
  // kTrayMenuChanged for a new menu. False on failure.
  virtual bool Modify(const TrayIcon& icon, UINT flags) = 0;
  // Removes the icon at once. False for a pair it does not show.
  virtual bool Remove(HWND owner, UINT id) = 0;

  // A protocol with a connection of its own (D-Bus) names its descriptors
  // here, and how long at most the loop may sleep (a reply it waits for
  // can time out; -1 for no limit, the idle case). The driver's Wait sleeps
  // on them too and then calls Dispatch; Pump calls Dispatch as well.
  // Protocols that speak over the window system's connection (XEmbed) have
  // none.
  virtual std::vector<HostDescriptor> PollDescriptors() { return {}; }
  virtual int PollTimeoutMs() { return -1; }
  virtual void Dispatch() {}

  // Where the host said the click happened that the last reported callback
  // message stands for, on the screen, when the host says so (a
  // StatusNotifierItem host's ContextMenu(x, y)). The driver's
  // CursorPosition answers with it until the loop next sleeps in Wait, so
  // the frame's popup, placed at GetCursorPos, opens where the host asked
  // (also when the pointer is elsewhere, as after a keyboard's menu key).
  virtual bool ClickPosition(POINT* /*point*/) { return false; }
  // Forgets that position: the driver calls it when its Wait begins.
  virtual void ForgetClickPosition() {}
};

// Told which tray protocol shows the icons each time the choice changes
// ("StatusNotifierItem", "XEmbed"), with a few words on why. Null: nobody.
using TrayProtocolObserver = void (*)(const char* protocol, const char* reason);
void SetTrayProtocolObserver(TrayProtocolObserver observer);
// Tells the observer, if any (for the tray hosts).
void ReportTrayProtocol(const char* protocol, const char* reason);

// Told of what the window system could not do or refused (a post from
// another user, a menu or box that cannot be shown), with the call
// concerned and a few words. Null: nobody.
using NoticeObserver = void (*)(const char* what, const char* detail);
void SetNoticeObserver(NoticeObserver observer);
// Tells the observer, if any (for the drivers).
void ReportNotice(const char* what, const char* detail);

// ---- The popup window -------------------------------------------------------------

// What the popup shows, entry by entry, in the menu's values (MFT_*,
// MFS_*); a driver may describe it (the headless one records it).
struct PopupEntry {
  UINT type;
  UINT state;
  UINT id;
  std::string text;
};

struct PopupRequest {
  int x;  // where the pointer is, on the screen; the driver keeps the
  int y;  // popup on screen (left of or above the point when needed)
  int width;
  int height;
  std::vector<PopupEntry> entries;
};

enum class PopupKey { kEscape, kUp, kDown, kEnter };

// What happens to a popup window, reported by the driver to the menu
// service that tracks it. Coordinates are the popup's pixels; a press
// outside the popup has coordinates outside 0..width-1, 0..height-1.
class PopupEvents {
 public:
  virtual ~PopupEvents() = default;
  virtual void Paint() = 0;  // (part of) the window must be drawn again
  virtual void PointerMoved(int x, int y) = 0;
  virtual void PointerLeft() = 0;
  virtual void ButtonPressed(int x, int y) = 0;
  virtual void ButtonReleased(int x, int y) = 0;
  virtual void KeyPressed(PopupKey key) = 0;
  // The choice was made without pointer or keys (the headless driver's
  // scripted choice): the entry with this command id, or 0 to cancel.
  virtual void Chosen(UINT command) = 0;
};

// A popup window: override-redirect, above everything, taking pointer and
// keyboard while it is shown. Destroying it ungrabs and removes it.
class PopupWindow {
 public:
  virtual ~PopupWindow() = default;
  // The window's own surface, alive as long as the window.
  virtual Surface& surface() = 0;
  // Maps the window and grabs pointer and keyboard (retrying the pointer
  // grab for a moment while the button that opened the menu is held).
  // Events may arrive from here on, also during this call.
  virtual void Show() = 0;
};

// ---- Modal windows ----------------------------------------------------------------

class ModalWindow {
 public:
  virtual ~ModalWindow() = default;  // closes the window
  // Whether the user has ended it.
  virtual bool done() const = 0;
};

// ---- The driver ---------------------------------------------------------------------

// The colours of the program's own popup and message boxes, as the
// desktop's theme has them.
struct ThemeColors {
  bool dark = false;
  COLORREF face;           // the popup's and the box's background
  COLORREF text;           // their text
  COLORREF highlight;      // the row under the pointer
  COLORREF highlightText;  // its text
  COLORREF grayText;       // an entry that cannot be chosen
  COLORREF line;           // a separator
  COLORREF border;         // the popup's frame
  COLORREF button;         // a button's face, and pressed
  COLORREF buttonPressed;
  COLORREF buttonEdge;
};

// Light grey, as the usual desktop themes draw a menu: what a desktop that
// publishes no theme gets.
inline ThemeColors LightThemeColors() {
  return {false,
          RGB(0xF6, 0xF5, 0xF4),
          RGB(0x20, 0x20, 0x20),
          RGB(0x35, 0x84, 0xE4),
          RGB(0xFF, 0xFF, 0xFF),
          RGB(0x9A, 0x9A, 0x9A),
          RGB(0xC8, 0xC8, 0xC8),
          RGB(0x9A, 0x9A, 0x9A),
          RGB(0xFF, 0xFF, 0xFF),
          RGB(0xD0, 0xD0, 0xD0),
          RGB(0x8A, 0x8A, 0x8A)};
}

// A dark theme's: light text on a dark grey (the colours dark desktop
// themes give their menus).
inline ThemeColors DarkThemeColors() {
  return {true,
          RGB(0x30, 0x30, 0x30),
          RGB(0xEE, 0xEE, 0xEC),
          RGB(0x35, 0x84, 0xE4),
          RGB(0xFF, 0xFF, 0xFF),
          RGB(0x8A, 0x8A, 0x8A),
          RGB(0x50, 0x50, 0x50),
          RGB(0x1E, 0x1E, 0x1E),
          RGB(0x48, 0x48, 0x48),
          RGB(0x5A, 0x5A, 0x5A),
          RGB(0x20, 0x20, 0x20)};
}

class DisplayDriver {
 public:
  virtual ~DisplayDriver() = default;

  // -- Connection and loop
  // Connects when needed. False when the window system cannot be reached
  // or its connection broke; the driver has said why on standard error
  // (once per process).
  virtual bool Ready() = 0;
  // Connects ahead of the first window, quietly: a program that waits
  // before its first window (the tray program's start delay) has the
  // connection's set-up and its round trips done while it waits. A failure
  // says nothing and is tried again by the first real use, which reports
  // it; a driver with nothing to set up ignores it.
  virtual void Prepare() {}
  // Milliseconds on the loop's clock: the monotonic clock, or the headless
  // driver's virtual time.
  virtual uint64_t NowMs();
  // Handles every event already pending, without waiting: events for this
  // process's windows become queued messages (LoopHost::Queue), events of
  // the driver's own windows (tray icon, popup, box) go to them. False when
  // the connection is broken.
  virtual bool Pump() = 0;
  // Sleeps at most timeoutMs (-1: no limit) until an event, a tray host's
  // descriptor or wakeFd (the loop's wake-up pipe, -1 for none) is ready,
  // empties the pipe, then handles what is pending as Pump does. False when
  // the connection is broken, when poll() failed for another reason than a
  // signal, or, for a driver on which nothing can arrive (headless), when
  // there is no limit.
  virtual bool Wait(int timeoutMs, int wakeFd) = 0;

  // -- Native windows (HWND = the native id)
  // A new top-level window, not mapped, whose class (WM_CLASS) and title
  // any process can find. Null on failure.
  virtual HWND CreateNativeWindow(const std::string& className, const std::string& title) = 0;
  virtual void DestroyNativeWindow(HWND hwnd) = 0;
  virtual void ShowNativeWindow(HWND hwnd, bool visible) = 0;
  // Whether the handle names a live window of any process.
  virtual bool WindowExists(HWND hwnd) = 0;
  // A top-level window of any process whose class (without regard to
  // case) and title match; a null argument matches anything. Null if none.
  virtual HWND FindNativeWindow(const char* className, const char* title) = 0;
  // A named text property on a window of this process that other
  // processes can read (the instance table names the printer and kind a
  // tray window serves on it). False when it cannot be set.
  virtual bool SetWindowProperty(HWND hwnd, const std::string& name, const std::string& value) = 0;
  // The property of a live window of any process; false when the window is
  // gone, has no such property, or it is not text of at most 4096 bytes.
  virtual bool WindowProperty(HWND hwnd, const std::string& name, std::string* value) = 0;
  // Delivers a message to another process's window; wParam and lParam
  // travel as 32-bit values. False when the window is gone.
  virtual bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Reads another process's post out of an event that another toolkit of
  // this process received for a window of its own (on X11 an XEvent): the
  // window, the message and its 32-bit parameters. False for any other
  // event, and for drivers without native events.
  virtual bool ReadNativePost(const void* /*nativeEvent*/, MSG* /*post*/) { return false; }
  // Told of every message posted on the loop thread (PostMessageA,
  // PostQuitMessage with WM_QUIT and the exit code in wParam) before it is
  // queued or sent. The headless driver records them; others ignore them.
  virtual void MessagePosted(HWND /*hwnd*/, UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {}

  // -- Keyboard and pointer
  // Whether a key (VK_CONTROL, VK_SHIFT, VK_SPACE; others read as up) is
  // held now, from the keyboard itself.
  virtual bool KeyDown(int virtualKey) = 0;
  // The pointer's position on the screen; false without a display.
  virtual bool CursorPosition(POINT* point) = 0;

  // -- Text and drawing
  // The resolution text and layout are sized for, in dots per inch: 96 on
  // a classic screen, 192 where the desktop doubles everything (the
  // Xft.dpi resource on X11). Layout sizes given for 96 go through
  // ScaleToDpi.
  virtual int Dpi() = 0;
  // The advance and line height of UTF-8 text in the desktop's sans-serif
  // font (DejaVu Sans 9 pt at Dpi, characters it lacks from a fallback
  // font); 7 pixels a byte by 13 where there is no font.
  virtual SIZE MeasureText(const std::string& text, bool bold) = 0;
  // The surface of DCs that draw into no window (information contexts,
  // memory DCs); the driver owns it.
  virtual Surface& DetachedSurface() = 0;
  // The colours the desktop's theme gives menus and dialogs (on X11 from
  // the XSETTINGS Net/ThemeName and the freedesktop colour-scheme);
  // LightThemeColors where the desktop says nothing.
  virtual ThemeColors Colors() { return LightThemeColors(); }

  // -- The tray icon
  // The tray protocol of this session, chosen on first use; the driver
  // owns it.
  virtual TrayHost& Tray() = 0;

  // -- Windows of the driver's own
  // A popup window at the request's place and size; events go to `events`
  // until the window is destroyed. Null without a display.
  virtual std::unique_ptr<PopupWindow> CreatePopup(const PopupRequest& request,
                                                   PopupEvents& events) = 0;
  // A message box (a fixed-size dialog centred on the screen with the
  // text, the caption as its title and an OK button), shown; the caller
  // runs the modal loop until it is done. Null without a display.
  virtual std::unique_ptr<ModalWindow> ShowMessageBox(HWND owner, const std::string& text,
                                                      const std::string& caption, UINT type) = 0;
};

// ---- The choice -------------------------------------------------------------------------

// The drivers, each a row of the table in driver.cc.
enum class DriverKind { kX11, kBus, kHeadless };

// One display driver as the choice sees it. A new window system is a new
// folder beside x11/ and bus/ implementing DisplayDriver, a kind above and
// a row in driver.cc's table.
struct DriverRow {
  DriverKind kind;
  const char* name;  // "x11", "bus", "headless"
  // What --version says of it; null for a driver only tests select.
  const char* shown;
  // Whether the session calls for it (looks at the environment only,
  // connects to nothing). The first row that answers true is made; none
  // answering, the first row.
  bool (*available)();
  std::unique_ptr<DisplayDriver> (*make)(LoopHost& loop);
};

// A length laid out for 96 dpi, at `dpi` (rounded): a 24-pixel menu row
// is 48 pixels at 192 dpi.
inline int ScaleToDpi(int pixels, int dpi) {
  return (pixels * dpi + 48) / 96;
}

// The process's driver, made on first use: the one selected (tests), else
// the first row the session calls for: the bus driver on a Wayland session
// without an X display (DISPLAY unset or empty, WAYLAND_DISPLAY set), else
// X11.
DisplayDriver& Driver();
// Chooses the driver; belongs before the first window call.
void SelectDriver(DriverKind kind);

// The window systems a user can have, from the rows, for --version: "X11
// (also through XWayland), the session bus (Wayland without XWayland)".
const char* DriversBuilt();

std::unique_ptr<DisplayDriver> MakeX11Driver(LoopHost& loop);
std::unique_ptr<DisplayDriver> MakeBusDriver(LoopHost& loop);
std::unique_ptr<DisplayDriver> MakeHeadlessDriver(LoopHost& loop);

}  // namespace kel3::display
