// Desktop notifications through org.freedesktop.Notifications on the
// session bus, never waited for.
//
// The connection is opened at the first notification (a program that
// never has anything to say never loads more than it did), its descriptor
// sits in the loop's poll beside the tray's (tray_choice.cc asks for it),
// and every exchange is asynchronous: the server's capabilities are asked
// once per server, the notifications wait for that answer in a short
// queue, and a chosen action comes back to its owner window as the
// callback message. No server: nothing is shown, one notice says so. A
// server that goes away: a notice, and the next notification asks again.
#include "platform/display/sni/notifications.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/sni/bus.h"

namespace kel3::display::sni {
namespace {

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// How long a call may stay unanswered before it counts as no server.
constexpr int kCallTimeoutMs = 5000;
// Notifications held while the capabilities are asked; older ones go.
constexpr size_t kMaxQueued = 8;

struct Pending {
  Notification note;
  HWND owner;
  UINT message;
};

class Notifier {
 public:
  bool Show(const Notification& note, HWND owner, UINT message) {
    if (!bus_ && !Connect()) return false;
    if (queue_.size() == kMaxQueued) queue_.pop_front();
    queue_.push_back(Pending{note, owner, message});
    if (capabilities_ == Capabilities::kKnown) {
      SendQueued();
    } else if (!capabilityCall_) {
      capabilityCall_ = CallAsync(bus_.get(), kName, kPath, kInterface, "GetCapabilities",
                                  OnCapabilities, this, kCallTimeoutMs, nullptr);
      if (!capabilityCall_) Lost("the request cannot be sent");
    }
    return true;
  }

  std::vector<HostDescriptor> Descriptors() {
    if (!bus_) return {};
    return {DescriptorOf(bus_.get())};
  }

  int TimeoutMs() { return bus_ ? TimeoutOf(bus_.get()) : -1; }

  void Dispatch() {
    if (bus_ && !ProcessAll(bus_.get())) {
      ReportNotice("desktop notifications", "the session bus closed the connection");
      Reset();
    }
  }

 private:
  enum class Capabilities { kUnknown, kKnown };

  bool Connect() {
    BusOpening how = BusOpening::kOpened;
    Bus bus = OpenSessionBus(&how);
    if (!bus) return false;
    sd_bus_slot* slot = nullptr;
    const std::string rule = std::string("type='signal',interface='") + kInterface + "'";
    if (Sd().sd_bus_add_match(bus.get(), &slot, rule.c_str(), OnSignal, this) < 0) return false;
    signals_.reset(slot);
    bus_ = std::move(bus);
    return true;
  }

  // Drops everything of the connection (slots before the bus).
  void Reset() {
    queue_.clear();
    calls_.clear();
    capabilityCall_.reset();
    signals_.reset();
    bus_.reset();
    shown_.clear();
    capabilities_ = Capabilities::kUnknown;
  }

  // The server is not there (or left): what waits is dropped, said once
  // per loss; the next notification asks again.
  void Lost(const std::string& why) {
    queue_.clear();
    capabilities_ = Capabilities::kUnknown;
    if (!lostSaid_) {
      lostSaid_ = true;
      ReportNotice("desktop notifications", ("no notification server answers on the session bus (" +
                                             why + "); nothing is shown")
                                                .c_str());
    }
  }

  static int OnCapabilities(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<Notifier*>(userdata);
    self->capabilityCall_.reset();
    if (Sd().sd_bus_message_is_method_error(m, nullptr)) {
      self->Lost("GetCapabilities failed");
      return 0;
    }
    self->actions_ = false;
    if (Sd().sd_bus_message_enter_container(m, 'a', "s") > 0) {
      const char* word = nullptr;
      while (Read(m, "s", &word) > 0) {
        if (word != nullptr && std::strcmp(word, "actions") == 0) self->actions_ = true;
      }
      Sd().sd_bus_message_exit_container(m);
    }
    self->capabilities_ = Capabilities::kKnown;
    if (self->lostSaid_) {
      ReportNotice("desktop notifications", "a notification server answers again");
      self->lostSaid_ = false;
    }
    self->SendQueued();
    return 0;
  }

  void SendQueued() {
    while (!queue_.empty()) {
      Pending pending = std::move(queue_.front());
      queue_.pop_front();
      Send(pending);
    }
  }

  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout).
  void Send(const Pending& pending) {
    sd_bus_message* raw = nullptr;
    if (Sd().sd_bus_message_new_method_call(bus_.get(), &raw, kName, kPath, kInterface, "Notify") <
        0) {
      return;
    }
    Message m(raw);
    int r = Append(m.get(), "susss", "kel3-tray", 0u, pending.note.icon.c_str(),
                   pending.note.summary.c_str(), pending.note.body.c_str());
    if (r >= 0) r = Sd().sd_bus_message_open_container(m.get(), 'a', "s");
    if (r >= 0 && actions_) {
      for (size_t i = 0; i < pending.note.actions.size() && r >= 0; ++i) {
        // The key is the action's index: it comes back as the message's wParam.
        const std::string key = std::to_string(i);
        r = Append(m.get(), "ss", key.c_str(), pending.note.actions[i].c_str());
      }
    }
    if (r >= 0) r = Sd().sd_bus_message_close_container(m.get());
    if (r >= 0) r = Append(m.get(), "a{sv}i", 0, -1);
    if (r < 0) return;
    sd_bus_slot* slot = nullptr;
    auto* context = new Sent{this, pending.owner, pending.message};
    if (Sd().sd_bus_call_async(bus_.get(), &slot, m.get(), OnNotified, context,
                               static_cast<uint64_t>(kCallTimeoutMs) * 1000u) < 0) {
      delete context;
      Lost("Notify cannot be sent");
      return;
    }
    calls_.emplace_back(Slot(slot), std::unique_ptr<Sent>(context));
  }

  struct Sent {
    Notifier* self;
    HWND owner;
    UINT message;
  };

  static int OnNotified(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* sent = static_cast<Sent*>(userdata);
    Notifier* self = sent->self;
    uint32_t id = 0;
    if (Sd().sd_bus_message_is_method_error(m, nullptr) || Read(m, "u", &id) < 0) {
      self->Lost("Notify failed: the server went away");
    } else if (sent->message != 0) {
      self->shown_[id] = {sent->owner, sent->message};
    }
    self->Forget(sent);
    return 0;
  }

  void Forget(const Sent* sent) {
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      if (it->second.get() == sent) {
        // sd-bus holds its own reference while the callback runs.
        calls_.erase(it);
        return;
      }
    }
  }

  static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<Notifier*>(userdata);
    uint32_t id = 0;
    if (Sd().sd_bus_message_is_signal(m, kInterface, "ActionInvoked")) {
      const char* key = nullptr;
      if (Read(m, "us", &id, &key) < 0 || key == nullptr) return 0;
      auto it = self->shown_.find(id);
      if (it == self->shown_.end()) return 0;
      char* end = nullptr;
      const unsigned long index = std::strtoul(key, &end, 10);
      if (end == key || *end != '\0') return 0;
      Loop().Queue(it->second.first, it->second.second, static_cast<WPARAM>(index), 0);
    } else if (Sd().sd_bus_message_is_signal(m, kInterface, "NotificationClosed")) {
      if (Read(m, "u", &id) >= 0) self->shown_.erase(id);
    }
    return 0;
  }

  Bus bus_;  // declared first: the slots below go before it
  Slot signals_;
  Slot capabilityCall_;
  std::vector<std::pair<Slot, std::unique_ptr<Sent>>> calls_;
  std::deque<Pending> queue_;
  std::map<uint32_t, std::pair<HWND, UINT>> shown_;
  Capabilities capabilities_ = Capabilities::kUnknown;
  bool actions_ = false;
  bool lostSaid_ = false;
};

Notifier& TheNotifier() {
  static auto* notifier = new Notifier();
  return *notifier;
}

}  // namespace

bool ShowNotification(const Notification& note, HWND owner, UINT callbackMessage) {
  return TheNotifier().Show(note, owner, callbackMessage);
}

std::vector<HostDescriptor> NotificationDescriptors() {
  return TheNotifier().Descriptors();
}

int NotificationTimeoutMs() {
  return TheNotifier().TimeoutMs();
}

void DispatchNotifications() {
  TheNotifier().Dispatch();
}

}  // namespace kel3::display::sni
