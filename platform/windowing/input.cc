// The keyboard's and the pointer's state, from the display driver (the
// tray program samples them while handling a click).
#include "platform/display/driver.h"
#include "platform/windowing/windowing.h"

short GetAsyncKeyState(int virtualKey) {
  return kel3::display::Driver().KeyDown(virtualKey) ? static_cast<short>(0x8000) : 0;
}

BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) return FALSE;
  return kel3::display::Driver().CursorPosition(point) ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND hwnd) {
  return IsWindow(hwnd);
}

HWND SetFocus(HWND hwnd) {
  return IsWindow(hwnd) ? hwnd : nullptr;
}
