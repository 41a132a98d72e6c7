// The tray host that picks a tray protocol per desktop and moves the icons
// when hosts come and go (see tray_choice.h), and the observer told of
// each choice.
#include "platform/display/tray_choice.h"

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/syscalls.h"
#include "platform/display/sni/notifications.h"

namespace kel3::display {
namespace {

using Clock = std::chrono::steady_clock;

// When the wait for a tray host began, if the program said so before its
// first icon (StartTrayWaitClock); else the wait begins when it is made.
// Taken once: a later wait (a test's, a host gone) counts from itself.
std::optional<Clock::time_point>& TrayWaitStart() {
  static std::optional<Clock::time_point> start;
  return start;
}

Clock::time_point TakeTrayWaitStart() {
  const Clock::time_point start = TrayWaitStart().value_or(Clock::now());
  TrayWaitStart().reset();
  return start;
}

// While icons are there and no host of any kind is, the protocols try to
// connect again this often (a session bus that went away and came back);
// so does a protocol preferred over the one showing the icons while it is
// reconnecting. An idle program with a host and no broken connection never
// wakes for it.
constexpr int kRetryMs = 5000;
// How long one step of the start-up wait sleeps at most: XEmbed's host is
// looked for by asking the X server, which sends no event for it here.
constexpr int kWaitStepMs = 200;
// How long a wait for a tray stays silent before it says what it waits for.
constexpr int kWaitNoticeSeconds = 2;

TrayProtocolObserver& Observer() {
  static TrayProtocolObserver observer = nullptr;
  return observer;
}

// KEL3_TRAY_PROTOCOL names the one protocol to use, for a desktop whose
// host of the preferred protocol lacks something (Xfce's status tray shows
// StatusNotifierItems but never asks them for their context menu). Empty
// or unset: the desktop decides. A word that names no protocol is said
// once and ignored.
void KeepChosen(std::vector<std::unique_ptr<TrayProtocol>>* protocols) {
  const char* wanted = std::getenv("KEL3_TRAY_PROTOCOL");
  if (wanted == nullptr || *wanted == '\0') return;
  for (const auto& p : *protocols) {
    if (strcasecmp(p->name(), wanted) == 0) {
      protocols->erase(std::remove_if(protocols->begin(), protocols->end(),
                                      [wanted](const std::unique_ptr<TrayProtocol>& q) {
                                        return strcasecmp(q->name(), wanted) != 0;
                                      }),
                       protocols->end());
      return;
    }
  }
  std::string names;
  for (const auto& p : *protocols) names += (names.empty() ? "" : ", ") + std::string(p->name());
  std::fprintf(stderr,
               "kel3: KEL3_TRAY_PROTOCOL '%s' names no tray protocol (%s): the desktop decides\n",
               wanted, names.c_str());
}

class TrayChoice : public TrayHost {
 public:
  explicit TrayChoice(std::vector<std::unique_ptr<TrayProtocol>> protocols)
      : protocols_(std::move(protocols)) {
    KeepChosen(&protocols_);
    for (auto& p : protocols_) p->OnHostsChanged([this] { Reconsider(); });
  }
  ~TrayChoice() override {
    for (auto& p : protocols_) p->OnHostsChanged(nullptr);
  }
  TrayChoice(const TrayChoice&) = delete;
  TrayChoice& operator=(const TrayChoice&) = delete;

  const char* protocol() const override { return active_ != nullptr ? active_->name() : "none"; }

  bool Add(const TrayIcon& icon, UINT /*flags*/) override {
    const Key key{icon.owner, icon.id};
    if (icons_.count(key) != 0) return false;
    TrayProtocol* target = WaitForHost();
    if (target == nullptr) {
      std::fprintf(stderr,
                   "kel3: no system tray appeared within %d s (neither a StatusNotifierItem "
                   "host on the session bus nor an XEmbed tray)\n",
                   TrayWaitSeconds());
      return false;
    }
    if (target != active_) {
      MoveTo(target);
    } else if (icons_.empty()) {
      ReportTrayProtocol(target->name(), Why(target).c_str());
    }
    if (!active_->Show(icon)) {
      active_->Hide(icon.owner, icon.id);
      return false;
    }
    icons_.emplace(key, icon);
    stranded_ = false;
    return true;
  }

  bool Modify(const TrayIcon& icon, UINT flags) override {
    auto it = icons_.find({icon.owner, icon.id});
    if (it == icons_.end()) return false;
    it->second = icon;
    return active_ == nullptr || active_->Update(icon, flags);
  }

  bool Remove(HWND owner, UINT id) override {
    auto it = icons_.find({owner, id});
    if (it == icons_.end()) return false;
    icons_.erase(it);
    if (icons_.empty()) stranded_ = false;
    if (active_ != nullptr) active_->Hide(owner, id);
    return true;
  }

  // The desktop notifications' connection (opened at the first one) is
  // waited on with the protocols': the program's one loop serves both.
  std::vector<HostDescriptor> PollDescriptors() override {
    std::vector<HostDescriptor> all = sni::NotificationDescriptors();
    for (auto& p : protocols_) {
      for (const HostDescriptor& d : p->PollDescriptors()) all.push_back(d);
    }
    return all;
  }

  int PollTimeoutMs() override {
    int timeout = sni::NotificationTimeoutMs();
    for (auto& p : protocols_) timeout = Earlier(timeout, p->PollTimeoutMs());
    if (Retrying()) {
      const auto since =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastRetry_);
      timeout = Earlier(timeout, static_cast<int>(std::max<int64_t>(0, kRetryMs - since.count())));
    }
    return timeout;
  }

  void Dispatch() override {
    sni::DispatchNotifications();
    for (auto& p : protocols_) p->Dispatch();
    if (Retrying() && Clock::now() - lastRetry_ >= std::chrono::milliseconds(kRetryMs)) {
      lastRetry_ = Clock::now();
      for (auto& p : protocols_) p->Connect();
    }
  }

  bool ClickPosition(POINT* point) override {
    return active_ != nullptr && active_->ClickPosition(point);
  }
  void ForgetClickPosition() override {
    for (auto& p : protocols_) p->ForgetClickPosition();
  }

 private:
  using Key = std::pair<HWND, UINT>;

  static int Earlier(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
  }

  // Whether the protocols are to try connecting again now and then: no
  // host of any kind shows the icons, or one preferred over the protocol
  // that shows them lost its connection. After a restart of the session bus
  // the icons sit in the XEmbed tray, and nothing else would make the
  // StatusNotifierItem protocol look for the new bus and its host.
  bool Retrying() const {
    if (icons_.empty()) return false;
    if (stranded_) return true;
    for (const auto& p : protocols_) {
      if (p.get() == active_) break;
      if (p->Reconnecting()) return true;
    }
    return false;
  }

  // The first protocol, in order of preference, whose host is there. With
  // `settled`, none while a protocol before it does not know yet.
  TrayProtocol* Preferred(bool settled) {
    for (auto& p : protocols_) {
      if (p->HostPresent()) return p.get();
      if (settled && !p->Settled()) return nullptr;
    }
    return nullptr;
  }

  // At log-in the tray host often starts after the programs that want
  // it: waits for a host of any kind up to TrayWaitSeconds(), sleeping on
  // the protocols' descriptors (a bus reply, a watcher's signal) and
  // looking again every kWaitStepMs. The frame adds its icon during its
  // start-up, before its loop runs; X events that arrive meanwhile stay
  // queued for the loop.
  TrayProtocol* WaitForHost() {
    const auto start = TakeTrayWaitStart();
    const auto deadline = start + std::chrono::seconds(TrayWaitSeconds());
    // A user who started the program by hand while no panel runs would
    // otherwise watch up to the whole wait in silence: after a moment's
    // grace, once per process, say what it waits for.
    const auto notice = start + std::chrono::seconds(kWaitNoticeSeconds);
    waiting_ = true;
    TrayProtocol* found = nullptr;
    for (;;) {
      for (auto& p : protocols_) p->Connect();
      for (auto& p : protocols_) p->Dispatch();
      found = Preferred(true);
      if (found != nullptr) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        // Time is up: a host that is there counts, whatever the others
        // still have to say.
        found = Preferred(false);
        break;
      }
      const auto untilNotice =
          std::chrono::duration_cast<std::chrono::milliseconds>(notice - Clock::now()).count();
      if (!noticeGiven_ && untilNotice <= 0) {
        noticeGiven_ = true;
        std::fprintf(stderr,
                     "kel3: waiting for a system tray (up to %d s): the icon appears as soon as "
                     "the desktop's panel offers one\n",
                     TrayWaitSeconds());
      }
      int64_t step = std::min<int64_t>(left, kWaitStepMs);
      if (!noticeGiven_) step = std::min<int64_t>(step, std::max<int64_t>(untilNotice, 1));
      Sleep(static_cast<int>(step));
    }
    waiting_ = false;
    lastRetry_ = Clock::now();
    return found;
  }

  void Sleep(int ms) {
    std::vector<pollfd> fds;
    for (const HostDescriptor& d : PollDescriptors()) {
      fds.push_back({d.fd, static_cast<short>(POLLIN | (d.write ? POLLOUT : 0)), 0});
    }
    int timeout = ms;
    for (auto& p : protocols_) timeout = Earlier(timeout, p->PollTimeoutMs());
    Sys().poll(fds.data(), fds.size(), timeout);
  }

  // A host came or went: the icons go to the preferred protocol whose host
  // is there. With none, they stay where they are (each protocol shows its
  // icons again by itself when its host comes back).
  void Reconsider() {
    if (waiting_ || icons_.empty()) return;
    TrayProtocol* target = Preferred(false);
    if (target != nullptr && target != active_) MoveTo(target);
    stranded_ = target == nullptr;
    if (stranded_) lastRetry_ = Clock::now();
  }

  void MoveTo(TrayProtocol* target) {
    if (active_ != nullptr) {
      for (const auto& [key, icon] : icons_) active_->Hide(key.first, key.second);
    }
    active_ = target;
    for (const auto& [key, icon] : icons_) active_->Show(icon);
    ReportTrayProtocol(target->name(), Why(target).c_str());
  }

  std::string Why(const TrayProtocol* target) const {
    std::string passed;
    for (const auto& p : protocols_) {
      if (p.get() == target) break;
      passed += passed.empty() ? "" : ", ";
      passed += p->name();
    }
    return passed.empty() ? std::string("its host is there")
                          : "no host for " + passed + ", its host is there";
  }

  std::vector<std::unique_ptr<TrayProtocol>> protocols_;
  std::map<Key, TrayIcon> icons_;
  TrayProtocol* active_ = nullptr;
  bool waiting_ = false;
  bool noticeGiven_ = false;  // the wait has said once what it waits for
  // Icons to show and no host of any kind to show them (as of the last
  // news from the protocols): the protocols then try to connect again
  // every kRetryMs.
  bool stranded_ = false;
  Clock::time_point lastRetry_ = Clock::now();
};

}  // namespace

void StartTrayWaitClock() {
  TrayWaitStart() = Clock::now();
}

std::unique_ptr<TrayHost> MakeTrayChoice(std::vector<std::unique_ptr<TrayProtocol>> protocols) {
  return std::make_unique<TrayChoice>(std::move(protocols));
}

int TrayWaitSeconds() {
  const char* env = std::getenv("KEL3_TRAY_WAIT");
  if (env == nullptr || *env == '\0') return 30;
  char* end = nullptr;
  const long v = std::strtol(env, &end, 10);
  return (end != nullptr && *end == '\0' && v >= 0 && v <= 3600) ? static_cast<int>(v) : 30;
}

void SetTrayProtocolObserver(TrayProtocolObserver observer) {
  Observer() = observer;
}

void ReportTrayProtocol(const char* protocol, const char* reason) {
  if (Observer() != nullptr) Observer()(protocol, reason);
}

}  // namespace kel3::display
