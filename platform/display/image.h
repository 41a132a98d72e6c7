// Layer-internal: pixel images, the form in which icons and bitmaps reach a
// display driver (the tray icon, a bitmap drawn into a window), and their
// scaling. The drawing objects that own images are the GDI service's
// (platform/gdi/image.h).
#pragma once

#include <cstdint>
#include <vector>

namespace kel3 {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // width * height pixels, rows top to bottom, not premultiplied
};

// Whether the image is one the layer accepts: 1 to 4096 pixels each way,
// and as many pixels as its size says.
bool ValidImage(const Image& image);

// The image scaled to width x height (box filter when shrinking, nearest
// when growing), alpha kept. Empty for an invalid image or size.
Image ScaleImage(const Image& image, int width, int height);

}  // namespace kel3
