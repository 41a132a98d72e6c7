// The X window tree as end-to-end tests look at it: the tray icons docked
// in a panel, top-level windows by class, where to click a window.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace kel3::test {

// A window's WM_CLASS class, or "" when it has none (or is gone).
std::string WindowClass(Display* display, Window window);

// The viewable windows of class cls that sit inside another top-level
// window (docked in the tray host's panel), in tree order.
std::vector<Window> DockedWindows(Display* display, const char* cls);

// The top-level windows of class cls, bottom first; the first, or None.
std::vector<Window> TopLevelsOfClass(Display* display, const char* cls);
Window TopLevelOfClass(Display* display, const char* cls);

// The viewable windows of class cls anywhere in the tree (docked, framed by
// a window manager or bare on the root), in tree order.
std::vector<Window> ViewableWindows(Display* display, const char* cls);

// The windows of class cls that the window manager lists as its clients
// (the root's _NET_CLIENT_LIST).
std::vector<Window> ManagedWindows(Display* display, const char* cls);

// A window's centre on the root window, as "x y" for xdotool.
std::string CentreOf(Display* display, Window window);

// The names (_NET_WM_NAME, UTF-8) of the mapped top-level windows that
// have one, bottom first: a tray icon's tip window among them.
std::vector<std::string> MappedTopLevelNames(Display* display);

// A window's pixels as the screen shows them (read from the root window,
// rows top to bottom); empty when it is gone or not on the screen.
std::vector<unsigned long> ScreenPixelsOf(Display* display, Window window);

}  // namespace kel3::test
