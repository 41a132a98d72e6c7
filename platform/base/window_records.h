// The records and numbers the window services (windowing, tray, menus,
// gdi, dialogs) share with the display driver below them: points,
// rectangles, sizes, the queued message, the window messages and keys a
// driver reports, and the tray call's operations and field flags. They sit
// here so the driver's contract (platform/display/driver.h) needs no
// header of a service above it. Values are the platform's own numbers.
#pragma once

#include "platform/base/win32.h"

// ---- Records -------------------------------------------------------------
typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *LPSIZE;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

// ---- Window messages -----------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_USER 0x0400

// ---- Keys ----------------------------------------------------------------
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_SPACE 0x20

// ---- The tray call (Shell_NotifyIconA, platform/tray/tray.h) --------------
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
