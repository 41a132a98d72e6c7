// The bytes of an instance table (layout in instance_table.h): the two
// record layouts, a record's key and window slots, a view of the table
// that grows as a walk goes on, and the walk for a key.
#pragma once

#include <cstddef>

#include "instances/instance_table.h"
#include "platform/sharedmem/sharedmem.h"

namespace instances {

// Where a layout keeps its parts.
struct Layout {
  size_t record;
  size_t keyArea;
  size_t keyLimit;  // characters; the two bytes behind them stay zero
  size_t table;
};

inline constexpr Layout kShort = {kShortRecordSize, kShortKeyArea, kShortKeyLimit,
                                  kInstanceRecords* static_cast<size_t>(kShortRecordSize)};
inline constexpr Layout kLong = {kLongRecordSize, kLongKeyArea, kLongKeyLimit,
                                 kInstanceRecords* static_cast<size_t>(kLongRecordSize)};

// The long layout for a driver's own table or a key too long for the short.
const Layout& LayoutFor(bool driverSpecific, size_t keyLength);
// The layout a region of this size holds: the size tells the record, since
// every table has 500 records. Null for a size no table has.
const Layout* LayoutOfRegion(size_t size);

// Offset of the kind's slot within a record: kinds 1 and 2 share slot 1,
// kind 0 has slot 2, kind 3 (the tray program) slot 3.
size_t SlotOffset(const Layout& layout, int kind);
DWORD ReadSlot(const BYTE* at);
void WriteSlot(BYTE* at, DWORD value);

// Whether the record's key equals key without regard to case. The record's
// key is read only inside its key area: another program may have left it
// without a terminator there.
bool KeyEquals(const BYTE* record, const Layout& layout, const char* key);
// Copies the key into a record and zeroes the bytes behind its characters
// (the two spare bytes of the key area and the three slots).
void StoreKey(BYTE* record, const Layout& layout, const char* key, size_t keyLength);

// One view of the table's first bytes at a time, grown as a scan goes on and
// released on every path.
class GrowingView {
 public:
  explicit GrowingView(HANDLE mapping) : mapping_(mapping) {}
  ~GrowingView() { Release(); }
  GrowingView(const GrowingView&) = delete;
  GrowingView& operator=(const GrowingView&) = delete;

  // Maps the first `bytes` bytes; false when that cannot be done.
  bool Map(size_t bytes) {
    Release();
    view_ = static_cast<BYTE*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, bytes));
    return view_ != nullptr;
  }
  void Release() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
  }
  BYTE* at(size_t offset) const { return view_ + offset; }

 private:
  HANDLE mapping_;
  BYTE* view_ = nullptr;
};

// Where the walk for a key stopped.
enum class KeyWalk {
  kFound,      // *offset is the key's record
  kEndMarker,  // *offset is the end marker's record; the key is not there
  kTableEnd,   // neither key nor end marker within the table
  kNoView,     // the table could not be mapped far enough
};

// Walks the records from the first up to the key or the end marker.
KeyWalk FindKey(GrowingView* view, const Layout& layout, const char* key, size_t* offset);

// The record the key goes into when the walk met the end marker at marker:
// the first free record before it (or one another program of the suite gave
// the key meanwhile), else the marker's own record, with the marker moved
// one record on. Null when the marker stands in the last record (the table
// is full). The current view reaches the marker and no further; the walk
// stops there even if another program has moved the marker meanwhile.
BYTE* RecordForNewKey(GrowingView* view, const Layout& layout, const char* key, size_t keyLength,
                      size_t marker);

}  // namespace instances
