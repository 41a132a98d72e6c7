// Icon pixels in the byte order of the StatusNotifierItem IconPixmap.
#include <cstdint>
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
  std::vector<Pixmap> pixmaps;
  const auto add = [&](const Image& image) {
    std::vector<uint8_t> bytes = NetworkOrderPixels(image);
    if (!bytes.empty()) pixmaps.push_back(Pixmap{image.width, image.height, std::move(bytes)});
  };
  if (icon.sizes.empty()) {
    add(icon.image);
  } else {
    for (const Image& image : icon.sizes) add(image);
  }
  return pixmaps;
}

}  // namespace kel3::display::sni
