// The bytes of an instance table: layouts, keys, slots and the walk.
#include "instances/table_records.h"

#include <cstring>

#include "platform/system/system.h"

namespace instances {

// The long layout is chosen for any driver-specific table, and for a key longer than
// kShortKeyLimit; a key of exactly kShortKeyLimit characters still gets the short layout.
const Layout& LayoutFor(bool driverSpecific, size_t keyLength) {
  return driverSpecific || keyLength > kShortKeyLimit ? kLong : kShort;
}

// The three 4-byte slots follow the key area. Kinds 1 and 2 read and write the same slot. Any kind
// other than 0, 1 or 2 falls to the third slot.
size_t SlotOffset(const Layout& layout, int kind) {
  switch (kind) {
    case 0:
      return layout.keyArea + 4;
    case 1:
    case 2:
      return layout.keyArea;
    default:
      return layout.keyArea + 8;
  }
}

// Assembles the value byte by byte, low byte first, so the result does not depend on the host's
// byte order or on the slot's alignment.
DWORD ReadSlot(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
         static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24;
}

void WriteSlot(BYTE* at, DWORD value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
  at[2] = static_cast<BYTE>(value >> 16);
  at[3] = static_cast<BYTE>(value >> 24);
}

// The buffer has room for the long key area plus a terminator, so a key filling either layout's
// whole area is still terminated before lstrcmpiA reads it.
bool KeyEquals(const BYTE* record, const Layout& layout, const char* key) {
  char stored[kLongKeyArea + 1];
  std::memcpy(stored, record, layout.keyArea);
  stored[layout.keyArea] = '\0';
  return lstrcmpiA(stored, key) == 0;
}

// The copy includes the terminator, so keyLength must not exceed layout.keyLimit. Only the bytes
// from keyLimit to the record's end are zeroed.
void StoreKey(BYTE* record, const Layout& layout, const char* key, size_t keyLength) {
  std::memcpy(record, key, keyLength + 1);
  std::memset(record + layout.keyLimit, 0, layout.record - layout.keyLimit);
}

const Layout* LayoutOfRegion(size_t size) {
  if (size == kShort.table) return &kShort;
  if (size == kLong.table) return &kLong;
  return nullptr;
}

// Each step remaps the view to end just after the current record (the third record needs 3 ×
// record bytes), so the walk never reads past what it mapped. A record whose first byte is zero is
// free and skipped.
KeyWalk FindKey(GrowingView* view, const Layout& layout, const char* key, size_t* offset) {
  for (*offset = 0; *offset < layout.table; *offset += layout.record) {
    if (!view->Map(*offset + layout.record)) return KeyWalk::kNoView;
    const BYTE* record = view->at(*offset);
    if (record[0] == kEndMarker) return KeyWalk::kEndMarker;
    if (record[0] != 0 && KeyEquals(record, layout, key)) return KeyWalk::kFound;
  }
  return KeyWalk::kTableEnd;
}

// The records before the marker are read through the view FindKey left, which already reaches past
// them.
BYTE* RecordForNewKey(GrowingView* view, const Layout& layout, const char* key, size_t keyLength,
                      size_t marker) {
  for (size_t offset = 0; offset < marker; offset += layout.record) {
    BYTE* record = view->at(offset);
    if (record[0] == 0) {
      StoreKey(record, layout, key, keyLength);
      return record;
    }
    if (KeyEquals(record, layout, key)) return record;
  }
  // With the marker at offset 2R, this maps 4R bytes: the key goes at 2R and the new marker at 3R.
  // Past the table's end the map fails and null is returned.
  if (!view->Map(marker + 2 * layout.record)) return nullptr;
  BYTE* record = view->at(marker);
  StoreKey(record, layout, key, keyLength);
  record[layout.record] = kEndMarker;
  return record;
}

}  // namespace instances
