// The hive engine: opening, checking, setting up and seeding a hive, the
// per-process cache of connections, the key rows' primitives, and the
// calls that act on whole hives (flush, close, the change mark).
#include "platform/registry/hive.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "platform/base/idle_memory.h"
#include "platform/base/syscalls.h"
#include "platform/prefix/prefix.h"
#include "platform/registry/engine_files.h"
#include "platform/registry/log_check.h"
#include "platform/registry/reg_file.h"
#include "platform/text/text.h"

namespace kel3::hive_engine {
namespace {

constexpr int kBusyTimeoutMs = 10000;

// How long a call waits for another process's write to finish. Tools and
// tests may shorten it with KEL3_REGISTRY_BUSY_MS.
int BusyTimeoutMs() {
  const char* env = std::getenv("KEL3_REGISTRY_BUSY_MS");
  if (env == nullptr || *env == '\0') return kBusyTimeoutMs;
  const long v = std::strtol(env, nullptr, 10);
  return v > 0 && v <= 600000 ? static_cast<int>(v) : kBusyTimeoutMs;
}

}  // namespace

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

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_blob(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnBytes(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
}

namespace {

std::mutex& HiveMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::unique_ptr<Hive>>& Hives() {
  static auto* hives = new std::map<std::string, std::unique_ptr<Hive>>();
  return *hives;
}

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
  //
  // Locks: every use of a connection here is under its hive's `calls`
  // lock, so the engine's own lock per connection (taken at every call
  // into it: an export of 10,000 keys entered it about 130 times a key)
  // guards nothing and the connection is opened without it. The engine's
  // memory statistics took a process-wide lock at every allocation and are
  // read by nobody here.
  static std::once_flag engineSetUp;
  std::call_once(engineSetUp, [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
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

}  // namespace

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
  if (!EnsurePrefixOnce()) return ERROR_CANTOPEN;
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

namespace {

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

}  // namespace

LSTATUS StepOnce(Hive* hive, const char* sql) {
  LSTATUS status;
  Statement s = hive->Prepare(sql, &status);
  if (!s) return status;
  const int rc = sqlite3_step(s.get());
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

}  // namespace kel3::hive_engine

namespace kel3 {

using hive_engine::CachePid;
using hive_engine::DamagedFiles;
using hive_engine::FromSqlite;
using hive_engine::Hive;
using hive_engine::HiveLock;
using hive_engine::HiveMutex;
using hive_engine::Hives;
using hive_engine::OpenHive;
using hive_engine::SelfPid;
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
  // The files may be replaced before the next open: it checks them again.
  ForgetEnsuredPrefix();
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

LSTATUS RegChangeMark(HKEY root, uint64_t* mark) {
  if ((root != HKEY_LOCAL_MACHINE && root != HKEY_CURRENT_USER) || mark == nullptr)
    return ERROR_INVALID_PARAMETER;
  Hive* hive = nullptr;
  const LSTATUS status = OpenHive(root == HKEY_LOCAL_MACHINE, &hive);
  if (status != ERROR_SUCCESS) return status;
  HiveLock calls(hive->calls);
  return hive->watch.Mark(hive->path, mark) ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

}  // namespace kel3
