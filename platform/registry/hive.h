// Layer-internal: the hive engine under the registry calls. One SQLite
// database per hive, keys as rows with a parent, values as rows of their
// key; the connection per hive is cached per prefix (tests switch prefixes
// between cases) and per process (a child made with fork() opens its own).
// The Reg* calls (registry.cc) resolve handles and shape results; what
// reads and writes rows, opens, checks, sets up and seeds a hive is here.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/change_watch.h"
#include "platform/registry/registry.h"

namespace kel3::hive_engine {

constexpr int64_t kRootId = 1;

// The platform's result code for an engine result.
LSTATUS FromSqlite(int rc);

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

void BindText(sqlite3_stmt* s, int index, const std::string& text);
std::string ColumnBytes(sqlite3_stmt* s, int column);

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

// The hive of the current prefix (machine: system.db, else user.db),
// opened, checked and set up at its first use in this process.
LSTATUS OpenHive(bool machine, Hive** out);

// Runs a prepared statement (sql a string literal) to its first row or its
// end, and gives it back for its next use.
LSTATUS StepOnce(Hive* hive, const char* sql);

// ---- Key rows ---------------------------------------------------------------

// Splits "a\b\c" into components; empty components (doubled or trailing
// backslashes) are passed over. False for a component over the length
// limit or a path deeper than the depth limit, found without reading on.
bool SplitPath(LPCSTR subKey, std::vector<std::string>* parts);
// The child of parent with the given name, or 0 in *child.
LSTATUS FindChild(Hive* hive, int64_t parent, const std::string& name, int64_t* child);
// ERROR_SUCCESS, or ERROR_KEY_DELETED for a key row that is gone.
LSTATUS KeyExists(Hive* hive, int64_t id);
// The key at parts below from; ERROR_FILE_NOT_FOUND when a part is missing.
LSTATUS Walk(Hive* hive, int64_t from, const std::vector<std::string>& parts, int64_t* id);
// The key at parts below from, each missing component made; *created
// tells whether the last one was.
LSTATUS CreatePath(Hive* hive, int64_t from, const std::vector<std::string>& parts, int64_t* id,
                   bool* created);
// Writes a value; an existing one keeps the case of its name.
LSTATUS SetValue(Hive* hive, int64_t key, const std::string& name, DWORD type, const BYTE* data,
                 DWORD size);

}  // namespace kel3::hive_engine
