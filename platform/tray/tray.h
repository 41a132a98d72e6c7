// The tray icon: Shell_NotifyIconA over the display driver's tray host
// (the tray protocols of platform/display/tray_protocols.cc). The icon is drawn
// at the size the host gives (alpha kept), shows its tip while the pointer
// rests on it, and reports clicks to the owner window as its callback
// message: wParam the icon id, lParam WM_LBUTTONDBLCLK for a left
// double-click, WM_RBUTTONDOWN for a right-button press (also WM_LBUTTONDOWN,
// WM_LBUTTONUP, WM_RBUTTONUP, WM_MOUSEMOVE as they happen).
//
// At log-in the tray host often starts after the programs that want it:
// NIM_ADD waits for a host up to KEL3_TRAY_WAIT seconds (default 30) before
// it fails. An added icon comes back by itself whenever a host starts or
// replaces another.
//
// Two tray protocols reach the desktop: StatusNotifierItem over the session
// bus, chosen when a StatusNotifierWatcher owns its name and reports a
// registered host, and XEmbed otherwise. When a host of either kind comes or
// goes while the program runs, the icons move to what is there; the program
// does not notice. Its clicks arrive the same way from both.
//
// On the headless driver the calls that reach the host are recorded
// (platform/display/headless/headless.h) and succeed.
#pragma once

#include <string>
#include <vector>

#include "platform/base/win32.h"
#include "platform/base/window_records.h"

// NIM_* and NIF_*: platform/base/window_records.h.

// The record's first form: on the platform 88 bytes (size, window, id,
// flags, callback message, icon, 64-byte tip), which is the size programs
// put in cbSize. The layer accepts that value or sizeof(NOTIFYICONDATAA).
#define NOTIFYICONDATAA_V1_SIZE 88

typedef struct _NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[64];
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;

// NIM_ADD: shows a new icon for (hWnd, uID) with the fields the flags
// name; FALSE when no tray host appeared in time, the window is not this
// process's, or the pair already has an icon. NIM_MODIFY: changes the
// fields the flags name; FALSE for an unknown pair. NIM_DELETE: removes the
// icon at once; FALSE for an unknown pair. The tip is read up to its first
// zero byte or its 64th byte, whichever comes first; the icon is copied, so
// the caller may destroy its HICON afterwards.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

namespace kel3 {

// Marks the icon of (owner, id) as needing a person, or not: a tray host
// that can draw attention to an icon does (a StatusNotifierItem's Status
// becomes NeedsAttention, with the icon as its attention icon); the
// others show it as it is, so the picture itself must say it too. FALSE
// for a pair without an icon.
BOOL SetTrayIconAttention(HWND owner, UINT id, bool attention);

// A desktop notification: a bubble the desktop shows for a while, through
// org.freedesktop.Notifications on the session bus.
struct DesktopNotification {
  std::string summary;               // "Office Laser needs attention"
  std::string body;                  // "Out of paper"
  std::string icon;                  // an icon name of the desktop's theme ("printer"), or ""
  std::vector<std::string> actions;  // button labels; where the server offers buttons
};

// Sends the notification and returns at once: nothing waits for the
// server. A button the user picks reaches `owner` as `callbackMessage`
// with the button's index in wParam (0 for the first). FALSE when there
// is no session bus (nothing is shown). A server that is not there, or
// goes away, is said to the window-system notice observer (the trace log)
// once; the next notification asks again.
BOOL ShowDesktopNotification(HWND owner, UINT callbackMessage, const DesktopNotification& note);

// Called with the protocol's name ("StatusNotifierItem", "XEmbed") and a few
// words on why, each time the icons go to a tray protocol: when the first
// icon is shown and whenever they move. For the trace log; null stops it.
using TrayProtocolObserver = void (*)(const char* protocol, const char* reason);
void ObserveTrayProtocol(TrayProtocolObserver observer);

// The picture the icon of (hWnd, uID) shows where a tray host draws an
// icon asking for attention in a picture of its own (a StatusNotifierItem
// host, while the item's status asks for attention); null takes it away.
// The icon is copied. FALSE for an unknown pair.
BOOL SetTrayAttentionIcon(HWND hWnd, UINT uID, HICON icon);

// The tray protocols this build speaks, for --version
// ("StatusNotifierItem (sd-bus), XEmbed").
const char* TrayProtocolsBuilt();
// The words KEL3_TRAY_PROTOCOL takes, for --help ("StatusNotifierItem or
// XEmbed").
const char* TrayProtocolChoices();

}  // namespace kel3
