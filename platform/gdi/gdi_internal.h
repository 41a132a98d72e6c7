// Layer-internal: drawing contexts over a display driver's surface, for the
// popup menu's own window, and the text drawing its string entries use.
#pragma once

#include <string>

#include "platform/display/driver.h"
#include "platform/gdi/gdi.h"

namespace kel3 {

// A DC drawing on a surface (null: the driver's detached surface, which
// draws nowhere). DeleteDC releases the DC; the surface stays.
HDC CreateSurfaceDC(display::Surface* surface, int width, int height);

// Draws text in the given colour and weight (bold for a menu's default
// item), for the popup's own string items.
void DrawText(HDC dc, int x, int y, const std::string& text, COLORREF color, bool bold);
SIZE MeasureText(const std::string& text, bool bold);

}  // namespace kel3
