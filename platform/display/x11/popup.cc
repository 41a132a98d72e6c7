// The popup menu's window on X11: override-redirect, kept on screen, taking
// pointer and keyboard while shown, and reporting its events to the menu
// service that tracks it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/display/placement.h"
#include "platform/display/x11/connection.h"
#include "platform/display/x11/drawing.h"
#include "platform/display/x11/error_trap.h"
#include "platform/display/x11/parts.h"

namespace kel3::display::x11 {
namespace {

// With 20 attempts spaced 10 ms apart, the pointer grab is retried for roughly 200 ms before the
// popup stays shown without it.
constexpr int kGrabAttempts = 20;
constexpr auto kGrabRetry = std::chrono::milliseconds(10);

// Owns one override-redirect window and the surface drawn on it, and forwards that window's X
// events to the PopupEvents it was given.
class X11Popup : public PopupWindow {
 public:
  // The window is created unmapped; it only appears and takes input once Show is called.
  X11Popup(Display* d, const PopupRequest& request, PopupEvents& events, const ThemeColors& colors)
      : d_(d), events_(events), width_(request.width), height_(request.height) {
    const int screen = DefaultScreen(d);
    // Kept on screen: it opens to the left or above the cursor when it
    // would run off the edge (its 1-pixel border counted).
    const int x = PlaceAlong(request.x, width_ + 2, DisplayWidth(d, screen), 0, 0);
    // The width and height passed to PlaceAlong include 2 pixels for the 1-pixel border on each
    // side, so a 100x40 popup is placed as a 102x42 box.
    const int y = PlaceAlong(request.y, height_ + 2, DisplayHeight(d, screen), 0, 0);
    XSetWindowAttributes wa{};
    wa.override_redirect = True;
    wa.background_pixel = Pixel(colors.face);
    wa.border_pixel = Pixel(colors.border);
    wa.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                    KeyPressMask | LeaveWindowMask | StructureNotifyMask;
    window_ = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 1, CopyFromParent, InputOutput,
                            CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &wa);
    SetClassHint(d, window_, "kel3-popup");
    surface_ = std::make_unique<WindowSurface>(d, window_);
    // The handler captures this; the destructor removes it before destroying the window.
    AddEventHandler(window_, [this](XEvent& e) { OnEvent(e); });
  }

  // Grabs are released first, and the handler is removed before the window goes, so no later event
  // for this window reaches a destroyed object. The surface is reset before the window it was made
  // on is destroyed.
  ~X11Popup() override {
    ErrorTrap trap(d_);
    XUngrabPointer(d_, CurrentTime);
    XUngrabKeyboard(d_, CurrentTime);
    RemoveEventHandler(window_);
    surface_.reset();
    XDestroyWindow(d_, window_);
    XFlush(d_);
  }
  X11Popup(const X11Popup&) = delete;
  X11Popup& operator=(const X11Popup&) = delete;

  Surface& surface() override { return *surface_; }

  void Show() override {
    XMapRaised(d_, window_);
    // An X pointer grab fails unless the grab window is viewable, so the map is made to reach the
    // server before the first grab attempt.
    XSync(d_, False);
    ErrorTrap trap(d_);
    // Clicks elsewhere must reach the popup to close it. The button that
    // opened the menu may still hold the pointer: retried for a moment.
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    for (int attempt = 0; attempt < kGrabAttempts; ++attempt) {
      if (XGrabPointer(d_, window_, False, mask, GrabModeAsync, GrabModeAsync, None, None,
                       CurrentTime) == GrabSuccess) {
        break;
      }
      std::this_thread::sleep_for(kGrabRetry);
    }
    // The keyboard grab is tried only once, and its result is not checked.
    XGrabKeyboard(d_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  }

 private:
  void OnEvent(XEvent& e) {
    switch (e.type) {
      case Expose:
        // A count of 0 marks the last Expose in a run, so each run of exposures paints once.
        if (e.xexpose.count == 0) {
          events_.Paint();
          XFlush(d_);
        }
        break;
      case MotionNotify:
        events_.PointerMoved(e.xmotion.x, e.xmotion.y);
        XFlush(d_);
        break;
      case LeaveNotify:
        events_.PointerLeft();
        XFlush(d_);
        break;
      case ButtonPress:
        events_.ButtonPressed(e.xbutton.x, e.xbutton.y);
        break;
      case ButtonRelease:
        events_.ButtonReleased(e.xbutton.x, e.xbutton.y);
        break;
      case KeyPress: {
        // Index 0 reads the key's unshifted keysym, so modifiers do not change the mapping; keys
        // other than these four produce no event.
        const KeySym key = XLookupKeysym(&e.xkey, 0);
        if (key == XK_Escape) {
          events_.KeyPressed(PopupKey::kEscape);
        } else if (key == XK_Down) {
          events_.KeyPressed(PopupKey::kDown);
        } else if (key == XK_Up) {
          events_.KeyPressed(PopupKey::kUp);
        } else if (key == XK_Return || key == XK_KP_Enter) {
          events_.KeyPressed(PopupKey::kEnter);
        }
        XFlush(d_);
        break;
      }
      default:
        break;
    }
  }

  // d_ is the shared connection and is not owned; events_ must outlive the popup.
  Display* d_;
  PopupEvents& events_;
  int width_;
  int height_;
  Window window_ = None;
  std::unique_ptr<WindowSurface> surface_;
};

}  // namespace

std::unique_ptr<PopupWindow> MakePopupWindow(const PopupRequest& request, PopupEvents& events,
                                             const ThemeColors& colors) {
  Display* d = GetDisplay();
  // Without a display connection no popup can exist, and the caller gets nullptr.
  if (d == nullptr) return nullptr;
  return std::make_unique<X11Popup>(d, request, events, colors);
}

}  // namespace kel3::display::x11
