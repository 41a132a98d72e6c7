// The program's top-level windows on X11: a window handle is the X window
// id; messages to another process's window travel as client messages; a
// window of any process is found by walking the root window's children.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/display/x11/connection.h"
#include "platform/display/x11/error_trap.h"
#include "platform/display/x11/parts.h"

namespace kel3::display::x11 {
namespace {

// The longest text property read from another process's window.
constexpr long kLongestProperty = 4096;

void Children(Display* d, Window parent, std::vector<Window>* out) {
  Window root = None;
  Window up = None;
  Window* children = nullptr;
  unsigned count = 0;
  ErrorTrap trap(d);
  if (XQueryTree(d, parent, &root, &up, &children, &count) != 0 && children != nullptr) {
    out->insert(out->end(), children, children + count);
  }
  if (children != nullptr) XFree(children);
}

bool Matches(Display* d, Window w, const char* className, const char* title) {
  ErrorTrap trap(d);
  if (className != nullptr) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint) == 0) return false;
    const bool same = hint.res_class != nullptr && strcasecmp(hint.res_class, className) == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (!same) return false;
  }
  if (title != nullptr) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) == 0 || name == nullptr) return false;
    const bool same = std::strcmp(name, title) == 0;
    XFree(name);
    if (!same) return false;
  }
  return !trap.failed();
}

}  // namespace

void SetClassHint(Display* d, Window w, const std::string& name, const std::string& instance) {
  std::vector<char> text(name.begin(), name.end());
  text.push_back('\0');
  const std::string& res = instance.empty() ? name : instance;
  std::vector<char> resName(res.begin(), res.end());
  resName.push_back('\0');
  XClassHint hint;
  hint.res_name = resName.data();
  hint.res_class = text.data();
  XSetClassHint(d, w, &hint);
}

void SetTitle(Display* d, Window w, const std::string& title) {
  XStoreName(d, w, title.c_str());
  XChangeProperty(d, w, GetAtoms().netWmName, GetAtoms().utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
}

HWND CreateTopLevel(const std::string& className, const std::string& title) {
  Display* d = GetDisplay();
  XSetWindowAttributes attributes{};
  attributes.event_mask = StructureNotifyMask | PropertyChangeMask;
  Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWEventMask, &attributes);
  if (w == None) return nullptr;
  SetClassHint(d, w, className);
  SetTitle(d, w, title);
  Atom protocols[] = {GetAtoms().wmDelete};
  XSetWMProtocols(d, w, protocols, 1);
  // The id goes to other processes at once (the instance table, a test's
  // peer): the server has to know the window before any of them asks it,
  // and a flush alone leaves the order of two clients' requests open.
  XSync(d, False);
  return ToHwnd(w);
}

void DestroyTopLevel(HWND hwnd) {
  Display* d = GetDisplay();
  if (d == nullptr) return;
  ErrorTrap trap(d);
  XDestroyWindow(d, ToWindow(hwnd));
}

void ShowTopLevel(HWND hwnd, bool visible) {
  Display* d = GetDisplay();
  if (d == nullptr) return;
  ErrorTrap trap(d);
  if (visible) {
    XMapWindow(d, ToWindow(hwnd));
  } else {
    XUnmapWindow(d, ToWindow(hwnd));
  }
}

bool TopLevelExists(HWND hwnd) {
  Display* d = GetDisplay();
  const Window w = ToWindow(hwnd);
  if (w == None || w > 0xFFFFFFFFu) return false;
  XWindowAttributes attributes;
  ErrorTrap trap(d);
  const Status ok = XGetWindowAttributes(d, w, &attributes);
  return !trap.failed() && ok != 0;
}

HWND FindTopLevel(const char* className, const char* title) {
  Display* d = GetDisplay();
  // Without a window manager our windows are children of the root; with
  // one they may sit inside its frame, one level down.
  std::vector<Window> candidates;
  Children(d, DefaultRootWindow(d), &candidates);
  const size_t topLevel = candidates.size();
  for (size_t i = 0; i < topLevel; ++i) Children(d, candidates[i], &candidates);
  for (Window w : candidates) {
    if (Matches(d, w, className, title)) return ToHwnd(w);
  }
  return nullptr;
}

bool SetTextProperty(HWND hwnd, const std::string& name, const std::string& value) {
  Display* d = GetDisplay();
  if (d == nullptr || ConnectionBroken()) return false;
  const Atom property = XInternAtom(d, name.c_str(), False);
  ErrorTrap trap(d);
  XChangeProperty(d, ToWindow(hwnd), property, GetAtoms().utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()),
                  static_cast<int>(value.size()));
  return !trap.failed();
}

bool TextProperty(HWND hwnd, const std::string& name, std::string* value) {
  Display* d = GetDisplay();
  const Window w = ToWindow(hwnd);
  if (d == nullptr || ConnectionBroken() || w == None || w > 0xFFFFFFFFu) return false;
  // Only looked up, never made: a name no client ever used is on no window.
  const Atom property = XInternAtom(d, name.c_str(), True);
  if (property == None) return false;
  constexpr long kLongestWords = kLongestProperty / 4;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The window may belong to a process that is ending right now.
  ErrorTrap trap(d);
  const int rc = XGetWindowProperty(d, w, property, 0, kLongestWords, False, GetAtoms().utf8, &type,
                                    &format, &count, &after, &data);
  const bool ok = !trap.failed() && rc == Success && data != nullptr && type == GetAtoms().utf8 &&
                  format == 8 && after == 0;
  if (ok) value->assign(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return ok;
}

bool PostToTopLevel(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Display* d = GetDisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = ToWindow(hwnd);
  event.xclient.message_type = GetAtoms().kel3Message;
  event.xclient.format = 32;
  // The message and its two parameters travel as 32-bit values, which is
  // what the suite's messages carry.
  event.xclient.data.l[0] = static_cast<long>(msg);
  event.xclient.data.l[1] = static_cast<long>(static_cast<uint32_t>(wParam));
  event.xclient.data.l[2] = static_cast<long>(static_cast<uint32_t>(lParam));
  ErrorTrap trap(d);
  XSendEvent(d, ToWindow(hwnd), False, NoEventMask, &event);
  return !trap.failed();
}

}  // namespace kel3::display::x11
