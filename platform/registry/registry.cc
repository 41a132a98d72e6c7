// The registry over SQLite: one database per hive, keys as rows with a
// parent, values as rows of their key; the connection per hive is cached
// per prefix so tests can switch prefixes between cases.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/handles.h"
#include "platform/base/idle_memory.h"
#include "platform/base/syscalls.h"
#include "platform/prefix/prefix.h"
#include "platform/registry/engine_files.h"
#include "platform/registry/log_check.h"
#include "platform/registry/reg_file.h"
#include "platform/text/text.h"

namespace kel3 {
namespace {

constexpr int64_t kRootId = 1;
constexpr int kBusyTimeoutMs = 10000;

// How long a call waits for another process's write to finish. Tools and
// tests may shorten it with KEL3_REGISTRY_BUSY_MS.
int BusyTimeoutMs() {
  const char* env = std::getenv("KEL3_REGISTRY_BUSY_MS");
  if (env == nullptr || *env == '\0') return kBusyTimeoutMs;
  const long v = std::strtol(env, nullptr, 10);
  return v > 0 && v <= 600000 ? static_cast<int>(v) : kBusyTimeoutMs;
}

LSTATUS FromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_FULL:
    case SQLITE_IOERR:
      return ERROR_CANTWRITE;
    default:
      return ERROR_BADDB;
  }
}

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Gives a statement back after use: a cached one is reset for its next use,
// one made for a single use is finalized.
struct StatementRelease {
  bool* inUse = nullptr;  // the cache entry's flag; null for a single-use one
  void operator()(sqlite3_stmt* s) const {
    if (inUse == nullptr) {
      sqlite3_finalize(s);
      return;
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    *inUse = false;
  }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementRelease>;

// Watches the folder of a hive's files for writes to them by any process,
// so that a caller who read the hive before can learn that nothing changed
// without reading it again: a read transaction, idle for 3000 ms, costs a
// tenth of a millisecond of cold caches, a non-blocking read of the watch's
// events a few microseconds.
class ChangeWatch {
 public:
  ChangeWatch() = default;
  ~ChangeWatch() {
    if (fd_ >= 0) Sys().close(fd_);
  }
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // A number that moves on every write, creation, removal, renaming or
  // change of mode of the hive's files (the hive, its log, its index) seen
  // since the watch was set. False when this process cannot tell: the
  // user's watches are all taken (fs.inotify.max_user_instances, 128 by
  // default, shared with every other program), the folder is gone, or
  // the events cannot be read.
  bool Mark(const std::string& hivePath, uint64_t* mark) {
    if (fd_ < 0 && !Start(hivePath)) return false;
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t got = Sys().read(fd_, events, sizeof events);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) break;
      if (got <= 0) return false;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_IGNORED) != 0) {
          // The folder itself went: no event will come again.
          Stop();
          return false;
        }
        if ((event->mask & kFolderGone) != 0 || (event->mask & IN_Q_OVERFLOW) != 0 ||
            (event->len > 0 && std::strncmp(event->name, base_.c_str(), base_.size()) == 0)) {
          ++changes_;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // Each watch counts in a range of its own: a mark of one prefix's hive
    // never equals a mark of another's.
    *mark = (serial_ << 40) + changes_;
    return true;
  }

 private:
  static constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF;
  static constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                      IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | kFolderGone;

  bool Start(const std::string& hivePath) {
    if (failed_) return false;
    const size_t slash = hivePath.rfind('/');
    fd_ = Sys().inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || slash == std::string::npos ||
        Sys().inotify_add_watch(fd_, hivePath.substr(0, slash).c_str(), kEvents) < 0) {
      Stop();
      return false;
    }
    // The hive's own name is the start of its companions' ("system.db-wal").
    base_ = hivePath.substr(slash + 1);
    static std::atomic<uint64_t> watches{0};
    serial_ = ++watches;
    return true;
  }
  void Stop() {
    if (fd_ >= 0) Sys().close(fd_);
    fd_ = -1;
    failed_ = true;
  }

  int fd_ = -1;
  bool failed_ = false;
  uint64_t serial_ = 0;
  uint64_t changes_ = 0;
  std::string base_;
};

// One hive: its connection, its prepared statements and whether a
// transaction of ours is open on it.
class Hive {
 public:
  explicit Hive(sqlite3* db) : db_(db) {}
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;
  sqlite3* db() const { return db_.get(); }

  // A statement for the SQL text, which must be a string literal: the
  // statement is prepared once per connection and kept by the literal's
  // address (preparing costs more than most of the calls' queries). Null
  // with *status set on failure.
  Statement Prepare(const char* sql, LSTATUS* status) {
    CachedStatement& cached = cache_[sql];
    if (!cached.statement) {
      sqlite3_stmt* raw = nullptr;
      const int rc = sqlite3_prepare_v3(db(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
      *status = FromSqlite(rc);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Statement();
      }
      cached.statement.reset(raw);
    }
    *status = ERROR_SUCCESS;
    if (!cached.inUse) {
      cached.inUse = true;
      return Statement(cached.statement.get(), StatementRelease{&cached.inUse});
    }
    // The same query while its cached statement is still stepping: a
    // statement of its own.
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db(), sql, -1, &raw, nullptr);
    *status = FromSqlite(rc);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return Statement();
    }
    return Statement(raw, StatementRelease{});
  }

  // Finalizes the kept statements no call is stepping, so the queries
  // only start-up ran do not stay prepared for the program's life; a
  // tick prepares its few again and keeps them.
  void ForgetIdleStatements() {
    for (auto it = cache_.begin(); it != cache_.end();) {
      it = it->second.inUse ? std::next(it) : cache_.erase(it);
    }
  }

  LSTATUS Exec(const char* sql) {
    return FromSqlite(sqlite3_exec(db(), sql, nullptr, nullptr, nullptr));
  }

  // One call at a time per hive in this process: the calls share the
  // connection's statements, and a transaction spans several statements,
  // so a second thread's write must wait for it rather than join it.
  std::recursive_mutex calls;
  int transactionDepth = 0;
  // Whether a write of this process committed since the last checkpoint
  // it asked for: a process that only read has nothing to move.
  bool wroteSinceFlush = false;

  // Where the last enumeration by index of a key's sub-keys (or values)
  // stood: the index and the folded name found there, and the hive's state
  // it was found in. The next index continues after that name through the
  // index instead of counting the rows from the first again (an export of
  // 10,000 sibling keys visited 50 million rows). Any change to the hive,
  // by this connection or another, makes a cursor useless.
  struct EnumCursor {
    DWORD index = 0;
    std::string folded;
    int64_t dataVersion = 0;
    int64_t ownChanges = 0;
  };
  std::map<std::pair<int64_t, bool>, EnumCursor> cursors;

  // The hive file's path, and the watch on its folder (set at the first
  // RegChangeMark).
  std::string path;
  ChangeWatch watch;

 private:
  struct CachedStatement {
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement;
    bool inUse = false;
  };
  // Declared first, destroyed last: the statements go before the connection.
  std::unique_ptr<sqlite3, SqliteCloser> db_;
  std::map<const char*, CachedStatement> cache_;
};

using HiveLock = std::unique_lock<std::recursive_mutex>;

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_blob(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnBytes(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
}

std::mutex& HiveMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::unique_ptr<Hive>>& Hives() {
  static auto* hives = new std::map<std::string, std::unique_ptr<Hive>>();
  return *hives;
}

// A write transaction on a hive, unless one of ours is already open (then
// the outer one decides).
class WriteTransaction {
 public:
  explicit WriteTransaction(Hive* hive) : hive_(hive), lock_(hive->calls) {
    if (hive_->transactionDepth++ == 0) status_ = hive_->Exec("BEGIN IMMEDIATE");
  }
  ~WriteTransaction() {
    if (--hive_->transactionDepth == 0 && status_ == ERROR_SUCCESS && !committed_) {
      hive_->Exec("ROLLBACK");
    }
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  LSTATUS status() const { return status_; }
  LSTATUS Commit() {
    committed_ = true;
    if (hive_->transactionDepth > 1) return ERROR_SUCCESS;
    const LSTATUS s = hive_->Exec("COMMIT");
    if (s != ERROR_SUCCESS) {
      hive_->Exec("ROLLBACK");
    } else {
      hive_->wroteSinceFlush = true;
    }
    return s;
  }

 private:
  Hive* hive_;
  std::lock_guard<std::recursive_mutex> lock_;
  LSTATUS status_ = ERROR_SUCCESS;
  bool committed_ = false;
};

// A read transaction around a call's several queries (a key path's walk),
// unless a transaction of ours is open already: one snapshot for all of
// them, and the log's read lock taken once instead of once per query.
class ReadTransaction {
 public:
  explicit ReadTransaction(Hive* hive) : hive_(hive) {
    if (hive_->transactionDepth > 0) return;
    LSTATUS status;
    Statement begin = hive_->Prepare("BEGIN", &status);
    open_ = begin && sqlite3_step(begin.get()) == SQLITE_DONE;
  }
  ~ReadTransaction() {
    if (!open_) return;
    LSTATUS status;
    Statement end = hive_->Prepare("COMMIT", &status);
    if (!end || sqlite3_step(end.get()) != SQLITE_DONE) hive_->Exec("ROLLBACK");
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Hive* hive_;
  bool open_ = false;
};

LSTATUS Seed(Hive* hive, bool machine);

// The hive file's format, kept in SQLite's user_version: 0 for a file not
// set up yet (or set up before the mark existed); 1 for the first layout,
// whose new keys took the row number of the newest deleted one; 2 for this
// layout, where a key's row number is never given again (AUTOINCREMENT),
// so a handle to a deleted key cannot reach the key made after it; 3 for
// this layout, whose folded names (the look-up and the order) are folded
// in Unicode case (FoldCase), where 2 folded ASCII letters only.
constexpr int kHiveFormat = 3;

LSTATUS ReadFormat(Hive* hive, int* format) {
  LSTATUS status;
  Statement s = hive->Prepare("PRAGMA user_version", &status);
  if (!s) return status;
  const int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *format = sqlite3_column_int(s.get(), 0);
  return ERROR_SUCCESS;
}

// The tables of a new hive, its root key and, for a hive with nothing but
// its root, the seed.
LSTATUS CreateTables(Hive* hive, bool machine) {
  LSTATUS status = hive->Exec(
      "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent INTEGER NOT NULL, name BLOB NOT NULL, folded BLOB NOT NULL,"
      " UNIQUE(parent, folded));"
      "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
      " folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " PRIMARY KEY(key, folded));"
      "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, 0, X'', X'')");
  if (status != ERROR_SUCCESS) return status;
  // A hive made before the format mark already holds its seed (or what its
  // users made of it): only a hive with nothing but its root is seeded.
  Statement count = hive->Prepare("SELECT COUNT(*) FROM keys", &status);
  if (!count) return status;
  const int rc = sqlite3_step(count.get());
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  return sqlite3_column_int64(count.get(), 0) == 1 ? Seed(hive, machine) : ERROR_SUCCESS;
}

// A keys table of the first layout is copied, row numbers and all, into
// one that never gives a row number twice; SQLite keeps the highest number
// given in sqlite_sequence, which exists once any table counts so.
LSTATUS KeepKeyNumbers(Hive* hive) {
  LSTATUS status;
  Statement counted = hive->Prepare(
      "SELECT 1 FROM sqlite_master WHERE type='table' AND name='sqlite_sequence'", &status);
  if (!counted) return status;
  const int rc = sqlite3_step(counted.get());
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  counted.reset();
  return hive->Exec(
      "CREATE TABLE keys_numbered(id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent INTEGER NOT NULL, name BLOB NOT NULL, folded BLOB NOT NULL,"
      " UNIQUE(parent, folded));"
      "INSERT INTO keys_numbered(id, parent, name, folded)"
      " SELECT id, parent, name, folded FROM keys;"
      "DROP TABLE keys;"
      "ALTER TABLE keys_numbered RENAME TO keys");
}

// The folded names of a hive of an older format, folded again in Unicode
// case, so "Ä" finds the key stored as "ä". Two names made apart before
// that now fold alike (keys "Ä" and "ä" side by side) cannot share a
// folded name: the second keeps its old one and stays reachable by
// enumeration, nothing is lost.
LSTATUS RefoldNames(Hive* hive) {
  struct Table {
    const char* select;
    const char* update;
  };
  static constexpr Table kTables[] = {
      {"SELECT rowid, name FROM keys", "UPDATE OR IGNORE keys SET folded=? WHERE rowid=?"},
      {"SELECT rowid, name FROM vals", "UPDATE OR IGNORE vals SET folded=? WHERE rowid=?"},
  };
  for (const Table& table : kTables) {
    LSTATUS status;
    std::vector<std::pair<sqlite3_int64, std::string>> rows;
    {
      Statement select = hive->Prepare(table.select, &status);
      if (!select) return status;
      int rc;
      while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        rows.emplace_back(sqlite3_column_int64(select.get(), 0), ColumnBytes(select.get(), 1));
      }
      if (rc != SQLITE_DONE) return FromSqlite(rc);
    }
    Statement update = hive->Prepare(table.update, &status);
    if (!update) return status;
    for (const auto& [rowid, name] : rows) {
      sqlite3_reset(update.get());
      BindText(update.get(), 1, FoldCase(name));
      sqlite3_bind_int64(update.get(), 2, rowid);
      const int rc = sqlite3_step(update.get());
      if (rc != SQLITE_DONE) return FromSqlite(rc);
    }
  }
  return ERROR_SUCCESS;
}

// Creates the tables and seeds a new hive, or brings a hive of an older
// format to this one. Only a hive not set up yet takes the write lock
// here: a process that merely reads is not held up by another process's
// long write, and a user who deleted the seeded keys does not find them
// back at the next start.
LSTATUS SetUp(Hive* hive, bool machine) {
  int format = 0;
  LSTATUS status = ReadFormat(hive, &format);
  if (status != ERROR_SUCCESS || format == kHiveFormat) return status;
  if (format > kHiveFormat) return ERROR_BADDB;  // written by a newer layout
  WriteTransaction tx(hive);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  // Several processes may start on a fresh hive at once: the first to hold
  // the lock sets it up, the others find it done.
  status = ReadFormat(hive, &format);
  if (status != ERROR_SUCCESS || format == kHiveFormat) return status;
  if (format == 0) {
    status = CreateTables(hive, machine);
    if (status != ERROR_SUCCESS) return status;
  }
  status = KeepKeyNumbers(hive);
  if (status != ERROR_SUCCESS) return status;
  if (format == 1 || format == 2) {
    status = RefoldNames(hive);
    if (status != ERROR_SUCCESS) return status;
  }
  status = hive->Exec("PRAGMA user_version=3");
  if (status != ERROR_SUCCESS) return status;
  return tx.Commit();
}

// The process the cached connections were opened in. A child made with
// fork() inherits them, and SQLite connections must not be used across a
// fork (their locks belong to the parent): the child closes its copies and
// opens its own.
pid_t& CachePid() {
  static pid_t pid = 0;
  return pid;
}

// This process's id, asked of the kernel once and again only in a child
// after fork(): every registry call looks at it, and a mask-check tick
// makes dozens of calls (each was a getpid system call).
std::atomic<pid_t> g_selfPid{0};
pid_t SelfPid() {
  static std::once_flag watchForks;
  std::call_once(watchForks, [] { pthread_atfork(nullptr, nullptr, [] { g_selfPid = 0; }); });
  pid_t self = g_selfPid.load(std::memory_order_relaxed);
  if (self == 0) {
    self = getpid();
    g_selfPid.store(self, std::memory_order_relaxed);
  }
  return self;
}

// At the process's end its connections are closed, so that the last
// program to leave a hive moves the log into the hive file and removes it:
// otherwise what was committed would live only in system.db-wal, and a copy
// of system.db alone (the file people back up) would lack it. A child
// made with fork() that ends leaves its parent's connections alone.
void CloseHivesAtExit() {
  std::lock_guard<std::mutex> lock(HiveMutex());
  if (CachePid() == SelfPid()) Hives().clear();
}

// Before the loop's long sleeps: the pages and prepared statements
// start-up used (the driver's keys, every printer's target key during the
// sweep, the tool menu) would stay in each connection for the program's
// life, about 130 KB a copy. A tick reads its few pages and prepares its
// few statements again, and those stay. A hive another thread is using
// keeps its caches this time.
void ReleaseHiveCaches() {
  std::lock_guard<std::mutex> lock(HiveMutex());
  if (CachePid() != SelfPid()) return;
  for (auto& entry : Hives()) {
    Hive& hive = *entry.second;
    const std::unique_lock<std::recursive_mutex> calls(hive.calls, std::try_to_lock);
    if (!calls.owns_lock()) continue;
    hive.ForgetIdleStatements();
    sqlite3_db_release_memory(hive.db());
  }
}

// The log's size, in pages, at which a commit moves it into the hive file
// (SQLite's default is 1000 pages, 4 MB: a tray program's few writes in a
// session never reach it, so nothing it wrote would reach the file before
// it ends). A hive is small; 64 pages (256 KB) keeps the file close behind.
constexpr int kCheckpointPages = 64;
// After a checkpoint the log file is cut back to this size, so it does not
// keep the size of the largest import ever made.
constexpr int kLogSizeLimit = kCheckpointPages * 4096;

// The files found damaged at the last attempt to open each hive of this
// process (by hive path): the hive file or its log.
std::map<std::string, std::string>& DamagedFiles() {
  static auto* files = new std::map<std::string, std::string>();
  return *files;
}

// Whether the whole hive file reads as a database: every page of every
// table and index is visited (SQLite's quick_check, which leaves out only
// the comparison of indexes with their tables). A damaged page in the
// middle of the file would otherwise show only when a call reaches it,
// and a call that never does would read the hive as if it were whole.
LSTATUS CheckHiveFile(Hive* hive) {
  LSTATUS status;
  Statement check = hive->Prepare("PRAGMA quick_check(1)", &status);
  if (!check) return status;
  const int rc = sqlite3_step(check.get());
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  return verdict != nullptr && std::strcmp(verdict, "ok") == 0 ? ERROR_SUCCESS
                                                               : ERROR_REGISTRY_CORRUPT;
}

// Opens the hive file at path, checks it and sets it up; *damaged names the
// file at fault when the result is ERROR_REGISTRY_CORRUPT.
LSTATUS OpenHiveFile(const std::string& path, bool machine, std::unique_ptr<Hive>* out,
                     std::string* damaged) {
  *damaged = path;
  // The log first, before the engine reads it and drops what follows a
  // damaged frame. Nothing is opened, so nothing is written: a damaged
  // hive is left as it was found, for its owner to save what can be saved.
  const std::string log = path + "-wal";
  if (LookAtLogFile(log) == LogState::kDamaged) {
    *damaged = log;
    return ERROR_REGISTRY_CORRUPT;
  }
  // Memory: one copy of the tray program per printer, each holding both
  // hives open for its life. SQLite would make each connection allocate
  // and touch a page cache of 20 pages up front and 120 KB of lookaside
  // slots, about 400 KB of heap a copy for hives of a few pages; pages are
  // allocated as they are read instead, and small allocations go to malloc.
  static std::once_flag smallCaches;
  std::call_once(smallCaches, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 HiveFileLayer());
  auto hive = std::make_unique<Hive>(raw);
  if (rc != SQLITE_OK) return FromSqlite(rc);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 0, 0);
  sqlite3_busy_timeout(raw, BusyTimeoutMs());
  sqlite3_extended_result_codes(raw, 0);
  // Reading the header is the first touch of the file: a damaged one fails
  // here and is not cached, so a repaired file is picked up next time.
  LSTATUS status = hive->Exec("PRAGMA journal_mode=WAL");
  if (status != ERROR_SUCCESS) return status;
  sqlite3_wal_autocheckpoint(raw, kCheckpointPages);
  status = hive->Exec(("PRAGMA journal_size_limit=" + std::to_string(kLogSizeLimit)).c_str());
  if (status != ERROR_SUCCESS) return status;
  status = CheckHiveFile(hive.get());
  if (status != ERROR_SUCCESS) return status;
  // The check read every page of the file into the connection's cache:
  // about 100 KB a hive with 200 printers, kept for the program's life in
  // every copy, for pages a tray program mostly never reads again (and
  // that another program's next write makes stale anyway).
  sqlite3_db_release_memory(raw);
  status = SetUp(hive.get(), machine);
  if (status != ERROR_SUCCESS) return status;
  *out = std::move(hive);
  return ERROR_SUCCESS;
}

// Opens (and on first use creates and seeds) a hive of the current prefix.
LSTATUS OpenHive(bool machine, Hive** out) {
  const std::string path = PrefixDir() + (machine ? "/system.db" : "/user.db");
  std::lock_guard<std::mutex> lock(HiveMutex());
  const pid_t self = SelfPid();
  if (CachePid() != self) {
    if (CachePid() == 0) {
      std::atexit(CloseHivesAtExit);
      AddIdleRelease(ReleaseHiveCaches);
    }
    Hives().clear();
    CachePid() = self;
  }
  auto it = Hives().find(path);
  if (it != Hives().end()) {
    *out = it->second.get();
    return ERROR_SUCCESS;
  }
  // The prefix's folders are made when a hive is first opened in it (not
  // on every call: each call would cost a dozen system calls).
  if (!EnsurePrefix(nullptr)) return ERROR_CANTOPEN;
  std::unique_ptr<Hive> hive;
  std::string damaged;
  // Programs starting together on a hive not yet made (one copy per printer
  // after an install) each read the empty file, then want to write its first
  // page. The engine refuses the later writer at once, without its busy
  // wait: it holds a read lock the earlier one needs gone. It lets go of
  // everything and tries again until the busy timeout, by which time the
  // earlier one has made the hive and this open finds it made.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs());
  auto pause = std::chrono::milliseconds(2);
  LSTATUS status = OpenHiveFile(path, machine, &hive, &damaged);
  while (status == ERROR_BUSY && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
    status = OpenHiveFile(path, machine, &hive, &damaged);
  }
  if (status == ERROR_REGISTRY_CORRUPT) {
    DamagedFiles()[path] = damaged;
  } else {
    DamagedFiles().erase(path);
  }
  if (status != ERROR_SUCCESS) return status;
  hive->path = path;
  *out = hive.get();
  Hives()[path] = std::move(hive);
  return ERROR_SUCCESS;
}

// ---- Handles -------------------------------------------------------------

// What a key handle stands for: a hive and a key's row. Row numbers are
// never given twice in a hive, so a handle whose key was deleted finds no
// row and says so, instead of reaching the key made after it.
struct KeyHandle {
  bool machine = false;
  int64_t id = 0;
};

HandleTable<KeyHandle>& KeyHandles() {
  static auto* table = new HandleTable<KeyHandle>(HandleTag::kKey);
  return *table;
}

bool IsRoot(HKEY key) {
  return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER;
}

// What a handle stands for: hive and key id. ERROR_INVALID_HANDLE for
// anything the layer did not issue or that was closed.
// The caller's statements must go before *lock is released.
LSTATUS Resolve(HKEY key, HiveLock* lock, Hive** hive, int64_t* id, bool* machineOut = nullptr) {
  KeyHandle handle;
  if (IsRoot(key)) {
    handle = KeyHandle{key == HKEY_LOCAL_MACHINE, kRootId};
  } else if (!KeyHandles().Copy(key, &handle)) {
    return ERROR_INVALID_HANDLE;
  }
  *id = handle.id;
  if (machineOut != nullptr) *machineOut = handle.machine;
  const LSTATUS status = OpenHive(handle.machine, hive);
  if (status != ERROR_SUCCESS) return status;
  if (*hive == nullptr) return ERROR_INVALID_HANDLE;
  *lock = HiveLock((*hive)->calls);
  return ERROR_SUCCESS;
}

HKEY Issue(bool machine, int64_t id) {
  return static_cast<HKEY>(
      KeyHandles().Insert(std::make_unique<KeyHandle>(KeyHandle{machine, id})));
}

// ---- Key paths -----------------------------------------------------------

// Splits "a\b\c" into components; empty components (doubled or trailing
// backslashes) are passed over. False for a component over the length
// limit or a path deeper than the depth limit, found without reading on.
bool SplitPath(LPCSTR subKey, std::vector<std::string>* parts) {
  if (subKey == nullptr) return true;
  std::string part;
  for (const char* p = subKey;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (!part.empty()) {
        if (parts->size() == KEY_DEPTH_LIMIT) return false;
        parts->push_back(part);
      }
      part.clear();
      if (*p == '\0') return true;
    } else {
      if (part.size() == KEY_NAME_LIMIT) return false;
      part += *p;
    }
  }
}

// The child of parent with the given name, or 0.
LSTATUS FindChild(Hive* hive, int64_t parent, const std::string& name, int64_t* child) {
  LSTATUS status;
  Statement s = hive->Prepare("SELECT id FROM keys WHERE parent=? AND folded=?", &status);
  if (!s) return status;
  sqlite3_bind_int64(s.get(), 1, parent);
  BindText(s.get(), 2, FoldCase(name));
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) {
    *child = sqlite3_column_int64(s.get(), 0);
    return ERROR_SUCCESS;
  }
  *child = 0;
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

LSTATUS KeyExists(Hive* hive, int64_t id) {
  if (id == kRootId) return ERROR_SUCCESS;
  LSTATUS status;
  Statement s = hive->Prepare("SELECT 1 FROM keys WHERE id=?", &status);
  if (!s) return status;
  sqlite3_bind_int64(s.get(), 1, id);
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
}

LSTATUS Walk(Hive* hive, int64_t from, const std::vector<std::string>& parts, int64_t* id) {
  LSTATUS status = KeyExists(hive, from);
  if (status != ERROR_SUCCESS) return status;
  int64_t current = from;
  for (const std::string& part : parts) {
    int64_t child = 0;
    status = FindChild(hive, current, part, &child);
    if (status != ERROR_SUCCESS) return status;
    if (child == 0) return ERROR_FILE_NOT_FOUND;
    current = child;
  }
  *id = current;
  return ERROR_SUCCESS;
}

LSTATUS CreatePath(Hive* hive, int64_t from, const std::vector<std::string>& parts, int64_t* id,
                   bool* created) {
  LSTATUS status = KeyExists(hive, from);
  if (status != ERROR_SUCCESS) return status;
  int64_t current = from;
  *created = false;
  for (const std::string& part : parts) {
    int64_t child = 0;
    status = FindChild(hive, current, part, &child);
    if (status != ERROR_SUCCESS) return status;
    *created = child == 0;
    if (child == 0) {
      Statement s = hive->Prepare("INSERT INTO keys(parent, name, folded) VALUES(?,?,?)", &status);
      if (!s) return status;
      sqlite3_bind_int64(s.get(), 1, current);
      BindText(s.get(), 2, part);
      BindText(s.get(), 3, FoldCase(part));
      const int rc = sqlite3_step(s.get());
      if (rc != SQLITE_DONE) return FromSqlite(rc);
      child = sqlite3_last_insert_rowid(hive->db());
    }
    current = child;
  }
  *id = current;
  return ERROR_SUCCESS;
}

LSTATUS SetValue(Hive* hive, int64_t key, const std::string& name, DWORD type, const BYTE* data,
                 DWORD size) {
  LSTATUS status;
  // An existing value keeps the case of its name.
  Statement s = hive->Prepare(
      "INSERT INTO vals(key, name, folded, type, data) VALUES(?,?,?,?,?)"
      " ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data",
      &status);
  if (!s) return status;
  sqlite3_bind_int64(s.get(), 1, key);
  BindText(s.get(), 2, name);
  BindText(s.get(), 3, FoldCase(name));
  sqlite3_bind_int64(s.get(), 4, type);
  sqlite3_bind_blob(s.get(), 5, size > 0 ? data : reinterpret_cast<const BYTE*>(""),
                    static_cast<int>(size), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(s.get());
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

// Copies a value's bytes by the platform's size protocol.
LSTATUS CopyOut(const std::string& bytes, DWORD type, LPDWORD typeOut, LPBYTE data, LPDWORD size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (typeOut != nullptr) *typeOut = type;
  if (data != nullptr) {
    if (*size < bytes.size()) {
      *size = static_cast<DWORD>(bytes.size());
      return ERROR_MORE_DATA;
    }
    // Raw bytes: a string value brings its own terminator, if its writer
    // counted one.
    std::memcpy(data, bytes.data(), bytes.size());  // NOLINT(bugprone-not-null-terminated-result)
  }
  if (size != nullptr) *size = static_cast<DWORD>(bytes.size());
  return ERROR_SUCCESS;
}

LSTATUS CopyName(const std::string& name, LPSTR out, LPDWORD size) {
  if (out == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  if (*size < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// The whole of a small file, through the layer's system calls; false when
// it cannot be read or is larger than limit bytes.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* text) {
  const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = Sys().read(fd, buffer, sizeof buffer)) > 0 && text->size() <= limit) {
    text->append(buffer, static_cast<size_t>(n));
  }
  Sys().close(fd);
  return n == 0 && text->size() <= limit;
}

// What the suite ships for every new hive: the keys and values of
// <suite folder>/seed.reg that belong to this hive (the generic driver's
// key, for one), written inside the set-up's transaction. A missing or
// malformed file adds nothing: the hive is still made, with what the
// platform holds.
LSTATUS SeedFromSuite(Hive* hive, bool machine) {
  const std::string suite = SuiteDir();
  std::string text;
  if (suite.empty() || !ReadSmallFile(suite + "/seed.reg", 1 << 20, &text)) return ERROR_SUCCESS;
  std::vector<RegOperation> operations;
  std::string error;
  if (!ParseRegFile(text, &operations, &error)) return ERROR_SUCCESS;
  const HKEY mine = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  for (const RegOperation& op : operations) {
    if (op.root != mine ||
        (op.kind != RegOperation::kCreateKey && op.kind != RegOperation::kSetValue)) {
      continue;
    }
    std::vector<std::string> parts;
    if (!SplitPath(op.path.c_str(), &parts)) continue;
    int64_t id = 0;
    bool created = false;
    LSTATUS status = CreatePath(hive, kRootId, parts, &id, &created);
    if (status == ERROR_SUCCESS && op.kind == RegOperation::kSetValue) {
      status = SetValue(hive, id, op.name, op.type, reinterpret_cast<const BYTE*>(op.data.data()),
                        static_cast<DWORD>(op.data.size()));
    }
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

LSTATUS Seed(Hive* hive, bool machine) {
  const std::vector<std::string> run = {"Software", "Microsoft", "Windows", "CurrentVersion",
                                        "Run"};
  int64_t id = 0;
  bool created = false;
  LSTATUS status = CreatePath(hive, kRootId, run, &id, &created);
  if (status != ERROR_SUCCESS) return status;
  if (!machine) return SeedFromSuite(hive, machine);
  status = CreatePath(hive, kRootId, {"Software", "Microsoft", "Windows", "CurrentVersion"}, &id,
                      &created);
  if (status != ERROR_SUCCESS) return status;
  static const char kProgramFiles[] = "C:\\Program Files";
  status = SetValue(hive, id, "ProgramFilesDir", REG_SZ,
                    reinterpret_cast<const BYTE*>(kProgramFiles), sizeof kProgramFiles);
  if (status != ERROR_SUCCESS) return status;
  status =
      CreatePath(hive, kRootId, {"SYSTEM", "CurrentControlSet", "Control", "Print", "Printers"},
                 &id, &created);
  if (status != ERROR_SUCCESS) return status;
  return SeedFromSuite(hive, machine);
}

std::string ValueName(LPCSTR name) {
  return name != nullptr ? name : "";
}

}  // namespace

std::string RegHivePath(HKEY root) {
  return PrefixDir() + (root == HKEY_LOCAL_MACHINE ? "/system.db" : "/user.db");
}

bool RegHiveDamaged(HKEY root, std::string* file) {
  std::lock_guard<std::mutex> lock(HiveMutex());
  auto it = DamagedFiles().find(RegHivePath(root));
  if (it == DamagedFiles().end()) return false;
  if (file != nullptr) *file = it->second;
  return true;
}

void RegCloseHives() {
  std::lock_guard<std::mutex> lock(HiveMutex());
  Hives().erase(PrefixDir() + "/system.db");
  Hives().erase(PrefixDir() + "/user.db");
}

LSTATUS RegFlushHives() {
  // The hives are taken one at a time, each under its own calls' lock, not
  // under the cache's: an import holds one hive's lock while it opens the
  // other.
  std::vector<Hive*> hives;
  {
    std::lock_guard<std::mutex> lock(HiveMutex());
    if (CachePid() != SelfPid()) return ERROR_SUCCESS;
    for (auto& entry : Hives()) hives.push_back(entry.second.get());
  }
  LSTATUS result = ERROR_SUCCESS;
  for (Hive* hive : hives) {
    HiveLock calls(hive->calls);
    if (!hive->wroteSinceFlush) continue;
    int logFrames = 0;
    int movedFrames = 0;
    // TRUNCATE waits (up to the busy timeout) for other programs' readers
    // to leave the log, moves all of it into the file, syncs the file and
    // empties the log. A reader that stays longer only keeps the log from
    // being emptied: what counts is that every frame reached the file.
    const int rc = sqlite3_wal_checkpoint_v2(hive->db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                             &logFrames, &movedFrames);
    LSTATUS status = FromSqlite(rc);
    if (status == ERROR_BUSY && logFrames >= 0 && movedFrames == logFrames) status = ERROR_SUCCESS;
    if (status == ERROR_SUCCESS) hive->wroteSinceFlush = false;
    if (result == ERROR_SUCCESS) result = status;
  }
  return result;
}

namespace {

// Runs a prepared statement (sql a string literal) to its first row or its
// end, and gives it back for its next use.
LSTATUS StepOnce(Hive* hive, const char* sql) {
  LSTATUS status;
  Statement s = hive->Prepare(sql, &status);
  if (!s) return status;
  const int rc = sqlite3_step(s.get());
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

}  // namespace

LSTATUS RegReadInSnapshot(HKEY root, bool (*body)(void* context), void* context) {
  if (!IsRoot(root) || body == nullptr) return ERROR_INVALID_PARAMETER;
  Hive* hive = nullptr;
  LSTATUS status = OpenHive(root == HKEY_LOCAL_MACHINE, &hive);
  if (status != ERROR_SUCCESS) return status;
  HiveLock calls(hive->calls);
  // Inside a transaction of ours the caller's reads are part of it already.
  if (hive->transactionDepth > 0) return body(context) ? ERROR_SUCCESS : ERROR_CANTREAD;
  // BEGIN, then one read: the read transaction, and with it the snapshot
  // every later query of the body sees, starts here and not at the body's
  // first query.
  // The statements are prepared once: a spooler look-up on every timer
  // tick runs in a snapshot of its own.
  status = StepOnce(hive, "BEGIN");
  if (status == ERROR_SUCCESS) status = StepOnce(hive, "SELECT 1 FROM keys LIMIT 1");
  if (status != ERROR_SUCCESS) {
    hive->Exec("ROLLBACK");
    return status;
  }
  ++hive->transactionDepth;
  const bool read = body(context);
  --hive->transactionDepth;
  const LSTATUS ended = StepOnce(hive, "COMMIT");
  if (ended != ERROR_SUCCESS) hive->Exec("ROLLBACK");
  if (!read) return ERROR_CANTREAD;
  return ended;
}

LSTATUS RegChangeMark(HKEY root, uint64_t* mark) {
  if (!IsRoot(root) || mark == nullptr) return ERROR_INVALID_PARAMETER;
  Hive* hive = nullptr;
  const LSTATUS status = OpenHive(root == HKEY_LOCAL_MACHINE, &hive);
  if (status != ERROR_SUCCESS) return status;
  HiveLock calls(hive->calls);
  return hive->watch.Mark(hive->path, mark) ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

LSTATUS RegSubKeyStoredName(HKEY key, const std::string& name, std::string* stored) {
  if (stored == nullptr) return ERROR_INVALID_PARAMETER;
  HiveLock lock;
  Hive* hive = nullptr;
  int64_t id = 0;
  LSTATUS status = Resolve(key, &lock, &hive, &id);
  if (status != ERROR_SUCCESS) return status;
  if (name.empty() || name.size() > KEY_NAME_LIMIT || name.find('\\') != std::string::npos) {
    return ERROR_FILE_NOT_FOUND;
  }
  ReadTransaction snapshot(hive);
  status = KeyExists(hive, id);
  if (status != ERROR_SUCCESS) return status;
  Statement s = hive->Prepare("SELECT name FROM keys WHERE parent=? AND folded=?", &status);
  if (!s) return status;
  sqlite3_bind_int64(s.get(), 1, id);
  BindText(s.get(), 2, FoldCase(name));
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *stored = ColumnBytes(s.get(), 0);
  return ERROR_SUCCESS;
}

LSTATUS RegRunInTransaction(HKEY root, bool (*body)(void* context), void* context) {
  if (!IsRoot(root) || body == nullptr) return ERROR_INVALID_PARAMETER;
  Hive* hive = nullptr;
  LSTATUS status = OpenHive(root == HKEY_LOCAL_MACHINE, &hive);
  if (status != ERROR_SUCCESS) return status;
  WriteTransaction tx(hive);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  if (!body(context)) return ERROR_CANTWRITE;  // rolled back by tx
  return tx.Commit();
}

}  // namespace kel3

using kel3::Hive;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM /*access*/, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  kel3::HiveLock lock;
  Hive* hive = nullptr;
  int64_t from = 0;
  bool machine = false;
  LSTATUS status = kel3::Resolve(key, &lock, &hive, &from, &machine);
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::string> parts;
  if (!kel3::SplitPath(subKey, &parts)) return ERROR_FILE_NOT_FOUND;
  int64_t id = 0;
  {
    kel3::ReadTransaction snapshot(hive);
    status = kel3::Walk(hive, from, parts, &id);
  }
  if (status != ERROR_SUCCESS) return status;
  // An empty path names the key itself: a root stays the root.
  *result = (parts.empty() && kel3::IsRoot(key)) ? key : kel3::Issue(machine, id);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*className*/,
                        DWORD /*options*/, REGSAM /*access*/, LPVOID /*securityAttributes*/,
                        PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  kel3::HiveLock lock;
  Hive* hive = nullptr;
  int64_t from = 0;
  bool machine = false;
  LSTATUS status = kel3::Resolve(key, &lock, &hive, &from, &machine);
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::string> parts;
  if (!kel3::SplitPath(subKey, &parts)) return ERROR_INVALID_PARAMETER;
  int64_t id = 0;
  bool created = false;
  {
    kel3::WriteTransaction tx(hive);
    if (tx.status() != ERROR_SUCCESS) return tx.status();
    status = kel3::CreatePath(hive, from, parts, &id, &created);
    if (status != ERROR_SUCCESS) return status;
    status = tx.Commit();
    if (status != ERROR_SUCCESS) return status;
  }
  if (disposition != nullptr)
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = (parts.empty() && kel3::IsRoot(key)) ? key : kel3::Issue(machine, id);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type,
                         LPBYTE data, LPDWORD size) {
  kel3::HiveLock lock;
  Hive* hive = nullptr;
  int64_t id = 0;
  LSTATUS status = kel3::Resolve(key, &lock, &hive, &id);
  if (status != ERROR_SUCCESS) return status;
  kel3::Statement s =
      hive->Prepare("SELECT type, data FROM vals WHERE key=? AND folded=?", &status);
  if (!s) return status;
  sqlite3_bind_int64(s.get(), 1, id);
  kel3::BindText(s.get(), 2, kel3::FoldCase(kel3::ValueName(valueName)));
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_DONE) {
    status = kel3::KeyExists(hive, id);
    return status == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : status;
  }
  if (rc != SQLITE_ROW) return kel3::FromSqlite(rc);
  return kel3::CopyOut(kel3::ColumnBytes(s.get(), 1),
                       static_cast<DWORD>(sqlite3_column_int64(s.get(), 0)), type, data, size);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  const std::string name = kel3::ValueName(valueName);
  if (name.size() > VALUE_NAME_LIMIT || size > (1u << 30)) return ERROR_INVALID_PARAMETER;
  kel3::HiveLock lock;
  Hive* hive = nullptr;
  int64_t id = 0;
  LSTATUS status = kel3::Resolve(key, &lock, &hive, &id);
  if (status != ERROR_SUCCESS) return status;
  kel3::WriteTransaction tx(hive);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  status = kel3::KeyExists(hive, id);
  if (status != ERROR_SUCCESS) return status;
  status = kel3::SetValue(hive, id, name, type, data, size);
  if (status != ERROR_SUCCESS) return status;
  return tx.Commit();
}

namespace kel3 {
namespace {

// One row of an enumeration, copied out before the call's snapshot ends.
struct EnumEntry {
  std::string name;
  DWORD type = 0;
  std::string data;
};

// The queries of one kind of enumeration: the index-th row counted from the
// first, and the row at or after a folded name through the index on
// (parent, folded). The folded name is each query's last column.
struct EnumQueries {
  const char* atOffset;
  const char* atName;
  const char* afterName;
};
constexpr EnumQueries kSubKeyQueries = {
    "SELECT name, folded FROM keys WHERE parent=? ORDER BY folded LIMIT 1 OFFSET ?",
    "SELECT name, folded FROM keys WHERE parent=? AND folded>=? ORDER BY folded LIMIT 1",
    "SELECT name, folded FROM keys WHERE parent=? AND folded>? ORDER BY folded LIMIT 1"};
constexpr EnumQueries kValueQueries = {
    "SELECT name, folded, type, data FROM vals WHERE key=? ORDER BY folded LIMIT 1 OFFSET ?",
    "SELECT name, folded, type, data FROM vals WHERE key=? AND folded>=? ORDER BY folded LIMIT 1",
    "SELECT name, folded, type, data FROM vals WHERE key=? AND folded>? ORDER BY folded LIMIT 1"};

// A mark that changes whenever the hive's rows may have changed: another
// connection's commits (data_version) or any row this connection wrote,
// committed or not.
LSTATUS HiveState(Hive* hive, int64_t* dataVersion, int64_t* ownChanges) {
  LSTATUS status;
  Statement s = hive->Prepare("PRAGMA data_version", &status);
  if (!s) return status;
  const int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *dataVersion = sqlite3_column_int64(s.get(), 0);
  *ownChanges = sqlite3_total_changes64(hive->db());
  return ERROR_SUCCESS;
}

// The index-th sub-key or value of a key, in the order of the folded names.
// ERROR_NO_MORE_ITEMS past the last one, ERROR_KEY_DELETED for a handle to
// a deleted key. A step to the next index (or the same one again: a value
// is read once for its size and once for its bytes) costs one look-up in
// the index while the hive is unchanged.
LSTATUS EnumRow(HKEY key, bool values, DWORD index, EnumEntry* entry) {
  HiveLock lock;
  Hive* hive = nullptr;
  int64_t id = 0;
  LSTATUS status = Resolve(key, &lock, &hive, &id);
  if (status != ERROR_SUCCESS) return status;
  // One snapshot for the state mark and the row (inside a transaction of
  // ours, that transaction's).
  ReadTransaction snapshot(hive);
  int64_t dataVersion = 0;
  int64_t ownChanges = 0;
  status = HiveState(hive, &dataVersion, &ownChanges);
  if (status != ERROR_SUCCESS) return status;
  const EnumQueries& queries = values ? kValueQueries : kSubKeyQueries;
  const auto place = std::make_pair(id, values);
  auto cursor = hive->cursors.find(place);
  const bool usable = cursor != hive->cursors.end() && index != 0 &&
                      cursor->second.dataVersion == dataVersion &&
                      cursor->second.ownChanges == ownChanges &&
                      (index == cursor->second.index || index == cursor->second.index + 1);
  Statement row;
  if (usable) {
    row =
        hive->Prepare(index == cursor->second.index ? queries.atName : queries.afterName, &status);
    if (!row) return status;
    sqlite3_bind_int64(row.get(), 1, id);
    BindText(row.get(), 2, cursor->second.folded);
  } else {
    row = hive->Prepare(queries.atOffset, &status);
    if (!row) return status;
    sqlite3_bind_int64(row.get(), 1, id);
    sqlite3_bind_int64(row.get(), 2, index);
  }
  const int rc = sqlite3_step(row.get());
  if (rc == SQLITE_DONE) {
    status = KeyExists(hive, id);
    return status == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : status;
  }
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  entry->name = ColumnBytes(row.get(), 0);
  if (values) {
    entry->type = static_cast<DWORD>(sqlite3_column_int64(row.get(), 2));
    entry->data = ColumnBytes(row.get(), 3);
  }
  // A process that walks a whole tree keeps one cursor per key it is in;
  // a handful at a time, so a bound only guards against a caller that
  // never finishes its walks.
  if (hive->cursors.size() >= 256 && cursor == hive->cursors.end()) hive->cursors.clear();
  Hive::EnumCursor& kept = hive->cursors[place];
  kept.index = index;
  kept.folded = ColumnBytes(row.get(), 1);
  kept.dataVersion = dataVersion;
  kept.ownChanges = ownChanges;
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace kel3

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD /*reserved*/,
                      LPSTR className, LPDWORD classSize, LPVOID /*lastWriteTime*/) {
  kel3::EnumEntry entry;
  const LSTATUS status = kel3::EnumRow(key, false, index, &entry);
  if (status != ERROR_SUCCESS) return status;
  if (className != nullptr && classSize != nullptr && *classSize > 0) *className = '\0';
  if (classSize != nullptr) *classSize = 0;
  return kel3::CopyName(entry.name, name, nameSize);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD /*reserved*/,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  kel3::EnumEntry entry;
  LSTATUS status = kel3::EnumRow(key, true, index, &entry);
  if (status != ERROR_SUCCESS) return status;
  status = kel3::CopyName(entry.name, name, nameSize);
  if (status != ERROR_SUCCESS) return status;
  return kel3::CopyOut(entry.data, entry.type, type, data, dataSize);
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  kel3::HiveLock lock;
  Hive* hive = nullptr;
  int64_t id = 0;
  LSTATUS status = kel3::Resolve(key, &lock, &hive, &id);
  if (status != ERROR_SUCCESS) return status;
  kel3::WriteTransaction tx(hive);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  kel3::Statement s = hive->Prepare("DELETE FROM vals WHERE key=? AND folded=?", &status);
  if (!s) return status;
  sqlite3_bind_int64(s.get(), 1, id);
  kel3::BindText(s.get(), 2, kel3::FoldCase(kel3::ValueName(valueName)));
  const int rc = sqlite3_step(s.get());
  if (rc != SQLITE_DONE) return kel3::FromSqlite(rc);
  if (sqlite3_changes(hive->db()) == 0) {
    status = kel3::KeyExists(hive, id);
    return status == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : status;
  }
  return tx.Commit();
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  // A null path would be a slip that deletes the handle's own key.
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  kel3::HiveLock lock;
  Hive* hive = nullptr;
  int64_t from = 0;
  LSTATUS status = kel3::Resolve(key, &lock, &hive, &from);
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::string> parts;
  if (!kel3::SplitPath(subKey, &parts)) return ERROR_FILE_NOT_FOUND;
  kel3::WriteTransaction tx(hive);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  int64_t id = 0;
  status = kel3::Walk(hive, from, parts, &id);
  if (status != ERROR_SUCCESS) return status;
  if (id == kel3::kRootId) return ERROR_ACCESS_DENIED;
  kel3::Statement children = hive->Prepare("SELECT 1 FROM keys WHERE parent=? LIMIT 1", &status);
  if (!children) return status;
  sqlite3_bind_int64(children.get(), 1, id);
  const int rc = sqlite3_step(children.get());
  if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
  if (rc != SQLITE_DONE) return kel3::FromSqlite(rc);
  for (const char* sql : {"DELETE FROM vals WHERE key=?", "DELETE FROM keys WHERE id=?"}) {
    kel3::Statement s = hive->Prepare(sql, &status);
    if (!s) return status;
    sqlite3_bind_int64(s.get(), 1, id);
    const int step = sqlite3_step(s.get());
    if (step != SQLITE_DONE) return kel3::FromSqlite(step);
  }
  return tx.Commit();
}

LSTATUS RegCloseKey(HKEY key) {
  if (kel3::IsRoot(key) || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  return kel3::KeyHandles().Take(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
