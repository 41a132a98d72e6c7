// Keeping popups and tips on the screen.
#include "platform/display/placement.h"

#include <algorithm>
#include <cstdint>

namespace kel3::display {

// In 64 bits: the point can come from another program (a host's
// ContextMenu(x, y) with any int), and at + gap + size in int overflowed.
int PlaceAlong(int at, int size, int extent, int gapAfter, int gapBefore) {
  const int64_t at64 = at;
  const int64_t size64 = size;
  const int64_t extent64 = extent;
  if (at64 + gapAfter + size64 <= extent64) {
    return static_cast<int>(std::max<int64_t>(0, at64 + gapAfter));
  }
  const int64_t before = at64 - gapBefore - size64;
  if (before >= 0 && before + size64 <= extent64) return static_cast<int>(before);
  return static_cast<int>(std::max<int64_t>(0, extent64 - size64));
}

}  // namespace kel3::display
