// Layer-internal: one tray icon exported as a StatusNotifierItem, on a
// connection of its own that owns the item's bus name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/sni/bus.h"
#include "platform/display/sni/dbusmenu.h"
#include "platform/display/sni/sni.h"

namespace kel3::display::sni {

// What a host asked of the item: the mouse message the owner gets as the
// callback message, and the point on the screen the host named.
using ItemClick = std::function<void(const TrayIcon& icon, UINT mouseMessage, int x, int y)>;
// An entry the user chose in the menu the host drew from the item's menu.
using ItemChoice = std::function<void(const TrayIcon& icon, UINT command)>;

class Item {
 public:
  Item(const TrayIcon& icon, ItemClick click, ItemChoice choice);
  ~Item();
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  // Connects, takes a fresh bus name ("org.kde.StatusNotifierItem-PID-N")
  // and exports the item, with its menu (the Menu property and the
  // dbusmenu object) when it has one. False when the bus cannot be reached or the name
  // not taken.
  bool Attach();
  // Closes the connection (the name goes with it). The icon's state stays
  // for the next Attach.
  void Detach();
  bool attached() const { return bus_ != nullptr; }
  sd_bus* bus() const { return bus_.get(); }
  const std::string& busName() const { return name_; }

  // Asks the watcher (by its bus name) to list the item; the answer is
  // not waited for.
  void Register();
  // Asks for it at the next RegisterIfDue, from the loop: a program that
  // gives a new icon its menu right after adding it (the tray program's
  // start-up) has the item listed with its menu, rather than listed, then
  // listed anew under another name for the menu.
  void RegisterSoon() { registerDue_ = true; }
  bool registerDue() const { return registerDue_; }
  void RegisterIfDue() {
    if (registerDue_) Register();
  }
  // The icon's new state; `flags` (NIF_*) name what changed, which the
  // item announces with NewIcon, NewTitle and NewToolTip. A new menu
  // (kTrayMenuChanged) reaches hosts as the menu's LayoutUpdated; an item
  // that gets its first menu, or loses it, is exported and listed anew,
  // since hosts read whether there is a Menu once, when the item comes.
  void Update(const TrayIcon& icon, UINT flags);

 private:
  static const sd_bus_vtable kVtable[];
  static const sd_bus_vtable kMenuVtable[];

  static int GetString(sd_bus* bus, const char* path, const char* interface, const char* property,
                       sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int GetPixmap(sd_bus* bus, const char* path, const char* interface, const char* property,
                       sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int GetAttentionPixmap(sd_bus* bus, const char* path, const char* interface,
                                const char* property, sd_bus_message* reply, void* userdata,
                                sd_bus_error* error);
  static int GetNoPixmap(sd_bus* bus, const char* path, const char* interface, const char* property,
                         sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int GetToolTip(sd_bus* bus, const char* path, const char* interface, const char* property,
                        sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int GetFalse(sd_bus* bus, const char* path, const char* interface, const char* property,
                      sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int GetWindowId(sd_bus* bus, const char* path, const char* interface, const char* property,
                         sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int GetMenu(sd_bus* bus, const char* path, const char* interface, const char* property,
                     sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int OnActivate(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnSecondaryActivate(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnContextMenu(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnScroll(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnRegistered(sd_bus_message* m, void* userdata, sd_bus_error* error);

  int Clicked(sd_bus_message* m, UINT mouseMessage);
  const char* StatusWord() const { return icon_.attention ? "NeedsAttention" : "Active"; }
  void Emit(const char* signal);

  Bus bus_;  // declared first: the slots below (which hold it) go before it
  TrayIcon icon_;
  std::vector<Pixmap> pixmaps_;           // the icon's IconPixmap, one entry per size
  std::vector<Pixmap> attentionPixmaps_;  // its AttentionIconPixmap
  std::string id_;                        // stable for the item's life: hosts key settings by it
  ItemClick click_;
  std::string name_;
  Slot object_;
  Slot menuProperty_;  // the Menu property, while the icon has a menu
  DbusMenu menu_;      // exported while the icon has a menu
  Slot registration_;
  bool registerDue_ = false;
  bool listed_ = false;  // Register was sent on this connection
};

}  // namespace kel3::display::sni
