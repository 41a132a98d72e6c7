// The X error trap: errors of the calls inside it are noted, not fatal.
#include "platform/display/x11/error_trap.h"

namespace kel3::display::x11 {
namespace {

ErrorTrap* g_innermostTrap = nullptr;

}  // namespace

// XSync on a broken connection returns at once (Xlib marks the display and
// skips further requests), so a trap around a call on a dead server costs
// nothing and reports no X error.
ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(g_innermostTrap) {
  XSync(display_, False);
  saved_ = XSetErrorHandler(&ErrorTrap::Handler);
  g_innermostTrap = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  g_innermostTrap = outer_;
  XSetErrorHandler(saved_);
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return errorCode_ != 0;
}

int ErrorTrap::Handler(Display*, XErrorEvent* event) {
  if (g_innermostTrap != nullptr && g_innermostTrap->errorCode_ == 0) {
    g_innermostTrap->errorCode_ = event->error_code;
  }
  return 0;
}

}  // namespace kel3::display::x11
