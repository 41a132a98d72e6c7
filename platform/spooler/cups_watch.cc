// The CUPS backend's watch on one queue: a change subscription read by a
// thread of its own (cups_watch.h).
#include "platform/spooler/cups_watch.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kel3::spooler {
namespace {

// What the tray's checks and the state shown read: the queue's state and
// reasons, its removal, its settings (the scheduler tells a changed
// KELSetting-default as printer-modified, not printer-config-changed), and
// jobs coming and going (the jobs counted in the state).
const char* const kEvents[] = {"printer-state-changed", "printer-deleted", "printer-config-changed",
                               "printer-modified",      "job-created",     "job-completed"};

// The lease asked for. A program that dies without giving its
// subscription back leaves it to the scheduler this long, where it counts
// against the scheduler's limits; renewed at half of it.
constexpr int kLeaseSeconds = 900;
// Longest wait for events in one Get-Notifications (the scheduler may
// answer sooner with none); the next one follows at once.
constexpr int kLongestHoldMs = 5 * 60 * 1000;
// Slowest pace of pulling from a scheduler that answers at once instead of
// waiting for an event (cupsd 2.4 does, and names 60 s): the tray program
// must still end within one 3 s tick of its monitoring switched off or its
// printer deleted, so a pull is made at least as often as the tray checks.
// An empty Get-Notifications costs the scheduler less than the two
// questions a check asks.
constexpr int kSlowestPullMs = 3000;
// Waits after a failed exchange: from the first, doubled up to the last.
constexpr int kFirstRetryMs = 2000;
constexpr int kLastRetryMs = 60 * 1000;
// After a refused subscription the checks ask at every tick; asking for a
// subscription again this much later finds a limit that was raised or a
// subscription given back by another program.
constexpr int kRefusedRetryMs = 10 * 60 * 1000;
// Giving the subscription back at the end must not hold the program's exit.
constexpr int kCancelBudgetMs = 500;

bool Refusal(ipp_status_t status) {
  return status == IPP_STATUS_ERROR_TOO_MANY_SUBSCRIPTIONS ||
         status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
         status == IPP_STATUS_ERROR_NOT_AUTHENTICATED ||
         status == IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED ||
         status == IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES || status == IPP_STATUS_ERROR_NOT_POSSIBLE;
}

}  // namespace

CupsWatch::CupsWatch(Server server, std::string queue)
    : server_(std::move(server)), queue_(std::move(queue)) {
  thread_ = std::thread([this] { Run(); });
}

CupsWatch::~CupsWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool CupsWatch::Mark(uint64_t* mark) const {
  if (!live_.load()) return false;
  *mark = events_.load();
  // Read again: a break between the two reads must not give a live mark.
  return live_.load();
}

std::string CupsWatch::Note() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return note_;
}

void CupsWatch::SetNote(std::string note) {
  std::lock_guard<std::mutex> lock(mutex_);
  note_ = std::move(note);
}

bool CupsWatch::Stopping(void* self) {
  return static_cast<CupsWatch*>(self)->stop_.load();
}

bool CupsWatch::Sleep(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  return !stop_.load();
}

void CupsWatch::Broke() {
  live_ = false;
  ++events_;
}

void CupsWatch::Run() {
  IppClient client(server_);
  int retryMs = kFirstRetryMs;
  while (!stop_.load()) {
    if (subscription_.load() == 0 && !Subscribe(client)) {
      if (!Sleep(Note().empty() ? retryMs : kRefusedRetryMs)) break;
      retryMs = std::min(retryMs * 2, kLastRetryMs);
      continue;
    }
    const long long asked = NowMs();
    if (!Pull(client)) {
      if (stop_.load()) break;
      Broke();
      if (subscription_.load() != 0 && !Sleep(retryMs)) break;
      retryMs = std::min(retryMs * 2, kLastRetryMs);
      continue;
    }
    retryMs = kFirstRetryMs;
    if (leaseEndMs_ != 0 && leaseEndMs_ - NowMs() < kLeaseSeconds * 1000LL / 2) Renew(client);
    // A scheduler that answers at once with nothing new (it does not wait
    // for events) is asked again at the pace it names.
    const long long took = NowMs() - asked;
    if (took < getIntervalMs_ && !Sleep(static_cast<int>(getIntervalMs_ - took))) break;
  }
  if (subscription_.load() != 0) Cancel(client);
  live_ = false;
}

bool CupsWatch::Subscribe(IppClient& client) {
  Ipp request = IppClient::Request(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, queue_);
  Cups().ippAddString(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method",
                      nullptr, "ippget");
  Cups().ippAddStrings(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                       static_cast<int>(sizeof(kEvents) / sizeof(kEvents[0])), nullptr, kEvents);
  Cups().ippAddInteger(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER,
                       "notify-lease-duration", kLeaseSeconds);
  Ipp answer =
      client.Exchange(std::move(request), kQueryResource, kQueryBudgetMs, "", Stopping, this);
  if (answer == nullptr) {
    if (client.forbidden() || client.denied()) {
      SetNote("the scheduler refused to watch \"" + queue_ + "\" for changes (" + client.failure() +
              "): every check asks it");
    }
    return false;
  }
  const ipp_status_t status = Cups().ippGetStatusCode(answer.get());
  const int id = FindInteger(answer.get(), "notify-subscription-id", IPP_TAG_INTEGER);
  if (status >= kFirstFailureStatus || id <= 0) {
    if (Refusal(status) || (status < kFirstFailureStatus && id <= 0)) {
      client.StatusOf(answer.get());
      SetNote("the scheduler refused to watch \"" + queue_ + "\" for changes (" + client.failure() +
              "): every check asks it");
    }
    return false;
  }
  SetNote("");
  subscription_ = id;
  sequence_ = 1;
  const int lease = FindInteger(answer.get(), "notify-lease-duration", IPP_TAG_INTEGER);
  leaseEndMs_ = lease > 0 ? NowMs() + lease * 1000LL : 0;
  // Whatever happened before the subscription was made is not in its
  // events: the next check asks once.
  ++events_;
  live_ = true;
  return true;
}

bool CupsWatch::Pull(IppClient& client) {
  Ipp request = IppClient::Request(IPP_OP_GET_NOTIFICATIONS, queue_);
  Cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                       subscription_.load());
  Cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                       sequence_);
  Cups().ippAddBoolean(request.get(), IPP_TAG_OPERATION, "notify-wait", 1);
  // A scheduler that answers at once (cupsd) is given the questions'
  // budget: one that stops answering (hung, or its network gone) then
  // breaks the watch within a second, and the checks ask again.
  int holdMs = kQueryBudgetMs;
  if (waits_ && leaseEndMs_ != 0) {
    holdMs = static_cast<int>(std::clamp<long long>(
        leaseEndMs_ - NowMs() - kLeaseSeconds * 1000LL / 2, kQueryBudgetMs, kLongestHoldMs));
  } else if (waits_) {
    holdMs = kLongestHoldMs;
  }
  const long long asked = NowMs();
  Ipp answer = client.Exchange(std::move(request), kQueryResource, holdMs, "", Stopping, this);
  if (answer == nullptr) return false;
  const ipp_status_t status = Cups().ippGetStatusCode(answer.get());
  if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    // The scheduler no longer has the subscription (restarted without it,
    // or its lease ran out): made again on the next round.
    subscription_ = 0;
    return false;
  }
  if (status >= kFirstFailureStatus) return false;
  int newest = 0;
  for (ipp_attribute_t* attr = Cups().ippFirstAttribute(answer.get()); attr != nullptr;
       attr = Cups().ippNextAttribute(answer.get())) {
    const char* name = Cups().ippGetName(attr);
    if (Cups().ippGetGroupTag(attr) == IPP_TAG_EVENT_NOTIFICATION && name != nullptr &&
        std::strcmp(name, "notify-sequence-number") == 0) {
      newest = std::max(newest, Cups().ippGetInteger(attr, 0));
    }
  }
  const int interval = FindInteger(answer.get(), "notify-get-interval", IPP_TAG_INTEGER);
  getIntervalMs_ = interval > 0 ? std::min(interval * 1000, kSlowestPullMs) : kSlowestPullMs;
  // An answer without events well before the wait could end: this
  // scheduler does not wait for events.
  if (newest < sequence_ && NowMs() - asked < kQueryBudgetMs) waits_ = false;
  if (newest >= sequence_) {
    sequence_ = newest + 1;
    getIntervalMs_ = 0;  // more may follow at once
    ++events_;
  }
  if (!live_.load()) {
    // Back after a break: what changed meanwhile was not seen.
    ++events_;
    live_ = true;
  }
  if (status == IPP_STATUS_OK_EVENTS_COMPLETE) {
    // The subscription ended with these events (its printer is gone).
    subscription_ = 0;
    Broke();
  }
  return true;
}

void CupsWatch::Renew(IppClient& client) {
  Ipp request = IppClient::Request(IPP_OP_RENEW_SUBSCRIPTION, queue_);
  Cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                       subscription_.load());
  Cups().ippAddInteger(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER,
                       "notify-lease-duration", kLeaseSeconds);
  Ipp answer =
      client.Exchange(std::move(request), kQueryResource, kQueryBudgetMs, "", Stopping, this);
  if (answer == nullptr) return;  // tried again after the next pull
  const ipp_status_t status = Cups().ippGetStatusCode(answer.get());
  if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    subscription_ = 0;
    Broke();
    return;
  }
  if (status >= kFirstFailureStatus) return;
  const int lease = FindInteger(answer.get(), "notify-lease-duration", IPP_TAG_INTEGER);
  leaseEndMs_ = lease > 0 ? NowMs() + lease * 1000LL : 0;
}

void CupsWatch::Cancel(IppClient& client) {
  Ipp request = IppClient::Request(IPP_OP_CANCEL_SUBSCRIPTION, queue_);
  Cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                       subscription_.load());
  client.Exchange(std::move(request), kQueryResource, kCancelBudgetMs);
  subscription_ = 0;
}

}  // namespace kel3::spooler
