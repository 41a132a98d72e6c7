// What was committed is in the hive files themselves, not only in their
// write-ahead logs: a copy of system.db or user.db alone (the files the
// documentation names as the hives) holds it. After kel3-admin's writes,
// also while another program keeps the hive open; after a program that
// wrote and ended; and in a program that keeps writing, whose log is moved
// into the file at a threshold and stays small.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/registry/registry.h"
#include "tests/registry/run_admin.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"

namespace {

namespace fs = std::filesystem;

class Durability : public kel3::test::PrefixTest {
 protected:
  // The hive file copied alone (no -wal, no -shm) into a new prefix folder.
  std::string CopyHiveAlone(const char* file) {
    const std::string copy = prefix_.dir() + "/copy";
    fs::create_directories(copy);
    fs::copy_file(prefix_.dir() + "/" + file, copy + "/" + file,
                  fs::copy_options::overwrite_existing);
    return copy;
  }
  static int Admin(const std::string& prefix, const std::string& args, std::string* out) {
    return kel3::test::RunAdmin(prefix, args, out);
  }
  static off_t SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
  }
  // Runs hive_writer to its end; its exit status.
  static int Writer(const std::string& root, const std::string& key, int count,
                    const std::string& end) {
    const pid_t pid =
        kel3::test::SpawnProgram(kel3::test::BuildDir() + "/tests/registry/hive_writer",
                                 {root, key, std::to_string(count), end});
    return kel3::test::WaitProgram(pid, 60000);
  }
};

// The demo's set-up is kel3-admin's work: a registry import and two printers
// added. Each of its writes reaches system.db before kel3-admin ends, also
// when a running program has the hive open, so the hive's last closer is
// not kel3-admin.
TEST_F(Durability, TheDemoSetUpIsInTheHiveFileAlone) {
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "another program keeps the hive open" : "nobody else has it open");
    kel3::RegCloseHives();
    for (const char* f : {"/system.db", "/system.db-wal", "/system.db-shm"})
      fs::remove(prefix_.dir() + f);
    HKEY open = nullptr;
    if (another) {
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &open), ERROR_SUCCESS);
    }
    ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir()));
    const std::string copy = CopyHiveAlone("system.db");
    std::string out;
    ASSERT_EQ(Admin(copy, "printer list", &out), 0) << out;
    EXPECT_NE(out.find("Office Laser\tport=USB001\tdriver=ORMEL LX"), std::string::npos) << out;
    EXPECT_NE(out.find("Label Printer\tport=LPT1:\tdriver=ORMEL LX"), std::string::npos) << out;
    ASSERT_EQ(Admin(copy, "reg get 'HKLM\\software\\ORMEL\\KEL3\\Driver\\ORMEL LX' ModelID", &out),
              0)
        << out;
    EXPECT_NE(out.find("LX-200"), std::string::npos) << out;
    if (open != nullptr) RegCloseKey(open);
    fs::remove_all(copy);
  }
}

// A program that wrote and then ended leaves its writes in the hive file:
// it closed its connections on its way out. One killed in the middle of
// its work cannot, and what it committed is then in the log, which the
// next program to open the hive reads.
TEST_F(Durability, AProgramThatEndsLeavesItsWritesInTheHiveFile) {
  kel3::RegCloseHives();
  ASSERT_EQ(Writer("HKCU", "Software\\Ended", 20, "exit"), 0);
  EXPECT_EQ(SizeOf(prefix_.dir() + "/user.db-wal"), 0) << "the log is gone or empty";
  const std::string copy = CopyHiveAlone("user.db");
  std::string out;
  ASSERT_EQ(Admin(copy, "reg get 'HKCU\\Software\\Ended' v19", &out), 0) << out;
  EXPECT_NE(out.find("value 19"), std::string::npos) << out;

  ASSERT_EQ(Writer("HKCU", "Software\\Killed", 20, "crash"), 128 + SIGKILL);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Killed", 0, KEY_READ, &key), ERROR_SUCCESS);
  char text[32] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "v19", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "value 19");
  RegCloseKey(key);
}

// A program that keeps running and writing (a tray program lives for a
// whole session): its log is moved into the hive file at a threshold, so
// the file alone lags behind by at most that much, and the log file does
// not keep the size of its largest moment.
TEST_F(Durability, ALongRunningWritersLogIsMovedIntoTheFileAtAThreshold) {
  constexpr int kWrites = 1000;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Busy", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  off_t largestLog = 0;
  for (int i = 0; i < kWrites; ++i) {
    const std::string name = "v" + std::to_string(i);
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
              ERROR_SUCCESS);
    largestLog = std::max(largestLog, SizeOf(prefix_.dir() + "/user.db-wal"));
  }
  RegCloseKey(key);
  EXPECT_LE(largestLog, 1 << 20) << "the log grew past 1 MB";
  // The connection is still open: only the threshold has moved the log.
  const std::string copy = CopyHiveAlone("user.db");
  std::string out;
  ASSERT_EQ(Admin(copy, "reg get 'HKCU\\Software\\Busy'", &out), 0) << out;
  int present = 0;
  for (int i = 0; i < kWrites; ++i) {
    if (out.find("v" + std::to_string(i) + "\tREG_SZ") != std::string::npos) ++present;
  }
  EXPECT_GE(present, kWrites - 200) << "the hive file lags far behind its log";
}

}  // namespace
