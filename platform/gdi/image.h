// Layer-internal: the pixel images behind icons and bitmaps, for the
// services that make them (resource loaders) and those that draw them
// (tray icon, drawing contexts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"

namespace kel3 {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // width * height pixels, rows top to bottom
};

// New objects owning a copy of the image. Null for an empty image or one
// whose pixel count does not match its size.
HICON CreateIconFromImage(const Image& image);
HBITMAP CreateBitmapFromImage(const Image& image);

// The image behind a live icon or bitmap, or null. Valid until the object
// is deleted; the caller does not own it.
const Image* IconImage(HICON icon);
const Image* BitmapImage(HBITMAP bitmap);

// The image scaled to width x height, alpha kept: shrinking averages the
// source area each pixel covers (partly covered source pixels counted by
// their share, colour weighted by alpha, so transparent pixels do not
// darken edges); growing takes the nearest pixel.
Image ScaleImage(const Image& image, int width, int height);

// Of several sizes of one picture (width, height pairs), the index of the
// one to scale to width x height: the smallest that is at least as large
// in both directions, else the largest; with no size asked (0), the
// first. 0 for an empty list.
size_t NearestSize(const std::vector<std::pair<int, int>>& sizes, int width, int height);

}  // namespace kel3
