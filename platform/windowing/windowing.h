// Windows, messages and timers: the Win32-shaped surface of the windowing
// core. The process's display driver stands behind it (platform/display/
// driver.h, chosen from the table in platform/display/driver.cc): X11,
// where a window handle is the X window id, so that another process's
// IsWindow and the instance table's 32-bit slots work with it; the session
// bus on a Wayland desktop without XWayland, where a handle names the
// owning process (platform/display/bus/windows.h); or, for tests,
// headless, which records what the program asked and lets a test deliver
// messages and fire timers (platform/display/headless/headless.h).
//
// Threads: the process has one message loop, run by the thread that first
// used this layer (the program's main thread). Every call belongs on that
// thread except PostMessageA and PostQuitMessage, which any thread may
// make: the message is handed to the loop, which wakes at once.
#pragma once

#include "platform/base/win32.h"
#include "platform/base/window_records.h"

// ---- Records -------------------------------------------------------------
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA;

// ---- Constants -----------------------------------------------------------
// POINT, RECT, SIZE, MSG and the WM_* messages are base's
// (platform/base/window_records.h): the display driver reports them too.
#define CS_BYTEALIGNWINDOW 0x2000
#define CW_USEDEFAULT ((int)0x80000000)
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

// ---- Window classes and windows -------------------------------------------
// Registers a class for this process. Returns a nonzero atom, or 0 with
// ERROR_CLASS_ALREADY_EXISTS when the name is taken (case-insensitive).
WORD RegisterClassA(const WNDCLASSA* wc);

// Creates a top-level window of a registered class. It is never mapped
// unless ShowWindow asks; WM_CLASS carries the class name and WM_NAME the
// title, so FindWindowA in any process finds it. WM_CREATE is sent to the
// window procedure before the call returns. Returns null on failure
// (unknown class: ERROR_CLASS_DOES_NOT_EXIST; no display: the reason is
// written to standard error once per process).
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);

// Destroys a window of this process: WM_DESTROY is sent to its procedure,
// then the window goes; its timers die with it. FALSE for a window that is
// not this process's or no longer exists.
BOOL DestroyWindow(HWND hwnd);

// The default processing: WM_CLOSE destroys the window; everything else
// returns 0.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

BOOL ShowWindow(HWND hwnd, int cmdShow);
BOOL UpdateWindow(HWND hwnd);

// Whether the handle names a window that exists now, in this process or in
// another one on the same display. Never fails fatally on a vanished window.
BOOL IsWindow(HWND hwnd);

// A top-level window whose class (WM_CLASS) and title (WM_NAME) match; a
// null argument matches any. Class compares without regard to case, title
// exactly. Searches every client's windows on the display. Null when none.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);

// ---- Messages ------------------------------------------------------------
// Own windows: the message is queued for GetMessageA. Another process's
// window: it travels as an X client message and lands in that process's
// queue; wParam and lParam travel as 32-bit values (wParam zero-extended,
// lParam sign-extended on arrival). FALSE (ERROR_INVALID_WINDOW_HANDLE)
// for a window that does not exist. A null window posts a message for the
// loop itself (GetMessageA returns it; DispatchMessageA has no one to give
// it to). From a thread other than the loop's, the message is handed over
// and TRUE returned; the loop thread then posts it as above, and a post to
// a window that is gone by then is dropped. FALSE (ERROR_NOT_ENOUGH_QUOTA)
// when the queue holds kel3::kPostedMessageLimit messages already.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Own windows: a direct call of the window procedure, returning its result.
// Other processes' windows are not supported (returns 0, ERROR_ACCESS_DENIED).
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Waits for the next message for the loop: posted messages first, then
// window-system input, then WM_TIMER for a due timer. Sleeps in poll() on
// the display connection and a wake-up pipe until the next timer is due:
// no wake-ups of its own. Returns 0 for WM_QUIT (its exit code in wParam),
// -1 without a display, when the display connection broke (the X server
// ended: the process goes on, so its clean-up after the loop runs), or when
// waiting itself failed; otherwise nonzero. The window and filter
// arguments are accepted and not used: the loop takes every message.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Nothing to translate: the program's windows take no keyboard input.
// Returns FALSE.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window (this process's, not being
// destroyed) and returns its result; 0 when there is none. WM_TIMER of a
// timer armed with a procedure calls that procedure instead.
LRESULT DispatchMessageA(const MSG* msg);
// Queues WM_QUIT with the exit code, after the messages already posted.
void PostQuitMessage(int exitCode);

// Whether the message whose window procedure runs now was posted by another
// process. Any X client can post to our windows with parameters of its
// choosing: a pointer among them means nothing here (a forged WM_DRAWITEM
// would have the procedure write through it), so a procedure refuses such
// messages when this is TRUE. Another process's WM_QUIT, WM_CREATE and
// WM_DESTROY never arrive at all (only this process makes them). FALSE for
// messages of this process, sent ones and the window's own life.
BOOL InMessageFromOtherProcess(void);

// Lets SIGTERM, SIGINT and SIGHUP end the program its own way: WM_CLOSE is
// queued for hwnd (a window of this process) as if its close button had
// been pressed, and its procedure does the rest. The signal handler only
// notes the signal and wakes the loop through its wake-up pipe; the loop
// thread queues the message. FALSE when the window is not this process's
// or the loop cannot run.
BOOL CloseOnTerminationSignals(HWND hwnd);

// ---- Window properties other processes read ----------------------------------
// Whether the handle names a window of this process (alive, not yet gone).
BOOL IsWindowOfThisProcess(HWND hwnd);
// Sets a named text property on a window of this process, for other
// processes to read (on X11 a UTF8_STRING window property). FALSE for a
// window that is not this process's.
BOOL SetWindowTextPropertyA(HWND hwnd, LPCSTR name, LPCSTR value);
// Copies the named text property of a live window of any process into
// buffer (zero-terminated); returns its length. 0 when the window is gone,
// has no such property (ERROR_FILE_NOT_FOUND), or the text has a zero byte
// or does not fit with its terminator (ERROR_INSUFFICIENT_BUFFER).
DWORD GetWindowTextPropertyA(HWND hwnd, LPCSTR name, LPSTR buffer, DWORD size);

namespace kel3 {
// The most messages the posted queue holds, as a real window system bounds
// a thread's queue (Windows: 10,000). Past it a post is dropped: another
// process's without a word to it, this process's PostMessageA fails with
// ERROR_NOT_ENOUGH_QUOTA; the first drop until the queue drains is a
// window-system notice (ObserveWindowSystemNotices). WM_QUIT always goes in.
inline constexpr size_t kPostedMessageLimit = 10000;

// For a program whose windows another toolkit makes (the suite's GTK
// windows): whether an event that toolkit received (on X11 the XEvent it
// hands its filters) is a message another process posted to one of those
// windows with PostMessageA. TRUE with the window, message and parameters
// in *post. The parameters are that process's numbers, never pointers.
BOOL ReadPostedMessageOfNativeEvent(const void* nativeEvent, MSG* post);

// Called with the call concerned and a few words each time the window
// system could not do something or refused it: on a desktop without an X
// display, a post from another user refused, a menu that cannot open, a
// message box shown on standard error. For the trace log; null stops it.
using WindowSystemNoticeObserver = void (*)(const char* what, const char* detail);
void ObserveWindowSystemNotices(WindowSystemNoticeObserver observer);

// The window systems this build can run on, for --version.
const char* WindowSystemsBuilt();

// Connects to the window system now, quietly, for a program about to wait
// before its first window: the connection's set-up is done by the time
// the wait ends. Nothing is reported here; a window system that cannot be
// reached is reported by the first window call, as without this. The wait
// for a tray host (KEL3_TRAY_WAIT) counts from here.
void PrepareWindowSystem();
}  // namespace kel3

// ---- Timers --------------------------------------------------------------
// Arms (or re-arms, for the same window and id) a periodic timer of a
// window of this process. Returns the id or 0 on failure
// (ERROR_INVALID_WINDOW_HANDLE). The first tick comes `elapse` ms from now
// (periods under 10 ms count as 10), each next one a period after the
// loop found the last one due: a loop that was busy gets one late tick,
// not a burst. WM_TIMER carries
// the id in wParam and proc in lParam; with a proc, DispatchMessageA calls
// it instead of the window procedure. A null window arms a timer of the
// loop: a new id of the layer's choosing is returned unless id names such
// a timer already, which is re-armed.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
// Stops a timer; a tick of it already waiting in the queue is dropped.
// FALSE when no such timer is armed.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Keyboard and pointer ------------------------------------------------------
// VK_SHIFT, VK_CONTROL, VK_SPACE: platform/base/window_records.h.

// The key's state now, from the keyboard itself (not from queued events):
// the most significant bit of the result is set while it is held down.
short GetAsyncKeyState(int virtualKey);
// The pointer's position on the screen.
BOOL GetCursorPos(LPPOINT point);
// Accepted for the program's sake: a hidden frame window has no focus to
// take; the popup menu grabs the keyboard itself.
BOOL SetForegroundWindow(HWND hwnd);
HWND SetFocus(HWND hwnd);
