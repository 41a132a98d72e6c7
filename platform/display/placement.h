// Layer-internal: where a popup or a tip goes beside the pointer so that
// it stays on the screen at every edge (a tray at the bottom right opens
// its menu up and to the left; a long tip at the right edge moves left).
#pragma once

namespace kel3::display {

// The position along one axis of a window `size` long (its border
// included) near the point `at`, on a screen `extent` long: `gapAfter`
// past the point when it fits there, else ending `gapBefore` before it,
// else against the far edge, and never before 0 (a window longer than the
// screen starts at 0 and is cut at the far edge).
int PlaceAlong(int at, int size, int extent, int gapAfter, int gapBefore);

}  // namespace kel3::display
