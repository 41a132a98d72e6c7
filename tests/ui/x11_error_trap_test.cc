// The X error trap on a real X server (Xvfb): the errors of the calls
// inside it are caught, those of calls before it are not, and it waits for
// the server only while a request is still unanswered.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include "platform/display/x11/error_trap.h"
#include "tests/support/xvfb.h"

namespace {

using kel3::display::x11::ErrorTrap;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(false));

// No client made this window: every call on it gets BadWindow.
constexpr Window kGone = 0x1fffff0;

class X11ErrorTrap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Display* display_ = nullptr;
  Window window_ = None;
};

// A request with a reply (one request: XGetWindowAttributes makes two).
void AskGeometry(Display* d, Window w) {
  Window root;
  int x, y;
  unsigned width, height, border, depth;
  XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
}

// A request without one.
void Map(Display* d, Window w) {
  XMapWindow(d, w);
}

void UnmapThenAskGeometry(Display* d, Window w) {
  XUnmapWindow(d, w);
  AskGeometry(d, w);
}

// Each call inside a trap, on a window that is there and on one that is
// gone: whether the trap saw an error, and how many requests went to the
// server in all (the call's own and the trap's syncs). A call with a reply
// needs no sync; one without needs exactly one, made by failed(), and the
// trap's end adds none.
struct TrapCase {
  const char* what;
  void (*call)(Display*, Window);
  bool onGoneWindow;
  bool failed;
  unsigned long requests;
};

TEST_F(X11ErrorTrap, CatchesTheCallsErrorsAndSyncsOnlyForUnansweredRequests) {
  const TrapCase cases[] = {
      {"a call with a reply", AskGeometry, false, false, 1},
      {"a call with a reply, window gone", AskGeometry, true, true, 1},
      {"a call without a reply", Map, false, false, 2},
      {"a call without a reply, window gone", Map, true, true, 2},
      {"a call without a reply, then one with", UnmapThenAskGeometry, true, true, 2},
  };
  for (const TrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned long before = NextRequest(display_);
    bool failed = false;
    {
      ErrorTrap trap(display_);
      c.call(display_, c.onGoneWindow ? kGone : window_);
      failed = trap.failed();
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(NextRequest(display_) - before, c.requests);
  }
}

// Traps inside one another: an error belongs to the innermost trap set
// when its request was sent, so an error still unanswered when an inner
// trap is set stays the outer one's.
struct NestedCase {
  const char* what;
  bool goneBeforeInner;  // a map of the gone window, sent before the inner trap
  bool goneInInner;      // the same, sent inside it
  bool innerFailed;
  bool outerFailed;
};

TEST_F(X11ErrorTrap, AnErrorBelongsToTheInnermostTrapSetWhenItsCallWasMade) {
  const NestedCase cases[] = {
      {"error before the inner trap", true, false, false, true},
      {"error inside the inner trap", false, true, true, false},
  };
  for (const NestedCase& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorTrap outer(display_);
    Map(display_, c.goneBeforeInner ? kGone : window_);
    bool innerFailed = false;
    {
      ErrorTrap inner(display_);
      Map(display_, c.goneInInner ? kGone : window_);
      innerFailed = inner.failed();
    }
    EXPECT_EQ(innerFailed, c.innerFailed);
    EXPECT_EQ(outer.failed(), c.outerFailed);
  }
}

}  // namespace
