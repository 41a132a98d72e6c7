// Layer-internal: a picture as a PNG file, for the menu entries' icon-data
// (the form dbusmenu hosts read a picture in).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display/image.h"

namespace kel3::display::sni {

// The image as an 8-bit RGBA PNG, its data in stored (uncompressed) deflate
// blocks: menu pictures are 16 to 48 pixels, a few kilobytes either way,
// and the program links no compression library for them. Empty for an
// image that is not valid.
std::vector<uint8_t> EncodePng(const Image& image);

}  // namespace kel3::display::sni
