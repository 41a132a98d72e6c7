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

// The sides an IconPixmap always carries: a host picks the entry nearest
// to its slot and scales that, so without an entry of its size a 22-pixel
// panel or a 24-pixel bar blurs a 16-pixel picture.
inline constexpr int kPixmapSides[] = {16, 22, 24, 32, 48};

// The IconPixmap of an icon, smallest first: every side of kPixmapSides and
// every size the icon is stored in. Stored sizes go as they are; the others
// are scaled (ScaleImage) from the nearest larger stored size, or from the
// largest when none is larger. Empty when no picture is valid.
std::vector<Pixmap> IconPixmaps(const TrayIcon& icon);
// The same for one picture stored in `sizes` (empty: `image` alone): the
// AttentionIconPixmap from the icon's attention picture.
std::vector<Pixmap> IconPixmaps(const Image& image, const std::vector<Image>& sizes);

}  // namespace kel3::display::sni
