// Layer-internal: the icon and bitmap objects behind HICON and HBITMAP, for
// the services that make them (resource loaders) and those that draw them
// (tray icon, drawing contexts). The images themselves and their scaling
// are the display layer's (platform/display/image.h).
#pragma once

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

}  // namespace kel3
