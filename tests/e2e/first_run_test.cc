// A new user's first run and first mistakes, with the real programs in
// their own prefixes on a private Xvfb: the README's first-run commands,
// read from README.md and run as written, dock an icon whose menu holds the
// generic driver's tools, and hiding the icon ends the program; each
// mistake in the table gives its one line on standard error and its exit
// code. The tray host (trayer) runs only where a case needs one.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(false));

using Clock = std::chrono::steady_clock;

using kel3::test::ReadFile;
using kel3::test::WaitFor;

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

// A program run to its end: exit code (-1 when killed after the time
// allowed) and standard error.
struct Outcome {
  int code = -1;
  std::string err;
};

// The X side of the tests: the icon docked in the panel, windows by class.
class Screen {
 public:
  // Windows come and go under the walk (a box closing, a program ending):
  // a request about one that is gone fails quietly instead of ending the
  // test process, as Xlib's default handler would.
  Screen() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The docked icon window of a kel3-tray, or None.
  Window Icon() {
    XSync(display_, False);
    const std::vector<Window> icons = kel3::test::DockedWindows(display_, "kel3-tray");
    return icons.empty() ? None : icons.front();
  }
  // A top-level window of the class, or None.
  Window TopLevel(const char* cls) { return kel3::test::TopLevelOfClass(display_, cls); }
  // Whether a top-level window of the class is on screen (a popup window
  // may stay made while it is hidden).
  bool Shown(const char* cls) {
    for (Window window : kel3::test::TopLevelsOfClass(display_, cls)) {
      XWindowAttributes wa{};
      if (XGetWindowAttributes(display_, window, &wa) != 0 && wa.map_state == IsViewable) {
        return true;
      }
    }
    return false;
  }
  // Answers the message box with Enter, the pointer over it (without a
  // window manager the keyboard follows the pointer), until it is gone.
  bool CloseBox() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const Window box = TopLevel("kel3-message");
      if (box == None) return true;
      kel3::test::RunShell("xdotool mousemove " + At(box) + " sleep 0.2 key Return");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return TopLevel("kel3-message") == None;
  }
  std::string Title(Window w) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display_, w, &name) && name != nullptr) title = name;
    if (name != nullptr) XFree(name);
    return title;
  }
  // The window's middle in root coordinates, as xdotool takes it.
  std::string At(Window window) { return kel3::test::CentreOf(display_, window); }

 private:
  Display* display_;
};

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server";
    build_ = kel3::test::BuildDir();
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts a program with the environment as it is now, changed by the
  // "NAME=value" entries (and "-NAME" to remove one); standard error goes
  // to *errPipe's reading end.
  pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
              int* errPipe) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    for (const std::string& change : env) {
      const bool remove = change[0] == '-';
      const std::string name = remove ? change.substr(1) : change.substr(0, change.find('='));
      std::erase_if(entries, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
      if (!remove) entries.push_back(change);
    }
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    *errPipe = fds[0];
    // Never -1 in the list: the kill at the end would then signal every
    // process the test may signal.
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // Waits up to ms for the program to end, reading its standard error as
  // it comes; `during` runs meanwhile until it returns true (to answer a
  // message box, say).
  Outcome Finish(pid_t pid, int errPipe, int ms, const std::function<bool()>& during = nullptr) {
    Outcome run;
    bool duringDone = during == nullptr;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    bool open = true;
    while (Clock::now() < end) {
      if (open) {
        pollfd p{errPipe, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          char buffer[4096];
          const ssize_t n = read(errPipe, buffer, sizeof buffer);
          if (n > 0) {
            run.err.append(buffer, static_cast<size_t>(n));
          } else {
            open = false;
          }
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!duringDone) duringDone = during();
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(started_, pid);
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
    }
    // What is still on its way; bounded, since a program it started may
    // hold the pipe open for longer.
    const auto drained = Clock::now() + std::chrono::seconds(5);
    while (open && Clock::now() < drained) {
      pollfd p{errPipe, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(errPipe, buffer, sizeof buffer);
      if (n <= 0) break;
      run.err.append(buffer, static_cast<size_t>(n));
    }
    close(errPipe);
    return run;
  }

  Outcome Program(const std::string& name, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}, int ms = 60000,
                  const std::function<bool()>& during = nullptr) {
    std::vector<std::string> command = {ProgramPath(name)};
    command.insert(command.end(), args.begin(), args.end());
    int err = -1;
    const pid_t pid = Spawn(command, env, &err);
    return Finish(pid, err, ms, during);
  }
  std::string ProgramPath(const std::string& name) {
    return name == "kel3-tray" ? build_ + "/kel3-tray" : build_ + "/suite/admin/kel3-admin";
  }

  std::string build_;
  std::vector<pid_t> started_;
};

// The indented lines of README.md's "First run" section.
std::vector<std::string> FirstRunCommands() {
  std::istringstream readme(ReadFile(kel3::test::SourceDir() + "/README.md"));
  std::vector<std::string> commands;
  bool inSection = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = line == "## First run";
      continue;
    }
    if (inSection && line.rfind("    ", 0) == 0) commands.push_back(line.substr(4));
    if (inSection && !commands.empty() && line.empty()) break;
  }
  return commands;
}

TEST_F(FirstRun, TheReadmeStepsDockAnIconWithTheGenericToolsAndHidingItEndsTheProgram) {
  auto* server = kel3::test::XServerEnvironment::server();
  if (!server->TrayOwned()) {
    ASSERT_TRUE(server->StartTray());
  }
  Screen screen;
  ASSERT_TRUE(screen.ok());
  // A home of its own: the README relies on the default prefix ~/.kel3.
  kel3::test::ScopedPrefix scratch;
  const std::string home = scratch.dir() + "/home";
  ASSERT_EQ(kel3::test::RunShell("mkdir " + Quote(home)), 0);
  const std::string prefix = home + "/.kel3";

  // The commands as written, but the build (the test runs on a built tree)
  // and with the folder of the build under test.
  std::vector<std::string> commands = FirstRunCommands();
  ASSERT_EQ(commands.size(), 4u) << "README.md's first run has changed";
  EXPECT_EQ(commands[0].rfind("scripts/", 0), 0u) << commands[0];
  std::string script = "cd " + Quote(kel3::test::SourceDir()) + "\n";
  for (size_t i = 1; i < commands.size(); ++i) {
    std::string line = commands[i];
    const std::string folder = "$PWD/build/normal";
    if (const size_t at = line.find(folder); at != std::string::npos) {
      line.replace(at, folder.size(), build_);
    }
    script += line + "\n";
  }
  ASSERT_EQ(script.back(), '\n');
  ASSERT_NE(commands.back().find("kel3-tray /P \"Office Laser\" &"), std::string::npos);
  script += "wait\n";  // the shell ends with the tray program, with its code
  int err = -1;
  const pid_t shell = Spawn({"/bin/bash", "-c", script},
                            {"HOME=" + home, "-KEL3_PREFIX", "KEL3_TRAY_WAIT=10"}, &err);

  Window icon = None;
  ASSERT_TRUE(WaitFor([&] { return (icon = screen.Icon()) != None; }, 15000));
  const auto jobs = [&] {
    FILE* out = popen((ProgramPath("kel3-admin") + " --prefix " + Quote(prefix) +
                       " printer jobs 'Office Laser' 2>&1")
                          .c_str(),
                      "r");
    std::string text;
    char buffer[256];
    while (out != nullptr && std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
    if (out != nullptr) pclose(out);
    return text;
  };
  // The menu: the printer, the preferences, a separator, the test page,
  // the queue, a separator and the hiding; the keyboard passes over the
  // separators.
  // The keys go only once the popup is on screen: a loaded machine may take
  // longer than any fixed pause to show it.
  const auto menu = [&](const std::string& keys) {
    if (kel3::test::RunShell("xdotool mousemove " + screen.At(icon) + " click 3") != 0) return 1;
    if (!WaitFor([&] { return screen.Shown("kel3-popup"); }, 8000)) return 2;
    return kel3::test::RunShell("xdotool key " + keys);
  };
  ASSERT_EQ(menu("Down Down Down Return"), 0);
  EXPECT_TRUE(WaitFor([&] { return jobs().find("1\tTest page\tTEXT\t") == 0; }, 8000)) << jobs();

  ASSERT_EQ(menu("Down Down Down Down Return"), 0);
  Window box = None;
  ASSERT_TRUE(WaitFor([&] { return (box = screen.TopLevel("kel3-message")) != None; }, 8000));
  EXPECT_EQ(screen.Title(box), "KEL3 Generic");  // the queue, shown by the generic tool
  EXPECT_TRUE(screen.CloseBox());

  // A second start hands over to the running copy and says so.
  const Outcome second = Program("kel3-tray", {"/P", "Office Laser"}, {"KEL3_PREFIX=" + prefix});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.err,
            "kel3-tray: a kel3-tray for 'Office Laser' is already running; asked it to refresh "
            "its icon\n");

  ASSERT_EQ(menu("Down Down Down Down Down Return"), 0);
  const Outcome run = Finish(shell, err, 15000);
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.err.find("kel3-admin: creating the prefix folder " + prefix + "\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("kel3-tray: the icon for 'Office Laser' was closed on request\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(WaitFor([&] { return screen.Icon() == None; }, 3000));
}

// One mistake: what is set up, how kel3-tray is started, and what it says.
struct Mistake {
  const char* name;
  std::vector<std::string> setup;  // kel3-admin commands
  std::vector<std::string> args;
  std::vector<std::string> env;  // changes, as Spawn takes them
  int code;
  const char* line;  // the start of the one line on standard error
};

// A driver whose key and profile are sound but whose profile names a
// language library that is not there.
void InstallBrokenDriver(const kel3::test::ScopedPrefix& prefix) {
  const std::string folder = prefix.DriveC("Broken");
  ASSERT_EQ(kel3::test::RunShell(
                "mkdir " + Quote(folder) + " && cp " +
                Quote(kel3::test::BuildDir() + "/lib/kel3/generic/kel3_generic_driver.so") + " " +
                Quote(folder)),
            0);
  std::ofstream(folder + "/BROKEN.INI")
      << "[Generic]\nPrnDll=kel3_generic_driver.so\n[English]\nResDll=missing_en.so\n"
         "[Japanese]\nResDll=missing_ja.so\n";
  std::ofstream(prefix.dir() + "/broken.reg")
      << "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\software\\ORMEL\\KEL3\\Driver\\Broken]\n"
         "\"InstallPath\"=\"C:\\\\Broken\"\n"
         "\"Profile\"=\"C:\\\\Broken\\\\BROKEN.INI\"\n"
         "\"ModelID\"=\"Generic\"\n";
}

TEST_F(FirstRun, EachMistakeSaysWhyInOneLineWithItsExitCode) {
  auto* server = kel3::test::XServerEnvironment::server();
  const std::vector<std::string> office = {"printer add 'Office Laser' --port USB001"};
  const Mistake mistakes[] = {
      {"no arguments", {}, {}, {}, 2, "kel3-tray: no printer named: start it with /P \"PRINTER\""},
      {"-P",
       {},
       {"-P", "Office Laser"},
       {},
       2,
       "kel3-tray: '-P' is not a switch: write /P \"Office Laser\""},
      {"--printer",
       {},
       {"--printer", "Office Laser"},
       {},
       2,
       "kel3-tray: '--printer' is not a switch: write /P \"Office Laser\""},
      {"a bare name",
       {},
       {"Office Laser"},
       {},
       2,
       "kel3-tray: 'Office Laser' is not a switch: to name the printer write /P \"Office "
       "Laser\""},
      {"a misspelt printer",
       office,
       {"/P", "Ofice Laser"},
       {},
       3,
       "kel3-tray: no printer named 'Ofice Laser'"},
      {"a driver without key",
       {"printer add Vendor --port LPT1: --driver 'Vendor LX'"},
       {"/P", "Vendor"},
       {},
       5,
       "kel3-tray: 'Vendor' uses the driver 'Vendor LX', which is not installed (no key "
       "HKLM\\software\\ORMEL\\KEL3\\Driver\\Vendor LX): install that driver, or give the "
       "printer the suite's generic driver: kel3-admin printer remove 'Vendor' && kel3-admin "
       "printer add 'Vendor' --port 'LPT1:' --driver \"KEL3 Generic\"\n"},
      {"a missing language library",
       {"reg import broken.reg", "printer add Broken --port USB002 --driver Broken"},
       {"/P", "Broken"},
       {},
       6,
       "kel3-tray: the driver's language library @/drive_c/Broken/missing_en.so cannot be loaded, "
       "so the icon has no pictures or texts: install the driver again ("},
      {"no DISPLAY",
       office,
       {"/P", "Office Laser"},
       {"-DISPLAY"},
       7,
       "kel3: cannot open the X display (DISPLAY is not set)"},
      {"no tray host",
       office,
       {"/P", "Office Laser"},
       {"KEL3_TRAY_WAIT=1"},
       8,
       "kel3: no system tray appeared within 1 s"},
      {"monitoring off",
       {"printer add 'Office Laser' --port USB001",
        "printer set-data 'Office Laser' KELSetting --dword 1"},
       {"/P", "Office Laser"},
       {},
       0,
       "kel3-tray: monitoring is switched off for 'Office Laser' (KELSetting), so it shows no "
       "icon: switch monitoring on in the printer's monitoring preferences (kel3-status /P "
       "\"Office Laser\" /E)\n"},
      {"a mistyped prefix",
       {},
       {"/P", "Office Laser"},
       {"KEL3_PREFIX=@/no/such/prefix"},
       9,
       "kel3-tray: the prefix folder '@/no/such/prefix' does not exist"},
      {"a damaged hive",
       {},
       {"/P", "Office Laser"},
       {"damage"},
       9,
       "kel3-tray: the registry hive '@/system.db' cannot be used: it is damaged"},
  };
  Screen screen;
  ASSERT_TRUE(screen.ok());
  server->StopTray();
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.name);
    kel3::test::ScopedPrefix prefix;
    InstallBrokenDriver(prefix);
    for (const std::string& command : m.setup) {
      ASSERT_EQ(kel3::test::RunShell("cd " + Quote(prefix.dir()) + " && " + build_ +
                                     "/suite/admin/kel3-admin " + command + " 2>/dev/null"),
                0)
          << command;
    }
    std::vector<std::string> env;
    for (std::string change : m.env) {
      if (change == "damage") {
        std::ofstream(prefix.dir() + "/system.db", std::ios::binary) << std::string(4096, 'x');
        continue;
      }
      if (const size_t at = change.find('@'); at != std::string::npos) {
        change.replace(at, 1, prefix.dir());
      }
      env.push_back(change);
    }
    // The missing library's box waits for its user: answered once it shows.
    const auto answer = [&] {
      return screen.TopLevel("kel3-message") != None && screen.CloseBox();
    };
    const Outcome run = Program("kel3-tray", m.args, env, 30000, answer);
    std::string line = m.line;
    if (const size_t at = line.find('@'); at != std::string::npos) {
      line.replace(at, 1, prefix.dir());
    }
    EXPECT_EQ(run.code, m.code) << run.err;
    EXPECT_EQ(run.err.rfind(line, 0), 0u) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line: " << run.err;
  }
}

// The words around the first run that are not a mistake's one line:
// printer add says what it added (and the driver a printer without
// --driver got), and a start while no panel offers a tray says once, after
// two seconds, what it waits for, before the wait ends.
TEST_F(FirstRun, PrinterAddConfirmsAndTheWaitForATraySaysSoOnce) {
  kel3::test::ScopedPrefix prefix;
  const std::string out = prefix.dir() + ".out";
  kel3::test::SpawnOptions options;
  options.output = out;
  kel3::test::StartedPrograms programs;
  const pid_t add = programs.Start(
      {ProgramPath("kel3-admin"), "printer", "add", "Office Laser", "--port", "USB001"}, options);
  ASSERT_GT(add, 0);
  ASSERT_EQ(programs.Exit(add, 30000), 0);
  EXPECT_EQ(ReadFile(out),
            "added the printer 'Office Laser' (port USB001, driver \"KEL3 Generic\"); show its "
            "icon with: kel3-tray /P \"Office Laser\"\n");
  std::remove(out.c_str());

  kel3::test::XServerEnvironment::server()->StopTray();
  const Outcome waited = Program("kel3-tray", {"/P", "Office Laser"}, {"KEL3_TRAY_WAIT=3"});
  EXPECT_EQ(waited.code, 8);
  EXPECT_EQ(waited.err.rfind("kel3: waiting for a system tray (up to 3 s): the icon appears as "
                             "soon as the desktop's panel offers one\n"
                             "kel3: no system tray appeared within 3 s",
                             0),
            0u)
      << waited.err;
}

// A home on a read-only file system (a live session, a kiosk): both
// programs say so, not that the folder's permissions are wrong. The file
// system is made read-only for real in a mount namespace of the program's
// own, where the machine lets a test make one.
TEST_F(FirstRun, AReadOnlyHomeSaysReadOnlyFileSystem) {
  // By its path: the test starts programs without a search of PATH.
  const std::string unshare = "/usr/bin/unshare";
  if (access(unshare.c_str(), X_OK) != 0 ||
      kel3::test::RunShell(unshare + " -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no mount namespace for a read-only file system here";
  }
  kel3::test::ScopedPrefix scratch;
  const std::string home = scratch.dir() + "/home";
  const std::string prefix = home + "/.kel3";
  ASSERT_EQ(kel3::test::RunShell("mkdir " + Quote(home) + " && " + ProgramPath("kel3-admin") +
                                 " --prefix " + Quote(prefix) +
                                 " printer add 'Office Laser' --port USB001 >/dev/null 2>&1"),
            0);
  const std::string readOnly =
      "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"";
  const struct {
    const char* name;
    std::string folder;  // made read-only
    std::vector<std::string> command;
    int code;
    std::string line;
  } cases[] = {
      {"the tray program",
       home,
       {ProgramPath("kel3-tray"), "/P", "Office Laser"},
       9,
       "kel3-tray: the registry hive '" + prefix +
           "/system.db' cannot be opened: the prefix "
           "folder " +
           prefix + " is on a read-only file system\n"},
      {"kel3-admin on the prefix",
       home,
       {ProgramPath("kel3-admin"), "printer", "list"},
       1,
       "kel3-admin: the prefix folder " + prefix +
           " is on a read-only file system: kel3-admin "
           "keeps the printers and settings there\n"},
      {"kel3-admin making the prefix",
       home,
       {ProgramPath("kel3-admin"), "--prefix", home + "/new", "printer", "list"},
       1,
       "kel3-admin: cannot create the prefix folder " + home + "/new: " + home +
           " is on a read-only file system\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command{unshare, "-m", "/bin/sh", "-c", readOnly, c.folder};
    command.insert(command.end(), c.command.begin(), c.command.end());
    int err = -1;
    const pid_t pid = Spawn(command, {"KEL3_PREFIX=" + prefix}, &err);
    ASSERT_GT(pid, 0);
    const Outcome run = Finish(pid, err, 30000);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.err, c.line);
  }
}

// kel3-admin makes a missing prefix folder, and says so, only where its
// parent folder exists: a typo in --prefix does not become a deep tree.
TEST_F(FirstRun, AdminMakesAMissingPrefixOnlyBelowAnExistingFolder) {
  kel3::test::ScopedPrefix scratch;
  const std::string base = scratch.dir();
  std::ofstream(base + "/file") << "x";
  const struct {
    std::string prefix;
    std::string err;
    int code;
    bool made;
  } cases[] = {
      {base + "/new", "kel3-admin: creating the prefix folder " + base + "/new\n", 0, true},
      {base + "/new", "", 0, true},  // there now: nothing to say
      {base + "/typo/deep/prefix",
       "kel3-admin: the prefix folder " + base + "/typo/deep/prefix does not exist, nor does " +
           base + "/typo/deep: refusing to create them",
       1, false},
      {base + "/file", "kel3-admin: the prefix " + base + "/file is not a folder\n", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const Outcome run = Program("kel3-admin", {"--prefix", c.prefix, "printer", "list"});
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    struct stat st;
    EXPECT_EQ(stat((c.prefix + "/system.db").c_str(), &st) == 0, c.made);
  }
  struct stat st;
  EXPECT_NE(stat((base + "/typo").c_str(), &st), 0);
}

// An installed suite (cmake --install) finds its own folder beside its
// commands: a new prefix links to it and holds the generic driver.
TEST_F(FirstRun, AnInstalledSuiteSeedsItsPrefixesFromItsOwnFolder) {
  kel3::test::ScopedPrefix scratch;
  const std::string root = scratch.dir() + "/installed";
  ASSERT_EQ(kel3::test::RunShell("cmake --install " + Quote(build_) + " --prefix " + Quote(root) +
                                 " >/dev/null"),
            0);
  const std::string prefix = scratch.dir() + "/home/.kel3";
  ASSERT_EQ(kel3::test::RunShell("mkdir " + Quote(scratch.dir() + "/home")), 0);
  ASSERT_EQ(kel3::test::RunShell(Quote(root + "/bin/kel3-admin") + " --prefix " + Quote(prefix) +
                                 " printer add 'Office Laser' --port USB001 2>/dev/null"),
            0);
  char target[4096] = {};
  ASSERT_GT(readlink((prefix + "/drive_c/Program Files/KEL3").c_str(), target, sizeof target - 1),
            0);
  EXPECT_EQ(std::string(target), root + "/lib/kel3");
  struct stat st;
  for (const char* part : {"seed.reg", "kel3-status", "kel3-tray", "generic/GENERIC.INI",
                           "generic/kel3_generic_driver.so", "generic/kel3_generic_en.so",
                           "generic/kel3_generic_ja.so", "generic/kel3-generic-tool"}) {
    EXPECT_EQ(stat((root + "/lib/kel3/" + part).c_str(), &st), 0) << part;
  }
  // The tray program of the installed suite serves the printer with it;
  // without a display it gets as far as the window.
  int err = -1;
  const pid_t tray = Spawn({root + "/bin/kel3-tray", "/P", "Office Laser"},
                           {"KEL3_PREFIX=" + prefix, "-DISPLAY"}, &err);
  const Outcome run = Finish(tray, err, 30000);
  EXPECT_EQ(run.code, 7) << run.err;
}

}  // namespace
