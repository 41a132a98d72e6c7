// A tray icon's menu as com.canonical.dbusmenu: the layout (a root whose
// children are the entries, in the popup's order), the entries' properties
// (type, label, enabled, visible, icon-data as PNG), and the host's events,
// of which "clicked" on an entry hands its command to the item.
#include "platform/display/sni/dbusmenu.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "platform/display/sni/png.h"

namespace kel3::display::sni {
namespace {

// Separators, entries with id 0 and entries whose id does not fit below this get 0x10000 plus
// their index. Such ids never meet a real command id and are never 0, the root. For example, a
// separator at index 3 gets 65539.
constexpr int32_t kFirstSyntheticId = 0x10000;  // past every 16-bit command id
// The error name for an unknown entry id and for a property an entry does not have.
constexpr const char* kUnknownEntry = "org.freedesktop.DBus.Error.InvalidArgs";

// The names a host asked for; empty: every property.
using Names = std::vector<std::string>;

bool Wanted(const Names& names, std::string_view name) {
  if (names.empty()) return true;
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// Appends to *names rather than replacing it. The loop ends when Read returns 0 at the end of the
// array, and the result is that of leaving the array.
int ReadNames(sd_bus_message* m, Names* names) {
  int r = Sd().sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  const char* name = nullptr;
  while ((r = Read(m, "s", &name)) > 0) names->emplace_back(name);
  if (r < 0) return r;
  return Sd().sd_bus_message_exit_container(m);
}

// One {sv} of a properties dictionary.
int OpenProperty(sd_bus_message* m, const char* name, const char* type) {
  // Leaves two containers open, the dictionary entry and the variant inside it, so every
  // successful call must be paired with CloseProperty.
  int r = Sd().sd_bus_message_open_container(m, 'e', "sv");
  if (r < 0) return r;
  if ((r = Append(m, "s", name)) < 0) return r;
  return Sd().sd_bus_message_open_container(m, 'v', type);
}

int CloseProperty(sd_bus_message* m) {
  const int r = Sd().sd_bus_message_close_container(m);
  return r < 0 ? r : Sd().sd_bus_message_close_container(m);
}

// A property the host did not ask for is skipped with 0, which callers treat as success.
int StringProperty(sd_bus_message* m, const Names& names, const char* name,
                   const std::string& value) {
  if (!Wanted(names, name)) return 0;
  int r = OpenProperty(m, name, "s");
  if (r < 0) return r;
  if ((r = Append(m, "s", value.c_str())) < 0) return r;
  return CloseProperty(m);
}

int BoolProperty(sd_bus_message* m, const Names& names, const char* name, bool value) {
  if (!Wanted(names, name)) return 0;
  int r = OpenProperty(m, name, "b");
  if (r < 0) return r;
  if ((r = Append(m, "b", value ? 1 : 0)) < 0) return r;
  return CloseProperty(m);
}

int BytesProperty(sd_bus_message* m, const Names& names, const char* name,
                  const std::vector<uint8_t>& value) {
  // An empty value is left out even when it was asked for, so hosts see no icon-data rather than
  // an empty one.
  if (!Wanted(names, name) || value.empty()) return 0;
  int r = OpenProperty(m, name, "ay");
  if (r < 0) return r;
  if ((r = Sd().sd_bus_message_append_array(m, 'y', value.data(), value.size())) < 0) return r;
  return CloseProperty(m);
}

// The a{sv} of one entry: only what differs from the protocol's defaults
// (a standard entry, enabled, visible) is needed, but hosts differ in what
// they assume, so enabled and visible always go.
int EntryProperties(sd_bus_message* m, const TrayMenuEntry& entry, const Names& names) {
  int r = Sd().sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  if (entry.separator) {
    if ((r = StringProperty(m, names, "type", "separator")) < 0) return r;
  } else {
    if ((r = StringProperty(m, names, "label", MenuLabel(entry.label))) < 0) return r;
    // Only entries with pixels get icon-data, and a separator gets neither a label nor an icon.
    if (!entry.bitmap.argb.empty() &&
        (r = BytesProperty(m, names, "icon-data", EncodePng(entry.bitmap))) < 0) {
      return r;
    }
  }
  if ((r = BoolProperty(m, names, "enabled", entry.enabled)) < 0) return r;
  if ((r = BoolProperty(m, names, "visible", entry.visible)) < 0) return r;
  return Sd().sd_bus_message_close_container(m);
}

// The root's only property tells the host that its children form a submenu.
int RootProperties(sd_bus_message* m, const Names& names) {
  int r = Sd().sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  if ((r = StringProperty(m, names, "children-display", "submenu")) < 0) return r;
  return Sd().sd_bus_message_close_container(m);
}

// (ia{sv}av) of one entry, which has no children.
int EntryLayout(sd_bus_message* m, const TrayMenu& menu, size_t index, const Names& names) {
  // An entry is sent under its MenuEntryId, with an empty av because entries have no children.
  int r = Sd().sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r < 0) return r;
  if ((r = Append(m, "i", MenuEntryId(menu, index))) < 0) return r;
  if ((r = EntryProperties(m, menu[index], names)) < 0) return r;
  if ((r = Sd().sd_bus_message_open_container(m, 'a', "v")) < 0) return r;
  if ((r = Sd().sd_bus_message_close_container(m)) < 0) return r;
  return Sd().sd_bus_message_close_container(m);
}

// The root always has id 0, which MenuEntryIndex never returns an entry for.
int RootLayout(sd_bus_message* m, const TrayMenu& menu, int depth, const Names& names) {
  int r = Sd().sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r < 0) return r;
  if ((r = Append(m, "i", 0)) < 0) return r;
  if ((r = RootProperties(m, names)) < 0) return r;
  if ((r = Sd().sd_bus_message_open_container(m, 'a', "v")) < 0) return r;
  // Depth 0 asks for the root alone; -1 or more for its entries too.
  if (depth != 0) {
    for (size_t i = 0; i < menu.size(); ++i) {
      // An av holds only variants, so each child layout is wrapped in a variant of its own struct
      // type.
      if ((r = Sd().sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return r;
      if ((r = EntryLayout(m, menu, i, names)) < 0) return r;
      if ((r = Sd().sd_bus_message_close_container(m)) < 0) return r;
    }
  }
  if ((r = Sd().sd_bus_message_close_container(m)) < 0) return r;
  return Sd().sd_bus_message_close_container(m);
}

// Sends a reply the caller filled; the message is dropped either way.
int SendReply(Message reply) {
  // With a null bus, sd_bus_send uses the bus the reply is attached to. That is the connection the
  // call came in on.
  return Sd().sd_bus_send(nullptr, reply.get(), nullptr);
}

// The result code goes to *r and the Message may be null when it fails, so callers check r before
// using the reply.
Message NewReply(sd_bus_message* call, int* r) {
  sd_bus_message* reply = nullptr;
  *r = Sd().sd_bus_message_new_method_return(call, &reply);
  return Message(reply);
}

// A menu that was never set reads as an empty one, so the handlers need no null checks.
const TrayMenu& Entries(const std::shared_ptr<const TrayMenu>& menu) {
  static const TrayMenu kNone;
  return menu ? *menu : kNone;
}

}  // namespace

// For example, an entry with command 40001 at index 2 keeps 40001, while the same entry with id 0
// gets 65538.
int32_t MenuEntryId(const TrayMenu& menu, size_t index) {
  const TrayMenuEntry& entry = menu[index];
  if (!entry.separator && entry.id != 0 && entry.id < static_cast<UINT>(kFirstSyntheticId)) {
    return static_cast<int32_t>(entry.id);
  }
  return kFirstSyntheticId + static_cast<int32_t>(index);
}

// A linear scan that finds the first match, so if two entries share a command id the first one
// wins. Ids of 0 or less, the root among them, give -1.
int MenuEntryIndex(const TrayMenu& menu, int32_t id) {
  if (id <= 0) return -1;
  for (size_t i = 0; i < menu.size(); ++i) {
    if (MenuEntryId(menu, i) == id) return static_cast<int>(i);
  }
  return -1;
}

// Turns & mnemonics into dbusmenu's _ form: "&File" becomes "_File", "&&" becomes "&", a trailing
// "&" becomes "_", and a literal "a_b" becomes "a__b" so it does not turn into a mnemonic.
std::string MenuLabel(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// clang-format off
const sd_bus_vtable DbusMenu::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", DbusMenu::GetVersion, 0, 0),
    SD_BUS_PROPERTY("TextDirection", "s", DbusMenu::GetString, 0, 0),
    SD_BUS_PROPERTY("Status", "s", DbusMenu::GetString, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "as", DbusMenu::GetThemePath, 0, 0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", DbusMenu::OnGetLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", DbusMenu::OnGetGroupProperties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", DbusMenu::OnGetProperty, 0),
    SD_BUS_METHOD("Event", "isvu", "", DbusMenu::OnEvent, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", DbusMenu::OnEventGroup, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", DbusMenu::OnAboutToShow, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", DbusMenu::OnAboutToShowGroup, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};
// clang-format on

bool DbusMenu::Attach(sd_bus* bus) {
  // Detaching first means a second Attach drops the old exported object before adding a new one.
  // The object is registered with this as userdata, so it must not outlive the slot held in
  // object_.
  Detach();
  sd_bus_slot* slot = nullptr;
  if (AddObjectVtable(bus, &slot, kMenuPath, kMenuInterface, kVtable, this) < 0) return false;
  object_.reset(slot);
  // bus_ is set only after the object is exported, so Set sends LayoutUpdated only for a menu that
  // a host can actually query.
  bus_ = bus;
  return true;
}

void DbusMenu::Detach() {
  object_.reset();
  bus_ = nullptr;
}

void DbusMenu::Set(std::shared_ptr<const TrayMenu> menu) {
  menu_ = std::move(menu);
  // The revision goes up even while detached, so the first GetLayout after an Attach reports a
  // newer revision than any earlier one.
  ++revision_;
  if (bus_ != nullptr) {
    // A parent of 0 tells the host that everything from the root down has changed.
    EmitSignal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_, 0);
  }
}

bool DbusMenu::Event(int32_t id, const char* eventId) {
  const TrayMenu& menu = Entries(menu_);
  const int index = MenuEntryIndex(menu, id);
  // Negative ids also land here and report failure, which the handlers turn into an error or an
  // entry in the unknown list.
  if (index < 0) return id == 0;  // the root: opened and closed, nothing to do
  const TrayMenuEntry& entry = menu[static_cast<size_t>(index)];
  // A disabled entry, or one a stale layout still shows, chooses nothing.
  if (std::string_view(eventId) == "clicked" && !entry.separator && entry.enabled &&
      entry.visible && entry.id != 0) {
    // The item gets the entry's own command id, never the synthetic id the host saw.
    chosen_(entry.id);
  }
  return true;
}

int DbusMenu::GetVersion(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                         const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                         sd_bus_error* /*error*/) {
  // The dbusmenu protocol version this object speaks.
  return Append(reply, "u", 3U);
}

int DbusMenu::GetString(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                        const char* property, sd_bus_message* reply, void* /*userdata*/,
                        sd_bus_error* /*error*/) {
  // One getter serves two properties: TextDirection gets "ltr", and any other property (here
  // Status) gets "normal".
  return Append(reply, "s", std::string_view(property) == "TextDirection" ? "ltr" : "normal");
}

int DbusMenu::GetThemePath(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                           const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                           sd_bus_error* /*error*/) {
  // An empty array, meaning no theme paths.
  const int r = Sd().sd_bus_message_open_container(reply, 'a', "s");
  return r < 0 ? r : Sd().sd_bus_message_close_container(reply);
}

// Parent 0 answers the root, with its entries unless depth is 0. Any other known parent answers
// that entry alone, and an unknown one is an error. The reply starts with the revision, so a host
// can match it against LayoutUpdated.
int DbusMenu::OnGetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<DbusMenu*>(userdata);
  int32_t parent = 0;
  int32_t depth = -1;
  Names names;
  int r = Read(m, "ii", &parent, &depth);
  if (r < 0 || (r = ReadNames(m, &names)) < 0) return r;
  const TrayMenu& menu = Entries(self->menu_);
  const int index = MenuEntryIndex(menu, parent);
  if (parent != 0 && index < 0) {
    return Sd().sd_bus_error_set(error, kUnknownEntry, "no such menu entry");
  }
  Message reply = NewReply(m, &r);
  if (r < 0) return r;
  if ((r = Append(reply.get(), "u", self->revision_)) < 0) return r;
  r = parent == 0 ? RootLayout(reply.get(), menu, depth, names)
                  : EntryLayout(reply.get(), menu, static_cast<size_t>(index), names);
  if (r < 0) return r;
  return SendReply(std::move(reply));
}

int DbusMenu::OnGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto* self = static_cast<DbusMenu*>(userdata);
  const void* ids = nullptr;
  size_t size = 0;
  Names names;
  int r = Sd().sd_bus_message_read_array(m, 'i', &ids, &size);
  if (r < 0 || (r = ReadNames(m, &names)) < 0) return r;
  // The array's size is in bytes, so for example 12 bytes make 3 ids; they are copied out before
  // the message is read further.
  std::vector<int32_t> wanted(size / sizeof(int32_t));
  if (!wanted.empty()) std::memcpy(wanted.data(), ids, wanted.size() * sizeof(int32_t));
  const TrayMenu& menu = Entries(self->menu_);
  Message reply = NewReply(m, &r);
  if (r < 0) return r;
  if ((r = Sd().sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})")) < 0) return r;
  auto add = [&](int32_t id) {
    int rr = Sd().sd_bus_message_open_container(reply.get(), 'r', "ia{sv}");
    if (rr < 0) return rr;
    if ((rr = Append(reply.get(), "i", id)) < 0) return rr;
    const int index = MenuEntryIndex(menu, id);
    rr = index < 0 ? RootProperties(reply.get(), names)
                   : EntryProperties(reply.get(), menu[static_cast<size_t>(index)], names);
    if (rr < 0) return rr;
    return Sd().sd_bus_message_close_container(reply.get());
  };
  // No ids: every entry. Ids the menu does not have are left out.
  if (wanted.empty()) {
    for (size_t i = 0; i < menu.size(); ++i) wanted.push_back(MenuEntryId(menu, i));
  }
  for (const int32_t id : wanted) {
    // Id 0 is kept and answered with the root's properties.
    if ((id != 0 && MenuEntryIndex(menu, id) < 0)) continue;
    if ((r = add(id)) < 0) return r;
  }
  if ((r = Sd().sd_bus_message_close_container(reply.get())) < 0) return r;
  return SendReply(std::move(reply));
}

// The root (id 0) and any property that does not apply to the entry are errors. Examples are a
// label on a separator, a type on an ordinary entry, or icon-data on an entry without pixels.
int DbusMenu::OnGetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<DbusMenu*>(userdata);
  int32_t id = 0;
  const char* name = nullptr;
  int r = Read(m, "is", &id, &name);
  if (r < 0) return r;
  const TrayMenu& menu = Entries(self->menu_);
  const int index = MenuEntryIndex(menu, id);
  if (index < 0) return Sd().sd_bus_error_set(error, kUnknownEntry, "no such menu entry");
  const TrayMenuEntry& entry = menu[static_cast<size_t>(index)];
  const std::string_view p(name);
  Message reply = NewReply(m, &r);
  if (r < 0) return r;
  if (p == "label" && !entry.separator) {
    r = Append(reply.get(), "v", "s", MenuLabel(entry.label).c_str());
  } else if (p == "type" && entry.separator) {
    r = Append(reply.get(), "v", "s", "separator");
  } else if (p == "enabled") {
    r = Append(reply.get(), "v", "b", entry.enabled ? 1 : 0);
  } else if (p == "visible") {
    r = Append(reply.get(), "v", "b", entry.visible ? 1 : 0);
  } else if (p == "icon-data" && !entry.bitmap.argb.empty()) {
    const std::vector<uint8_t> png = EncodePng(entry.bitmap);
    if ((r = Sd().sd_bus_message_open_container(reply.get(), 'v', "ay")) < 0) return r;
    if ((r = Sd().sd_bus_message_append_array(reply.get(), 'y', png.data(), png.size())) < 0) {
      return r;
    }
    r = Sd().sd_bus_message_close_container(reply.get());
  } else {
    return Sd().sd_bus_error_set(error, kUnknownEntry, "the entry has no such property");
  }
  if (r < 0) return r;
  return SendReply(std::move(reply));
}

int DbusMenu::OnEvent(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<DbusMenu*>(userdata);
  int32_t id = 0;
  const char* eventId = nullptr;
  int r = Read(m, "is", &id, &eventId);
  // The event's data variant and timestamp are read past without being used.
  if (r < 0 || (r = Sd().sd_bus_message_skip(m, "vu")) < 0) return r;
  if (!self->Event(id, eventId)) {
    return Sd().sd_bus_error_set(error, kUnknownEntry, "no such menu entry");
  }
  // An empty reply, as the method has no out-arguments.
  return Reply(m, nullptr);
}

int DbusMenu::OnEventGroup(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto* self = static_cast<DbusMenu*>(userdata);
  std::vector<int32_t> unknown;
  int r = Sd().sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  // The loop ends when enter_container returns 0 at the end of the array, and a negative value
  // ends the whole call.
  while ((r = Sd().sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int32_t id = 0;
    const char* eventId = nullptr;
    if ((r = Read(m, "is", &id, &eventId)) < 0) return r;
    if ((r = Sd().sd_bus_message_skip(m, "vu")) < 0) return r;
    if ((r = Sd().sd_bus_message_exit_container(m)) < 0) return r;
    // The event's strings live in the message; acting may change the menu,
    // never the message.
    if (!self->Event(id, eventId)) unknown.push_back(id);
  }
  if (r < 0 || (r = Sd().sd_bus_message_exit_container(m)) < 0) return r;
  Message reply = NewReply(m, &r);
  if (r < 0) return r;
  // The reply lists the ids no event could go to; an empty list means every event found its entry.
  if ((r = Sd().sd_bus_message_append_array(reply.get(), 'i', unknown.data(),
                                            unknown.size() * sizeof(int32_t))) < 0) {
    return r;
  }
  return SendReply(std::move(reply));
}

// The menu is built before it is shown, never on demand: nothing to update.
int DbusMenu::OnAboutToShow(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  // False: no entry needs updating before the menu is shown.
  return Reply(m, "b", 0);
}

int DbusMenu::OnAboutToShowGroup(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  // The ids are not looked at; both reply arrays stay empty, meaning nothing needs updating and no
  // id is reported as unknown.
  int r = Sd().sd_bus_message_skip(m, "ai");
  if (r < 0) return r;
  Message reply = NewReply(m, &r);
  if (r < 0) return r;
  if ((r = Sd().sd_bus_message_append_array(reply.get(), 'i', nullptr, 0)) < 0) return r;
  if ((r = Sd().sd_bus_message_append_array(reply.get(), 'i', nullptr, 0)) < 0) return r;
  return SendReply(std::move(reply));
}

}  // namespace kel3::display::sni
