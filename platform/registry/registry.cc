// The registry calls: key handles, paths and names checked, results in the
// platform's size protocol, enumeration by index; the rows themselves are
// read and written by the hive engine (hive.h).
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/handles.h"
#include "platform/registry/hive.h"
#include "platform/text/text.h"

namespace kel3 {
namespace {

using hive_engine::BindText;
using hive_engine::ColumnBytes;
using hive_engine::CreatePath;
using hive_engine::FromSqlite;
using hive_engine::Hive;
using hive_engine::HiveLock;
using hive_engine::KeyExists;
using hive_engine::kRootId;
using hive_engine::OpenHive;
using hive_engine::ReadTransaction;
using hive_engine::SetValue;
using hive_engine::SplitPath;
using hive_engine::Statement;
using hive_engine::StepOnce;
using hive_engine::Walk;
using hive_engine::WriteTransaction;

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

std::string ValueName(LPCSTR name) {
  return name != nullptr ? name : "";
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

namespace {

// A key of a tree being read, before the tree is put in order.
struct TreeNode {
  int64_t parent = 0;
  std::string name;
  std::string folded;
  std::vector<std::pair<std::string, RegTreeValue>> values;  // by folded name
  std::vector<size_t> children;
};

// Reads the key with row id and every key below it, in the order the
// engine finds them; (*nodes)[0] is the key itself.
LSTATUS ReadTreeRows(Hive* hive, int64_t id, std::vector<TreeNode>* nodes) {
  LSTATUS status;
  Statement s = hive->Prepare(
      "WITH RECURSIVE tree(id, parent, name, folded) AS ("
      " SELECT id, parent, name, folded FROM keys WHERE id = ?1"
      " UNION ALL"
      " SELECT keys.id, keys.parent, keys.name, keys.folded"
      " FROM keys JOIN tree ON keys.parent = tree.id)"
      " SELECT tree.id, tree.parent, tree.name, tree.folded, vals.name IS NOT NULL,"
      "  vals.name, vals.folded, vals.type, vals.data"
      " FROM tree LEFT JOIN vals ON vals.key = tree.id",
      &status);
  if (!s) return status;
  sqlite3_bind_int64(s.get(), 1, id);
  std::unordered_map<int64_t, size_t> byId;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const int64_t rowKey = sqlite3_column_int64(s.get(), 0);
    auto [at, added] = byId.emplace(rowKey, nodes->size());
    if (added) {
      TreeNode node;
      node.parent = sqlite3_column_int64(s.get(), 1);
      node.name = ColumnBytes(s.get(), 2);
      node.folded = ColumnBytes(s.get(), 3);
      nodes->push_back(std::move(node));
    }
    if (sqlite3_column_int(s.get(), 4) != 0) {
      (*nodes)[at->second].values.emplace_back(
          ColumnBytes(s.get(), 6),
          RegTreeValue{ColumnBytes(s.get(), 5),
                       static_cast<DWORD>(sqlite3_column_int64(s.get(), 7)),
                       ColumnBytes(s.get(), 8)});
    }
  }
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  // The key itself comes first, whatever the engine's order.
  const auto self = byId.find(id);
  if (self == byId.end()) return ERROR_KEY_DELETED;
  if (self->second != 0) {
    const auto first =
        std::find_if(byId.begin(), byId.end(), [](const auto& entry) { return entry.second == 0; });
    std::swap((*nodes)[0], (*nodes)[self->second]);
    std::swap(first->second, self->second);
  }
  // The key itself is node 0 (its parent is outside the tree).
  for (size_t i = 1; i < nodes->size(); ++i) {
    (*nodes)[byId.at((*nodes)[i].parent)].children.push_back(i);
  }
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegReadTree(HKEY key, bool (*visit)(void* context, const RegTreeKey& key), void* context) {
  if (visit == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<TreeNode> nodes;
  {
    HiveLock lock;
    Hive* hive = nullptr;
    int64_t id = 0;
    LSTATUS status = Resolve(key, &lock, &hive, &id);
    if (status != ERROR_SUCCESS) return status;
    ReadTransaction snapshot(hive);
    status = KeyExists(hive, id);
    if (status != ERROR_SUCCESS) return status;
    // One query for the whole tree (a walk by index cost a dozen
    // statements a key); the order enumeration gives, by folded names, is
    // made here: sorting the rows in the engine cost more than the query.
    status = ReadTreeRows(hive, id, &nodes);
    if (status != ERROR_SUCCESS) return status;
  }
  // Depth first, each key before its sub-keys, siblings and values in the
  // order of their folded names (compared bytewise, as the engine does).
  const auto byFolded = [&nodes](size_t a, size_t b) { return nodes[a].folded < nodes[b].folded; };
  std::vector<std::pair<size_t, std::string>> pending{{0, std::string()}};
  RegTreeKey visited;
  while (!pending.empty()) {
    auto [at, path] = std::move(pending.back());
    pending.pop_back();
    TreeNode& node = nodes[at];
    // The engine reads children and values through its indexes on the
    // folded names, so they usually come in order already: checked, and
    // sorted only when not (a sort of 10,000 siblings was a fifth of an
    // export).
    const auto valueOrder = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(node.values.begin(), node.values.end(), valueOrder)) {
      std::sort(node.values.begin(), node.values.end(), valueOrder);
    }
    visited.path = path;
    visited.values.clear();
    for (auto& value : node.values) visited.values.push_back(std::move(value.second));
    if (!visit(context, visited)) return ERROR_CANTREAD;
    if (!std::is_sorted(node.children.begin(), node.children.end(), byFolded)) {
      std::sort(node.children.begin(), node.children.end(), byFolded);
    }
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      pending.emplace_back(*child,
                           path.empty() ? nodes[*child].name : path + '\\' + nodes[*child].name);
    }
  }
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
