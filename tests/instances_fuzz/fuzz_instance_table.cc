// Fuzz target: any bytes as the instance table's region (another program
// of the suite, or anything else, may have written them), scanned by every
// operation: the look-up and registration, the window store and the
// clearing, over both layouts. The first bytes choose the layout, the key,
// the kind and maybe an end marker; the rest fills the region (repeated to
// its size). Nothing may read or write outside the region (the sanitizers
// watch), whatever the bytes hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "instances/instance_table.h"
#include "platform/display/headless/headless.h"
#include "platform/sharedmem/sharedmem.h"
#include "platform/system/system.h"
#include "tests/support/fuzz_prefix.h"

namespace {

struct Table {
  HANDLE mapping = nullptr;
  BYTE* view = nullptr;
  size_t size = 0;
};

// One region per layout, held for the whole run so that every operation
// opens the same bytes.
Table& TableFor(bool longLayout) {
  static Table tables[2];
  Table& t = tables[longLayout ? 1 : 0];
  if (t.mapping == nullptr) {
    t.size =
        static_cast<size_t>(kInstanceRecords) * (longLayout ? kLongRecordSize : kShortRecordSize);
    const HANDLE noFile = INVALID_HANDLE_VALUE;  // NOLINT(performance-no-int-to-ptr)
    t.mapping = CreateFileMappingA(noFile, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(t.size),
                                   longLayout ? "KelV3MapFile2" : "KelV3MapFile");
    if (t.mapping == nullptr) std::abort();
    t.view = static_cast<BYTE*>(MapViewOfFile(t.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (t.view == nullptr) std::abort();
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kel3::test::MakeFuzzPrefix();
  // Window handles in the slots are asked about without an X server.
  kel3::headless::Use();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool longLayout = (data[0] & 1) != 0;
  const int kind = (data[0] >> 1) & 3;
  // A key from the next byte: short ones collide often with the bytes.
  const size_t keyLength = 1 + data[1] % 4;
  std::string key;
  for (size_t i = 0; i < keyLength; ++i) key.push_back(static_cast<char>('A' + (data[2] + i) % 4));
  if (longLayout) key.append(261, 'L');  // a key that selects the long table
  Table& t = TableFor(longLayout);
  const uint8_t* bytes = data + 3;
  const size_t count = size - 3;
  // The input repeated to the region's size, by doubling copies: a loop over
  // each of the region's 137,000 or 267,000 bytes, instrumented for
  // coverage, was most of a run's time (245 runs in 10 s).
  if (count == 0) {
    std::memset(t.view, 0, t.size);
  } else {
    size_t filled = count < t.size ? count : t.size;
    std::memcpy(t.view, bytes, filled);
    while (filled < t.size) {
      const size_t more = filled < t.size - filled ? filled : t.size - filled;
      std::memcpy(t.view + filled, t.view, more);
      filled += more;
    }
  }
  // Half of the inputs end the table early with an end marker (the
  // growing views make a whole-table scan slow), the others leave the
  // bytes as they are.
  if ((data[1] & 0x80) != 0) {
    const size_t record = longLayout ? kLongRecordSize : kShortRecordSize;
    t.view[(data[2] % kInstanceRecords) * record] = kEndMarker;
  }

  HWND window = nullptr;
  HANDLE mapping = nullptr;
  const DWORD value = 0x00C0FFEE;
  const int result = MultiExecuteCheck(key.c_str(), "", kind, value, &window, &mapping);
  if (result == kMultiExecuteRegistered && mapping != nullptr) {
    SethWindow(key.c_str(), "", reinterpret_cast<HWND>(0x1234), kind);
    ClearInstanceSlot(mapping, key.c_str(), "", kind, FALSE);
  }
  if (mapping != nullptr) CloseHandle(mapping);
  return 0;
}
