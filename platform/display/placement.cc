// Keeping popups and tips on the screen.
#include "platform/display/placement.h"

#include <algorithm>

namespace kel3::display {

int PlaceAlong(int at, int size, int extent, int gapAfter, int gapBefore) {
  if (at + gapAfter + size <= extent) return std::max(0, at + gapAfter);
  const int before = at - gapBefore - size;
  if (before >= 0 && before + size <= extent) return before;
  return std::max(0, extent - size);
}

}  // namespace kel3::display
