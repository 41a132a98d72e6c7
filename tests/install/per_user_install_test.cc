// The log-in start of a suite installed under the user's own folder: the
// build installed for real (cmake --install into a folder with a blank in
// its name), its kel3-admin run with a home folder of the test's own. install
// writes the user's autostart entry that starts the installed kel3-autostart
// unless the system's autostart folder has the suite's entry; the last
// uninstall removes it; a copy the user made by hand is never touched, and
// an autostart folder that others may write is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"

namespace {

using kel3::test::ReadFile;

struct Outcome {
  int code = -1;
  std::string text;  // standard output and error
};

class PerUserInstall : public ::testing::Test {
 protected:
  // One installation for every case: installing copies the whole suite.
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kel3-user-install-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = new std::string(pattern);
    local_ = new std::string(*root_ + "/my local");
    const std::string log = *root_ + "/install.log";
    installed_ = kel3::test::RunShell("cmake --install '" + kel3::test::BuildDir() +
                                      "' --prefix '" + *local_ + "' >'" + log + "' 2>&1") == 0;
    if (!installed_) std::fprintf(stderr, "%s", ReadFile(log).c_str());
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    if (root_ != nullptr) std::filesystem::remove_all(*root_, ignored);
    delete root_;
    delete local_;
    root_ = local_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(installed_) << "cmake --install failed";
    home_ = *root_ + "/home-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    xdg_ = home_ + ".xdg";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(xdg_);
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
    entry_ = home_ + "/.config/autostart/kel3-autostart.desktop";
  }

  // The installed kel3-admin, as the user runs it: the default prefix in the
  // test's home folder, the system's configuration folders the test's.
  Outcome Admin(const std::vector<std::string>& args, const std::vector<std::string>& set = {}) {
    std::vector<std::string> argv{*local_ + "/bin/kel3-admin"};
    argv.insert(argv.end(), args.begin(), args.end());
    kel3::test::SpawnOptions options;
    options.set = {"HOME=" + home_, "XDG_CONFIG_DIRS=" + xdg_};
    options.set.insert(options.set.end(), set.begin(), set.end());
    options.unset = {"KEL3_PREFIX", "KEL3_SUITE_DIR", "XDG_CONFIG_HOME"};
    options.output = home_ + ".out";
    options.errorToo = true;
    std::filesystem::remove(options.output);
    Outcome run;
    const pid_t pid = programs_.Start(argv, options);
    if (pid <= 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return run;
    }
    run.code = programs_.Exit(pid, 30000);
    run.text = ReadFile(options.output);
    return run;
  }
  void AddPrinter(const std::string& name) {
    const Outcome added = Admin({"printer", "add", name, "--port", "USB001"});
    ASSERT_EQ(added.code, 0) << added.text;
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  static std::string* root_;
  static std::string* local_;
  static bool installed_;
  kel3::test::StartedPrograms programs_;
  std::string home_;
  std::string xdg_;
  std::string entry_;
};

std::string* PerUserInstall::root_ = nullptr;
std::string* PerUserInstall::local_ = nullptr;
bool PerUserInstall::installed_ = false;

TEST_F(PerUserInstall, InstallWritesTheUsersEntryAndTheLastUninstallRemovesIt) {
  AddPrinter("Office Laser");
  AddPrinter("Shop Floor");
  const Outcome first = Admin({"install", "Office Laser"});
  ASSERT_EQ(first.code, 0) << first.text;
  EXPECT_NE(first.text.find("wrote ~/.config/autostart/kel3-autostart.desktop"), std::string::npos)
      << first.text;
  EXPECT_EQ(first.text.find("C:\\"), std::string::npos) << first.text;
  EXPECT_NE(first.text.find("~/.kel3/drive_c/windows/temp/Q_R"), std::string::npos) << first.text;

  // The installed kel3-autostart by its absolute path (a per-user bin folder
  // is often not on the log-in session's PATH), quoted for the blank.
  const std::string text = ReadFile(entry_);
  EXPECT_NE(text.find("\nExec=\"" + *local_ + "/bin/kel3-autostart\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
  EXPECT_EQ(Mode(entry_), 0600u);
  EXPECT_EQ(Mode(home_ + "/.config/autostart"), 0700u);
  EXPECT_EQ(Mode(home_ + "/.config"), 0700u);

  // A second printer: the same entry serves it.
  const Outcome second = Admin({"install", "Shop Floor"});
  ASSERT_EQ(second.code, 0) << second.text;
  EXPECT_NE(second.text.find("through ~/.config/autostart/kel3-autostart.desktop"),
            std::string::npos)
      << second.text;
  EXPECT_EQ(ReadFile(entry_), text);

  // Not the last one: the entry stays for the other printer.
  const Outcome one = Admin({"uninstall", "Office Laser"});
  ASSERT_EQ(one.code, 0) << one.text;
  EXPECT_TRUE(std::filesystem::exists(entry_));
  const Outcome last = Admin({"uninstall", "Shop Floor"});
  ASSERT_EQ(last.code, 0) << last.text;
  EXPECT_NE(last.text.find("removed ~/.config/autostart/kel3-autostart.desktop"), std::string::npos)
      << last.text;
  EXPECT_FALSE(std::filesystem::exists(entry_));
}

// Where the entry is not written, and what install says instead.
TEST_F(PerUserInstall, NoEntryBesideTheSystemsAndNoneWrittenOverTheUsersOwn) {
  AddPrinter("Office Laser");
  // The package's entry in the system's autostart folder starts the suite.
  std::filesystem::create_directories(xdg_ + "/autostart");
  std::ofstream(xdg_ + "/autostart/kel3-autostart.desktop") << "[Desktop Entry]\n";
  const Outcome system = Admin({"install", "Office Laser"});
  ASSERT_EQ(system.code, 0) << system.text;
  EXPECT_NE(system.text.find("through " + xdg_ + "/autostart/kel3-autostart.desktop"),
            std::string::npos)
      << system.text;
  EXPECT_FALSE(std::filesystem::exists(home_ + "/.config/autostart"));
  std::filesystem::remove_all(xdg_ + "/autostart");

  // A copy the user made by hand: kept through install and uninstall.
  std::filesystem::create_directories(home_ + "/.config/autostart");
  const std::string own = "[Desktop Entry]\nExec=kel3-autostart\n";
  std::ofstream(entry_) << own;
  const Outcome kept = Admin({"install", "Office Laser"});
  ASSERT_EQ(kept.code, 0) << kept.text;
  EXPECT_NE(kept.text.find("your own, left as it is"), std::string::npos) << kept.text;
  ASSERT_EQ(Admin({"uninstall", "Office Laser"}).code, 0);
  EXPECT_EQ(ReadFile(entry_), own);
}

// Another prefix than the default gets an entry of its own that names it.
TEST_F(PerUserInstall, AnotherPrefixGetsItsOwnEntryNamingIt) {
  const std::string prefix = home_ + "/other prefix";
  const std::vector<std::string> env{"KEL3_PREFIX=" + prefix};
  ASSERT_EQ(Admin({"printer", "add", "Office Laser", "--port", "USB001"}, env).code, 0);
  const Outcome installed = Admin({"install", "Office Laser"}, env);
  ASSERT_EQ(installed.code, 0) << installed.text;
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(home_ + "/.config/autostart")) {
    entries.push_back(e.path().filename().string());
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rfind("kel3-autostart-", 0), 0u) << entries[0];
  const std::string text = ReadFile(home_ + "/.config/autostart/" + entries[0]);
  EXPECT_NE(text.find("\nExec=env \"KEL3_PREFIX=" + prefix + "\" \"" + *local_ +
                      "/bin/kel3-autostart\"\n"),
            std::string::npos)
      << text;
  ASSERT_EQ(Admin({"uninstall", "Office Laser"}, env).code, 0);
  EXPECT_FALSE(std::filesystem::exists(home_ + "/.config/autostart/" + entries[0]));
}

// An autostart folder that others may write could hold their program for
// this user's log-in: refused, saying so; the start-up entry is there but
// install reports that the desktop will not start it.
TEST_F(PerUserInstall, AnAutostartFolderOthersMayWriteIsRefused) {
  AddPrinter("Office Laser");
  std::filesystem::create_directories(home_ + "/.config/autostart");
  std::filesystem::permissions(home_ + "/.config/autostart", std::filesystem::perms::all);
  const Outcome refused = Admin({"install", "Office Laser"});
  EXPECT_EQ(refused.code, 1) << refused.text;
  EXPECT_NE(refused.text.find("the desktop will not start it at log-in: others may write the "
                              "folder ~/.config/autostart"),
            std::string::npos)
      << refused.text;
  EXPECT_FALSE(std::filesystem::exists(entry_));
}

}  // namespace
