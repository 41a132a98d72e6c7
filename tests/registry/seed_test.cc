// What a new prefix is seeded with beside the platform's own keys: the
// suite folder's seed.reg applied to each new hive (its own root only,
// keys and values only), the link to the suite folder, and the refusals: a
// suite folder others may write, a seed that does not parse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/prefix/prefix.h"
#include "platform/registry/registry.h"
#include "tests/support/test_prefix.h"

namespace {

// A suite folder of the test's own, named by KEL3_SUITE_DIR for the test.
class Seed : public ::testing::Test {
 protected:
  void SetUp() override {
    suite_ = scratch_.dir() + "/suite";
    ASSERT_EQ(mkdir(suite_.c_str(), 0755), 0);
    setenv("KEL3_SUITE_DIR", suite_.c_str(), 1);
  }
  void TearDown() override { unsetenv("KEL3_SUITE_DIR"); }

  void WriteSeed(const std::string& text) { std::ofstream(suite_ + "/seed.reg") << text; }
  // A fresh prefix below the scratch folder, made the way programs make it.
  std::string NewPrefix(const char* name, std::string* error = nullptr) {
    const std::string dir = scratch_.dir() + "/" + name;
    setenv("KEL3_PREFIX", dir.c_str(), 1);
    std::string why;
    const bool made = kel3::EnsurePrefix(&why);
    if (error != nullptr) *error = why;
    EXPECT_TRUE(made || error != nullptr) << why;
    return dir;
  }
  static bool Has(HKEY root, const char* path, const char* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    const bool has = RegQueryValueExA(key, value, nullptr, nullptr, nullptr, nullptr) == 0;
    RegCloseKey(key);
    return has;
  }

  kel3::test::ScopedPrefix scratch_;
  std::string suite_;
};

TEST_F(Seed, EachNewHiveGetsTheSeedsLinesForItsOwnRootOnly) {
  WriteSeed(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\software\\Suite\\Driver]\n\"Path\"=\"C:\\\\x\"\n"
      "[HKEY_LOCAL_MACHINE\\software\\Suite\\Empty]\n"
      "[HKEY_CURRENT_USER\\software\\Suite]\n\"Mine\"=dword:00000002\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Microsoft]\n");  // never acted on
  NewPrefix("p1");
  EXPECT_TRUE(Has(HKEY_LOCAL_MACHINE, "software\\Suite\\Driver", "Path"));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\Suite\\Empty", 0, KEY_READ, &key), 0);
  RegCloseKey(key);
  EXPECT_TRUE(Has(HKEY_CURRENT_USER, "software\\Suite", "Mine"));
  EXPECT_FALSE(Has(HKEY_CURRENT_USER, "software\\Suite\\Driver", "Path"));
  EXPECT_FALSE(Has(HKEY_LOCAL_MACHINE, "software\\Suite", "Mine"));
  // The platform's own seed is there as before.
  EXPECT_TRUE(
      Has(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"));
}

TEST_F(Seed, AnExistingHiveIsNotSeededAgain) {
  WriteSeed(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\software\\Suite]\n\"Path\"=\"x\"\n");
  NewPrefix("p1");
  ASSERT_TRUE(Has(HKEY_LOCAL_MACHINE, "software\\Suite", "Path"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\Suite", 0, KEY_ALL_ACCESS, &key), 0);
  ASSERT_EQ(RegDeleteValueA(key, "Path"), 0);
  RegCloseKey(key);
  kel3::RegCloseHives();
  EXPECT_FALSE(Has(HKEY_LOCAL_MACHINE, "software\\Suite", "Path"));  // the user's choice stays
}

TEST_F(Seed, ASeedThatDoesNotParseOrIsMissingAddsNothing) {
  WriteSeed("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\software\\A]\nbroken\n");
  NewPrefix("p1");
  EXPECT_TRUE(
      Has(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\A", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  std::remove((suite_ + "/seed.reg").c_str());
  NewPrefix("p2");
  EXPECT_TRUE(
      Has(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"));
}

TEST_F(Seed, ThePrefixLinksToTheSuiteFolderOnceAndKeepsAUsersChoice) {
  const std::string dir = NewPrefix("p1");
  const std::string link = dir + "/drive_c/Program Files/KEL3";
  char target[4096] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), suite_);
  EXPECT_EQ(kel3::SuiteDir(), suite_);
  // Pointed elsewhere by its user, it stays so.
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink("/elsewhere", link.c_str()), 0);
  ASSERT_TRUE(kel3::EnsurePrefix());
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(target, static_cast<size_t>(n)), "/elsewhere");
}

TEST_F(Seed, ASuiteFolderOthersMayWriteIsRefusedByName) {
  ASSERT_EQ(chmod(suite_.c_str(), 0777), 0);
  std::string error;
  const std::string dir = NewPrefix("p1", &error);
  EXPECT_NE(error.find("the suite folder " + suite_), std::string::npos) << error;
  EXPECT_NE(error.find("refusing to use it"), std::string::npos) << error;
  struct stat st;
  EXPECT_NE(lstat((dir + "/drive_c/Program Files/KEL3").c_str(), &st), 0);  // no link
  // Nothing of the prefix is used then: its hives do not open.
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(Seed, WithoutASuiteFolderThePrefixIsMadeWithoutTheLink) {
  setenv("KEL3_SUITE_DIR", (scratch_.dir() + "/none").c_str(), 1);
  EXPECT_EQ(kel3::SuiteDir(), "");
  const std::string dir = NewPrefix("p1");
  struct stat st;
  EXPECT_NE(lstat((dir + "/drive_c/Program Files/KEL3").c_str(), &st), 0);
  EXPECT_TRUE(
      Has(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"));
}

// Programs look at the prefix before they make it (kel3-admin, kel3-tray).
TEST_F(Seed, ThePrefixPlaceIsToldApart) {
  const struct {
    const char* relative;
    kel3::PrefixPresence presence;
  } cases[] = {
      {"", kel3::PrefixPresence::kFolder},
      {"/new", kel3::PrefixPresence::kMissing},
      {"/no/such", kel3::PrefixPresence::kParentMissing},
      {"/file", kel3::PrefixPresence::kNotAFolder},
  };
  std::ofstream(scratch_.dir() + "/file") << "x";
  for (const auto& c : cases) {
    setenv("KEL3_PREFIX", (scratch_.dir() + c.relative).c_str(), 1);
    EXPECT_EQ(kel3::LookAtPrefix(), c.presence) << c.relative;
  }
  setenv("KEL3_PREFIX", (scratch_.dir() + "/no/such").c_str(), 1);
  EXPECT_EQ(kel3::PrefixParentDir(), scratch_.dir() + "/no");
}

}  // namespace
