// Fuzz target: any bytes as a hive's write-ahead log, looked at as a hive's
// first open looks at it (header, frames, checksums, the search for commits
// after a bad frame). Frames are only read whole, never past the input.
#include <cstddef>
#include <cstdint>

#include "platform/registry/log_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kel3::LogState state = kel3::LookAtLogBytes(data, size);
  // A log too short for a header and one frame of the smallest page has
  // nothing in it to lose.
  if (size < 32 + 24 + 512 && state == kel3::LogState::kDamaged) __builtin_trap();
  return 0;
}
