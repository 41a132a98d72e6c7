// The X error trap: errors of the calls inside it are noted, not fatal.
#include "platform/display/x11/error_trap.h"

namespace kel3::display::x11 {
namespace {

ErrorTrap* g_innermostTrap = nullptr;

// Waits until the server has handled every request sent so far, unless it
// already has. A reply (or an event) to the last request sent means just
// that: Xlib hands the errors of the requests before it to the handler
// before it returns the reply, as XSync's own reply does. A trap around
// XGetSelectionOwner made three round trips where one is enough; a start
// made a dozen syncs that each woke the server and this program.
void SyncIfOutstanding(Display* display) {
  if (LastKnownRequestProcessed(display) >= NextRequest(display) - 1) return;
  XSync(display, False);
}

}  // namespace

// XSync on a broken connection returns at once (Xlib marks the display and
// skips further requests), so a trap around a call on a dead server costs
// nothing and reports no X error.
ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(g_innermostTrap) {
  SyncIfOutstanding(display_);
  saved_ = XSetErrorHandler(&ErrorTrap::Handler);
  g_innermostTrap = this;
}

ErrorTrap::~ErrorTrap() {
  SyncIfOutstanding(display_);
  g_innermostTrap = outer_;
  XSetErrorHandler(saved_);
}

bool ErrorTrap::failed() {
  SyncIfOutstanding(display_);
  return errorCode_ != 0;
}

int ErrorTrap::Handler(Display*, XErrorEvent* event) {
  if (g_innermostTrap != nullptr && g_innermostTrap->errorCode_ == 0) {
    g_innermostTrap->errorCode_ = event->error_code;
  }
  return 0;
}

}  // namespace kel3::display::x11
