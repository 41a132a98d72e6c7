// Layer-internal: pixel images, the form in which icons and bitmaps reach a
// display driver (the tray icon, a bitmap drawn into a window), and their
// scaling. The drawing objects that own images are the GDI service's
// (platform/gdi/image.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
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

// The image scaled to width x height, alpha kept: shrinking averages the
// source area each pixel covers (partly covered source pixels counted by
// their share, colour weighted by alpha, so transparent pixels do not
// darken edges); growing takes the nearest pixel. Empty for an invalid
// image or size.
Image ScaleImage(const Image& image, int width, int height);

// Of several sizes of one picture (width, height pairs), the index of the
// one to scale to width x height: the smallest that is at least as large
// in both directions, else the largest; with no size asked (0), the
// first. 0 for an empty list.
size_t NearestSize(const std::vector<std::pair<int, int>>& sizes, int width, int height);

// One picture drawn at width x height from the nearest of the sizes it
// is stored in (`sizes`, as a resource library holds them), else from
// `image`: a tray host that gives the icon 22 pixels gets the 24-pixel
// picture scaled down, not the 16-pixel one blown up.
Image PictureAt(const Image& image, const std::vector<Image>& sizes, int width, int height);

}  // namespace kel3
