// Layer-internal: the database engine's file access for the hives, through
// the layer's system-call table, so that tests can refuse an open, fail a
// write or a sync, fill the disk or refuse the mapping of a hive's shared
// index for real, under the engine.
//
// SQLite's unix file layer lets its system calls be replaced by name: the
// hives' opens, positioned writes, truncations, unlinks and mappings go to
// kel3::Sys(). Its syncs cannot be replaced that way, so the hives are
// opened through a thin file layer of ours over the unix one that syncs a
// hive file, its log and its journals with the table's fdatasync, the call
// the unix layer makes on Linux (the first sync of a new log or journal is
// the unix layer's own after it, as that one also syncs the new file's
// folder).
#pragma once

namespace kel3 {

// The name of the file layer to open hives with (sqlite3_open_v2's last
// argument); it is set up, and the engine's system calls routed, on the
// first call. Null when the engine offers no unix file layer to build on
// (then hives open with the engine's default, outside the table).
const char* HiveFileLayer();

}  // namespace kel3
