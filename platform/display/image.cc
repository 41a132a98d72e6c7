// Pixel images and their scaling.
#include "platform/display/image.h"

#include <algorithm>

namespace kel3 {

bool ValidImage(const Image& image) {
  return image.width > 0 && image.height > 0 && image.width <= 4096 && image.height <= 4096 &&
         image.argb.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
}

Image ScaleImage(const Image& src, int width, int height) {
  Image out;
  if (!ValidImage(src) || width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  out.argb.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The source box this pixel covers (at least one source pixel).
      const int x0 = x * src.width / width;
      const int y0 = y * src.height / height;
      const int x1 = std::max(x0 + 1, (x + 1) * src.width / width);
      const int y1 = std::max(y0 + 1, (y + 1) * src.height / height);
      uint64_t a = 0, r = 0, g = 0, b = 0, n = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const uint32_t p = src.argb[static_cast<size_t>(sy) * src.width + sx];
          const uint32_t pa = p >> 24;
          // Weight colour by alpha so transparent pixels do not darken edges.
          a += pa;
          r += ((p >> 16) & 0xFF) * pa;
          g += ((p >> 8) & 0xFF) * pa;
          b += (p & 0xFF) * pa;
          ++n;
        }
      }
      uint32_t pixel = 0;
      if (a > 0) {
        pixel = static_cast<uint32_t>(a / n) << 24 | static_cast<uint32_t>(r / a) << 16 |
                static_cast<uint32_t>(g / a) << 8 | static_cast<uint32_t>(b / a);
      }
      out.argb[static_cast<size_t>(y) * width + x] = pixel;
    }
  }
  return out;
}

}  // namespace kel3
