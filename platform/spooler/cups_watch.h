// Layer-internal: the CUPS backend's watch on one queue (cups_watch.cc). A
// thread of its own holds one change subscription at the scheduler
// (Create-Printer-Subscription for the queue's state, deletion, settings
// and completed jobs) and reads its events with Get-Notifications, which
// the scheduler answers when an event comes (notify-wait) or at the pace it
// names; the lease is renewed before it ends. The thread only counts
// events: the tray's checks, on the message loop's thread, read the count
// and ask the scheduler nothing while it stands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/spooler/cups_ipp.h"

namespace kel3::spooler {

class CupsWatch {
 public:
  // Starts watching the queue (as the caller named it; the scheduler
  // compares ASCII case).
  CupsWatch(Server server, std::string queue);
  // Ends the thread (within one wait slice) and gives the subscription
  // back, so a program that ends leaves none behind.
  ~CupsWatch();
  CupsWatch(const CupsWatch&) = delete;
  CupsWatch& operator=(const CupsWatch&) = delete;

  const std::string& queue() const { return queue_; }

  // The count of events and breaks in the watch; false while there is no
  // live subscription (not made yet, lost, refused, or the server not
  // reached), when every check must ask.
  bool Mark(uint64_t* mark) const;

  // "" while the watch works or is being made; else one line on why the
  // checks ask the scheduler every time.
  std::string Note() const;

  // For tests: the subscription's id at the scheduler (0: none).
  int subscription() const { return subscription_.load(); }

 private:
  void Run();
  bool Subscribe(IppClient& client);
  // Get-Notifications: reads events, true when the subscription answered.
  bool Pull(IppClient& client);
  void Renew(IppClient& client);
  void Cancel(IppClient& client);
  // Waits up to ms, or until the watch is told to end; false when it is.
  bool Sleep(int ms);
  void Broke();
  void SetNote(std::string note);
  static bool Stopping(void* self);

  const Server server_;
  const std::string queue_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> live_{false};
  std::atomic<uint64_t> events_{1};
  std::atomic<int> subscription_{0};
  int sequence_ = 1;          // the next event's number
  long long leaseEndMs_ = 0;  // NowMs() when the lease ends (0: no end)
  int getIntervalMs_ = 0;     // the pace the scheduler asked for
  bool waits_ = true;         // the scheduler holds Get-Notifications until an event
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string note_;
  std::thread thread_;
};

}  // namespace kel3::spooler
