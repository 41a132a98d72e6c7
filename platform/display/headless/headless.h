// Layer-internal: the headless display driver's test interface. With the
// driver selected (kel3::headless::Use()), windows exist only in this
// process, time is virtual, nothing is shown, and a test can look at what
// the program asked and deliver what a window system would.
//
// GetMessageA on this driver never sleeps: with no posted message it jumps
// the virtual clock to the next timer and delivers WM_TIMER; with no timer
// either it returns -1 (nothing could ever arrive), so a test never hangs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/driver.h"

namespace kel3::headless {

// Makes the headless driver this process's display driver; belongs before
// the first window call.
void Use();

// ---- Windows, messages, timers -------------------------------------------------

struct WindowRecord {
  HWND hwnd;
  std::string className;
  std::string title;
  bool visible;
};

struct TimerRecord {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
};

struct PostRecord {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Forgets every window, class, timer, queued message and record of
// windows and posts, and sets the virtual clock to 0. Call between tests.
void Reset();

// Live windows, in creation order.
std::vector<WindowRecord> Windows();
// Armed timers, in arming order.
std::vector<TimerRecord> Timers();
// Every PostMessageA and PostQuitMessage call so far (WM_QUIT for the
// latter, with the exit code in wParam), in order.
std::vector<PostRecord> Posted();
void ClearPosted();

// Queues WM_TIMER for an armed timer now, as if it were due. False when no
// such timer is armed.
bool FireTimer(HWND hwnd, UINT_PTR id);

// Moves the virtual clock forward; timers that fall due are queued as
// WM_TIMER (each once, in due order), then re-armed.
void AdvanceClock(uint64_t milliseconds);
uint64_t Clock();

// Dispatches queued messages until the queue is empty or WM_QUIT comes
// (which stays queued). Returns the number dispatched.
int DispatchPending();

// Whether WM_QUIT is queued, and its exit code.
bool QuitQueued(int* exitCode = nullptr);

// Makes a handle count as a live window of another process (IsWindow true,
// PostMessageA recorded but delivered nowhere), as a peer program's window
// would; RemoveForeignWindow ends it.
void AddForeignWindow(HWND hwnd, const std::string& className, const std::string& title);
void RemoveForeignWindow(HWND hwnd);
// Gives a foreign window a text property, as its own process would have
// set it (the instance table's mark of a running copy).
void SetForeignWindowProperty(HWND hwnd, const std::string& name, const std::string& value);

// Queues a message as another process's post would arrive (any X client
// can send one to our windows, with parameters of its choosing).
void PostFromOtherProcess(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Keyboard and pointer -----------------------------------------------------------

void SetKeyDown(int virtualKey, bool down);
void SetCursor(int x, int y);

// The resolution the driver reports (96 until set; Reset sets it back).
void SetDpi(int dpi);

// ---- The tray -------------------------------------------------------------------------

// A call that reached the tray host (the tray service refuses malformed
// records, unknown pairs and windows that are not this process's itself).
struct TrayCall {
  DWORD message;  // NIM_ADD, NIM_MODIFY, NIM_DELETE
  HWND hwnd;
  UINT id;
  UINT flags;
  UINT callbackMessage;
  HICON icon;
  std::string tip;
  BOOL result;
};

struct TrayIconState {
  HWND hwnd;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::string tip;
  bool attention = false;  // SetTrayIconAttention
  // The picture as the host got it (ARGB, rows top to bottom).
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

std::vector<TrayCall> TrayCalls();
std::vector<TrayIconState> TrayIcons();
// Makes the next NIM_ADD fail (as with no tray host), once.
void FailNextTrayAdd();
// Delivers what a click on the icon would: the callback message with the
// mouse message (WM_LBUTTONDBLCLK, WM_RBUTTONDOWN) to the owner's queue.
bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage);
void ResetTray();

// ---- Popup menus -------------------------------------------------------------------------

// The popup is measured and painted as on screen, so the owner's
// WM_MEASUREITEM and WM_DRAWITEM run and their drawing is recorded.
using PopupItem = display::PopupEntry;
struct PopupRecord {
  int x;
  int y;
  int width;  // the size the menu service laid the popup out at
  int height;
  std::vector<PopupItem> items;
};
// The command the next popup returns (0: cancel); used once.
void SetNextMenuChoice(UINT commandId);
std::vector<PopupRecord> PopupsShown();
void ClearPopups();

// Popups and message boxes stay open (a user who has not answered yet):
// their modal loop delivers what is queued and ends when nothing more can
// arrive (no message, no timer), the popup without a choice. Reset turns
// it off.
void KeepModalWindowsOpen(bool keep);
// The most popups, and message boxes, open at one time since Reset.
int MostPopupsOpenAtOnce();

// ---- Message boxes ------------------------------------------------------------------------

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
// Every box shown (each is closed at once, unless KeepModalWindowsOpen).
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();
int MostMessageBoxesOpenAtOnce();

// ---- Drawing ---------------------------------------------------------------------------------

// Text measures 7 pixels a byte by 13. Every surface records, those of
// DCs without a window included.
struct DrawCall {
  std::string what;  // "fill", "blit", "text"
  int x, y, width, height;
  COLORREF color;
  std::string text;
};
std::vector<DrawCall> DrawCalls();
void ClearDrawCalls();

}  // namespace kel3::headless
