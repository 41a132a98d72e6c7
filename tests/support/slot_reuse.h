// Forcing a handle table to give a closed handle's slot to a new object, so
// that tests can show a stale handle is refused after the reuse an address
// would suffer by chance (the allocator hands the freed block to the next
// object of its size).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/base/handles.h"

namespace kel3::test {

// True when both handles were issued by the table with the tag for the
// same slot (of whatever generation).
inline bool SameSlot(HandleTag tag, const void* a, const void* b) {
  uint32_t indexA = 0, indexB = 0, generationA = 0, generationB = 0;
  return handles::Decode(tag, a, &indexA, &generationA) &&
         handles::Decode(tag, b, &indexB, &generationB) && indexA == indexB;
}

// Makes objects with `make` until one takes the slot of the closed handle
// and returns it. A table gives its oldest free slot first, so this takes
// at most as many objects as the table had free slots; the others are
// kept in *others for the caller to free. Null (and a test failure) if no
// object took the slot within `limit` tries.
template <typename H>
H ReuseSlotOf(HandleTag tag, H closed, const std::function<H()>& make, std::vector<H>* others,
              int limit = 4096) {
  for (int i = 0; i < limit; ++i) {
    H made = make();
    if (made == nullptr) break;
    // The same value too: a handle that is an address comes back as the
    // very same value when the freed block is reused.
    if (made == closed || SameSlot(tag, made, closed)) return made;
    others->push_back(made);
  }
  ADD_FAILURE() << "no new object took the slot of " << closed;
  return nullptr;
}

}  // namespace kel3::test
