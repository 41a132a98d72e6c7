// Walks of the X window tree for end-to-end tests.
#include "tests/support/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace kel3::test {
namespace {

// Windows come and go while a test looks at them (a status window that
// closes, GTK's helper windows, a program that ends): an error about a
// window gone between the walk and a look at it is no failure. Xlib's
// default handler would end the test process, and the Xvfb it started
// would then hold CTest's pipe until the test's timeout.
class IgnoreGoneWindows {
 public:
  // The first XSync makes errors from earlier requests reach the previous handler. The
  // destructor's XSync makes errors from this scope's requests arrive while Ignore is still
  // installed. Guards nest: WindowClass's inner guard restores Ignore, not Xlib's default.
  explicit IgnoreGoneWindows(Display* display) : display_(display) {
    XSync(display_, False);
    saved_ = XSetErrorHandler(&Ignore);
  }
  ~IgnoreGoneWindows() {
    XSync(display_, False);
    XSetErrorHandler(saved_);
  }
  IgnoreGoneWindows(const IgnoreGoneWindows&) = delete;
  IgnoreGoneWindows& operator=(const IgnoreGoneWindows&) = delete;

 private:
  // Swallowing the error leaves the failed call to report failure on its own, so XGetClassHint
  // returns 0 and the caller sees "".
  static int Ignore(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

  Display* display_;
  int (*saved_)(Display*, XErrorEvent*) = nullptr;
};

// Gives the window's direct children in XQueryTree's stacking order, bottom-most first. The list
// is empty when the window is gone.
std::vector<Window> Children(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children != nullptr) {
    out.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  return out;
}

void Collect(Display* display, Window window, const char* cls, bool inPanel,
             std::vector<Window>* found) {
  for (Window child : Children(display, window)) {
    if (inPanel && WindowClass(display, child) == cls) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, child, &attributes) && attributes.map_state == IsViewable) {
        found->push_back(child);
        continue;
      }
    }
    Collect(display, child, cls, inPanel || window != DefaultRootWindow(display), found);
  }
}

}  // namespace

// Returns only res_class, or "" when the window has no class hint or is gone. Both hint strings
// are freed.
std::string WindowClass(Display* display, Window window) {
  const IgnoreGoneWindows ignore(display);
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return "";
  const std::string cls = hint.res_class != nullptr ? hint.res_class : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return cls;
}

// Starts with inPanel false, so only windows inside another top-level count.
std::vector<Window> DockedWindows(Display* display, const char* cls) {
  const IgnoreGoneWindows ignore(display);
  std::vector<Window> found;
  Collect(display, DefaultRootWindow(display), cls, false, &found);
  return found;
}

std::vector<Window> ViewableWindows(Display* display, const char* cls) {
  const IgnoreGoneWindows ignore(display);
  std::vector<Window> found;
  Collect(display, DefaultRootWindow(display), cls, true, &found);
  return found;
}

std::vector<Window> ManagedWindows(Display* display, const char* cls) {
  const IgnoreGoneWindows ignore(display);
  // _NET_CLIENT_LIST is the window manager's list of the windows it manages, and it is empty
  // without one. The length is counted in 32-bit units, up to 4096 windows. Xlib hands format-32
  // data back as an array of long, hence the cast.
  const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> found;
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (WindowClass(display, windows[i]) == cls) found.push_back(windows[i]);
    }
  }
  if (data != nullptr) XFree(data);
  return found;
}

// Only direct children of the root are checked, bottom-most first, so TopLevelOfClass returns the
// lowest match.
std::vector<Window> TopLevelsOfClass(Display* display, const char* cls) {
  const IgnoreGoneWindows ignore(display);
  std::vector<Window> found;
  for (Window child : Children(display, DefaultRootWindow(display))) {
    if (WindowClass(display, child) == cls) found.push_back(child);
  }
  return found;
}

Window TopLevelOfClass(Display* display, const char* cls) {
  const std::vector<Window> found = TopLevelsOfClass(display, cls);
  return found.empty() ? None : found.front();
}

// Returns the root-relative middle as "x y", using integer halves: a 31×20 window at (100, 50)
// gives "115 60". The attributes stay zeroed when the query fails.
std::string CentreOf(Display* display, Window window) {
  const IgnoreGoneWindows ignore(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2,
                        attributes.height / 2, &x, &y, &child);
  return std::to_string(x) + " " + std::to_string(y);
}

// Only viewable top-levels with a UTF8_STRING _NET_WM_NAME are included, in stacking order. With
// format 8, count is in bytes, and up to 4096 bytes are read.
std::vector<std::string> MappedTopLevelNames(Display* display) {
  const IgnoreGoneWindows ignore(display);
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  std::vector<std::string> names;
  for (Window child : Children(display, DefaultRootWindow(display))) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, child, &attributes) || attributes.map_state != IsViewable) {
      continue;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, child, name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && type == utf8 && format == 8) {
      names.emplace_back(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
  }
  return names;
}

// Reads the root window at the window's area, so the result is what the screen shows there,
// overlapping windows included. Pixels come row by row: a 2×2 window gives (0,0), (1,0), (0,1),
// (1,1). The result is empty when the window is not viewable or the image cannot be read.
std::vector<unsigned long> ScreenPixelsOf(Display* display, Window window) {
  const IgnoreGoneWindows ignore(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return {};
  }
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(attributes.width),
                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  std::vector<unsigned long> pixels;
  if (image == nullptr) return pixels;
  for (int row = 0; row < attributes.height; ++row) {
    for (int column = 0; column < attributes.width; ++column) {
      pixels.push_back(XGetPixel(image, column, row));
    }
  }
  XDestroyImage(image);
  return pixels;
}

}  // namespace kel3::test
