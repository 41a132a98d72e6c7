// Icon pixels in the byte order of the StatusNotifierItem IconPixmap.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/display/sni/sni.h"

namespace kel3::display::sni {

std::vector<uint8_t> NetworkOrderPixels(const Image& image) {
  std::vector<uint8_t> bytes;
  if (!ValidImage(image)) return bytes;
  bytes.reserve(image.argb.size() * 4);
  for (const uint32_t p : image.argb) {
    bytes.push_back(static_cast<uint8_t>(p >> 24));
    bytes.push_back(static_cast<uint8_t>(p >> 16));
    bytes.push_back(static_cast<uint8_t>(p >> 8));
    bytes.push_back(static_cast<uint8_t>(p));
  }
  return bytes;
}

std::vector<Pixmap> IconPixmaps(const TrayIcon& icon) {
  return IconPixmaps(icon.image, icon.sizes);
}

std::vector<Pixmap> IconPixmaps(const Image& picture, const std::vector<Image>& stored) {
  if (stored.empty() && !ValidImage(picture)) return {};
  // The sides hosts draw items at (16 and 22 on most panels, 24 on waybar,
  // 32 and 48 at 2x), beside every size the icon is stored in.
  std::vector<int> sides(std::begin(kPixmapSides), std::end(kPixmapSides));
  const std::vector<Image> single = {picture};
  for (const Image& image : stored.empty() ? single : stored) {
    if (image.width == image.height) sides.push_back(image.width);
  }
  std::sort(sides.begin(), sides.end());
  sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
  std::vector<Pixmap> pixmaps;
  for (const int side : sides) {
    // A stored size as it is; another made from the nearest larger one (the
    // largest when none is larger), never a small picture stretched when a
    // larger one exists.
    const Image image = PictureAt(picture, stored, side, side);
    std::vector<uint8_t> bytes = NetworkOrderPixels(image);
    if (!bytes.empty()) pixmaps.push_back(Pixmap{image.width, image.height, std::move(bytes)});
  }
  return pixmaps;
}

}  // namespace kel3::display::sni
