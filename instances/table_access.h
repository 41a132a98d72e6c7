// Getting at an instance table: why the last operation found none usable
// (the trouble), the table's lock and the registration that holds it until
// its window is stored, the choice of the table for a key, and the region
// checked against its layout.
#pragma once

#include "instances/instance_table.h"
#include "instances/table_records.h"

namespace instances {

// Records why the operation under way finds no usable table, and of which
// kind; ResetTrouble at the start of each look-up.
void NoteTrouble(InstanceTableTroubleKind kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void ResetTrouble();
const char* Trouble();
InstanceTableTroubleKind TroubleKind();

// The mutex that copies of this program take around their use of a table.
// Null when the lock cannot be had: its object is refused (another user's)
// or the wait (KEL3_TABLE_LOCK_WAIT seconds, else 10) ran out; the trouble
// says which, naming the lock. A registration's held lock (below) is taken
// over by its own table's next LockTable.
HANDLE LockTable(const char* mapName);
void UnlockTable(HANDLE mutex);
// A registration holds the table's lock from the look-up until its window
// is stored, so a second start for the same printer waits and then finds a
// live window rather than a placeholder. The pending registration also
// keeps the table it chose, so the window goes into that table whatever
// the spooler says by then.
void HoldUntilWindowStored(HANDLE mutex, const char* mapName, const char* key, bool driverSpecific);
// The table a pending registration for key chose (mapName: MAX_PATH bytes);
// false when none is pending for it.
bool PendingTableFor(const char* key, char* mapName, bool* driverSpecific);

// The record's key: the port when portFlag, else the printer's name.
const char* KeyOf(LPCSTR printerName, LPCSTR portName, BOOL portFlag);
// The table a key lives in: the driver's own (always the long layout), or
// the standard one its length selects. True for the driver's own.
bool ChooseTable(const char* key, char* mapName);
// Whether the region behind mapping has the size of the layout; a region
// another program made under the name with another size (a driver whose
// MapFileName names a table of the other layout, or anything else) would
// be scanned with records that do not line up, or past its end.
bool RegionFits(HANDLE mapping, const char* mapName, const Layout& layout);

}  // namespace instances
