// The StatusNotifierItem protocol as the tray choice drives it: one
// connection that follows the StatusNotifierWatcher (who owns its name,
// whether it reports a registered host, its host signals) and an Item per
// icon. Everything runs in the loop thread: the connections' descriptors
// are in the loop's poll(), replies and signals are handled in Dispatch,
// and an idle item sleeps without a timeout.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/display/sni/bus.h"
#include "platform/display/sni/item.h"
#include "platform/display/sni/sni.h"

namespace kel3::display::sni {
namespace {

// How long a question to the bus or the watcher may go unanswered before
// it counts as "no host": a watcher that hangs must not hold the start.
constexpr int kQueryTimeoutMs = 2000;

class StatusNotifierProtocol : public TrayProtocol {
 public:
  explicit StatusNotifierProtocol(LoopHost& loop) : loop_(loop) {}
  StatusNotifierProtocol(const StatusNotifierProtocol&) = delete;
  StatusNotifierProtocol& operator=(const StatusNotifierProtocol&) = delete;
  ~StatusNotifierProtocol() override {
    items_.clear();
    Forget();
  }

  const char* name() const override { return "StatusNotifierItem"; }

  bool HostPresent() override { return control_ != nullptr && !watcher_.empty() && host_; }
  bool Settled() override { return control_ == nullptr || (!ownerQuery_ && !hostQuery_); }
  bool Reconnecting() override { return lost_; }

  // Without a session bus there is nothing to follow: the protocol is
  // settled with no host, quietly (XEmbed desktops often have no bus).
  void Connect() override {
    if (control_) return;
    Bus bus = OpenSessionBus();
    if (!bus) return;
    lost_ = false;
    sd_bus_slot* owner = nullptr;
    sd_bus_slot* signals = nullptr;
    const std::string ownerRule =
        std::string(
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
        kWatcherName + "'";
    const std::string signalRule = std::string("type='signal',sender='") + kWatcherName +
                                   "',interface='" + kWatcherInterface + "'";
    if (Sd().sd_bus_add_match(bus.get(), &owner, ownerRule.c_str(), OnOwnerChanged, this) < 0)
      return;
    ownerMatch_.reset(owner);
    if (Sd().sd_bus_add_match(bus.get(), &signals, signalRule.c_str(), OnWatcherSignal, this) < 0) {
      ownerMatch_.reset();
      return;
    }
    signalMatch_.reset(signals);
    control_ = std::move(bus);
    ownerQuery_ = CallAsync(control_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "GetNameOwner", OnOwner, this, kQueryTimeoutMs,
                            "s", kWatcherName);
    for (auto& [key, item] : items_) item->Attach();
  }

  bool Show(const TrayIcon& icon) override {
    auto item = std::make_unique<Item>(
        icon, [this](const TrayIcon& i, UINT message, int x, int y) { Clicked(i, message, x, y); },
        // The choice in the host's menu is the one the popup would post.
        [this](const TrayIcon& i, UINT command) { loop_.Queue(i.owner, WM_COMMAND, command, 0); });
    const bool shown = control_ != nullptr && item->Attach();
    if (shown && !watcher_.empty()) item->RegisterSoon();
    items_[{icon.owner, icon.id}] = std::move(item);
    return shown;
  }

  bool Update(const TrayIcon& icon, UINT flags) override {
    auto it = items_.find({icon.owner, icon.id});
    if (it == items_.end()) return false;
    it->second->Update(icon, flags);
    return true;
  }

  // The item's connection closes here and its name goes with it: the
  // watcher drops the item at once.
  void Hide(HWND owner, UINT id) override { items_.erase({owner, id}); }

  std::vector<HostDescriptor> PollDescriptors() override {
    std::vector<HostDescriptor> all;
    if (control_) all.push_back(DescriptorOf(control_.get()));
    for (auto& [key, item] : items_) {
      if (item->attached()) all.push_back(DescriptorOf(item->bus()));
    }
    return all;
  }

  int PollTimeoutMs() override {
    int timeout = control_ ? TimeoutOf(control_.get()) : -1;
    for (auto& [key, item] : items_) {
      if (!item->attached()) continue;
      if (item->registerDue()) return 0;
      const int t = TimeoutOf(item->bus());
      if (t >= 0 && (timeout < 0 || t < timeout)) timeout = t;
    }
    return timeout;
  }

  // A broken connection means the bus went away (it ended, or closed us):
  // every connection is dropped, the icons keep their state, and the
  // choice hears that no host is here; Connect tries again later.
  void Dispatch() override {
    for (auto& [key, item] : items_) item->RegisterIfDue();
    bool alive = !control_ || ProcessAll(control_.get());
    for (auto& [key, item] : items_) {
      if (item->attached() && !ProcessAll(item->bus())) alive = false;
    }
    if (!alive) {
      for (auto& [key, item] : items_) item->Detach();
      Forget();
      lost_ = true;
      changed_ = true;
    }
    if (changed_) {
      changed_ = false;
      HostsChanged();
    }
  }

  bool ClickPosition(POINT* point) override {
    if (!clickKnown_) return false;
    *point = click_;
    return true;
  }
  void ForgetClickPosition() override { clickKnown_ = false; }

 private:
  using Key = std::pair<HWND, UINT>;

  void Forget() {
    ownerQuery_.reset();
    hostQuery_.reset();
    ownerMatch_.reset();
    signalMatch_.reset();
    control_.reset();
    watcher_.clear();
    host_ = false;
  }

  void Clicked(const TrayIcon& icon, UINT message, int x, int y) {
    click_ = POINT{x, y};
    clickKnown_ = true;
    if (icon.callbackMessage != 0) loop_.Queue(icon.owner, icon.callbackMessage, icon.id, message);
  }

  // A watcher is there (or a new one came): ask about hosts, list every
  // item with it.
  void WatcherIs(const std::string& owner) {
    watcher_ = owner;
    host_ = false;
    hostQuery_.reset();
    if (!watcher_.empty()) {
      hostQuery_ =
          CallAsync(control_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                    "Get", OnHostAnswer, this, kQueryTimeoutMs, "ss", kWatcherInterface,
                    "IsStatusNotifierHostRegistered");
      for (auto& [key, item] : items_) {
        if (item->Attach()) item->Register();
      }
    }
    changed_ = true;
  }

  static int OnOwner(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<StatusNotifierProtocol*>(userdata);
    self->ownerQuery_.reset();
    const char* owner = nullptr;
    if (Sd().sd_bus_message_is_method_error(m, nullptr) || Read(m, "s", &owner) < 0) {
      owner = "";  // NameHasNoOwner: no watcher yet
    }
    self->WatcherIs(owner);
    return 0;
  }

  static int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<StatusNotifierProtocol*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (Read(m, "sss", &name, &before, &after) < 0) return 0;
    // The answer to GetNameOwner would be older news now.
    self->ownerQuery_.reset();
    self->WatcherIs(after);
    return 0;
  }

  static int OnHostAnswer(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<StatusNotifierProtocol*>(userdata);
    self->hostQuery_.reset();
    int registered = 0;
    if (!Sd().sd_bus_message_is_method_error(m, nullptr) && Read(m, "v", "b", &registered) < 0) {
      registered = 0;
    }
    self->host_ = registered != 0;
    self->changed_ = true;
    return 0;
  }

  // StatusNotifierHostRegistered: a host is there. Unregistered: another
  // may still be, so the watcher is asked.
  static int OnWatcherSignal(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<StatusNotifierProtocol*>(userdata);
    if (Sd().sd_bus_message_is_signal(m, kWatcherInterface, "StatusNotifierHostRegistered")) {
      self->host_ = true;
      self->changed_ = true;
    } else if (Sd().sd_bus_message_is_signal(m, kWatcherInterface,
                                             "StatusNotifierHostUnregistered")) {
      self->hostQuery_ =
          CallAsync(self->control_.get(), kWatcherName, kWatcherPath,
                    "org.freedesktop.DBus.Properties", "Get", OnHostAnswer, self, kQueryTimeoutMs,
                    "ss", kWatcherInterface, "IsStatusNotifierHostRegistered");
    }
    return 0;
  }

  LoopHost& loop_;
  Bus control_;  // declared first: the slots below hold it
  Slot ownerMatch_;
  Slot signalMatch_;
  Slot ownerQuery_;
  Slot hostQuery_;
  std::string watcher_;  // the watcher's unique name; empty: none
  bool host_ = false;
  bool changed_ = false;  // told to the choice at the end of Dispatch
  bool lost_ = false;     // the bus went away and no new connection is made yet
  POINT click_{};
  bool clickKnown_ = false;
  std::map<Key, std::unique_ptr<Item>> items_;
};

}  // namespace

std::unique_ptr<TrayProtocol> MakeStatusNotifierProtocol(LoopHost& loop) {
  return std::make_unique<StatusNotifierProtocol>(loop);
}

}  // namespace kel3::display::sni
