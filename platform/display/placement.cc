// Keeping popups and tips on the screen.
#include "platform/display/placement.h"

#include <algorithm>

namespace kel3::display {

int PlaceAlong(int at, int size, int extent, int gapAfter, int gapBefore) {
  if (at + gapAfter + size <= extent) return std::max(0, at + gapAfter);
  if (at - gapBefore - size >= 0) return at - gapBefore - size;
  return std::max(0, extent - size);
}

}  // namespace kel3::display
