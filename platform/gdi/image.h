// Layer-internal: the icon and bitmap objects behind HICON and HBITMAP, for
// the services that make them (resource loaders) and those that draw them
// (tray icon, drawing contexts). The images themselves and their scaling
// are the display layer's (platform/display/image.h).
#pragma once

#include <vector>

#include "platform/display/image.h"
#include "platform/gdi/gdi.h"

namespace kel3 {

// New objects owning a copy of the image. Null for an empty image or one
// whose pixel count does not match its size.
HICON CreateIconFromImage(const Image& image);
HBITMAP CreateBitmapFromImage(const Image& image);

// The image behind a live icon or bitmap, or null. Valid until the object
// is deleted; the caller does not own it.
const Image* IconImage(HICON icon);
const Image* BitmapImage(HBITMAP bitmap);

// A new icon owning `image` (the size the program asked for) and every
// size the picture is stored in (`sizes`, smallest first; may be empty),
// so a tray host can draw it at the size it has. Null when `image` or any
// of `sizes` is not valid.
HICON CreateIconFromImages(const Image& image, std::vector<Image> sizes);

// The stored sizes of a live icon (empty for one made from one image), or
// null for any other handle. Valid until the icon is deleted.
const std::vector<Image>* IconSizes(HICON icon);

}  // namespace kel3
