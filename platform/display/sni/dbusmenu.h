// Layer-internal: a tray icon's menu exported over the session bus as
// com.canonical.dbusmenu, the menu a StatusNotifierItem's `Menu` property
// names. Hosts that draw menus themselves (panels that never call
// ContextMenu, a Wayland desktop without X, where the program's own popup
// cannot open) read its layout and send the user's choice back as an
// Event "clicked".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/sni/bus.h"

namespace kel3::display::sni {

inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The dbusmenu id of the menu's entry at `index`: its command id, so that
// ids stay the same for the life of the menu and a host's Event names the
// command itself; entries without one (separators) get ids above every
// command id (they are 16-bit). The root is 0.
int32_t MenuEntryId(const TrayMenu& menu, size_t index);
// The entry a dbusmenu id names; -1 for none (or the root).
int MenuEntryIndex(const TrayMenu& menu, int32_t id);
// A label as dbusmenu writes it: the menu's mnemonic mark '&' becomes '_'
// ("&&" a plain '&'), a plain '_' is doubled.
std::string MenuLabel(const std::string& text);

class DbusMenu {
 public:
  // Told the command of an entry the user chose in the host's menu.
  using Chosen = std::function<void(UINT command)>;
  explicit DbusMenu(Chosen chosen) : chosen_(std::move(chosen)) {}
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Exports the object at kMenuPath on the item's connection. False when
  // it cannot be exported.
  bool Attach(sd_bus* bus);
  void Detach();
  // The menu's new entries: the revision goes up and hosts hear of it
  // (LayoutUpdated).
  void Set(std::shared_ptr<const TrayMenu> menu);
  uint32_t revision() const { return revision_; }

 private:
  static const sd_bus_vtable kVtable[];

  static int GetVersion(sd_bus* bus, const char* path, const char* interface, const char* property,
                        sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int GetString(sd_bus* bus, const char* path, const char* interface, const char* property,
                       sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int GetThemePath(sd_bus* bus, const char* path, const char* interface,
                          const char* property, sd_bus_message* reply, void* userdata,
                          sd_bus_error* error);
  static int OnGetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnGetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnEvent(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnEventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnAboutToShow(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnAboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);

  // Acts on one event; false for an id the menu does not have.
  bool Event(int32_t id, const char* eventId);

  sd_bus* bus_ = nullptr;  // the item's connection, borrowed
  Slot object_;
  std::shared_ptr<const TrayMenu> menu_;
  uint32_t revision_ = 1;
  Chosen chosen_;
};

}  // namespace kel3::display::sni
