// The keyboard's and the pointer's state, asked of the X server directly
// (the tray program samples them while handling a click).
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <initializer_list>

#include "platform/display/x11/connection.h"
#include "platform/display/x11/parts.h"

namespace kel3::display::x11 {
namespace {

// Whether any key producing one of the key symbols is held now.
bool AnyHeld(Display* d, const char keymap[32], std::initializer_list<KeySym> symbols) {
  for (KeySym symbol : symbols) {
    const KeyCode code = XKeysymToKeycode(d, symbol);
    if (code != 0 && (keymap[code / 8] & (1 << (code % 8))) != 0) return true;
  }
  return false;
}

}  // namespace

bool KeyDown(int virtualKey) {
  Display* d = GetDisplay();
  if (d == nullptr) return false;
  char keymap[32] = {};
  XQueryKeymap(d, keymap);
  switch (virtualKey) {
    case VK_CONTROL:
      return AnyHeld(d, keymap, {XK_Control_L, XK_Control_R});
    case VK_SHIFT:
      return AnyHeld(d, keymap, {XK_Shift_L, XK_Shift_R});
    case VK_SPACE:
      return AnyHeld(d, keymap, {XK_space});
    default:
      return false;
  }
}

bool CursorPosition(POINT* point) {
  Display* d = GetDisplay();
  if (d == nullptr) return false;
  Window root = None, child = None;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
    return false;
  }
  point->x = rootX;
  point->y = rootY;
  return true;
}

void ClampToScreen(POINT* point) {
  Display* d = GetDisplay();
  if (d == nullptr) return;
  const int screen = DefaultScreen(d);
  point->x = std::clamp<LONG>(point->x, 0, std::max(0, DisplayWidth(d, screen) - 1));
  point->y = std::clamp<LONG>(point->y, 0, std::max(0, DisplayHeight(d, screen) - 1));
}

}  // namespace kel3::display::x11
