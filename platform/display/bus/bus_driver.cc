// The session-bus display driver, for a Wayland desktop that runs no
// XWayland: no window system at all. The program's windows are records of
// this process (windows.h) that other processes reach over the session bus
// through a name of its own ("org.kel3.Windows.P<pid>"): a post, the
// existence of a window, its properties and a search by class and title
// are calls with a short timeout. The icon is a
// StatusNotifierItem (platform/display/sni/); the popup menu and message
// boxes cannot be shown (the menu says so once, a box goes to standard
// error with its default answer). Calls come only from this session's
// user: anything another user sends is refused, and said in the trace.
#include <errno.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/syscalls.h"
#include "platform/display/bus/windows.h"
#include "platform/display/driver.h"
#include "platform/display/sni/bus.h"
#include "platform/display/sni/sni.h"
#include "platform/display/tray_choice.h"

namespace kel3::display::bus {
namespace {

constexpr const char* kNamePrefix = "org.kel3.Windows.P";
constexpr const char* kPath = "/org/kel3/Windows";
constexpr const char* kInterface = "org.kel3.Windows";
// How long a question to another copy may go unanswered: one that hangs,
// or that is asking this one at the same moment, must not hold a start.
constexpr uint64_t kAskTimeoutUs = 1000 * 1000;
// How long a post waits for the receiver's word (see PostToWindow).
constexpr uint64_t kPostTimeoutUs = 2000 * 1000;
// The longest property text taken from another process, as on X11.
constexpr size_t kLongestProperty = 4096;
constexpr LONG kAdvance = 7;  // pixels a byte, as where X has no font
constexpr LONG kLineHeight = 13;

std::string NameOf(uint32_t pid) {
  return kNamePrefix + std::to_string(pid);
}

// A trace line is one line: a box's text often has line breaks (a resource
// text that starts with one, say), which would split it.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

uint32_t ValueOf(HWND hwnd) {
  return static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(hwnd));
}

class BusDriver : public DisplayDriver {
 public:
  explicit BusDriver(LoopHost& loop)
      : loop_(loop), windows_(static_cast<uint32_t>(getpid())), uid_(Sys().geteuid()) {}
  BusDriver(const BusDriver&) = delete;
  BusDriver& operator=(const BusDriver&) = delete;
  ~BusDriver() override = default;

  // -- Connection and loop

  bool Ready() override {
    if (bus_) return !broken_;
    if (tried_) return false;
    tried_ = true;
    return Connect();
  }

  bool Pump() override {
    if (!Ready()) return false;
    if (!sni::ProcessAll(bus_.get())) {
      broken_ = true;
      std::fprintf(stderr,
                   "kel3: lost the connection to the session bus: windows and the tray icon are "
                   "unavailable\n");
      return false;
    }
    if (tray_) tray_->Dispatch();
    return true;
  }

  bool Wait(int timeoutMs, int wakeFd) override {
    if (!Ready()) return false;
    std::vector<pollfd> fds;
    const HostDescriptor own = sni::DescriptorOf(bus_.get());
    fds.push_back({own.fd, static_cast<short>(POLLIN | (own.write ? POLLOUT : 0)), 0});
    if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
    timeoutMs = Earlier(timeoutMs, sni::TimeoutOf(bus_.get()));
    if (tray_) {
      tray_->ForgetClickPosition();
      for (const HostDescriptor& d : tray_->PollDescriptors()) {
        fds.push_back({d.fd, static_cast<short>(POLLIN | (d.write ? POLLOUT : 0)), 0});
      }
      timeoutMs = Earlier(timeoutMs, tray_->PollTimeoutMs());
    }
    const int rc = Sys().poll(fds.data(), fds.size(), timeoutMs);
    if (rc < 0 && errno != EINTR) {
      std::fprintf(stderr, "kel3: waiting for the session bus failed: %s\n", std::strerror(errno));
      return false;
    }
    if (rc > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      // Empty the pipe: the posts it announced are in the loop's inbox.
      char bytes[64];
      while (Sys().read(wakeFd, bytes, sizeof bytes) > 0) {
      }
    }
    return Pump();
  }

  // -- Native windows

  HWND CreateNativeWindow(const std::string& className, const std::string& title) override {
    if (!Ready()) return nullptr;
    return windows_.Create(className, title);
  }
  void DestroyNativeWindow(HWND hwnd) override { windows_.Destroy(hwnd); }
  void ShowNativeWindow(HWND /*hwnd*/, bool /*visible*/) override {}

  bool WindowExists(HWND hwnd) override {
    if (windows_.Has(hwnd)) return true;
    WindowName name;
    std::string peer;
    if (!Peer(hwnd, &name, &peer)) return false;
    sd_bus_message* reply = nullptr;
    if (!Ask(peer, "Exists", &reply, "u", name.serial)) return false;
    sni::Message answer(reply);
    int exists = 0;
    return sni::Read(answer.get(), "b", &exists) >= 0 && exists != 0;
  }

  // This process's windows first, then those of the other copies on the
  // bus (each asked in turn, in the order the bus lists them).
  HWND FindNativeWindow(const char* className, const char* title) override {
    if (!Ready()) return nullptr;
    if (HWND own = windows_.Find(className, title)) return own;
    for (const std::string& peer : Peers()) {
      sd_bus_message* reply = nullptr;
      if (!Ask(peer, "Find", &reply, "bsbs", className != nullptr, className ? className : "",
               title != nullptr, title ? title : "")) {
        continue;
      }
      sni::Message answer(reply);
      uint32_t found = 0;
      if (sni::Read(answer.get(), "u", &found) < 0 || found == 0) continue;
      // NOLINTNEXTLINE(performance-no-int-to-ptr): a number another process names
      HWND hwnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(found));
      // Only a window of the process that answered counts.
      WindowName name;
      if (SplitWindowHandle(hwnd, &name) && NameOf(name.pid) == peer) return hwnd;
    }
    return nullptr;
  }

  bool SetWindowProperty(HWND hwnd, const std::string& name, const std::string& value) override {
    return windows_.SetProperty(hwnd, name, value);
  }

  bool WindowProperty(HWND hwnd, const std::string& name, std::string* value) override {
    if (windows_.Has(hwnd)) return windows_.Property(hwnd, name, value);
    WindowName window;
    std::string peer;
    if (!Peer(hwnd, &window, &peer)) return false;
    sd_bus_message* reply = nullptr;
    if (!Ask(peer, "Property", &reply, "us", window.serial, name.c_str())) return false;
    sni::Message answer(reply);
    int found = 0;
    const char* text = nullptr;
    if (sni::Read(answer.get(), "bs", &found, &text) < 0 || found == 0) return false;
    if (std::strlen(text) > kLongestProperty) return false;
    *value = text;
    return true;
  }

  // The post waits for the receiver's word: it asks the bus who sent it,
  // and a sender that ended right after posting (a second copy handing
  // over, /R) would be gone by then and its post refused. With no word in
  // time the receiver is busy and the post on its way. False when the
  // process or its window is gone, or it refused.
  bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    WindowName window;
    std::string peer;
    if (!Ready() || !Peer(hwnd, &window, &peer)) return false;
    sd_bus_message* reply = nullptr;
    const int r = Call(peer, "Post", kPostTimeoutUs, &reply, "uuui", window.serial,
                       static_cast<uint32_t>(msg), static_cast<uint32_t>(wParam),
                       static_cast<int32_t>(static_cast<uint32_t>(lParam)));
    if (r == -ETIMEDOUT) return true;
    if (r < 0) return false;
    sni::Message answer(reply);
    int delivered = 0;
    return sni::Read(answer.get(), "b", &delivered) >= 0 && delivered != 0;
  }

  // -- Keyboard and pointer: none without a window system, but the click a
  // StatusNotifierItem host reported (its ContextMenu at x, y).
  bool KeyDown(int /*virtualKey*/) override { return false; }
  bool CursorPosition(POINT* point) override { return tray_ && tray_->ClickPosition(point); }

  // -- Text: measured as where X has no font, at the classic resolution;
  // nothing is drawn.
  int Dpi() override { return 96; }
  SIZE MeasureText(const std::string& text, bool /*bold*/) override {
    return SIZE{static_cast<LONG>(text.size()) * kAdvance, kLineHeight};
  }
  Surface& DetachedSurface() override { return surface_; }

  // -- The tray icon: the protocols that need no X (StatusNotifierItem).
  TrayHost& Tray() override {
    if (!tray_) tray_ = MakeTrayHost(loop_, false);
    return *tray_;
  }

  // -- Windows of the driver's own: none. The menu is the frame's own
  // owner-drawn popup, an X window; without one the click does nothing but
  // say why (once on standard error, each time in the trace).
  std::unique_ptr<PopupWindow> CreatePopup(const PopupRequest& /*request*/,
                                           PopupEvents& /*events*/) override {
    ReportNotice("TrackPopupMenu", "no X display: the menu cannot open");
    if (!saidMenu_) {
      saidMenu_ = true;
      std::fprintf(stderr,
                   "kel3: the icon's menu needs an X display; this Wayland session runs no "
                   "XWayland (enable it in the compositor): the icon's activation opens the "
                   "status window\n");
    }
    return nullptr;
  }
  // Null: MessageBoxA writes the caption and text to standard error and
  // takes the box's default answer (OK).
  std::unique_ptr<ModalWindow> ShowMessageBox(HWND /*owner*/, const std::string& text,
                                              const std::string& caption, UINT /*type*/) override {
    const std::string said =
        OneLine(caption + ": " + text) + " (no X display: on standard error, OK taken)";
    ReportNotice("MessageBoxA", said.c_str());
    return nullptr;
  }

 private:
  static int Earlier(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
  }

  static const sd_bus_vtable kVtable[];

  bool Connect() {
    sni::BusOpening how = sni::BusOpening::kOpened;
    sni::Bus bus = sni::OpenSessionBus(&how);
    if (how == sni::BusOpening::kNoLibrary) {
      std::fprintf(stderr,
                   "kel3: cannot open the X display (DISPLAY is not set): windows, the tray icon "
                   "and menus are unavailable; this Wayland session runs no XWayland, and the "
                   "session bus, over which the icon could go, cannot be used: %s\n",
                   sni::BusLibraryProblem());
      return false;
    }
    if (!bus) {
      std::fprintf(stderr,
                   "kel3: cannot open the X display (DISPLAY is not set): windows, the tray icon "
                   "and menus are unavailable; this Wayland session runs no XWayland, and no "
                   "session bus is reachable either (DBUS_SESSION_BUS_ADDRESS), over which the "
                   "icon could go\n");
      return false;
    }
    const std::string name = NameOf(windows_.pid());
    sd_bus_slot* object = nullptr;
    if (sni::AddObjectVtable(bus.get(), &object, kPath, kInterface, kVtable, this) < 0) {
      std::fprintf(stderr, "kel3: cannot offer the program's windows on the session bus\n");
      return false;
    }
    object_.reset(object);
    const int r = sni::Sd().sd_bus_request_name(bus.get(), name.c_str(), 0);
    if (r < 0) {
      object_.reset();
      std::fprintf(stderr,
                   "kel3: cannot take the name '%s' on the session bus (%s): the program's "
                   "windows cannot be reached\n",
                   name.c_str(), std::strerror(-r));
      return false;
    }
    bus_ = std::move(bus);
    const std::string why = "no X display, a Wayland session: windows are " + name +
                            " on the session bus, the icon a StatusNotifierItem";
    ReportNotice("display", why.c_str());
    return true;
  }

  // Whether a call on our name came from this session's user. The session
  // bus normally admits no one else, but a bus set up to admit others
  // must not let them close the program or ask which printers it serves.
  bool FromOwnUser(sd_bus_message* m, const char* what) {
    sd_bus_creds* raw = nullptr;
    uid_t uid = 0;
    const bool known = sni::Sd().sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID, &raw) >= 0 &&
                       sni::Sd().sd_bus_creds_get_euid(raw, &uid) >= 0;
    if (raw != nullptr) sni::Sd().sd_bus_creds_unref(raw);
    if (known && uid == uid_) return true;
    const char* sender =
        sni::Sd().sd_bus_message_get_sender(m) ? sni::Sd().sd_bus_message_get_sender(m) : "?";
    char detail[160];
    if (known) {
      std::snprintf(detail, sizeof detail, "refused %s from %s (uid %ld), another user", what,
                    sender, static_cast<long>(uid));
    } else {
      std::snprintf(detail, sizeof detail,
                    "refused %s from %s, whose user the bus cannot say (it has gone)", what,
                    sender);
    }
    ReportNotice("session bus", detail);
    return false;
  }

  // The bus name of the other process a handle names, when that process is
  // on the bus as this session's user. False for handles of no process on
  // the bus (gone), of this process (its windows are in the table), and of
  // a name another user holds (said in the trace).
  bool Peer(HWND hwnd, WindowName* window, std::string* peer) {
    if (!Ready() || !SplitWindowHandle(hwnd, window) || window->pid == windows_.pid()) {
      return false;
    }
    *peer = NameOf(window->pid);
    return OwnedByOwnUser(*peer);
  }

  bool OwnedByOwnUser(const std::string& name) {
    sd_bus_creds* raw = nullptr;
    if (sni::Sd().sd_bus_get_name_creds(bus_.get(), name.c_str(), SD_BUS_CREDS_EUID, &raw) < 0)
      return false;
    uid_t uid = 0;
    const bool known = sni::Sd().sd_bus_creds_get_euid(raw, &uid) >= 0;
    sni::Sd().sd_bus_creds_unref(raw);
    if (known && uid == uid_) return true;
    const std::string detail = "not asking " + name + ": it is held by another user";
    ReportNotice("session bus", detail.c_str());
    return false;
  }

  // The other copies on the bus, by their names.
  std::vector<std::string> Peers() {
    std::vector<std::string> peers;
    char** names = nullptr;
    if (sni::Sd().sd_bus_list_names(bus_.get(), &names, nullptr) < 0 || names == nullptr)
      return peers;
    const std::string own = NameOf(windows_.pid());
    for (char** n = names; *n != nullptr; ++n) {
      const std::string name = *n;
      free(*n);  // NOLINT(cppcoreguidelines-no-malloc): sd-bus's strv
      if (name.rfind(kNamePrefix, 0) == 0 && name != own && OwnedByOwnUser(name)) {
        peers.push_back(name);
      }
    }
    free(names);  // NOLINT(cppcoreguidelines-no-malloc)
    return peers;
  }

  // A call to another copy, answered within kAskTimeoutUs; *reply is the
  // answer (the caller owns it). False on an error or no answer.
  template <typename... Args>
  bool Ask(const std::string& peer, const char* member, sd_bus_message** reply, const char* types,
           Args... args) {
    return Call(peer, member, kAskTimeoutUs, reply, types, args...) >= 0;
  }

  // The call itself: sd_bus_call's result (-ETIMEDOUT without an answer in
  // time). Calls from this loop's thread only, and never from inside a
  // call of another copy to this one (while it waits, calls to this one
  // stay queued).
  template <typename... Args>
  int Call(const std::string& peer, const char* member, uint64_t timeoutUs, sd_bus_message** reply,
           const char* types, Args... args) {
    sd_bus_message* raw = nullptr;
    int r = sni::Sd().sd_bus_message_new_method_call(bus_.get(), &raw, peer.c_str(), kPath,
                                                     kInterface, member);
    if (r < 0) return r;
    sni::Message m(raw);
    sni::Sd().sd_bus_message_set_auto_start(m.get(), 0);
    r = sni::Append(m.get(), types, args...);
    if (r < 0) return r;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    r = sni::Sd().sd_bus_call(bus_.get(), m.get(), timeoutUs, &error, reply);
    sni::Sd().sd_bus_error_free(&error);
    return r;
  }

  // ---- What other copies ask of this one

  static int OnPost(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<BusDriver*>(userdata);
    uint32_t serial = 0;
    uint32_t message = 0;
    uint32_t wParam = 0;
    int32_t lParam = 0;
    if (sni::Read(m, "uuui", &serial, &message, &wParam, &lParam) < 0) return -EINVAL;
    char what[64];
    std::snprintf(what, sizeof what, "a post of message %u", message);
    if (!self->FromOwnUser(m, what)) return Refuse(error);
    HWND hwnd = self->windows_.HandleOf(serial);
    const bool there = self->windows_.Has(hwnd);
    // Its parameters are that process's numbers, as from an X client.
    if (there) {
      self->loop_.QueueFromOtherProcess(hwnd, message, static_cast<WPARAM>(wParam),
                                        static_cast<LPARAM>(lParam));
    }
    return sni::Reply(m, "b", there ? 1 : 0);
  }

  static int OnExists(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<BusDriver*>(userdata);
    uint32_t serial = 0;
    if (sni::Read(m, "u", &serial) < 0) return -EINVAL;
    if (!self->FromOwnUser(m, "a question about a window")) return Refuse(error);
    return sni::Reply(m, "b", self->windows_.Has(self->windows_.HandleOf(serial)) ? 1 : 0);
  }

  static int OnProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<BusDriver*>(userdata);
    uint32_t serial = 0;
    const char* name = nullptr;
    if (sni::Read(m, "us", &serial, &name) < 0) return -EINVAL;
    if (!self->FromOwnUser(m, "a question about a window")) return Refuse(error);
    std::string value;
    const bool found = self->windows_.Property(self->windows_.HandleOf(serial), name, &value);
    return sni::Reply(m, "bs", found ? 1 : 0, value.c_str());
  }

  static int OnFind(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<BusDriver*>(userdata);
    // Each text with a flag saying whether it counts: the caller's null
    // argument matches anything, an empty text only an empty one.
    int byClass = 0;
    int byTitle = 0;
    const char* className = nullptr;
    const char* title = nullptr;
    if (sni::Read(m, "bsbs", &byClass, &className, &byTitle, &title) < 0) {
      return -EINVAL;
    }
    if (!self->FromOwnUser(m, "a search for a window")) return Refuse(error);
    HWND found =
        self->windows_.Find(byClass != 0 ? className : nullptr, byTitle != 0 ? title : nullptr);
    return sni::Reply(m, "u", ValueOf(found));
  }

  static int Refuse(sd_bus_error* error) {
    return sni::Sd().sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "another user's window");
  }

  LoopHost& loop_;
  WindowTable windows_;
  uid_t uid_;
  sni::Bus bus_;  // declared before the slot and the tray, which hold it
  sni::Slot object_;
  bool tried_ = false;
  bool broken_ = false;
  bool saidMenu_ = false;
  NoSurface surface_;
  std::unique_ptr<TrayHost> tray_;
};

const sd_bus_vtable BusDriver::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Post", "uuui", "b", BusDriver::OnPost, 0),
    SD_BUS_METHOD("Exists", "u", "b", BusDriver::OnExists, 0),
    SD_BUS_METHOD("Property", "us", "bs", BusDriver::OnProperty, 0),
    SD_BUS_METHOD("Find", "bsbs", "u", BusDriver::OnFind, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace
}  // namespace kel3::display::bus

namespace kel3::display {

std::unique_ptr<DisplayDriver> MakeBusDriver(LoopHost& loop) {
  return std::make_unique<bus::BusDriver>(loop);
}

}  // namespace kel3::display
