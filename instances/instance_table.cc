// The instance table: look-up and registration, the window store and the
// clearing of a slot (the table's bytes are in table_records, getting at a
// table in table_access, the liveness locks in liveness).
#include "instances/instance_table.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "instances/liveness.h"
#include "instances/table_access.h"
#include "instances/table_records.h"
#include "platform/sharedmem/sharedmem.h"
#include "platform/system/system.h"
#include "platform/windowing/windowing.h"

using instances::ChooseTable;
using instances::DropLiveness;
using instances::FindKey;
using instances::GrowingView;
using instances::HoldLiveness;
using instances::HoldUntilWindowStored;
using instances::KeyEquals;
using instances::KeyOf;
using instances::KeyWalk;
using instances::Layout;
using instances::LayoutFor;
using instances::LayoutOfRegion;
using instances::LivenessHeldElsewhere;
using instances::LockTable;
using instances::NoteTrouble;
using instances::ReadSlot;
using instances::RecordForNewKey;
using instances::RegionFits;
using instances::SlotOffset;
using instances::UnlockTable;
using instances::WriteSlot;

namespace {

// What a slot's value says of the program it names.
enum class SlotState {
  kStale,      // empty, a placeholder, this process's own, or a program gone
  kLiveHere,   // another process's window on this display, marked for the key
  kElsewhere,  // its window is not on this display, but its program runs
};

// Whether a slot's value names a live program serving this key and kind;
// the window goes to *window. A window id alone proves nothing: a copy
// killed with SIGKILL leaves its id behind, and the X server hands the same
// ids to the next clients (without X, a new process that gets the dead
// one's pid makes the same handles), so the id may by now name another
// printer's tray window, or this very process's new frame window. Only a
// window of another process marked (by SethWindow) as serving this key and
// kind counts; anything else is stale and is overwritten. But while another
// process holds the record's liveness lock, its program runs: a window id
// this display does not know (or knows as one of this process's own: two X
// servers hand out the same id ranges) is then a window on another display.
// `mine` is the value the caller is registering: a program whose window is
// another toolkit's (the status window's GTK window) registers that
// window's id, which a killed predecessor may have left in the slot; it is
// the caller's own window, not a running copy.
SlotState JudgeSlot(DWORD current, const char* mapName, const char* key, int kind, HWND* window,
                    DWORD mine = kInstancePlaceholder) {
  if (current == 0 || current == kInstancePlaceholder || current == mine) return SlotState::kStale;
  // A slot holds a window handle as a 32-bit value: an X window id, or
  // without X a number naming the owning process and its window.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  HWND candidate = reinterpret_cast<HWND>(static_cast<UINT_PTR>(current));
  const bool heldElsewhere = LivenessHeldElsewhere(mapName, key, kind);
  if (!heldElsewhere && IsWindowOfThisProcess(candidate)) return SlotState::kStale;
  if (!IsWindowOfThisProcess(candidate) && WindowServesInstance(candidate, key, kind)) {
    *window = candidate;
    return SlotState::kLiveHere;
  }
  return heldElsewhere ? SlotState::kElsewhere : SlotState::kStale;
}

// The look-up and registration under the table's lock.
MultiExecuteResult CheckAndRegister(HANDLE table, const char* mapName, const Layout& layout,
                                    const char* key, size_t keyLength, int kind, DWORD value,
                                    HWND* window, bool* registered) {
  const size_t slot = SlotOffset(layout, kind);
  GrowingView view(table);
  size_t offset = 0;
  switch (FindKey(&view, layout, key, &offset)) {
    case KeyWalk::kNoView:
      NoteTrouble(InstanceTableTroubleKind::kShortOfMemory,
                  "a view of the instance table cannot be mapped");
      return kMultiExecuteNoTable;
    case KeyWalk::kTableEnd:
      return kMultiExecuteRegistered;  // no key, no end marker: nothing written
    case KeyWalk::kFound: {
      BYTE* record = view.at(offset);
      HWND live = nullptr;
      if (JudgeSlot(ReadSlot(record + slot), mapName, key, kind, &live, value) !=
          SlotState::kStale) {
        *window = live;  // null for a program on another display
        return kMultiExecuteRunning;
      }
      WriteSlot(record + slot, value);
      *registered = true;
      return kMultiExecuteRegistered;
    }
    case KeyWalk::kEndMarker:
      break;
  }
  BYTE* record = RecordForNewKey(&view, layout, key, keyLength, offset);
  if (record == nullptr) {
    NoteTrouble(InstanceTableTroubleKind::kFull,
                "the instance table is full (%d records in use, none free)", kInstanceRecords - 1);
    return kMultiExecuteNoTable;
  }
  WriteSlot(record + slot, value);
  *registered = true;
  return kMultiExecuteRegistered;
}

}  // namespace

bool FormatInstanceLabel(const char* key, int kind, char* out, size_t size) {
  if (key == nullptr || out == nullptr || kind < 0 || kind > 3) return false;
  const int n = std::snprintf(out, size, "%d:%s", kind, key);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool WindowServesInstance(HWND window, const char* key, int kind) {
  char expected[kInstanceLabelSize];
  char found[kInstanceLabelSize];
  if (!FormatInstanceLabel(key, kind, expected, sizeof expected)) return false;
  if (GetWindowTextPropertyA(window, kInstanceProperty, found, sizeof found) == 0) return false;
  // The kind must match exactly; keys compare as the table compares them.
  return found[0] == expected[0] && found[1] == ':' && lstrcmpiA(found + 2, expected + 2) == 0;
}

int MultiExecuteCheck(LPCSTR printerName, LPCSTR portName, int kind, DWORD value, HWND* window,
                      HANDLE* mapping) {
  instances::ResetTrouble();
  if (window != nullptr) *window = nullptr;
  if (mapping != nullptr) *mapping = nullptr;
  if (printerName == nullptr || portName == nullptr || window == nullptr || mapping == nullptr) {
    return kMultiExecuteNoTable;
  }
  const BOOL portFlag = printerName[0] == '\0' && portName[0] != '\0';
  const char* key = KeyOf(printerName, portName, portFlag);
  const size_t keyLength = std::strlen(key);
  // An empty key would be written into a record that then reads as free
  // (first byte 0x00) while its slot is set; such a record is neither
  // findable nor clearable.
  if (keyLength == 0) {
    NoteTrouble(InstanceTableTroubleKind::kRefused,
                "neither a printer nor a port names the record");
    return kMultiExecuteNoTable;
  }

  char mapName[MAX_PATH];
  BOOL driverSpecific = FALSE;
  if (ResolveMapName(printerName, portName, portFlag, mapName, &driverSpecific) < 1) {
    NoteTrouble(InstanceTableTroubleKind::kRefused,
                "the MapFileName value of the driver of '%s' is empty", key);
    return kMultiExecuteNoTable;
  }
  // A driver's table has the long layout; the short standard table under
  // that name would be read with records that do not line up, and a long
  // region made under its name would lock every other printer out of it.
  if (driverSpecific && std::strcmp(mapName, "KelV3MapFile") == 0) {
    NoteTrouble(InstanceTableTroubleKind::kRefused,
                "the driver of '%s' names the standard table 'KelV3MapFile' as its own "
                "(MapFileName), but a driver's table has %d-byte records and that one %d-byte "
                "records",
                key, kLongRecordSize, kShortRecordSize);
    return kMultiExecuteNoTable;
  }
  const Layout& layout = LayoutFor(driverSpecific, keyLength);
  // A key longer than the long layout holds fits no table.
  if (keyLength > layout.keyLimit) {
    NoteTrouble(InstanceTableTroubleKind::kRefused, "the key is longer than %zu characters",
                layout.keyLimit);
    return kMultiExecuteNoTable;
  }

  HANDLE lock = LockTable(mapName);
  if (lock == nullptr) return kMultiExecuteNoTable;
  HANDLE table = CreateInstanceMapping(mapName, driverSpecific, key);
  if (table == nullptr) {
    UnlockTable(lock);
    return kMultiExecuteNoTable;
  }
  bool registered = false;
  const MultiExecuteResult result =
      CheckAndRegister(table, mapName, layout, key, keyLength, kind, value, window, &registered);
  if (result == kMultiExecuteNoTable) {
    CloseHandle(table);
    UnlockTable(lock);
    return result;
  }
  *mapping = table;
  if (registered) HoldLiveness(mapName, key, kind);
  if (registered && value == kInstancePlaceholder) {
    // Hold the table until SethWindow stores this program's window.
    HoldUntilWindowStored(lock, mapName, key, driverSpecific != FALSE);
  } else {
    UnlockTable(lock);
  }
  return result;
}

HWND FindInstanceWindow(LPCSTR printerName, LPCSTR portName, int kind) {
  if (printerName == nullptr || portName == nullptr || kind < 0 || kind > 3) return nullptr;
  const char* key = printerName[0] != '\0' ? printerName : portName;
  const size_t keyLength = std::strlen(key);
  if (keyLength == 0) return nullptr;
  char mapName[MAX_PATH];
  const bool driverSpecific = ChooseTable(key, mapName);
  const Layout& layout = LayoutFor(driverSpecific, keyLength);
  if (keyLength > layout.keyLimit) return nullptr;
  // Only opened: a look-up must not create a table nobody holds.
  HANDLE table = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mapName);
  if (table == nullptr) return nullptr;
  HWND found = nullptr;
  if (RegionFits(table, mapName, layout)) {
    GrowingView view(table);
    size_t offset = 0;
    if (FindKey(&view, layout, key, &offset) == KeyWalk::kFound) {
      JudgeSlot(ReadSlot(view.at(offset) + SlotOffset(layout, kind)), mapName, key, kind, &found);
    }
  }
  CloseHandle(table);
  return found;
}

int SethWindow(LPCSTR printerName, LPCSTR portName, HWND window, int kind) {
  if (printerName == nullptr || portName == nullptr) return -1;
  const char* key = printerName[0] != '\0' ? printerName : portName;
  const size_t keyLength = std::strlen(key);
  // Marked before it is stored, so that no look-up ever finds the window
  // in the slot without the mark. A window of another process (one the
  // caller names for a peer) cannot be marked here; its own process does.
  char label[kInstanceLabelSize];
  if (FormatInstanceLabel(key, kind, label, sizeof label) && IsWindowOfThisProcess(window)) {
    SetWindowTextPropertyA(window, kInstanceProperty, label);
  }
  char mapName[MAX_PATH];
  bool driverSpecific;
  // The table a pending registration chose, even if the printer's driver
  // (or the printer) has gone from the spooler since.
  if (!instances::PendingTableFor(key, mapName, &driverSpecific)) {
    driverSpecific = ChooseTable(key, mapName);
  }
  const Layout& layout = LayoutFor(driverSpecific, keyLength);
  HANDLE lock = LockTable(mapName);
  if (lock == nullptr) return -1;
  HANDLE table = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mapName);
  if (table == nullptr || keyLength > layout.keyLimit || !RegionFits(table, mapName, layout)) {
    if (table != nullptr) CloseHandle(table);
    UnlockTable(lock);
    return -1;
  }
  const size_t slot = SlotOffset(layout, kind);
  int result = 1;
  {
    GrowingView view(table);
    for (size_t offset = 0; offset < layout.table; offset += layout.record) {
      if (!view.Map(offset + layout.record)) {
        result = -1;
        break;
      }
      BYTE* record = view.at(offset);
      if (record[0] == kEndMarker) {
        result = -2;
        break;
      }
      if (record[0] != 0 && KeyEquals(record, layout, key)) {
        WriteSlot(record + slot, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(window)));
        result = 0;
        break;
      }
    }
  }
  CloseHandle(table);
  UnlockTable(lock);
  return result;
}

void ClearInstanceSlot(HANDLE mapping, LPCSTR printerName, LPCSTR portName, int kind,
                       BOOL portFlag) {
  const char* key = KeyOf(printerName, portName, portFlag);
  if (mapping == nullptr || key == nullptr) return;
  const size_t keyLength = std::strlen(key);
  // The table and layout are those of the region behind the handle, the one
  // the record was written into: asked again, the spooler may no longer
  // know the printer (it was deleted, which is why this program ends), and
  // the standard table's layout over a driver's table would free a record
  // another program of the suite still uses.
  size_t size = 0;
  std::string mapName;
  if (!kel3::QueryMapping(mapping, &size, &mapName)) return;
  const Layout* region = LayoutOfRegion(size);
  if (region == nullptr) return;
  const Layout& layout = *region;
  if (keyLength > layout.keyLimit) return;
  HANDLE lock = nullptr;
  if (!mapName.empty()) {
    lock = LockTable(mapName.c_str());
    // Without the lock a clearing could free a record another copy is
    // just reusing; the slot stays, and a later start finds its window gone.
    if (lock == nullptr) return;
  }
  {
    GrowingView view(mapping);
    for (size_t offset = 0; offset < layout.table; offset += layout.record) {
      if (!view.Map(offset + layout.record)) break;
      BYTE* record = view.at(offset);
      if (record[0] == kEndMarker) break;
      if (record[0] != 0 && KeyEquals(record, layout, key)) {
        const size_t own = SlotOffset(layout, kind);
        DWORD others = 0;
        for (size_t s = layout.keyArea; s < layout.record; s += 4) {
          // Kinds 1 and 2 share slot 1; every other kind owns one slot.
          const bool isOwn = s == own;
          if (!isOwn) others |= ReadSlot(record + s);
        }
        if (others == 0) record[0] = 0;
        WriteSlot(record + own, 0);
        break;
      }
    }
  }
  // This copy no longer serves the printer, whether or not its record was
  // still there to clear.
  if (!mapName.empty()) DropLiveness(mapName.c_str(), key, kind);
  UnlockTable(lock);
}
