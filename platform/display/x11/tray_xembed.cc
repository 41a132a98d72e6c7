// The tray host protocol of the freedesktop system tray (XEmbed). Each icon
// is a window that docks into the tray host owning
// _NET_SYSTEM_TRAY_S<screen>, is drawn at the size the host gives (alpha
// kept, on an ARGB visual when the host offers one), shows its tip while
// the pointer rests on it, and reports clicks to the owner window as its
// callback message. An added icon docks again by itself whenever a host
// starts or replaces another (the MANAGER announcement on the root window).
// The waiting for a host and the choice between this and the
// StatusNotifierItem protocol are the tray choice's (tray_choice.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/placement.h"
#include "platform/display/tray_choice.h"
#include "platform/display/x11/connection.h"
#include "platform/display/x11/drawing.h"
#include "platform/display/x11/error_trap.h"
#include "platform/display/x11/parts.h"

namespace kel3::display::x11 {
namespace {

constexpr long kSystemTrayRequestDock = 0;
constexpr unsigned kDoubleClickMs = 400;
constexpr int kIconSide = 22;  // until the host gives a size

struct TrayAtoms {
  Atom selection = None;  // _NET_SYSTEM_TRAY_S<screen>
  Atom opcode = None;
  Atom visual = None;
  Atom manager = None;
  Atom xembedInfo = None;
  Atom wmState = None;  // set by a window manager on the windows it manages
};

// One docked icon: its window, what it shows, and its tip window.
class XEmbedIcon {
 public:
  XEmbedIcon(LoopHost& loop, const TrayAtoms& atoms, HWND owner, UINT id,
             std::function<void()> hostGone)
      : loop_(loop), atoms_(atoms), owner_(owner), id_(id), hostGone_(std::move(hostGone)) {}
  ~XEmbedIcon() { Destroy(); }
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void Set(const TrayIcon& icon) {
    callback_ = icon.callbackMessage;
    image_ = icon.image;
    sizes_ = icon.sizes;
    tip_ = icon.tip;
    // Named after the printer alone: the tip changes with its state, and a
    // host keys what it remembers of an icon by its name and class.
    const std::string name = icon.name.empty() ? icon.tip : icon.name;
    const bool renamed = name_ != name;
    name_ = name;
    Display* d = GetDisplay();
    if (renamed && d != nullptr && window_ != None) {
      ErrorTrap trap(d);
      Name(d);
    }
  }

  // Creates the icon window for the current manager and asks it to dock.
  bool Dock(Display* d) {
    const Window manager = XGetSelectionOwner(d, atoms_.selection);
    if (manager == None) return false;
    Destroy();
    manager_ = manager;
    CreateIconWindow(d, manager);
    if (window_ == None) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = manager;
    event.xclient.message_type = atoms_.opcode;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = kSystemTrayRequestDock;
    event.xclient.data.l[2] = static_cast<long>(window_);
    ErrorTrap trap(d);
    XSendEvent(d, manager, False, NoEventMask, &event);
    return !trap.failed();
  }

  void RedrawIfDue() {
    if (!redrawDue_) return;
    redrawDue_ = false;
    Redraw();
  }

  void Redraw() {
    Display* d = GetDisplay();
    if (d == nullptr || window_ == None) return;
    ErrorTrap trap(d);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, window_, &attributes) == 0) return;
    Draw(d, attributes.width, attributes.height);
  }

 private:
  // The host's visual: an ARGB one lets the icon's alpha show the panel
  // through. The default visual when the host names none.
  void HostVisual(Display* d, Window manager, Visual** visual, int* depth) {
    ErrorTrap trap(d);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, manager, atoms_.visual, 0, 1, False, XA_VISUALID, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
      const VisualID id = static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data));
      XVisualInfo wanted{};
      wanted.visualid = id;
      int found = 0;
      XVisualInfo* info = XGetVisualInfo(d, VisualIDMask, &wanted, &found);
      if (info != nullptr && found > 0) {
        *visual = info[0].visual;
        *depth = info[0].depth;
      }
      if (info != nullptr) XFree(info);
    }
    if (data != nullptr) XFree(data);
  }

  void CreateIconWindow(Display* d, Window manager) {
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    int depth = DefaultDepth(d, screen);
    HostVisual(d, manager, &visual, &depth);
    const bool argb = depth == 32;
    XSetWindowAttributes wa{};
    unsigned long mask = CWEventMask;
    wa.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask |
                    EnterWindowMask | LeaveWindowMask | PointerMotionMask | PropertyChangeMask;
    if (argb) {
      colormap_ = XCreateColormap(d, DefaultRootWindow(d), visual, AllocNone);
      wa.colormap = colormap_;
      wa.background_pixel = 0;
      wa.border_pixel = 0;
      mask |= CWColormap | CWBackPixel | CWBorderPixel;
    } else {
      wa.background_pixmap = ParentRelative;
      mask |= CWBackPixmap;
    }
    visual_ = visual;
    window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, kIconSide, kIconSide, 0, depth,
                            InputOutput, visual, mask, &wa);
    if (window_ == None) return;
    // _XEMBED_INFO: protocol version 0, mapped.
    const long info[2] = {0, 1};
    XChangeProperty(d, window_, atoms_.xembedInfo, atoms_.xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    // Hosts that size icons by request (trayer's GTK socket) read the
    // normal hints; without them the icon gets a 1-pixel-wide slot.
    XSizeHints* sizes = XAllocSizeHints();
    if (sizes != nullptr) {
      sizes->flags = PMinSize | PBaseSize;
      sizes->min_width = sizes->min_height = kIconSide;
      sizes->base_width = sizes->base_height = kIconSide;
      XSetWMNormalHints(d, window_, sizes);
      XFree(sizes);
    }
    Name(d);
    AddEventHandler(window_, [this](XEvent& e) { OnEvent(e); });
  }

  // Whether a reparenting took the icon away from the host it docked
  // with: back to the root, or anywhere once that host no longer owns the
  // tray selection (its panel was framed by the window manager, so the
  // save-set gave the icon to the frame, not to the root). A host moving
  // the icon between windows of its own still owns the selection.
  bool HostLeftUs(Display* d, Window parent) {
    if (parent == DefaultRootWindow(d)) return true;
    ErrorTrap trap(d);
    return XGetSelectionOwner(d, atoms_.selection) != manager_;
  }

  void Withdraw(Display* d) {
    HideTip();
    if (window_ == None) return;
    RemoveEventHandler(window_);
    {
      ErrorTrap trap(d);
      XDestroyWindow(d, window_);
    }
    window_ = None;
    XFlush(d);
  }

  // A host that lists its icons by name (the panel's list of items to hide
  // or show) tells two printers' icons apart: WM_NAME is the printer's
  // name, and the class's instance says which printer too.
  void Name(Display* d) {
    SetClassHint(d, window_, "kel3-tray", name_.empty() ? "kel3-tray" : "kel3-tray: " + name_);
    SetTitle(d, window_, name_);
  }

  void Destroy() {
    HideTip();
    Display* d = GetDisplay();
    if (d == nullptr) return;
    if (window_ != None) {
      RemoveEventHandler(window_);
      ErrorTrap trap(d);
      XDestroyWindow(d, window_);
      window_ = None;
    }
    if (colormap_ != None) {
      XFreeColormap(d, colormap_);
      colormap_ = None;
    }
  }

  void Draw(Display* d, int width, int height) {
    if (width <= 0 || height <= 0) return;
    drawnWidth_ = width;
    drawnHeight_ = height;
    XClearWindow(d, window_);
    if (image_.argb.empty()) return;
    // Square icon, centred, as large as the window allows, drawn from the
    // stored size nearest to it.
    const int side = std::min(width, height);
    const Image scaled = PictureAt(image_, sizes_, side, side);
    if (!CompositeImage(d, window_, visual_, scaled, 0, 0, side, side, (width - side) / 2,
                        (height - side) / 2)) {
      return;
    }
    XFlush(d);
  }

  void Notify(UINT mouseMessage) {
    if (callback_ != 0) loop_.Queue(owner_, callback_, id_, mouseMessage);
  }

  void OnEvent(XEvent& e) {
    switch (e.type) {
      // Drawn once the events read so far are handled (RedrawIfDue): a host
      // lays out all its icons again for each one that docks, and each
      // redraw costs three round trips to the server, so 200 icons docking
      // at log-in made tens of thousands of them, where the last size is
      // the only one that shows.
      case Expose:
        if (e.xexpose.count == 0) redrawDue_ = true;
        break;
      // A move keeps the window's contents (the server copies them, and
      // sends Expose for what it cannot); only a new size needs drawing.
      case ConfigureNotify:
        if (e.xconfigure.width != drawnWidth_ || e.xconfigure.height != drawnHeight_) {
          redrawDue_ = true;
        }
        break;
      case DestroyNotify:
        if (e.xdestroywindow.window == window_) {
          // The host went and took our window with it; a new host's
          // MANAGER announcement docks us again.
          RemoveEventHandler(window_);
          window_ = None;
          hostGone_();
        }
        break;
      case ReparentNotify:
        if (e.xreparent.window == window_ && HostLeftUs(e.xreparent.display, e.xreparent.parent)) {
          // A host that kept us in its save-set ended: the server handed
          // the icon back to the root window and maps it there. With a
          // window manager running that map is a request the manager acts
          // on (it frames the icon, a tiling one gives it half the screen),
          // and an unmap from here comes too late to undo that: the window
          // goes at once, and the next host's MANAGER announcement docks a
          // new one.
          Withdraw(e.xreparent.display);
          hostGone_();
        }
        break;
      case PropertyNotify:
        if (e.xproperty.window == window_ && e.xproperty.atom == atoms_.wmState &&
            e.xproperty.state == PropertyNewValue) {
          // A window manager took the icon as one of its windows: someone
          // mapped it on the root (a host ending asked it to, or a save-set
          // map the reparenting above did not catch in time). Tray hosts
          // never set WM_STATE on their icons.
          Withdraw(e.xproperty.display);
          hostGone_();
        }
        break;
      case ButtonPress:
        HideTip();
        if (e.xbutton.button == Button1) {
          const bool doubled = lastLeft_ != 0 && e.xbutton.time - lastLeft_ <= kDoubleClickMs;
          lastLeft_ = doubled ? 0 : e.xbutton.time;
          Notify(doubled ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN);
        } else if (e.xbutton.button == Button3) {
          Notify(WM_RBUTTONDOWN);
        }
        break;
      case ButtonRelease:
        if (e.xbutton.button == Button1) Notify(WM_LBUTTONUP);
        if (e.xbutton.button == Button3) Notify(WM_RBUTTONUP);
        break;
      case EnterNotify:
        pointerX_ = e.xcrossing.x_root;
        pointerY_ = e.xcrossing.y_root;
        ShowTip(GetDisplay());
        break;
      case MotionNotify:
        pointerX_ = e.xmotion.x_root;
        pointerY_ = e.xmotion.y_root;
        Notify(WM_MOUSEMOVE);
        break;
      case LeaveNotify:
        HideTip();
        break;
      default:
        break;
    }
  }

  // The tip shows while the pointer is on the icon, next to the pointer and
  // kept on screen; a click or leaving hides it.
  void ShowTip(Display* d) {
    if (tipWindow_ != None || tip_.empty() || d == nullptr) return;
    if (Font(d, false) == nullptr) return;
    const SIZE text = MeasureText(tip_, false);
    const int dpi = DisplayDpi(d);
    const int screen = DefaultScreen(d);
    const int sw = DisplayWidth(d, screen);
    const int sh = DisplayHeight(d, screen);
    // A tip of 63 bytes in a large font can be wider than a small screen:
    // it is cut at the screen's width (2 pixels of border).
    const int w = std::min<int>(text.cx + ScaleToDpi(10, dpi), sw - 2);
    const int h = text.cy + ScaleToDpi(6, dpi);
    // Below and right of the pointer; above it at the bottom edge (a panel
    // at the bottom), moved left at the right edge.
    const int x = PlaceAlong(pointerX_, w + 2, sw, ScaleToDpi(8, dpi), 0);
    const int y = PlaceAlong(pointerY_, h + 2, sh, ScaleToDpi(16, dpi), ScaleToDpi(4, dpi));
    XSetWindowAttributes wa{};
    wa.override_redirect = True;
    wa.background_pixel = 0xFFFFE1;
    wa.border_pixel = 0x767676;
    tipWindow_ =
        XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 1, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel, &wa);
    // Named with its text (UTF-8), so a screen reader can read the tip.
    XChangeProperty(d, tipWindow_, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(tip_.data()),
                    static_cast<int>(tip_.size()));
    XMapRaised(d, tipWindow_);
    XClearWindow(d, tipWindow_);
    WindowSurface(d, tipWindow_)
        .Text(ScaleToDpi(5, dpi), ScaleToDpi(3, dpi), tip_, RGB(0, 0, 0), false);
    XFlush(d);
  }

  // The tip opened the fonts; a copy whose icon was once hovered would keep
  // them (about 200 KB) for the rest of the session.
  void HideTip() {
    if (tipWindow_ == None) return;
    Display* d = GetDisplay();
    if (d != nullptr) XDestroyWindow(d, tipWindow_);
    tipWindow_ = None;
    loop_.ReleaseMemoryWhenIdle();
  }

  LoopHost& loop_;
  const TrayAtoms& atoms_;
  HWND owner_;
  UINT id_;
  std::function<void()> hostGone_;  // tells the choice a host went
  UINT callback_ = 0;
  Image image_;
  std::vector<Image> sizes_;
  std::string tip_;
  std::string name_;       // the printer's name: WM_NAME and the class's instance
  Window manager_ = None;  // the tray selection's owner when it docked
  Window window_ = None;
  Window tipWindow_ = None;
  Colormap colormap_ = None;
  Visual* visual_ = nullptr;
  Time lastLeft_ = 0;
  bool redrawDue_ = false;
  int drawnWidth_ = 0;
  int drawnHeight_ = 0;
  int pointerX_ = 0;
  int pointerY_ = 0;
};

class XEmbedProtocol : public TrayProtocol {
 public:
  explicit XEmbedProtocol(LoopHost& loop) : loop_(loop) {}
  ~XEmbedProtocol() override {
    if (listener_ != 0) RemoveListener(listener_);
  }
  XEmbedProtocol(const XEmbedProtocol&) = delete;
  XEmbedProtocol& operator=(const XEmbedProtocol&) = delete;

  const char* name() const override { return "XEmbed"; }

  bool HostPresent() override {
    Display* d = GetDisplay();
    if (d == nullptr || ConnectionBroken()) return false;
    InitAtoms(d);
    ErrorTrap trap(d);
    return XGetSelectionOwner(d, atoms_.selection) != None;
  }

  bool Show(const TrayIcon& icon) override {
    Display* d = GetDisplay();
    if (d == nullptr) return false;
    InitAtoms(d);
    auto docked = std::make_unique<XEmbedIcon>(loop_, atoms_, icon.owner, icon.id,
                                               [this] { changed_ = true; });
    docked->Set(icon);
    // Kept also when it did not dock (the host went a moment ago): the next
    // host's MANAGER announcement docks it.
    const bool ok = docked->Dock(d);
    icons_[{icon.owner, icon.id}] = std::move(docked);
    return ok;
  }

  bool Update(const TrayIcon& icon, UINT /*flags*/) override {
    auto it = icons_.find({icon.owner, icon.id});
    if (it == icons_.end()) return false;
    it->second->Set(icon);
    it->second->Redraw();
    return true;
  }

  // The choice hears of a host that came or went only here, after the X
  // events are handled: moving the icons elsewhere destroys icon windows,
  // which must not happen inside their own event handlers.
  void Dispatch() override {
    for (auto& [key, icon] : icons_) icon->RedrawIfDue();
    if (!changed_) return;
    changed_ = false;
    HostsChanged();
  }

  void Hide(HWND owner, UINT id) override {
    auto it = icons_.find({owner, id});
    if (it == icons_.end()) return;
    icons_.erase(it);
    if (Display* d = GetDisplay()) XSync(d, False);
  }

 private:
  void InitAtoms(Display* d) {
    if (atoms_.selection != None) return;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    // One round trip for the six (see GetDisplay).
    char* names[] = {const_cast<char*>(name.c_str()),
                     const_cast<char*>("_NET_SYSTEM_TRAY_OPCODE"),
                     const_cast<char*>("_NET_SYSTEM_TRAY_VISUAL"),
                     const_cast<char*>("MANAGER"),
                     const_cast<char*>("_XEMBED_INFO"),
                     const_cast<char*>("WM_STATE")};
    Atom atoms[6] = {None, None, None, None, None, None};
    XInternAtoms(d, names, 6, False, atoms);
    atoms_.selection = atoms[0];
    atoms_.opcode = atoms[1];
    atoms_.visual = atoms[2];
    atoms_.manager = atoms[3];
    atoms_.xembedInfo = atoms[4];
    atoms_.wmState = atoms[5];
    listener_ = AddListener([this](XEvent& e) { OnRootEvent(e); });
  }

  // A host that starts, or replaces another, announces itself with MANAGER
  // on the root window: every icon docks with it, and the choice hears of
  // it (icons shown through another protocol may move here).
  void OnRootEvent(XEvent& e) {
    if (e.type != ClientMessage || e.xclient.message_type != atoms_.manager ||
        static_cast<Atom>(e.xclient.data.l[1]) != atoms_.selection) {
      return;
    }
    Display* d = GetDisplay();
    for (auto& [key, icon] : icons_) icon->Dock(d);
    changed_ = true;
  }

  LoopHost& loop_;
  TrayAtoms atoms_;
  int listener_ = 0;
  bool changed_ = false;
  std::map<std::pair<HWND, UINT>, std::unique_ptr<XEmbedIcon>> icons_;
};

}  // namespace

std::unique_ptr<TrayProtocol> MakeXEmbedProtocol(LoopHost& loop) {
  return std::make_unique<XEmbedProtocol>(loop);
}

}  // namespace kel3::display::x11
