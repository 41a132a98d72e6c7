// Registry semantics on real SQLite hives in a fresh prefix.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/idle_memory.h"
#include "platform/base/syscalls.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"

namespace {

class Registry : public kel3::test::PrefixTest {
 protected:
  HKEY Create(HKEY root, const char* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, disposition),
              ERROR_SUCCESS)
        << path;
    return key;
  }
  static void SetString(HKEY key, const char* name, const char* text) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(strlen(text) + 1)),
              ERROR_SUCCESS);
  }
  static std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD size = sizeof name;
      if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      names.push_back(name);
    }
    return names;
  }
  std::string UserHive() const { return prefix_.dir() + "/user.db"; }
  // The user hive gone, with its log and index: the next call makes it anew,
  // or opens what a test wrote in its place.
  void ForgetUserHive() {
    kel3::RegCloseHives();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((UserHive() + suffix).c_str());
  }
  // Runs sql on the user hive's file directly, as another build of the
  // program or a damaged store would have left it.
  void WriteUserHiveFile(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(UserHive().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
};

// The value table of every older layout.
constexpr char kOldValsTable[] =
    "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
    " folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(key, folded));";

TEST_F(Registry, FreshHivesHoldWhatThePlatformSeeds) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows\\currentversion", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char text[64] = {};
  DWORD size = sizeof text;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "programfilesdir", nullptr, &type, reinterpret_cast<BYTE*>(text),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(text, "C:\\Program Files");
  EXPECT_EQ(size, 17u);  // the terminator counts
  RegCloseKey(key);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    EXPECT_EQ(RegOpenKeyExA(root, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirOwn) {
  DWORD disposition = 0;
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\ORMEL\\KEL3\\KELData", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(Create(HKEY_CURRENT_USER, "SOFTWARE\\ormel\\kel3\\keldata", &disposition));
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  SetString(key, "TrayIcon", "a");
  SetString(key, "TRAYICON", "b");  // same value, first name kept
  char name[32];
  DWORD nameSize = sizeof name;
  char data[8];
  DWORD dataSize = sizeof data;
  ASSERT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                          &dataSize),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "TrayIcon");
  EXPECT_EQ(nameSize, 8u);
  EXPECT_STREQ(data, "b");
  nameSize = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"Microsoft", "ORMEL"}));
  RegCloseKey(key);
}

TEST_F(Registry, EmptyPathOpensTheKeyItself) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(key, HKEY_CURRENT_USER);
  DWORD value = 7;
  DWORD size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, "TrayIconEnable", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&value), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, 7u);  // a failed read leaves the buffer alone
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  HKEY sub = Create(HKEY_LOCAL_MACHINE, "A");
  HKEY same = nullptr;
  ASSERT_EQ(RegOpenKeyExA(sub, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
  SetString(same, "v", "x");
  RegCloseKey(same);
  RegCloseKey(sub);
}

TEST_F(Registry, SizeProtocolAndRawBytes) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Bytes");
  const BYTE raw[] = {0, 1, 2, 0xFF, 0};
  ASSERT_EQ(RegSetValueExA(key, "bin", 0, REG_BINARY, raw, sizeof raw), ERROR_SUCCESS);
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(key, "KELSetting", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_SUCCESS);
  DWORD size = 0;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "bin", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  BYTE small[4] = {9, 9, 9, 9};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, "bin", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(small[0], 9);
  BYTE big[8] = {};
  size = sizeof big;
  ASSERT_EQ(RegQueryValueExA(key, "bin", nullptr, &type, big, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(memcmp(big, raw, 5), 0);
  DWORD number = 0;
  size = sizeof number;
  ASSERT_EQ(
      RegQueryValueExA(key, "kelsetting", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(RegDeleteValueA(key, "BIN"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "bin"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, EnumerationIsOrderedAndDeletionMovesLaterKeysDown) {
  HKEY parent = Create(HKEY_CURRENT_USER, "Targets");
  for (const char* name : {"b", "A", "c", "B2"}) RegCloseKey(Create(parent, name));
  EXPECT_EQ(SubKeys(parent), (std::vector<std::string>{"A", "b", "B2", "c"}));
  EXPECT_EQ(RegDeleteKeyA(parent, "B"), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(parent), (std::vector<std::string>{"A", "B2", "c"}));
  char name[2];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(parent, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);  // "B2" and its terminator need 3 bytes
  RegCloseKey(Create(parent, "A\\deeper"));
  EXPECT_EQ(RegDeleteKeyA(parent, "A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(parent, "A\\deeper"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(parent, "A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(parent, "A"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  RegCloseKey(parent);
}

// An enumeration by index that goes on after the key's children or values
// changed answers what the index names in the changed key, whoever changed
// it: a step never continues from where the walk stood before the change.
TEST_F(Registry, EnumerationAfterAChangeCountsInTheChangedKey) {
  const auto inChild = kel3::test::InAnotherProcess;
  auto addKey = [](const char* name) {
    HKEY parent = nullptr;
    HKEY key = nullptr;
    const bool done =
        RegOpenKeyExA(HKEY_CURRENT_USER, "Walk", 0, KEY_ALL_ACCESS, &parent) == ERROR_SUCCESS &&
        RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
            ERROR_SUCCESS;
    RegCloseKey(key);
    RegCloseKey(parent);
    return done;
  };
  auto setValue = [](const char* name) {
    HKEY parent = nullptr;
    const bool done =
        RegOpenKeyExA(HKEY_CURRENT_USER, "Walk", 0, KEY_ALL_ACCESS, &parent) == ERROR_SUCCESS &&
        RegSetValueExA(parent, name, 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2) ==
            ERROR_SUCCESS;
    RegCloseKey(parent);
    return done;
  };
  struct Case {
    const char* what;
    bool values;
    std::function<bool()> change;
    const char* atThree;  // the name at index 3 after the change, "" for none
  } cases[] = {
      {"key added before the walk's place", false, [&] { return addKey("a0"); }, "c"},
      {"key added after it", false, [&] { return addKey("z"); }, "d"},
      {"key deleted before it", false,
       [] { return RegDeleteKeyA(HKEY_CURRENT_USER, "Walk\\b") == ERROR_SUCCESS; }, "e"},
      {"key added by another process", false, [&] { return inChild([&] { return addKey("a0"); }); },
       "c"},
      {"value added before it", true, [&] { return setValue("a0"); }, "c"},
      {"value deleted by another process", true,
       [&] {
         return inChild([] {
           HKEY parent = nullptr;
           const bool done = RegOpenKeyExA(HKEY_CURRENT_USER, "Walk", 0, KEY_ALL_ACCESS, &parent) ==
                                 ERROR_SUCCESS &&
                             RegDeleteValueA(parent, "b") == ERROR_SUCCESS;
           RegCloseKey(parent);
           return done;
         });
       },
       "e"},
      {"the walk's key deleted", false,
       [] {
         for (const char* name : {"a", "b", "c", "d", "e"}) {
           const std::string path = std::string("Walk\\") + name;
           if (RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str()) != ERROR_SUCCESS) return false;
         }
         return RegDeleteKeyA(HKEY_CURRENT_USER, "Walk") == ERROR_SUCCESS;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    HKEY walk = Create(HKEY_CURRENT_USER, "Walk");
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      if (c.values) {
        SetString(walk, name, name);
      } else {
        RegCloseKey(Create(walk, name));
      }
    }
    auto at = [&](DWORD index, std::string* name) {
      char buffer[256];
      DWORD size = sizeof buffer;
      const LSTATUS status =
          c.values ? RegEnumValueA(walk, index, buffer, &size, nullptr, nullptr, nullptr, nullptr)
                   : RegEnumKeyExA(walk, index, buffer, &size, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_SUCCESS) name->assign(buffer, size);
      return status;
    };
    std::string name;
    for (DWORD i = 0; i < 3; ++i) {
      ASSERT_EQ(at(i, &name), ERROR_SUCCESS) << c.what;
      EXPECT_EQ(name, std::string(1, static_cast<char>('a' + i))) << c.what;
    }
    ASSERT_TRUE(c.change()) << c.what;
    if (c.atThree == nullptr) {
      EXPECT_EQ(at(3, &name), ERROR_KEY_DELETED) << c.what;
    } else {
      ASSERT_EQ(at(3, &name), ERROR_SUCCESS) << c.what;
      EXPECT_EQ(name, c.atThree) << c.what;
    }
    RegCloseKey(walk);
    HKEY gone = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Walk", 0, KEY_ALL_ACCESS, &gone) == ERROR_SUCCESS) {
      for (const std::string& child : SubKeys(gone)) RegDeleteKeyA(gone, child.c_str());
      RegCloseKey(gone);
      ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Walk"), ERROR_SUCCESS);
    }
  }
}

TEST_F(Registry, AKeyDeletedUnderAnOpenHandleAnswersSo) {
  HKEY key = Create(HKEY_CURRENT_USER, "Gone");
  ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Gone"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Every call that takes a key handle, for the tests of handles that must be
// refused. None of them may reach another key.
struct HandleUse {
  const char* what;
  std::function<LSTATUS(HKEY)> call;
};
std::vector<HandleUse> HandleUses() {
  return {
      {"write a value",
       [](HKEY k) {
         return RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
       }},
      {"read a value",
       [](HKEY k) {
         DWORD size = 0;
         return RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &size);
       }},
      {"enumerate sub-keys",
       [](HKEY k) {
         char name[64];
         DWORD size = sizeof name;
         return RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       }},
      {"enumerate values",
       [](HKEY k) {
         char name[64];
         DWORD size = sizeof name;
         return RegEnumValueA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       }},
      {"open the key itself",
       [](HKEY k) {
         HKEY out = nullptr;
         const LSTATUS status = RegOpenKeyExA(k, nullptr, 0, KEY_READ, &out);
         if (out != nullptr) RegCloseKey(out);
         return status;
       }},
      {"create a sub-key",
       [](HKEY k) {
         HKEY out = nullptr;
         const LSTATUS status =
             RegCreateKeyExA(k, "sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr);
         if (out != nullptr) RegCloseKey(out);
         return status;
       }},
      {"delete a value", [](HKEY k) { return RegDeleteValueA(k, "v"); }},
      {"delete a sub-key", [](HKEY k) { return RegDeleteKeyA(k, "sub"); }},
  };
}

// The key that took a refused handle's place still holds exactly what its
// owner put there: the value "v" = "mine" and nothing else.
void ExpectUntouched(HKEY key, const char* what) {
  char text[16] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS)
      << what;
  EXPECT_STREQ(text, "mine") << what;
  char name[64];
  size = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS)
      << what;
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS)
      << what;
}

// A closed handle stays refused when the next key opened takes its place
// (with handles as addresses, 19 of 20 writes through a closed key landed
// in the key opened after it).
TEST_F(Registry, AClosedHandleIsRefusedAfterTheNextKeyTookItsPlace) {
  for (int round = 0; round < 20; ++round) {
    HKEY closed = Create(HKEY_CURRENT_USER, ("Closed" + std::to_string(round)).c_str());
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    HKEY fresh = Create(HKEY_CURRENT_USER, ("Fresh" + std::to_string(round)).c_str());
    SetString(fresh, "v", "mine");
    for (const HandleUse& use : HandleUses()) {
      EXPECT_EQ(use.call(closed), ERROR_INVALID_HANDLE) << use.what << ", round " << round;
    }
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE) << round;
    ExpectUntouched(fresh, "the key opened after");
    EXPECT_EQ(RegCloseKey(fresh), ERROR_SUCCESS);
  }
}

// A handle to a key deleted since it was opened answers ERROR_KEY_DELETED,
// also when a key made afterwards would have taken the deleted key's place
// in the hive (the newest key's row number is the one a new key gets).
TEST_F(Registry, AHandleToAKeyDeletedElsewhereNeverReachesItsSuccessor) {
  auto deleteAndReplace = [] {
    if (RegDeleteKeyA(HKEY_CURRENT_USER, "Printers\\Doomed") != ERROR_SUCCESS) return false;
    HKEY parent = nullptr;
    HKEY successor = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Printers", 0, KEY_ALL_ACCESS, &parent) != ERROR_SUCCESS ||
        RegCreateKeyExA(parent, "Successor", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &successor,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const bool written = RegSetValueExA(successor, "v", 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>("mine"), 5) == ERROR_SUCCESS;
    RegCloseKey(successor);
    RegCloseKey(parent);
    return written;
  };
  struct Case {
    const char* what;
    std::function<bool()> deleteAndReplace;
  } cases[] = {
      {"through another handle", deleteAndReplace},
      {"by another process", [&] { return kel3::test::InAnotherProcess(deleteAndReplace); }},
      {"and the hive opened again since",
       [&] {
         const bool done = deleteAndReplace();
         kel3::RegCloseHives();
         return done;
       }},
  };
  for (const Case& c : cases) {
    HKEY parent = Create(HKEY_CURRENT_USER, "Printers");
    HKEY doomed = Create(parent, "Doomed");  // the newest key
    ASSERT_TRUE(c.deleteAndReplace()) << c.what;
    for (const HandleUse& use : HandleUses()) {
      EXPECT_EQ(use.call(doomed), ERROR_KEY_DELETED) << use.what << ", " << c.what;
    }
    EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS) << c.what;
    HKEY successor = nullptr;
    ASSERT_EQ(RegOpenKeyExA(parent, "Successor", 0, KEY_READ, &successor), ERROR_SUCCESS);
    ExpectUntouched(successor, c.what);
    RegCloseKey(successor);
    ASSERT_EQ(RegDeleteKeyA(parent, "Successor"), ERROR_SUCCESS);
    RegCloseKey(parent);
  }
}

// A hive written before key numbers were kept from reuse opens with all it
// holds, and from then on a deleted key's number is not given again.
TEST_F(Registry, AHiveOfTheFirstLayoutKeepsItsDataAndNeverReusesKeyNumbers) {
  ForgetUserHive();
  WriteUserHiveFile(
      std::string("CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                  " name BLOB NOT NULL, folded BLOB NOT NULL, UNIQUE(parent, folded));") +
      kOldValsTable +
      "INSERT INTO keys VALUES(1, 0, X'', X''),"
      " (2, 1, CAST('Kept' AS BLOB), CAST('kept' AS BLOB)),"
      " (3, 1, CAST('Doomed' AS BLOB), CAST('doomed' AS BLOB));"
      "INSERT INTO vals VALUES(2, CAST('Name' AS BLOB), CAST('name' AS BLOB),"
      " 1, CAST('old data' AS BLOB));"
      "PRAGMA user_version=1;");
  HKEY kept = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "kept", 0, KEY_READ, &kept), ERROR_SUCCESS);
  char text[16] = {};
  DWORD size = sizeof text;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(kept, "NAME", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(text, size), "old data");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  RegCloseKey(kept);
  HKEY doomed = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Doomed", 0, KEY_ALL_ACCESS, &doomed), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Doomed"), ERROR_SUCCESS);
  HKEY successor = Create(HKEY_CURRENT_USER, "Successor");
  SetString(successor, "v", "mine");
  for (const HandleUse& use : HandleUses()) {
    EXPECT_EQ(use.call(doomed), ERROR_KEY_DELETED) << use.what;
  }
  ExpectUntouched(successor, "the key made after the deletion");
  RegCloseKey(successor);
  RegCloseKey(doomed);
  EXPECT_EQ(SubKeys(HKEY_CURRENT_USER), (std::vector<std::string>{"Kept", "Successor"}));
}

// Key and value names match without regard to case in any script, as
// printer names do: "ÄRGER" opens "ärger", and creating "ԱԲ" finds "աբ".
TEST_F(Registry, NamesInAnyScriptMatchWithoutRegardToCase) {
  struct Case {
    const char* stored;
    const char* asked;
  };
  const Case cases[] = {
      {"\u00E4rger", "\u00C4RGER"},                                          // Latin-1
      {"\u0561\u0562", "\u0531\u0532"},                                      // Armenian
      {"\uFF4C\uFF41\uFF53\uFF45\uFF52", "\uFF2C\uFF21\uFF33\uFF25\uFF32"},  // full-width
      {"stra\u00DFe", "STRASSE"},                                            // sharp s
  };
  for (const Case& c : cases) {
    HKEY stored = Create(HKEY_CURRENT_USER, c.stored);
    SetString(stored, c.stored, "data");
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, c.asked, 0, KEY_READ, &opened), ERROR_SUCCESS)
        << c.asked;
    char text[16] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(
        RegQueryValueExA(opened, c.asked, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS)
        << c.asked;
    RegCloseKey(opened);
    HKEY again = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, c.asked, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY)) << c.asked;
    RegCloseKey(again);
    RegCloseKey(stored);
  }
  // Bytes that are not UTF-8 (a legacy code page) fold their ASCII letters
  // only: 0xC4 and 0xE4 stay two names.
  RegCloseKey(Create(HKEY_CURRENT_USER, "legacy \xC4"));
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "LEGACY \xE4", 0, KEY_READ, &other),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "LEGACY \xC4", 0, KEY_READ, &other), ERROR_SUCCESS);
  RegCloseKey(other);
}

// A hive whose names were folded in ASCII case only is folded again when it
// opens: "ÄRGER" finds the key stored as "ärger"; two names the old folding
// kept apart and the new one joins ("Ö" and "ö" side by side) both stay.
TEST_F(Registry, AHiveOfTheSecondLayoutIsFoldedAgainInUnicodeCase) {
  ForgetUserHive();
  WriteUserHiveFile(
      std::string("CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                  " parent INTEGER NOT NULL, name BLOB NOT NULL, folded BLOB NOT NULL,"
                  " UNIQUE(parent, folded));") +
      kOldValsTable +
      "INSERT INTO keys VALUES(1, 0, X'', X''),"
      " (2, 1, CAST('\u00C4rger' AS BLOB), CAST('\u00C4rger' AS BLOB)),"
      " (3, 1, CAST('\u00D6' AS BLOB), CAST('\u00D6' AS BLOB)),"
      " (4, 1, CAST('\u00F6' AS BLOB), CAST('\u00F6' AS BLOB));"
      "INSERT INTO vals VALUES(2, CAST('\u00C4NAME' AS BLOB),"
      " CAST('\u00C4name' AS BLOB), 1, CAST('old data' AS BLOB));"
      "PRAGMA user_version=2;");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "\u00E4RGER", 0, KEY_READ, &key), ERROR_SUCCESS);
  char text[16] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(
      RegQueryValueExA(key, "\u00E4name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(std::string(text, size), "old data");
  RegCloseKey(key);
  std::vector<std::string> names = SubKeys(HKEY_CURRENT_USER);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"\u00C4rger", "\u00D6", "\u00F6"}));
}

TEST_F(Registry, OddNamesAndValuesAreBoundedNotFatal) {
  const std::string longName(300, 'k');
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, longName.c_str(), 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  std::string deep;
  for (int i = 0; i <= KEY_DEPTH_LIMIT; ++i) deep += "d\\";
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "d", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  key = Create(HKEY_CURRENT_USER, "odd\x01\xff name");
  const std::string big(100000, 'v');
  EXPECT_EQ(RegSetValueExA(key, "big", 0, REG_SZ, reinterpret_cast<const BYTE*>(big.data()),
                           static_cast<DWORD>(big.size())),
            ERROR_SUCCESS);
  char buffer[260];
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key, "big", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 100000u);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_READ, &key),
            ERROR_INVALID_HANDLE);
}

// Several processes create the same keys at the same moment: each key is
// reported new to exactly one of them. The parent has the hive open before
// it forks and races along, so the children start with their parent's
// connection in their memory and must not use it.
TEST_F(Registry, RacingCreatorsSeeEachNewKeyOnce) {
  constexpr int kChildren = 6;
  constexpr int kKeys = 40;
  auto createAll = [] {
    std::string created(kKeys, '0');
    for (int k = 0; k < kKeys; ++k) {
      HKEY key = nullptr;
      DWORD disposition = 0;
      const std::string path = "Race\\Key" + std::to_string(k);
      if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, &disposition) != ERROR_SUCCESS) {
        created[k] = 'E';
        continue;
      }
      if (disposition == REG_CREATED_NEW_KEY) created[k] = '1';
      RegCloseKey(key);
    }
    return created;
  };
  HKEY run = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                          KEY_READ, &run),
            ERROR_SUCCESS);
  RegCloseKey(run);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int p = 0; p < kChildren; ++p) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(gate[1]);
      close(out[0]);
      char go;
      (void)!read(gate[0], &go, 1);
      const std::string created = createAll();
      (void)!write(out[1], created.data(), created.size());
      _exit(0);
    }
    close(out[1]);
    children.push_back({child, out[0]});
  }
  close(gate[0]);
  close(gate[1]);
  std::vector<std::string> results = {createAll()};
  for (auto& [pid, fd] : children) {
    char created[kKeys];
    ASSERT_EQ(read(fd, created, kKeys), kKeys);
    close(fd);
    waitpid(pid, nullptr, 0);
    results.emplace_back(created, kKeys);
  }
  std::vector<int> newCount(kKeys, 0);
  for (const std::string& created : results) {
    for (int k = 0; k < kKeys; ++k) {
      ASSERT_NE(created[k], 'E') << "key " << k;
      newCount[k] += created[k] == '1';
    }
  }
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(newCount[k], 1) << "key " << k;
}

// A hive file that cannot be read gives an error of its own, never "not
// found": callers tell "the registry is broken" from "no such key".
TEST_F(Registry, UnreadableHivesGiveAnErrorThatIsNotNotFound) {
  const std::string hive = UserHive();
  auto forget = [&] { ForgetUserHive(); };
  auto sqlite = [&](const char* sql) { WriteUserHiveFile(sql); };
  struct Case {
    const char* what;
    std::function<void()> damage;
    LSTATUS expected;
  } cases[] = {
      {"not a database", [&] { std::ofstream(hive, std::ios::binary) << std::string(4096, 'Z'); },
       ERROR_REGISTRY_CORRUPT},
      {"a database of another layout", [&] { sqlite("CREATE TABLE keys(x)"); }, ERROR_BADDB},
      {"a hive of a newer format", [&] { sqlite("PRAGMA user_version=7"); }, ERROR_BADDB},
      {"a hive cut short",
       [&] {
         // Enough keys for many pages, moved from the log into the file by
         // the last close, then the file's second half lost.
         HKEY many = Create(HKEY_CURRENT_USER, "Many");
         for (int i = 0; i < 400; ++i) {
           RegCloseKey(Create(many, (std::string(100, 'k') + std::to_string(i)).c_str()));
         }
         RegCloseKey(many);
         kel3::RegCloseHives();
         std::ifstream in(hive, std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         ASSERT_GT(bytes.size(), 16384u);
         std::ofstream(hive, std::ios::binary | std::ios::trunc)
             << bytes.substr(0, bytes.size() / 2);
       },
       ERROR_REGISTRY_CORRUPT},
  };
  for (const Case& c : cases) {
    forget();
    c.damage();
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, "Many", 0, KEY_READ, &key);
    // A file whose damage lies deeper shows it at the first read there.
    if (status == ERROR_SUCCESS) {
      char name[256];
      for (DWORD i = 0; status == ERROR_SUCCESS; ++i) {
        DWORD size = sizeof name;
        status = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      }
      RegCloseKey(key);
      if (status == ERROR_NO_MORE_ITEMS) status = ERROR_SUCCESS;
    }
    EXPECT_EQ(status, c.expected) << c.what;
    // The other hive is unaffected.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS)
        << c.what;
    RegCloseKey(key);
  }
  // Once the file is gone, a fresh hive is made: a damaged file is never
  // kept open.
  forget();
  HKEY fresh = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft", 0, KEY_READ, &fresh),
            ERROR_SUCCESS);
  RegCloseKey(fresh);
}

// A hive that another program keeps locked for writing: readers go on
// reading, writers give up after the busy timeout with an error code, and
// both work again once the lock is gone.
TEST_F(Registry, ALockedHiveStillReadsAndRefusesWritesInTime) {
  HKEY key = Create(HKEY_CURRENT_USER, "Locked");
  SetString(key, "v", "before");
  RegCloseKey(key);
  kel3::RegCloseHives();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((prefix_.dir() + "/user.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM vals;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  setenv("KEL3_REGISTRY_BUSY_MS", "200", 1);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Locked", 0, KEY_READ, &key), ERROR_SUCCESS);
  char text[16] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "before");  // the other program's change is not committed
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("after"), 6),
            ERROR_BUSY);
  HKEY created = nullptr;
  EXPECT_EQ(RegCreateKeyExA(key, "sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_BUSY);
  EXPECT_EQ(created, nullptr);
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("after"), 6),
            ERROR_SUCCESS);
  RegCloseKey(key);
  kel3::RegCloseHives();
  unsetenv("KEL3_REGISTRY_BUSY_MS");
}

// Two programs start on a prefix whose user hive does not exist yet (the
// first start after an install runs one copy per printer at once): while one
// is writing the new file's first page, the other has read the empty file
// and wants to write it too. The engine answers that second writer "busy"
// at once, without waiting, since it holds a read lock the first needs
// gone; the open waits for the first to finish instead of failing.
TEST_F(Registry, AHiveAnotherProgramIsCreatingOpensOnceItIsDone) {
  kel3::RegCloseHives();
  const std::string path = prefix_.dir() + "/user.db";
  std::remove(path.c_str());
  std::ofstream(path).close();  // made, nothing written yet
  sqlite3* creator = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &creator), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(creator, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread finish([creator] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(creator, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft", 0, KEY_READ, &key);
  finish.join();
  sqlite3_close(creator);
  ASSERT_EQ(status, ERROR_SUCCESS);
  RegCloseKey(key);
}

// The operating system refuses the hive file (the tests run as root, whom
// no permission stops, so the refusal is injected): an error code that is
// not "not found", the other hive unaffected, and the hive back as soon as
// the file can be opened.
TEST_F(Registry, AHiveFileThatCannotBeOpenedGivesCantOpen) {
  {
    kel3::ScopedSyscall<decltype(kel3::Syscalls::open)> denied(
        &kel3::Syscalls::open, [](const char* path, int flags, mode_t mode) -> int {
          if (std::strstr(path, "user.db") != nullptr) {
            errno = EACCES;
            return -1;
          }
          return kel3::RealSyscalls().open(path, flags, mode);
        });
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_CANTOPEN);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// The disk fills up under a write: the call fails with an error code and
// the hive keeps what it held before, as does every later reader.
TEST_F(Registry, AWriteTheDiskRefusesChangesNothing) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Full");
  SetString(key, "v", "kept");
  {
    kel3::ScopedSyscall<decltype(kel3::Syscalls::pwrite)> full(
        &kel3::Syscalls::pwrite, [](int, const void*, size_t, off_t) -> ssize_t {
          errno = ENOSPC;
          return -1;
        });
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("lost"), 5),
              ERROR_CANTWRITE);
    HKEY sub = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(
        RegCreateKeyExA(key, "sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
        ERROR_CANTWRITE);
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_CANTWRITE);
  }
  char text[16] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "kept");
  EXPECT_TRUE(SubKeys(key).empty());
  RegCloseKey(key);
  // Another process sees the same.
  kel3::RegCloseHives();
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Full", 0, KEY_READ, &key), ERROR_SUCCESS);
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "kept");
  RegCloseKey(key);
}

// What the calls answer to arguments that are wrong: an error code each,
// and nothing written through a pointer that was not given.
TEST_F(Registry, WrongArgumentsGetErrorCodes) {
  HKEY key = Create(HKEY_CURRENT_USER, "Args");
  SetString(key, "v", "text");
  HKEY closed = Create(HKEY_CURRENT_USER, "Closed");
  RegCloseKey(closed);
  char name[8];
  DWORD size = sizeof name;
  BYTE data[8];
  HKEY out = nullptr;
  struct Case {
    const char* what;
    std::function<LSTATUS()> call;
    LSTATUS expected;
  } cases[] = {
      {"open without a result", [&] { return RegOpenKeyExA(key, "", 0, KEY_READ, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"create without a result",
       [&] {
         return RegCreateKeyExA(key, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"a handle never issued",
       [&] { return RegOpenKeyExA(reinterpret_cast<HKEY>(&size), "x", 0, KEY_READ, &out); },
       ERROR_INVALID_HANDLE},
      {"a closed handle", [&] { return RegDeleteValueA(closed, "v"); }, ERROR_INVALID_HANDLE},
      {"the classes root, which is not kept",
       [&] { return RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &out); },
       ERROR_INVALID_HANDLE},
      {"a null handle",
       [&] { return RegQueryValueExA(nullptr, "v", nullptr, nullptr, nullptr, nullptr); },
       ERROR_INVALID_HANDLE},
      {"data without its size",
       [&] { return RegQueryValueExA(key, "v", nullptr, nullptr, data, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"bytes to write without data",
       [&] { return RegSetValueExA(key, "v", 0, REG_SZ, nullptr, 4); }, ERROR_INVALID_PARAMETER},
      {"a value name over the limit",
       [&] {
         const std::string longName(VALUE_NAME_LIMIT + 1, 'n');
         return RegSetValueExA(key, longName.c_str(), 0, REG_SZ, data, 1);
       },
       ERROR_INVALID_PARAMETER},
      {"enumeration without a name buffer",
       [&] { return RegEnumValueA(key, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"enumeration into an empty name buffer",
       [&] {
         DWORD none = 0;
         return RegEnumValueA(key, 0, name, &none, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_MORE_DATA},
      {"a null path to delete", [&] { return RegDeleteKeyA(key, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"closing a null handle", [&] { return RegCloseKey(nullptr); }, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    out = nullptr;
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
  // The key is still there with its value.
  DWORD type = 0;
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  RegCloseKey(key);
}

// A second thread's write while one thread's transaction is open waits for
// that transaction instead of joining it: when the first rolls back, the
// second's write is not lost with it.
TEST_F(Registry, AnotherThreadsWriteDoesNotJoinAnOpenTransaction) {
  HKEY key = Create(HKEY_CURRENT_USER, "Threads");
  std::atomic<bool> started{false};
  std::atomic<LSTATUS> second{ERROR_INVALID_FUNCTION};
  std::thread other([&] {
    while (!started.load()) std::this_thread::yield();
    second = RegSetValueExA(key, "second", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 2);
  });
  const LSTATUS first = kel3::RegRunInTransaction(
      HKEY_CURRENT_USER,
      [](void* context) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Threads", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) {
          return false;
        }
        RegSetValueExA(k, "first", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
        RegCloseKey(k);
        static_cast<std::atomic<bool>*>(context)->store(true);
        // Time for the other thread to try its write meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;  // roll back
      },
      &started);
  other.join();
  EXPECT_NE(first, ERROR_SUCCESS);
  EXPECT_EQ(second.load(), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "first", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(key, "second", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// The loop gives the hives' caches (pages read, statements prepared) back
// before its long sleeps. Whenever that happens, the answers after it are
// the answers before it; a hive another thread is using keeps its caches
// (the release neither waits for that thread nor pulls a statement from
// under it).
TEST_F(Registry, CachesGivenBackChangeNoAnswer) {
  HKEY parent = Create(HKEY_CURRENT_USER, "Caches");
  const std::vector<std::string> names{"a", "b", "c", "d"};
  for (const std::string& name : names) {
    HKEY key = Create(parent, name.c_str());
    SetString(key, "Name", name.c_str());
    RegCloseKey(key);
  }
  const auto nameAt = [&](DWORD index) {
    char name[16] = {};
    DWORD size = sizeof name;
    const LSTATUS status =
        RegEnumKeyExA(parent, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    return status == ERROR_SUCCESS ? std::string(name) : "error " + std::to_string(status);
  };
  const auto valueOf = [&](const char* sub) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(parent, sub, 0, KEY_READ, &key);
    char text[16] = {};
    DWORD size = sizeof text;
    if (status == ERROR_SUCCESS) {
      status =
          RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
      RegCloseKey(key);
    }
    return status == ERROR_SUCCESS ? std::string(text) : "error " + std::to_string(status);
  };

  // Between the steps of a walk by index.
  EXPECT_EQ(nameAt(0), "a");
  kel3::ReleaseIdleMemory();
  EXPECT_EQ(nameAt(1), "b");
  EXPECT_EQ(valueOf("c"), "c");
  kel3::ReleaseIdleMemory();
  EXPECT_EQ(SubKeys(parent), names);

  // Inside a read snapshot, by the thread that holds it.
  struct Walk {
    HKEY parent;
    std::vector<std::string> seen;
  } walk{parent, {}};
  EXPECT_EQ(kel3::RegReadInSnapshot(
                HKEY_CURRENT_USER,
                [](void* context) {
                  auto* w = static_cast<Walk*>(context);
                  for (DWORD i = 0;; ++i) {
                    char name[16];
                    DWORD size = sizeof name;
                    if (RegEnumKeyExA(w->parent, i, name, &size, nullptr, nullptr, nullptr,
                                      nullptr) != ERROR_SUCCESS) {
                      break;
                    }
                    w->seen.push_back(name);
                    kel3::ReleaseIdleMemory();
                  }
                  return true;
                },
                &walk),
            ERROR_SUCCESS);
  EXPECT_EQ(walk.seen, names);

  // Inside a transaction that then commits: nothing of it is lost.
  EXPECT_EQ(kel3::RegRunInTransaction(
                HKEY_CURRENT_USER,
                [](void*) {
                  HKEY key = nullptr;
                  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Caches\\e", 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
                    return false;
                  }
                  kel3::ReleaseIdleMemory();
                  const bool set =
                      RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("e"),
                                     2) == ERROR_SUCCESS;
                  RegCloseKey(key);
                  return set;
                },
                nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(valueOf("e"), "e");

  // While another thread's transaction is open: the release passes that
  // hive by, and the transaction commits whole after it.
  std::atomic<bool> inside{false};
  std::atomic<bool> released{false};
  struct Shared {
    std::atomic<bool>* inside;
    std::atomic<bool>* released;
  } shared{&inside, &released};
  LSTATUS writer = ERROR_INVALID_FUNCTION;
  std::thread other([&] {
    writer = kel3::RegRunInTransaction(
        HKEY_CURRENT_USER,
        [](void* context) {
          auto* sh = static_cast<Shared*>(context);
          HKEY key = nullptr;
          if (RegOpenKeyExA(HKEY_CURRENT_USER, "Caches\\a", 0, KEY_ALL_ACCESS, &key) !=
              ERROR_SUCCESS) {
            return false;
          }
          RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("A"), 2);
          sh->inside->store(true);
          // A release that waited for this transaction would never come.
          for (int i = 0; i < 1000 && !sh->released->load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          const bool ok = sh->released->load() &&
                          RegSetValueExA(key, "Second", 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>("2"), 2) == ERROR_SUCCESS;
          RegCloseKey(key);
          return ok;
        },
        &shared);
  });
  while (!inside.load()) std::this_thread::yield();
  kel3::ReleaseIdleMemory();
  released = true;
  other.join();
  EXPECT_EQ(writer, ERROR_SUCCESS);
  EXPECT_EQ(valueOf("a"), "A");
  RegCloseKey(parent);
}

// What a reader of "Memo" sees: the stored name of its key "printer", that
// key's value "Which", and whether a key "Ghost" is there.
struct MemoSeen {
  std::string storedName;
  std::string which;
  LSTATUS ghost = ERROR_SUCCESS;
};

MemoSeen LookAtMemo() {
  MemoSeen seen;
  HKEY memo = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Memo", 0, KEY_READ, &memo) != ERROR_SUCCESS) return seen;
  if (kel3::RegSubKeyStoredName(memo, "printer", &seen.storedName) != ERROR_SUCCESS) {
    seen.storedName = "(none)";
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "MEMO\\printer", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char text[8] = {};
    DWORD size = sizeof text;
    RegQueryValueExA(key, "Which", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    seen.which = text;
    RegCloseKey(key);
  }
  HKEY ghost = nullptr;
  seen.ghost = RegOpenKeyExA(memo, "Ghost", 0, KEY_READ, &ghost);
  if (seen.ghost == ERROR_SUCCESS) RegCloseKey(ghost);
  RegCloseKey(memo);
  return seen;
}

// Whoever changes the hive between two look-ups, the next one sees the
// change: the old key gone, the new one under its own stored name, a
// rolled-back key never there; in a snapshot of the reader's and without.
TEST_F(Registry, LookUpsFollowEveryChange) {
  const auto replace = [] {
    HKEY key = nullptr;
    if (RegDeleteKeyA(HKEY_CURRENT_USER, "Memo\\Printer") != ERROR_SUCCESS ||
        RegCreateKeyExA(HKEY_CURRENT_USER, "Memo\\PRINTER", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const bool set = RegSetValueExA(key, "Which", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"),
                                    4) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
  };
  struct Case {
    const char* what;
    std::function<bool()> change;
    const char* storedName;  // of "printer" under "Memo" afterwards
    const char* which;       // its value "Which"
  } cases[] = {
      {"by this process", replace, "PRINTER", "new"},
      {"by another process", [&] { return kel3::test::InAnotherProcess(replace); }, "PRINTER",
       "new"},
      {"by a write rolled back",
       [] {
         return kel3::RegRunInTransaction(
                    HKEY_CURRENT_USER,
                    [](void*) {
                      HKEY key = nullptr;
                      RegDeleteKeyA(HKEY_CURRENT_USER, "Memo\\Printer");
                      RegCreateKeyExA(HKEY_CURRENT_USER, "Memo\\Ghost", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
                      RegCloseKey(key);
                      return false;
                    },
                    nullptr) == ERROR_CANTWRITE;
       },
       "Printer", "old"},
  };
  const auto lookInSnapshot = [] {
    MemoSeen seen;
    EXPECT_EQ(kel3::RegReadInSnapshot(
                  HKEY_CURRENT_USER,
                  [](void* context) {
                    *static_cast<MemoSeen*>(context) = LookAtMemo();
                    return true;
                  },
                  &seen),
              ERROR_SUCCESS);
    return seen;
  };
  for (const bool inSnapshot : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (inSnapshot ? ", in a snapshot" : "");
      RegDeleteKeyA(HKEY_CURRENT_USER, "Memo\\PRINTER");
      HKEY key = Create(HKEY_CURRENT_USER, "Memo\\Printer");
      SetString(key, "Which", "old");
      RegCloseKey(key);
      const MemoSeen before = inSnapshot ? lookInSnapshot() : LookAtMemo();
      EXPECT_EQ(before.storedName, "Printer") << what;
      EXPECT_EQ(before.which, "old") << what;
      ASSERT_TRUE(c.change()) << what;
      for (int again = 0; again < 2; ++again) {
        const MemoSeen after = inSnapshot ? lookInSnapshot() : LookAtMemo();
        EXPECT_EQ(after.storedName, c.storedName) << what;
        EXPECT_EQ(after.which, c.which) << what;
        EXPECT_EQ(after.ghost, ERROR_FILE_NOT_FOUND) << what;
      }
    }
  }
}

// A hive is seeded once, when it is made: keys a user deleted stay
// deleted the next time a program opens the hive.
TEST_F(Registry, SeededKeysDeletedStayDeleted) {
  const char* chain[] = {"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         "Software\\Microsoft\\Windows\\CurrentVersion",
                         "Software\\Microsoft\\Windows", "Software\\Microsoft", "Software"};
  for (const char* path : chain) ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, path), ERROR_SUCCESS);
  kel3::RegCloseHives();
  EXPECT_TRUE(SubKeys(HKEY_CURRENT_USER).empty());
}

}  // namespace
