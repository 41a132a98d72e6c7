// A damaged hive or log is reported as damaged, naming the file, by
// kel3-admin and by kel3-tray, and is never read as an empty or partial
// store; nothing touches the damaged files. A log cut short in its last
// frame (a crash in the middle of a write) is no damage: the writes
// committed before it are read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/registry/run_admin.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPage = 4096;
constexpr size_t kLogHeader = 32;
constexpr size_t kFrame = 24 + kPage;

class Damage : public kel3::test::PrefixTest {
 public:
  std::string Path(const char* file) const { return prefix_.dir() + "/" + file; }

  // Many values under Software\Many, in one transaction, then the hive
  // closed: the hive file spans many pages and the log is gone.
  void FillHiveFile(HKEY root) {
    struct Fill {
      HKEY root;
      LSTATUS status = ERROR_SUCCESS;
    } fill{root};
    ASSERT_EQ(kel3::RegRunInTransaction(
                  root,
                  [](void* context) {
                    auto* f = static_cast<Fill*>(context);
                    HKEY key = nullptr;
                    f->status = RegCreateKeyExA(f->root, "Software\\Many", 0, nullptr, 0,
                                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
                    for (int i = 0; f->status == ERROR_SUCCESS && i < 3000; ++i) {
                      const std::string name = "value number " + std::to_string(i);
                      f->status = RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                                 reinterpret_cast<const BYTE*>(name.c_str()),
                                                 static_cast<DWORD>(name.size() + 1));
                    }
                    RegCloseKey(key);
                    return f->status == ERROR_SUCCESS;
                  },
                  &fill),
              ERROR_SUCCESS);
    kel3::RegCloseHives();
    ASSERT_FALSE(fs::exists(Path(root == HKEY_LOCAL_MACHINE ? "system.db-wal" : "user.db-wal")));
  }
  // Twenty committed writes left in the log by a program that was killed.
  void FillLog(const char* root) {
    kel3::RegCloseHives();
    const pid_t pid =
        kel3::test::SpawnProgram(kel3::test::BuildDir() + "/tests/registry/hive_writer",
                                 {root, "Software\\Logged", "20", "crash"});
    ASSERT_EQ(kel3::test::WaitProgram(pid, 60000), 128 + SIGKILL);
  }
  static void Overwrite(const std::string& path, size_t offset, size_t count) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file << std::string(count, 'Z');
  }
  static size_t SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }
  // kel3-tray started on this prefix; its exit status, and standard error in *err.
  int Tray(std::string* err) {
    const std::string file = prefix_.dir() + "/tray.err";
    const int status = kel3::test::RunShell(kel3::test::BuildDir() +
                                            "/kel3-tray /P 'Office Laser' 2>'" + file + "'");
    *err = kel3::test::FileBytes(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(Damage, ADamagedHiveOrLogIsNamedAndLeftAlone) {
  struct Case {
    const char* what;
    const char* hive;  // the hive's file
    const char* root;  // its root, as kel3-admin spells it
    std::function<void(Damage*)> fill;
    const char* damaged;  // the file whose damage is reported
    std::function<void(const std::string&)> damage;
  } cases[] = {
      {"a page in the middle of the machine hive", "system.db", "HKLM",
       [](Damage* t) { t->FillHiveFile(HKEY_LOCAL_MACHINE); }, "system.db",
       [](const std::string& f) { Overwrite(f, (SizeOf(f) / kPage / 2) * kPage, kPage); }},
      {"a page in the middle of the user hive", "user.db", "HKCU",
       [](Damage* t) { t->FillHiveFile(HKEY_CURRENT_USER); }, "user.db",
       [](const std::string& f) { Overwrite(f, (SizeOf(f) / kPage / 2) * kPage, kPage); }},
      {"a frame in the middle of the user hive's log", "user.db", "HKCU",
       [](Damage* t) { t->FillLog("HKCU"); }, "user.db-wal",
       [](const std::string& f) {
         Overwrite(f, kLogHeader + (SizeOf(f) - kLogHeader) / kFrame / 2 * kFrame + 100, kPage);
       }},
      {"the first frame of the machine hive's log", "system.db", "HKLM",
       [](Damage* t) { t->FillLog("HKLM"); }, "system.db-wal",
       [](const std::string& f) { Overwrite(f, kLogHeader + 24, 16); }},
      {"the header of the user hive's log", "user.db", "HKCU",
       [](Damage* t) { t->FillLog("HKCU"); }, "user.db-wal",
       [](const std::string& f) { Overwrite(f, 8, 16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kel3::RegCloseHives();
    for (const char* f :
         {"system.db", "system.db-wal", "system.db-shm", "user.db", "user.db-wal", "user.db-shm"}) {
      fs::remove(Path(f));
    }
    c.fill(this);
    const std::string damaged = Path(c.damaged);
    ASSERT_GT(SizeOf(damaged), 0u);
    c.damage(damaged);
    std::vector<std::string> before;
    for (const std::string suffix : {"", "-wal"})
      before.push_back(kel3::test::FileBytes(Path(c.hive) + suffix));

    std::string out;
    EXPECT_EQ(kel3::test::RunAdmin(prefix_.dir(), std::string("reg export ") + c.root, &out), 1);
    EXPECT_NE(out.find("'" + damaged + "' is damaged"), std::string::npos) << out;
    EXPECT_EQ(out.find("[HKEY_"), std::string::npos) << "a partial export: " << out;
    if (std::string(c.root) == "HKLM") {
      EXPECT_NE(kel3::test::RunAdmin(prefix_.dir(), "printer list", &out), 0);
      EXPECT_NE(out.find("'" + damaged + "' is damaged"), std::string::npos) << out;
    }
    std::string err;
    EXPECT_EQ(Tray(&err), 9);
    EXPECT_NE(err.find(damaged), std::string::npos) << err;
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;

    HKEY key = nullptr;
    const HKEY root = std::string(c.root) == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    EXPECT_EQ(RegOpenKeyExA(root, "Software", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    std::string file;
    EXPECT_TRUE(kel3::RegHiveDamaged(root, &file));
    EXPECT_EQ(file, damaged);

    std::vector<std::string> after;
    for (const std::string suffix : {"", "-wal"})
      after.push_back(kel3::test::FileBytes(Path(c.hive) + suffix));
    EXPECT_TRUE(before == after) << "the damaged hive's files were changed";
  }
}

// A log whose last frame was cut short, as a crash in the middle of a write
// leaves it: every write committed before it is read, and nothing is
// reported.
TEST_F(Damage, ALogCutShortInItsLastFrameIsNoDamage) {
  FillLog("HKCU");
  const std::string log = Path("user.db-wal");
  const size_t frames = (SizeOf(log) - kLogHeader) / kFrame;
  ASSERT_GT(frames, 20u);
  ASSERT_EQ(truncate(log.c_str(), static_cast<off_t>(kLogHeader + (frames - 1) * kFrame + 1000)),
            0);
  std::string out;
  ASSERT_EQ(kel3::test::RunAdmin(prefix_.dir(), "reg get 'HKCU\\Software\\Logged'", &out), 0)
      << out;
  EXPECT_NE(out.find("v18\tREG_SZ\tvalue 18"), std::string::npos) << out;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Logged", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(kel3::RegHiveDamaged(HKEY_CURRENT_USER, nullptr));
}

}  // namespace
