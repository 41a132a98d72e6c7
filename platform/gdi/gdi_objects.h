// Layer-internal: what the drawing contexts read of the drawing objects.
// Icons, bitmaps and brushes live in one handle table, so a handle of one
// kind is never taken for another, and a deleted one is refused even after
// an object of any kind took its slot.
#pragma once

#include "platform/gdi/gdi.h"

namespace kel3 {

// The colour of a live brush; false for any other handle.
bool BrushColor(HBRUSH brush, COLORREF* color);

// True for a live object a DC can hold: a bitmap or a brush.
bool IsSelectable(HGDIOBJ object);

}  // namespace kel3
