// Layer-internal: the tray host a window-system driver hands out, which
// shows the icons through whichever tray protocol the desktop has, as
// careful toolkits choose: StatusNotifierItem when a watcher with a
// registered host is on the session bus, XEmbed otherwise. When a host of
// either kind comes or goes later the icons move to what is there, without
// the program noticing; the bounded wait for a tray at start-up counts
// either kind of host.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/driver.h"

namespace kel3::display {

// One tray protocol as the choice drives it. Unlike a TrayHost it never
// waits: the choice waits for a host, then shows the icons through the
// protocol it picked.
class TrayProtocol {
 public:
  virtual ~TrayProtocol() = default;
  virtual const char* name() const = 0;

  // Whether a host of this protocol is there, as far as the protocol knows
  // now (no waiting).
  virtual bool HostPresent() = 0;
  // Whether the protocol knows yet whether a host is there: a question
  // to the session bus may still be unanswered. A protocol of lower
  // preference is picked at start-up only once those before it are
  // settled, so an icon does not show in one tray and jump to the other a
  // moment later.
  virtual bool Settled() { return true; }
  // Starts looking for hosts (connects); called before each look at
  // HostPresent while the choice waits, and now and then while no host of
  // any kind is there, so a protocol whose connection broke tries again.
  virtual void Connect() {}
  // Whether the protocol lost the connection it had (the session bus
  // ended: the daemon restarted, or crashed) and has not made a new one:
  // the choice then has it try Connect now and then even while another
  // protocol's host shows the icons, so the icons come back to it when its
  // host does. A protocol that never had a connection (no bus at all) is
  // not tried again while another host shows the icons.
  virtual bool Reconnecting() { return false; }

  // Shows an icon (the pair is new to the protocol). False when it could
  // not be shown.
  virtual bool Show(const TrayIcon& icon) = 0;
  // Shows the icon's new state; `flags` (NIF_*) say which fields changed.
  virtual bool Update(const TrayIcon& icon, UINT flags) = 0;
  // Removes the icon at once.
  virtual void Hide(HWND owner, UINT id) = 0;

  // As TrayHost's.
  virtual std::vector<HostDescriptor> PollDescriptors() { return {}; }
  virtual int PollTimeoutMs() { return -1; }
  virtual void Dispatch() {}
  virtual bool ClickPosition(POINT* /*point*/) { return false; }
  virtual void ForgetClickPosition() {}

  // The protocol calls this whenever a host may have come or gone.
  void OnHostsChanged(std::function<void()> changed) { changed_ = std::move(changed); }

 protected:
  void HostsChanged() {
    if (changed_) changed_();
  }

 private:
  std::function<void()> changed_;
};

// The tray host over the protocols, in order of preference.
std::unique_ptr<TrayHost> MakeTrayChoice(std::vector<std::unique_ptr<TrayProtocol>> protocols);

// One tray protocol as the drivers and the program's texts see it, a row of
// the table in tray_protocols.cc. A new protocol is a TrayProtocol in a
// folder of its own and a row there.
struct TrayProtocolRow {
  const char* name;   // its name() and KEL3_TRAY_PROTOCOL's word
  const char* shown;  // what --version says of it
  // Whether it can show icons under a driver that has (or has not) an X
  // display: XEmbed docks X windows.
  bool (*available)(bool x11);
  std::unique_ptr<TrayProtocol> (*make)(LoopHost& loop);
};

// The rows, in order of preference.
const TrayProtocolRow* TrayProtocolRows(size_t* count);
// The tray host of a driver: the choice over every protocol available
// under it, in order of preference.
std::unique_ptr<TrayHost> MakeTrayHost(LoopHost& loop, bool x11);
// The rows' shown texts, comma-separated ("StatusNotifierItem (sd-bus),
// XEmbed"); the rows' names joined by `separator` ("StatusNotifierItem or
// XEmbed").
std::string TrayProtocolsShown();
std::string TrayProtocolNames(const char* separator);

// Seconds to wait for a tray host at start-up: KEL3_TRAY_WAIT (0 to 3600),
// else 30.
int TrayWaitSeconds();

// The program is about to wait before its first window (the tray program's
// start delay): the next wait for a tray host counts from now, so
// KEL3_TRAY_WAIT=3 means three seconds from here, not three seconds after
// that delay on top of it.
void StartTrayWaitClock();

}  // namespace kel3::display
