// kel3-admin install/uninstall and kel3-autostart run as real processes on a
// fresh prefix: the start-up entry and parameter file install writes (and
// what a start from that entry reads back), replacing and removing them,
// the values autostart starts and the ones it names as not started, and
// the refusals, each with its one line and exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line/command_line.h"
#include "command_line/startup_entries.h"
#include "platform/registry/registry.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"

extern char** environ;

namespace {

using kel3::test::ReadFile;
using kel3::test::WaitFor;

constexpr char kRunKey[] = "software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class Install : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    build_ = kel3::test::BuildDir();
    scratch_ = prefix_.dir() + ".out";
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  // Runs a program to its end with the environment as it is now, changed
  // by "NAME=value" entries; its exit code and what it wrote. Programs it
  // started may write to the same files later (autostart's children).
  Outcome Run(const std::vector<std::string>& command, const std::vector<std::string>& env = {}) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    for (const std::string& change : env) {
      const std::string name = change.substr(0, change.find('='));
      std::erase_if(entries, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
      entries.push_back(change);
    }
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = scratch_ + "/stdout";
    const std::string err = scratch_ + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    Outcome run;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << args[0];
      return run;
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << args[0] << " did not end";
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }
  Outcome Admin(const std::vector<std::string>& args) {
    std::vector<std::string> command{build_ + "/suite/admin/kel3-admin"};
    command.insert(command.end(), args.begin(), args.end());
    return Run(command);
  }
  void AddPrinter(const std::string& name) {
    const Outcome added = Admin({"printer", "add", name, "--port", "USB001"});
    ASSERT_EQ(added.code, 0) << added.err;
  }
  std::string Autostart() const { return build_ + "/suite/autostart/kel3-autostart"; }

  // A value of a Run key as the hive holds it now; "" when there is none.
  static std::string RunValue(HKEY root, const std::string& name, bool* found = nullptr,
                              const char* keyPath = kRunKey) {
    kel3::RegCloseHives();  // read what the other processes committed
    HKEY key = nullptr;
    char data[1024] = {};
    DWORD size = sizeof data - 1;
    const bool has = RegOpenKeyExA(root, keyPath, 0, KEY_READ, &key) == ERROR_SUCCESS &&
                     RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    kel3::RegCloseHives();
    if (found != nullptr) *found = has;
    return has ? data : "";
  }
  static void SetRunValue(HKEY root, const std::string& name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(key);
    kel3::RegCloseHives();
  }
  // The files in the temporary folder.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(prefix_.DriveC("windows/temp"))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // A build-tree program as a command line names it (drive Z: is /).
  static std::string OnZ(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
      if (c == '/') c = '\\';
    }
    return windows;
  }

  std::string build_;
  std::string scratch_;
};

// What a start from the entry reads: the tail after the quoted program,
// through the program's own switch and parameter-file reader.
TEST_F(Install, TheEntryStartsTheSuitesTrayProgramWithAFileThatNamesThePrinter) {
  for (const std::string name : {"Office Laser", "B\xC3\xBCro/2 (3rd floor)"}) {
    SCOPED_TRACE(name);
    AddPrinter(name);
    const Outcome installed = Admin({"install", name});
    ASSERT_EQ(installed.code, 0) << installed.err;
    const std::string data = RunValue(HKEY_CURRENT_USER, name);
    const std::string program = "\"C:\\Program Files\\KEL3\\kel3-tray\" ";
    ASSERT_EQ(data.rfind(program + "/EF \"HKCU\" /A \"C:\\windows\\temp\\Q_R", 0), 0u) << data;
    // The output names the files as they are on disk, not as drive C:.
    EXPECT_EQ(installed.out.find("C:\\"), std::string::npos) << installed.out;
    EXPECT_NE(installed.out.find("wrote the start-up entry for '" + name + "'"), std::string::npos)
        << installed.out;

    const std::vector<std::string> files = TempFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string file = prefix_.DriveC("windows/temp/" + files[0]);
    EXPECT_NE(installed.out.find(file), std::string::npos) << installed.out;
    EXPECT_EQ(ReadFile(file), "/P \"" + name + "\"\r\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The spooler it was made for, beside the entry: a start that finds no
    // such printer on another spooler keeps the entry.
    EXPECT_EQ(RunValue(HKEY_CURRENT_USER, name, nullptr, kStartupSpoolerKey), "embedded");

    const CommandLineInfo start(data.substr(program.size()).c_str());
    EXPECT_EQ(std::string(start.m_szPrinterName), name);
    EXPECT_EQ(start.m_bFrom, 1);
    EXPECT_EQ(std::string(start.m_szPortName), "USB001");  // completed from the spooler

    const Outcome removed = Admin({"uninstall", name});
    EXPECT_EQ(removed.code, 0) << removed.err;
    bool found = true;
    RunValue(HKEY_CURRENT_USER, name, &found);
    EXPECT_FALSE(found);
    RunValue(HKEY_CURRENT_USER, name, &found, kStartupSpoolerKey);
    EXPECT_FALSE(found);
    EXPECT_TRUE(TempFiles().empty());
  }
}

TEST_F(Install, ASecondInstallReplacesTheEntryAndRemovesTheOldFile) {
  AddPrinter("Office Laser");
  ASSERT_EQ(Admin({"install", "Office Laser"}).code, 0);
  const std::string first = RunValue(HKEY_CURRENT_USER, "Office Laser");
  const std::vector<std::string> before = TempFiles();
  const Outcome again = Admin({"install", "Office Laser"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("replaced"), std::string::npos) << again.out;
  const std::string second = RunValue(HKEY_CURRENT_USER, "Office Laser");
  EXPECT_NE(first, second);
  const std::vector<std::string> after = TempFiles();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
  EXPECT_NE(second.find(after[0]), std::string::npos);
}

// Each refusal: one line naming the cause, its exit code, nothing written.
TEST_F(Install, BadInputIsRefusedWithOneLineAndNothingWritten) {
  AddPrinter("Office Laser");
  const std::string emptySuite = scratch_ + "/empty-suite";
  std::filesystem::create_directories(emptySuite);
  const struct {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"install"}, 2, "install takes one printer name"},
      {{"install", "Office Laser", "extra"}, 2, "install takes one printer name"},
      {{"install", ""}, 1, "must not be empty"},
      {{"install", "Nobody"}, 1, "no printer named 'Nobody'"},
      {{"install", "office \"laser\""}, 1, "must not contain a double quote"},
      {{"install", "Office\nLaser"}, 1, "must not contain control characters"},
      {{"install", "Office\tLaser"}, 1, "must not contain control characters"},
      {{"install", std::string(300, 'x')}, 1, "300 bytes is longer than the 259"},
      {{"uninstall"}, 2, "uninstall takes one printer name"},
      {{"uninstall", ""}, 1, "must not be empty"},
      {{"uninstall", "Office Laser"}, 1, "no start-up entry for 'Office Laser'"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.args.size() > 1 ? c.args[1].substr(0, 20) : c.args[0];
    SCOPED_TRACE(shown);
    const Outcome run = Admin(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("kel3-admin: "), 0u) << run.err;
    bool found = true;
    RunValue(HKEY_CURRENT_USER, "Office Laser", &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(TempFiles().empty());
  }
  // A prefix whose suite folder holds no tray program: an entry could not
  // start one.
  const std::string other = scratch_ + "/other-prefix";
  const Outcome made = Run({build_ + "/suite/admin/kel3-admin", "--prefix", other, "printer", "add",
                            "Office Laser", "--port", "USB001"},
                           {"KEL3_SUITE_DIR=" + emptySuite});
  ASSERT_EQ(made.code, 0) << made.err;
  const Outcome noTray =
      Run({build_ + "/suite/admin/kel3-admin", "--prefix", other, "install", "Office Laser"},
          {"KEL3_SUITE_DIR=" + emptySuite});
  EXPECT_EQ(noTray.code, 1);
  EXPECT_NE(noTray.err.find("the tray program is not in the suite folder"), std::string::npos)
      << noTray.err;
}

// Every value of both keys is started, the user's first; the ones that
// cannot be are named with the reason, and the others still start.
TEST_F(Install, AutostartStartsEveryValueOfBothKeysAndNamesTheOnesItCannot) {
  const std::string probe = "\"" + OnZ(build_ + "/tests/cmdline/kel3_cmdline_probe") + "\"";
  SetRunValue(HKEY_CURRENT_USER, "Office Laser", REG_SZ, probe + " /P \"Office Laser\" /A \"x\"");
  SetRunValue(HKEY_LOCAL_MACHINE, "Machine", REG_EXPAND_SZ, probe + " /P5 \"a\"b/c\"");
  const struct {
    HKEY root;
    const char* name;
    DWORD type;
    std::string data;
    const char* says;
  } bad[] = {
      {HKEY_CURRENT_USER, "missing", REG_SZ, "C:\\no\\such\\program /P \"x\"",
       "no program found at the start of the command line"},
      {HKEY_CURRENT_USER, "empty", REG_SZ, "", "its command line is empty"},
      {HKEY_CURRENT_USER, "blank", REG_SZ, " " + probe, "starts with a blank"},
      {HKEY_LOCAL_MACHINE, "number", REG_DWORD, "1234", "it is not a text value (type 4)"},
  };
  for (const auto& b : bad) SetRunValue(b.root, b.name, b.type, b.data);

  const Outcome run = Run({Autostart()});
  EXPECT_EQ(run.code, 1) << run.err;
  for (const auto& b : bad) {
    const std::string where =
        std::string(b.root == HKEY_CURRENT_USER ? "HKCU\\" : "HKLM\\") + kRunKey + "\\" + b.name;
    const size_t at = run.err.find("kel3-autostart: not started: " + where + ": ");
    ASSERT_NE(at, std::string::npos) << where << "\n" << run.err;
    EXPECT_NE(run.err.find(b.says, at), std::string::npos) << run.err;
  }
  // The probes write to autostart's standard output, maybe after it ended.
  const std::string out = scratch_ + "/stdout";
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string text = ReadFile(out);
        return text.find("tail=[/P \"Office Laser\" /A \"x\"]") != std::string::npos &&
               text.find("tail=[/P5 \"a\"b/c\"]") != std::string::npos;
      },
      10000))
      << ReadFile(out);
  const std::string text = ReadFile(out);
  EXPECT_LT(text.find("started HKCU\\"), text.find("started HKLM\\"));

  // Only startable values: exit code 0.
  for (const auto& b : bad) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(b.root, kRunKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueA(key, b.name);
    RegCloseKey(key);
  }
  kel3::RegCloseHives();
  const Outcome good = Run({Autostart()});
  EXPECT_EQ(good.code, 0) << good.err;
  EXPECT_EQ(good.err, "");
}

// A Run value's name and command line are anyone's text: a line break in
// them reached autostart's output raw, so a value could print lines that
// read as autostart's own ("started ..."). Control characters are shown
// escaped; the command line started is the value's own, unchanged.
TEST_F(Install, AutostartShowsControlCharactersOfAValueEscaped) {
  const std::string probe = "\"" + OnZ(build_ + "/tests/cmdline/kel3_cmdline_probe") + "\"";
  SetRunValue(HKEY_CURRENT_USER, "forged\nkel3-autostart: started HKCU\\x", REG_SZ,
              "C:\\no\\such\\program\r\nkel3-autostart: started HKLM\\y");
  SetRunValue(HKEY_CURRENT_USER, "tab\tname", REG_SZ, probe + " /P \"a\x1b[2Jb\"");
  const Outcome run = Run({Autostart()});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("not started: HKCU\\" + std::string(kRunKey) +
                         "\\forged\\nkel3-autostart: started HKCU\\x: C:\\no\\such\\program\\r"
                         "\\nkel3-autostart: started HKLM\\y: "),
            std::string::npos)
      << run.err;
  const std::string out = scratch_ + "/stdout";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(out).find("tab\\tname") != std::string::npos; }, 10000))
      << ReadFile(out);
  const std::string text = ReadFile(out);
  EXPECT_NE(text.find("/P \"a\\x1b[2Jb\""), std::string::npos) << text;
  for (const std::string& stream : {run.err, text}) {
    size_t start = 0;
    while (start < stream.size()) {
      const size_t end = stream.find('\n', start);
      const std::string line = stream.substr(start, end - start);
      // The value's text stands inside autostart's own line, never as a line.
      EXPECT_NE(line.rfind("kel3-autostart: started HKLM", 0), 0u) << line;
      EXPECT_NE(line.rfind("kel3-autostart: started HKCU\\x", 0), 0u) << line;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
}

// Autostart runs at every user's log-in: a user without a prefix gets none
// made and no word; a prefix that is not this user's alone is refused.
TEST_F(Install, AutostartRefusalsAndTheQuietCaseWithoutAPrefix) {
  const std::string file = scratch_ + "/a-file";
  std::ofstream(file) << "x";
  const std::string open = scratch_ + "/open-prefix";
  std::filesystem::create_directories(open);
  chmod(open.c_str(), 0777);
  const struct {
    std::vector<std::string> args;
    std::string prefix;
    int code;
    const char* says;  // "" for no output at all
  } cases[] = {
      {{"extra"}, prefix_.dir(), 2, "kel3-autostart: unexpected argument 'extra'"},
      {{}, scratch_ + "/nobody/.kel3", 0, ""},
      {{}, scratch_ + "/fresh", 0, ""},
      {{}, file, 3, "is not a folder"},
      {{}, open, 3, "others may write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::vector<std::string> command{Autostart()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const Outcome run = Run(command, {"KEL3_PREFIX=" + c.prefix});
    EXPECT_EQ(run.code, c.code);
    if (c.says[0] == '\0') {
      EXPECT_EQ(run.err + run.out, "");
    } else {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(scratch_ + "/fresh"));
}

TEST_F(Install, HelpListsTheCommandsAndTheExitCodes) {
  const Outcome admin = Admin({"--help"});
  EXPECT_NE(admin.out.find("  install PRINTER"), std::string::npos) << admin.out;
  EXPECT_NE(admin.out.find("  uninstall PRINTER"), std::string::npos) << admin.out;
  const Outcome autostart = Run({Autostart(), "--help"});
  EXPECT_EQ(autostart.code, 0);
  EXPECT_NE(autostart.out.find("   3  the prefix or a registry hive cannot be used"),
            std::string::npos)
      << autostart.out;
}

}  // namespace
