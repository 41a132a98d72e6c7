// One tray icon as a StatusNotifierItem: its properties (Id, Category
// Hardware, Status Active or NeedsAttention, Title and ToolTip with the
// icon's tip, IconPixmap and AttentionIconPixmap, ItemIsMenu false, and a
// Menu property only while the icon has a menu: a Menu property without a
// menu object behind it makes hosts drop right clicks), its signals, the
// host's clicks handed to the owner as the callback message, and the menu a
// host draws (dbusmenu.h), whose choice reaches the owner as the popup's
// would.
#include "platform/display/sni/item.h"

#include <unistd.h>

#include <utility>

#include "platform/base/window_records.h"
#include "platform/display/sni/sni.h"

namespace kel3::display::sni {
namespace {

// Each connection takes a name of its own, also after a reconnection, so
// a host never mistakes a new item for one it already dropped.
unsigned g_nextName = 1;

}  // namespace

// clang-format off
const sd_bus_vtable Item::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", Item::GetString, 0, 0),
    SD_BUS_PROPERTY("Id", "s", Item::GetString, 0, 0),
    SD_BUS_PROPERTY("Title", "s", Item::GetString, 0, 0),
    SD_BUS_PROPERTY("Status", "s", Item::GetString, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", Item::GetWindowId, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", Item::GetString, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", Item::GetString, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Item::GetPixmap, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", Item::GetString, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", Item::GetNoPixmap, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", Item::GetString, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", Item::GetAttentionPixmap, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", Item::GetString, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", Item::GetToolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", Item::GetFalse, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", Item::OnActivate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", Item::OnSecondaryActivate, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", Item::OnContextMenu, 0),
    SD_BUS_METHOD("Scroll", "is", "", Item::OnScroll, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// A second table on the same interface, added only while the icon has a
// menu.
const sd_bus_vtable Item::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Menu", "o", Item::GetMenu, 0, 0),
    SD_BUS_VTABLE_END};
// clang-format on

Item::Item(const TrayIcon& icon, ItemClick click, ItemChoice choice)
    : icon_(icon),
      pixmaps_(IconPixmaps(icon)),
      attentionPixmaps_(IconPixmaps(icon.attentionIcon, icon.attentionSizes)),
      id_(icon.name.empty() ? "kel3-tray" : "kel3-tray-" + icon.name),
      click_(std::move(click)),
      menu_([this, choice = std::move(choice)](UINT command) { choice(icon_, command); }) {
  menu_.Set(icon.menu);
}

Item::~Item() {
  Detach();
}

bool Item::Attach() {
  if (bus_) return true;
  Bus bus = OpenSessionBus();
  if (!bus) return false;
  std::string name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(g_nextName++);
  if (Sd().sd_bus_request_name(bus.get(), name.c_str(), 0) < 0) return false;
  sd_bus_slot* slot = nullptr;
  if (AddObjectVtable(bus.get(), &slot, kItemPath, kItemInterface, kVtable, this) < 0) {
    return false;
  }
  object_.reset(slot);
  if (icon_.menu) {
    slot = nullptr;
    if (AddObjectVtable(bus.get(), &slot, kItemPath, kItemInterface, kMenuVtable, this) < 0) {
      object_.reset();
      return false;
    }
    menuProperty_.reset(slot);
    if (!menu_.Attach(bus.get())) {
      menuProperty_.reset();
      object_.reset();
      return false;
    }
  }
  name_ = std::move(name);
  bus_ = std::move(bus);
  return true;
}

void Item::Detach() {
  listed_ = false;
  registration_.reset();
  menu_.Detach();
  menuProperty_.reset();
  object_.reset();
  bus_.reset();
  name_.clear();
}

void Item::Register() {
  if (!bus_) return;
  registerDue_ = false;
  listed_ = true;
  registration_ =
      CallAsync(bus_.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                "RegisterStatusNotifierItem", OnRegistered, this, 5000, "s", name_.c_str());
}

void Item::Update(const TrayIcon& icon, UINT flags) {
  const bool attentionChanged = icon.attention != icon_.attention;
  const bool hadMenu = icon_.menu != nullptr;
  icon_ = icon;
  if (flags & kTrayMenuChanged) {
    menu_.Set(icon.menu);
    if (bus_ && hadMenu != (icon.menu != nullptr)) {
      const bool listed = listed_;
      Detach();
      if (Attach() && listed) Register();
    }
  }
  if (flags & NIF_ICON) {
    pixmaps_ = IconPixmaps(icon);
    Emit("NewIcon");
    if (icon_.attention) Emit("NewAttentionIcon");
  }
  if (attentionChanged) {
    if (icon_.attention && !(flags & NIF_ICON)) Emit("NewAttentionIcon");
    if (bus_) {
      EmitSignal(bus_.get(), kItemPath, kItemInterface, "NewStatus", "s", StatusWord());
    }
  }
  if (flags & kTrayAttentionChanged) {
    attentionPixmaps_ = IconPixmaps(icon.attentionIcon, icon.attentionSizes);
    Emit("NewAttentionIcon");
  }
  if (flags & NIF_TIP) {
    Emit("NewTitle");
    Emit("NewToolTip");
  }
}

void Item::Emit(const char* signal) {
  if (bus_) EmitSignal(bus_.get(), kItemPath, kItemInterface, signal, nullptr);
}

int Item::GetString(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                    const char* property, sd_bus_message* reply, void* userdata,
                    sd_bus_error* /*error*/) {
  const auto* item = static_cast<const Item*>(userdata);
  const std::string_view p(property);
  const char* value = "";
  if (p == "Category") value = "Hardware";
  if (p == "Id") value = item->id_.c_str();
  if (p == "Title") value = item->icon_.tip.c_str();
  if (p == "Status") value = item->StatusWord();
  return Append(reply, "s", value);
}

int Item::GetWindowId(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                      const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                      sd_bus_error* /*error*/) {
  return Append(reply, "i", 0);
}

int Item::GetMenu(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                  const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                  sd_bus_error* /*error*/) {
  return Append(reply, "o", kMenuPath);
}

int Item::GetFalse(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                   const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                   sd_bus_error* /*error*/) {
  return Append(reply, "b", 0);
}

namespace {

int AppendPixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps) {
  int r = Sd().sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r < 0) return r;
  for (const Pixmap& pixmap : pixmaps) {
    if ((r = Sd().sd_bus_message_open_container(reply, 'r', "iiay")) < 0) return r;
    if ((r = Append(reply, "ii", pixmap.width, pixmap.height)) < 0) return r;
    if ((r = Sd().sd_bus_message_append_array(reply, 'y', pixmap.bytes.data(),
                                              pixmap.bytes.size())) < 0) {
      return r;
    }
    if ((r = Sd().sd_bus_message_close_container(reply)) < 0) return r;
  }
  return Sd().sd_bus_message_close_container(reply);
}

}  // namespace

// Every size the icon holds. An empty array for an icon without pixels:
// the host then shows its placeholder.
int Item::GetPixmap(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                    const char* /*property*/, sd_bus_message* reply, void* userdata,
                    sd_bus_error* /*error*/) {
  return AppendPixmaps(reply, static_cast<const Item*>(userdata)->pixmaps_);
}

// The picture the program gave for attention; without one, while the icon
// needs attention, the icon itself (its picture already carries the state's
// emblem); else none.
int Item::GetAttentionPixmap(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                             const char* /*property*/, sd_bus_message* reply, void* userdata,
                             sd_bus_error* /*error*/) {
  const auto* item = static_cast<const Item*>(userdata);
  if (!item->attentionPixmaps_.empty()) return AppendPixmaps(reply, item->attentionPixmaps_);
  if (item->icon_.attention) return AppendPixmaps(reply, item->pixmaps_);
  return AppendPixmaps(reply, {});
}

int Item::GetNoPixmap(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                      const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                      sd_bus_error* /*error*/) {
  const int r = Sd().sd_bus_message_open_container(reply, 'a', "(iiay)");
  return r < 0 ? r : Sd().sd_bus_message_close_container(reply);
}

// (icon name, icon pixmaps, title, description): the tip as the title,
// with no picture of its own (hosts show the item's icon).
int Item::GetToolTip(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                     const char* /*property*/, sd_bus_message* reply, void* userdata,
                     sd_bus_error* /*error*/) {
  const auto* item = static_cast<const Item*>(userdata);
  int r = Sd().sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (r < 0) return r;
  if ((r = Append(reply, "s", "")) < 0) return r;
  if ((r = Sd().sd_bus_message_open_container(reply, 'a', "(iiay)")) < 0) return r;
  if ((r = Sd().sd_bus_message_close_container(reply)) < 0) return r;
  if ((r = Append(reply, "ss", item->icon_.tip.c_str(), "")) < 0) return r;
  return Sd().sd_bus_message_close_container(reply);
}

// A host's activation is the desktop's double-click (one click on most
// panels); SecondaryActivate (the middle button) does the same, and the
// context menu is the right-button press, at the point the host names.
int Item::Clicked(sd_bus_message* m, UINT mouseMessage) {
  int32_t x = 0;
  int32_t y = 0;
  const int r = Read(m, "ii", &x, &y);
  if (r < 0) return r;
  click_(icon_, mouseMessage, x, y);
  return Reply(m, nullptr);
}

int Item::OnActivate(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  return static_cast<Item*>(userdata)->Clicked(m, WM_LBUTTONDBLCLK);
}

int Item::OnSecondaryActivate(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  return static_cast<Item*>(userdata)->Clicked(m, WM_LBUTTONDBLCLK);
}

int Item::OnContextMenu(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  return static_cast<Item*>(userdata)->Clicked(m, WM_RBUTTONDOWN);
}

// The wheel over the icon means nothing here; answered so the host does
// not wait.
int Item::OnScroll(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return Reply(m, nullptr);
}

// A watcher that refuses the item leaves it unlisted until the next
// watcher comes; nothing else can be done about it.
int Item::OnRegistered(sd_bus_message* /*m*/, void* userdata, sd_bus_error* /*error*/) {
  static_cast<Item*>(userdata)->registration_.reset();
  return 0;
}

}  // namespace kel3::display::sni
