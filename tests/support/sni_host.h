// A private session bus and a StatusNotifierWatcher-and-host for tests of
// the StatusNotifierItem tray protocol.
//
// SessionBus runs `dbus-daemon` with a configuration of its own (no
// service activation, so nothing on the machine can take a name the test
// means to own) and points DBUS_SESSION_BUS_ADDRESS at it.
//
// SniWatcher speaks the real protocol from a thread of its own, on its own
// connection: it owns org.kde.StatusNotifierWatcher, lists the items that
// register (by bus name, or by object path as some toolkits do) and drops
// each when its name leaves the bus, reports a host when asked to, and, as a
// host, reads an item's properties, follows its signals and calls its
// methods. The test's own thread runs the layer's loop, so an item answers
// only while the test pumps it: the calls that need an answer return
// futures.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kel3::test {

class SessionBus {
 public:
  SessionBus() = default;
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Starts the daemon and sets DBUS_SESSION_BUS_ADDRESS. False (with a
  // message on standard error) when it does not come up within 10 s. With
  // `otherUsers` it admits every local user (a session bus admits only
  // its own), for tests of what another user's calls are met with.
  bool Start(bool otherUsers = false);
  // Ends the daemon (every connection to it breaks); the variable stays.
  void Stop();
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
};

// The test program's private session bus, started before its tests (add it
// before the X server's environment, which keeps a bus of the test's own
// and points every other address away). With `otherUsers` it admits every
// local user. Tests skip when ready() is false.
class SessionBusEnvironment : public ::testing::Environment {
 public:
  explicit SessionBusEnvironment(bool otherUsers = false) : otherUsers_(otherUsers) {}
  void SetUp() override;
  void TearDown() override;
  static SessionBus* bus();
  static bool ready();

 private:
  bool otherUsers_;
};

// What a host reads of an item.
struct ItemView {
  bool ok = false;  // the properties could be read
  std::string id, category, status, title, toolTipTitle;
  bool itemIsMenu = true;
  std::vector<std::string> properties;  // every property name GetAll gave
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<Pixmap> pixmaps;
  std::vector<Pixmap> attentionPixmaps;
};

// What a host reads of an item's exported menu (com.canonical.dbusmenu).
struct MenuView {
  bool ok = false;
  std::string error;  // why not, when not ok
  std::string path;   // the item's Menu
  uint32_t revision = 0;
  std::string rootChildrenDisplay;
  struct Entry {
    int32_t id = 0;
    std::string type, label, childrenDisplay;
    bool enabled = true;
    bool visible = true;
    std::vector<uint8_t> iconData;
  };
  std::vector<Entry> entries;  // the root's children, in order
};

class SniWatcher {
 public:
  SniWatcher();
  ~SniWatcher();
  SniWatcher(const SniWatcher&) = delete;
  SniWatcher& operator=(const SniWatcher&) = delete;

  // Connects, owns the watcher's name and, with `host`, reports a
  // registered host (as a panel does right after taking the name). False
  // when the name could not be taken within 5 s.
  bool Start(bool host = true);
  // Leaves the bus: the name and the host go, as when the panel ends.
  void Stop();
  // Registers or drops the host (StatusNotifierHostRegistered /
  // StatusNotifierHostUnregistered).
  void SetHost(bool registered);

  // The items listed now ("BUSNAME" or "BUSNAME/PATH"), oldest first.
  std::vector<std::string> Items();
  // What happened, in order: "registered ITEM", "unregistered ITEM",
  // "signal ITEM NewIcon", "host registered", "host unregistered".
  std::vector<std::string> Events();
  void ClearEvents();

  // Reads every property of an item (org.freedesktop.DBus.Properties.GetAll).
  std::future<ItemView> Read(const std::string& item);
  // Calls Activate, SecondaryActivate or ContextMenu with (x, y); true when
  // the item answered without an error.
  std::future<bool> Call(const std::string& item, const std::string& method, int x, int y);
  // Reads the item's menu as a host does: its Menu property, then that
  // object's GetLayout(0, -1, []).
  std::future<MenuView> ReadMenu(const std::string& item);
  // Sends the menu at `menu` an Event (id, event, "", 0); "" when it was
  // answered without an error, else the error's name.
  std::future<std::string> MenuEvent(const std::string& item, const std::string& menu, int32_t id,
                                     const std::string& event);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// For tests whose own process shows no item (end-to-end tests, with a real
// panel as watcher and host): questions to the bus, answered before they
// return.
// The items the watcher lists; empty without a watcher.
std::vector<std::string> WatcherItems();
// Whether the watcher reports a registered host.
bool WatcherHasHost();
// An item's Title and the title of its ToolTip, "" when they cannot be read.
std::string ItemTitle(const std::string& item);
std::string ItemToolTipTitle(const std::string& item);
// The item's menu as a host reads it, and an Event sent to it ("" when
// answered without an error, else the error's name), as SniWatcher's.
MenuView ItemMenu(const std::string& item);
std::string SendMenuEvent(const std::string& item, const std::string& menu, int32_t id,
                          const std::string& event);

// The desktop portal's settings as a desktop publishes its colour scheme:
// owns org.freedesktop.portal.Desktop on the session bus and answers
// org.freedesktop.portal.Settings ReadOne (or, as a portal older than it,
// only Read, whose value is wrapped in one more variant) for
// org.freedesktop.appearance color-scheme, from a thread of its own.
class FakePortal {
 public:
  FakePortal();
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;
  // False when the name could not be taken within 5 s.
  bool Start(uint32_t colorScheme, bool readOne);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace kel3::test
