// Layer-internal: a look at a hive's write-ahead log (system.db-wal,
// user.db-wal) before the database engine reads it.
//
// The engine reads a log frame by frame and stops at the first frame whose
// checksum does not hold, silently dropping everything after it. That is
// right for a last frame cut short by a crash in the middle of a write, and
// wrong for damage in the middle of the log: the commits after the damage
// would be dropped without a word, and the hive read as an older, partial
// store. This tells the two apart: damage is a frame that does not check
// out followed by a commit of the same log that does (checked against its
// own predecessor's checksum), or a log header that does not check out in
// front of frames.
//
// The log's format is SQLite's (https://www.sqlite.org/fileformat2.html,
// "The Write-Ahead Log File"): a 32-byte header (magic, version, page size,
// checkpoint sequence, two salts, two checksum words), then frames of a
// 24-byte header (page number, database size after a commit or 0, the two
// salts, two cumulative checksum words) and one page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kel3 {

enum class LogState {
  kEmpty,       // no log, or nothing in it to read
  kSound,       // frames up to the end, or up to a last frame cut short
  kDamaged,     // committed frames the engine would silently drop
  kUnreadable,  // the file cannot be opened or read here (the engine will say)
};

// Reads the log in order; n bytes into out, false at the end of the log
// (a short read counts as the end).
class LogReader {
 public:
  virtual ~LogReader() = default;
  virtual bool Read(uint8_t* out, size_t n) = 0;
};

// Looks at a whole log read from the reader.
LogState ScanLog(LogReader* reader);

// Looks at the log file at path (through the layer's system calls). A log
// found damaged is read a second time, and only called damaged when both
// reads agree: a log that another program was writing during the first
// read is sound by the second.
LogState LookAtLogFile(const std::string& path);

// The same over bytes already in memory (tests, fuzzing).
LogState LookAtLogBytes(const uint8_t* data, size_t size);

}  // namespace kel3
