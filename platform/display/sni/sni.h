// Layer-internal: the StatusNotifierItem tray protocol over the session
// bus (sd-bus), as the tray choice drives it (tray_choice.h), and the
// pieces of it that tests look at.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/image.h"
#include "platform/display/tray_choice.h"

namespace kel3::display::sni {

// The bus names, paths and interfaces of the protocol.
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The protocol: an item per icon on a connection of its own, registered
// with whichever StatusNotifierWatcher owns its name (again after the
// watcher restarts). Shows a host when the watcher reports one registered.
std::unique_ptr<TrayProtocol> MakeStatusNotifierProtocol(LoopHost& loop);

// The desktop's colour scheme as the freedesktop portal publishes it on the
// session bus (org.freedesktop.appearance color-scheme); kNoPreference
// without a session bus, a portal, or a setting.
enum class ColorScheme { kNoPreference, kDark, kLight };
ColorScheme DesktopColorScheme();

// The image's pixels as an IconPixmap wants them: ARGB32 in network byte
// order (A, R, G, B bytes per pixel, rows top to bottom). Empty for an
// image that is not valid.
std::vector<uint8_t> NetworkOrderPixels(const Image& image);

// One entry of an IconPixmap: a size and its pixels in network order.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
};

// The IconPixmap of an icon: every size it is stored in, smallest first,
// so the host picks the one nearest to what it draws (a 22-pixel panel, a
// 48-pixel one at 2x scale); an icon made from one picture gives that one.
// Empty when no picture is valid.
std::vector<Pixmap> IconPixmaps(const TrayIcon& icon);

}  // namespace kel3::display::sni
