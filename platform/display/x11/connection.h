// Layer-internal: the X11 driver's display connection, its atoms and the
// routing of its events, shared by the files of platform/display/x11/.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <vector>

#include "platform/display/driver.h"

namespace kel3::display::x11 {

// The process's display connection, opened on first use; null without a
// display (the reason has been written to standard error once).
Display* GetDisplay();
// Opens the connection as GetDisplay does, but a display that cannot be
// opened is neither reported nor given up: GetDisplay tries it again.
void OpenDisplayQuietly();

// Whether the connection broke (the X server ended or the socket failed).
// A broken connection never ends the process: Xlib's default would call
// exit() from inside whichever X call noticed it, skipping the program's
// clean-up after its loop. Instead the reason is written to standard error
// once, GetDisplay keeps returning the dead connection (on which every
// Xlib call returns at once with a failure, so calls in flight unwind
// harmlessly), new windows fail, and the loop's Wait reports it.
bool ConnectionBroken();

// Atoms interned when the connection opened.
struct Atoms {
  Atom kel3Message = None;  // carries PostMessageA between processes
  Atom wmProtocols = None;
  Atom wmDelete = None;
  Atom netWmName = None;
  Atom utf8 = None;
};
const Atoms& GetAtoms();

// A window handle is the X window id, so that the instance table's 32-bit
// slots hold it and any process can ask the server about it.
inline Window ToWindow(HWND hwnd) {
  return static_cast<Window>(reinterpret_cast<UINT_PTR>(hwnd));
}
inline HWND ToHwnd(Window w) {
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(w));  // NOLINT(performance-no-int-to-ptr)
}

// Routes every X event for `window` to handler instead of the loop, until
// removed. For the driver's own windows (tray icon, popup, box).
void AddEventHandler(Window window, std::function<void(XEvent&)> handler);
void RemoveEventHandler(Window window);

// Called for events on the root window (for example the tray manager's
// MANAGER client message) and for other events no handler claimed.
// Returns an id for RemoveListener.
int AddListener(std::function<void(XEvent&)> listener);
void RemoveListener(int id);

// Turns a client message for one of the program's windows into a queued
// message: another process's post (_KEL3_MESSAGE, queued as from another
// process) or the close button (WM_DELETE_WINDOW: WM_CLOSE). True when the
// event was such a message (also when it was malformed and dropped). Every
// field of the event may be chosen by another X client.
bool RouteToLoop(LoopHost& loop, const XEvent& event, const Atoms& atoms);
// Whether the event is another process's post (_KEL3_MESSAGE, format 32);
// *post then holds its window, message and parameters.
bool ReadPost(const XEvent& event, const Atoms& atoms, MSG* post);

// DisplayDriver::Pump and Wait over this connection; `extra` are further
// descriptors to sleep on (a tray host's).
bool PumpEvents(LoopHost& loop);
bool WaitForEvents(LoopHost& loop, int timeoutMs, int wakeFd,
                   const std::vector<HostDescriptor>& extra);

}  // namespace kel3::display::x11
