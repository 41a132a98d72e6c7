// The liveness locks of tray programs' records.
#pragma once

namespace instances {

// The liveness lock of a tray program's record. The table holds window ids,
// and a window id is only good on the display that made it: a user logged in
// on two displays at once runs copies whose windows the other display cannot
// see (or sees as some window of its own with the same id). So a copy that
// registers also holds an exclusive lock of its own for the record, for as
// long as it serves the printer; the kernel drops it when the copy ends,
// also by SIGKILL. A slot whose window this display does not know is still
// live while another process holds that lock. The table's bytes stay as
// they are (the suite's other programs read them); the lock is a named
// mutex of the prefix beside the table, named by a hash of the key folded
// to lower case, as keys compare.
//
// Takes the record's liveness lock for this process (kind 3 only). A lock
// object that cannot be used (another user's, refused) leaves the copy
// judged by its window alone.
void HoldLiveness(const char* mapName, const char* key, int kind);
// Gives it back: this copy no longer serves the printer.
void DropLiveness(const char* mapName, const char* key, int kind);
// Whether another process holds the record's liveness lock: it serves the
// printer, on whichever display. A lock object that cannot be opened
// (another user planted it) proves nothing.
bool LivenessHeldElsewhere(const char* mapName, const char* key, int kind);

}  // namespace instances
