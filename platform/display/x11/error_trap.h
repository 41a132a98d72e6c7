// Layer-internal: the scoped trap for X errors around racy calls.
#pragma once

#include <X11/Xlib.h>

namespace kel3::display::x11 {

// Scoped trap for X errors around racy calls on windows that another
// process may destroy at any moment (a tray host, a vanished peer):
// XSync, trap, the call, XSync (in failed() or the destructor), restore;
// each XSync only when a request is still unanswered.
// Traps nest; the innermost one takes the error.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Syncs and reports whether an X error happened since the trap was set.
  bool failed();
  int errorCode() const { return errorCode_; }

 private:
  static int Handler(Display* display, XErrorEvent* event);

  Display* display_;
  int (*saved_)(Display*, XErrorEvent*);
  int errorCode_ = 0;
  ErrorTrap* outer_;
};

}  // namespace kel3::display::x11
