// Shell_NotifyIconA: the icon table of this process (which icons, with
// which callback, icon and tip), shown through the display driver's tray
// host.
#include "platform/tray/tray.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/sni/notifications.h"
#include "platform/display/tray_choice.h"
#include "platform/gdi/image.h"
#include "platform/tray/tray_menu.h"
#include "platform/windowing/windowing.h"

namespace kel3 {
namespace {

using Key = std::pair<HWND, UINT>;

// The icons as the program set them. Kept here rather than in the host so
// that the state survives whatever the host does (a host that went away,
// a later protocol that shows the icons anew).
std::map<Key, display::TrayIcon>& Icons() {
  static auto* icons = new std::map<Key, display::TrayIcon>();
  return *icons;
}

std::string TipOf(const NOTIFYICONDATAA* data) {
  size_t n = 0;
  while (n < sizeof data->szTip && data->szTip[n] != '\0') ++n;
  return std::string(data->szTip, n);
}

bool ValidRecord(const NOTIFYICONDATAA* data) {
  return data != nullptr &&
         (data->cbSize == NOTIFYICONDATAA_V1_SIZE || data->cbSize == sizeof(NOTIFYICONDATAA));
}

// The fields the flags name, copied into the icon's state; the icon's
// pixels are copied, so the program may destroy its HICON afterwards.
void Apply(const NOTIFYICONDATAA* data, display::TrayIcon* icon) {
  if (data->uFlags & NIF_MESSAGE) icon->callbackMessage = data->uCallbackMessage;
  if (data->uFlags & NIF_ICON) {
    icon->icon = data->hIcon;
    const Image* image = IconImage(data->hIcon);
    icon->image = image != nullptr ? *image : Image{};
    const std::vector<Image>* sizes = IconSizes(data->hIcon);
    icon->sizes = sizes != nullptr ? *sizes : std::vector<Image>{};
  }
  if (data->uFlags & NIF_TIP) icon->tip = TipOf(data);
}

}  // namespace
}  // namespace kel3

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  if (!kel3::ValidRecord(data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& icons = kel3::Icons();
  const kel3::Key key{data->hWnd, data->uID};
  auto it = icons.find(key);
  kel3::display::TrayHost& host = kel3::display::Driver().Tray();
  switch (message) {
    case NIM_ADD: {
      if (it != icons.end() || !IsWindow(data->hWnd)) return FALSE;
      kel3::display::TrayIcon icon;
      icon.owner = data->hWnd;
      icon.id = data->uID;
      kel3::Apply(data, &icon);
      icon.name = icon.tip;
      if (!host.Add(icon, data->uFlags)) return FALSE;
      icons.emplace(key, std::move(icon));
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == icons.end()) return FALSE;
      kel3::Apply(data, &it->second);
      return host.Modify(it->second, data->uFlags) ? TRUE : FALSE;
    case NIM_DELETE:
      if (it == icons.end()) return FALSE;
      icons.erase(it);
      return host.Remove(key.first, key.second) ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

namespace kel3 {

BOOL SetTrayIconAttention(HWND owner, UINT id, bool attention) {
  auto it = Icons().find(Key{owner, id});
  if (it == Icons().end()) return FALSE;
  if (it->second.attention == attention) return TRUE;
  it->second.attention = attention;
  return display::Driver().Tray().Modify(it->second, 0) ? TRUE : FALSE;
}

BOOL ShowDesktopNotification(HWND owner, UINT callbackMessage, const DesktopNotification& note) {
  // The tray host's loop waits on the notifications' connection: have it.
  display::Driver().Tray();
  const display::Notification shown{note.summary, note.body, note.icon, note.actions};
  return display::sni::ShowNotification(shown, owner, callbackMessage) ? TRUE : FALSE;
}

bool SetTrayIconMenu(HWND owner, UINT id, std::shared_ptr<const display::TrayMenu> menu) {
  auto it = Icons().find({owner, id});
  if (it == Icons().end()) return false;
  it->second.menu = std::move(menu);
  return display::Driver().Tray().Modify(it->second, display::kTrayMenuChanged);
}

BOOL SetTrayAttentionIcon(HWND hWnd, UINT uID, HICON icon) {
  auto it = Icons().find({hWnd, uID});
  if (it == Icons().end()) return FALSE;
  const Image* image = icon != nullptr ? IconImage(icon) : nullptr;
  const std::vector<Image>* sizes = icon != nullptr ? IconSizes(icon) : nullptr;
  it->second.attentionIcon = image != nullptr ? *image : Image{};
  it->second.attentionSizes = sizes != nullptr ? *sizes : std::vector<Image>{};
  return display::Driver().Tray().Modify(it->second, display::kTrayAttentionChanged) ? TRUE : FALSE;
}

void ObserveTrayProtocol(TrayProtocolObserver observer) {
  display::SetTrayProtocolObserver(observer);
}

const char* TrayProtocolsBuilt() {
  static const std::string built = display::TrayProtocolsShown();
  return built.c_str();
}

const char* TrayProtocolChoices() {
  static const std::string names = display::TrayProtocolNames(" or ");
  return names.c_str();
}

}  // namespace kel3
