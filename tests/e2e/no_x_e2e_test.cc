// The whole program on a Wayland desktop that runs no XWayland: DISPLAY
// unset, WAYLAND_DISPLAY set (nothing connects to it), a private session
// bus with a StatusNotifierItem watcher and host (tests/support/sni_host.h)
// and real kel3-tray processes with the demo driver. The icon, its tip and
// activation work over the bus; copies for one printer find each other and
// hand over through the bus; another user's calls are refused; without a
// bus or a host the program ends saying why.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/sni_host.h"
#include "tests/support/test_prefix.h"
#include "tests/support/xvfb.h"

namespace {

// A bus that admits other users too, so that the tests can show what their
// calls are met with (a session bus admits only its own user; one set up
// otherwise must not let them in).
const auto* const kBus =
    ::testing::AddGlobalTestEnvironment(new kel3::test::SessionBusEnvironment(true));

using kel3::test::ReadFile;
using kel3::test::WaitFor;

constexpr const char* kRefusedClose = "refused a post of message 16 from";

// Text with every run of blanks and line breaks made one blank.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && !line.empty() && line.back() == ' ') continue;
    line += blank ? ' ' : c;
  }
  return line;
}

template <typename T>
T Await(std::future<T> f) {
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return T{};
  return f.get();
}

class NoXEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kel3::test::SessionBusEnvironment::ready()) GTEST_SKIP() << "no private session bus";
    build_ = kel3::test::BuildDir();
    ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir()));
    record_ = prefix_.dir() + "/status-record.txt";
    output_ = prefix_.dir() + "/tray-output.txt";
    log_ = prefix_.DriveC("Q_RxxIC.LOG");
    Admin("reg set 'HKLM\\SOFTWARE\\ORMEL\\KEL3\\Debug' Q_RIC --dword 1");
    ASSERT_TRUE(watcher_.Start(true));
  }
  void Admin(const std::string& args) {
    ASSERT_EQ(kel3::test::RunShell(build_ + "/suite/admin/kel3-admin --prefix '" + prefix_.dir() +
                                   "' " + args + " >/dev/null"),
              0)
        << args;
  }

  // kel3-tray as on that desktop, with standard output and error into
  // output_ and the environment changed as given ("NAME=value").
  pid_t Tray(const std::vector<std::string>& args, const std::vector<std::string>& changes = {}) {
    std::vector<std::string> argv{build_ + "/kel3-tray"};
    argv.insert(argv.end(), args.begin(), args.end());
    kel3::test::SpawnOptions options;
    options.set = {"WAYLAND_DISPLAY=wayland-kel3-test", "KEL3_STATUS_RECORD=" + record_};
    options.set.insert(options.set.end(), changes.begin(), changes.end());
    options.unset = {"DISPLAY"};
    options.output = output_;
    options.errorToo = true;
    return programs_.Start(argv, options);
  }
  int Exit(pid_t pid, int ms) { return programs_.Exit(pid, ms); }
  static bool Running(pid_t pid) { return kel3::test::StartedPrograms::Running(pid); }

  std::vector<std::string> Items() {
    std::vector<std::string> ours;
    for (const std::string& item : watcher_.Items()) {
      if (item.rfind("org.kde.StatusNotifierItem-", 0) == 0) ours.push_back(item);
    }
    return ours;
  }

  // A call to a copy's windows on the bus with dbus-send, as `user`
  // (empty: the test's own); its exit status, and what it printed.
  int Send(pid_t copy, const std::string& user, const std::string& member, const std::string& args,
           std::string* printed = nullptr) {
    const std::string out = prefix_.dir() + "/dbus-send.txt";
    std::string command =
        user.empty() ? "" : "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
    command += "dbus-send --session --print-reply --reply-timeout=3000 --dest=org.kel3.Windows.P" +
               std::to_string(copy) + " /org/kel3/Windows org.kel3.Windows." + member + " " + args +
               " >'" + out + "' 2>&1";
    const int status = kel3::test::RunShell(command);
    if (printed != nullptr) *printed = ReadFile(out);
    return status;
  }
  // A copy's frame window, as its own Find gives it (0: none).
  unsigned long FrameWindow(pid_t copy) {
    std::string printed;
    if (Send(copy, "", "Find",
             "boolean:true string:TrayIconWClass boolean:false string:", &printed) != 0) {
      return 0;
    }
    const size_t at = printed.find("uint32 ");
    return at == std::string::npos ? 0 : std::stoul(printed.substr(at + 7));
  }
  // Its serial, the low 9 bits of the handle.
  std::string FrameSerial(pid_t copy) {
    const unsigned long handle = FrameWindow(copy);
    return handle == 0 ? "" : std::to_string(handle & 0x1FF);
  }

  kel3::test::ScopedPrefix prefix_;
  kel3::test::SniWatcher watcher_;
  std::string build_;
  std::string record_;
  std::string output_;
  std::string log_;
  kel3::test::StartedPrograms programs_;
};

TEST_F(NoXEndToEnd, TheIconShowsWithThePrintersNameAndActivationOpensTheStatusWindow) {
  const pid_t tray = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Items().size() == 1; }, 15000)) << ReadFile(output_);
  const std::string item = Items()[0];
  const kel3::test::ItemView view = Await(watcher_.Read(item));
  ASSERT_TRUE(view.ok);
  EXPECT_EQ(view.title, "Office Laser");
  EXPECT_EQ(view.toolTipTitle, "Office Laser");
  EXPECT_FALSE(view.pixmaps.empty());

  // The host's activation starts the status-window program with its
  // parameter file.
  ASSERT_TRUE(Await(watcher_.Call(item, "Activate", 40, 10)));
  std::string text;
  ASSERT_TRUE(kel3::test::WaitForStatusRecord(record_, &text));
  EXPECT_NE(text.find("command line: /F \"Q_R"), std::string::npos) << text;
  EXPECT_NE(text.find("/P \"Office Laser\"\n/D \"ORMEL LX\"\n/O \"USB001\"\n/M \"LX-200\"\n"),
            std::string::npos)
      << text;

  // The menu as a host that draws it reads it (waybar, Plasma): the
  // program's entries, the driver's tools with their texts; a choice there
  // runs the tool, with no X display anywhere.
  const kel3::test::MenuView menu = Await(watcher_.ReadMenu(item));
  ASSERT_TRUE(menu.ok) << menu.error;
  ASSERT_GE(menu.entries.size(), 4u);
  EXPECT_EQ(menu.entries[0].label, "Office Laser");
  EXPECT_EQ(menu.entries[1].label, "Monitoring Preferences...");
  EXPECT_EQ(menu.entries[2].type, "separator");
  EXPECT_EQ(menu.entries[3].label, "Head Cleaning");
  EXPECT_EQ(Await(watcher_.MenuEvent(item, menu.path, menu.entries[3].id, "clicked")), "");
  EXPECT_TRUE(WaitFor(
      [&] { return ReadFile(output_).find("head cleaning for:") != std::string::npos; }, 8000))
      << ReadFile(output_);

  // The own popup needs X: a host that calls ContextMenu instead gets it
  // said once, and the icon stays.
  ASSERT_TRUE(Await(watcher_.Call(item, "ContextMenu", 40, 10)));
  ASSERT_TRUE(Await(watcher_.Call(item, "ContextMenu", 40, 10)));
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadFile(log_).find("TrackPopupMenu : window system : no X display") !=
               std::string::npos;
      },
      5000))
      << ReadFile(log_);
  const std::string said = ReadFile(output_);
  const std::string menuLine = "kel3: the icon's menu needs an X display";
  ASSERT_NE(said.find(menuLine), std::string::npos) << said;
  EXPECT_EQ(said.find(menuLine, said.find(menuLine) + 1), std::string::npos) << "said twice";
  EXPECT_TRUE(Running(tray));
  EXPECT_EQ(Items().size(), 1u);
}

TEST_F(NoXEndToEnd, AMessageBoxGoesToStandardErrorAndTheTraceAndItsAnswerIsOK) {
  // Without its status-window program, activation shows a box saying so.
  std::filesystem::remove(prefix_.DriveC("Program Files/ORMEL/LX/Q_R10RN1.EXE"));
  const pid_t tray = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Items().size() == 1; }, 15000)) << ReadFile(output_);
  ASSERT_TRUE(Await(watcher_.Call(Items()[0], "Activate", 40, 10)));
  ASSERT_TRUE(WaitFor(
      [&] { return ReadFile(log_).find("MessageBoxA : window system : ") != std::string::npos; },
      5000))
      << ReadFile(log_);
  const std::string log = ReadFile(log_);
  const size_t at = log.find("MessageBoxA : window system : ");
  const std::string traced = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(traced.find("(no X display: on standard error, OK taken)"), std::string::npos)
      << traced;
  // The same caption and text on standard error (where its line breaks
  // stay), and the program goes on.
  const std::string box = traced.substr(std::string("MessageBoxA : window system : ").size());
  const std::string shown = box.substr(0, box.find(" (no X display"));
  EXPECT_NE(shown.find(": "), std::string::npos) << shown;
  EXPECT_TRUE(
      WaitFor([&] { return OneLine(ReadFile(output_)).find(shown) != std::string::npos; }, 3000))
      << shown << "\n"
      << ReadFile(output_);
  EXPECT_TRUE(Running(tray));
  EXPECT_EQ(Items().size(), 1u);
  EXPECT_EQ(ReadFile(record_), "") << "a status window started";
}

TEST_F(NoXEndToEnd, ASecondCopyHandsOverAndRemoveModeClosesTheFirst) {
  const pid_t first = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Items().size() == 1; }, 15000)) << ReadFile(output_);
  const std::string item = Items()[0];
  const kel3::test::ItemView before = Await(watcher_.Read(item));
  ASSERT_TRUE(before.ok);
  watcher_.ClearEvents();

  // The user picks the attention icon; a second start finds the first
  // through the instance table, asks it over the bus whether it serves the
  // printer, and makes it re-read its icon (message 1224).
  Admin(
      "reg set 'HKCU\\software\\ORMEL\\KEL3\\KELData\\OMLTarget\\P0000000000000000' "
      "TrayIconSelected --dword 1");
  const pid_t second = Tray({"/P", "Office Laser"});
  EXPECT_EQ(Exit(second, 15000), 0) << ReadFile(output_) << ReadFile(log_);
  EXPECT_NE(ReadFile(output_).find("a kel3-tray for 'Office Laser' is already running"),
            std::string::npos)
      << ReadFile(output_);
  const std::string newIcon = "signal " + item + " NewIcon";
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const std::string& e : watcher_.Events()) {
          if (e == newIcon) return true;
        }
        return false;
      },
      5000));
  const kel3::test::ItemView after = Await(watcher_.Read(item));
  ASSERT_TRUE(after.ok);
  ASSERT_FALSE(after.pixmaps.empty());
  EXPECT_NE(after.pixmaps[0].bytes, before.pixmaps[0].bytes) << "the same picture";
  EXPECT_TRUE(Running(first));
  EXPECT_EQ(Items().size(), 1u);

  // Remove mode asks the first copy to close (WM_CLOSE over the bus).
  const pid_t remover = Tray({"/R", "/P", "Office Laser"});
  EXPECT_EQ(Exit(remover, 15000), 0);
  EXPECT_EQ(Exit(first, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return Items().empty(); }, 3000));
}

// A copy that posts and ends at once (a second start handing over, /R)
// must not be taken for a stranger: the receiver asks the bus who sent the
// post, and by then a sender that did not wait would be gone. Here the
// receiver is held still while the post is on its way.
TEST_F(NoXEndToEnd, APostFromACopyThatEndsRightAfterIsTaken) {
  const pid_t tray = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Items().size() == 1; }, 15000)) << ReadFile(output_);
  const unsigned long frame = FrameWindow(tray);
  ASSERT_NE(frame, 0u);
  char handle[16];
  std::snprintf(handle, sizeof handle, "%lx", frame);
  const std::string said = prefix_.dir() + "/poster.txt";

  ASSERT_EQ(kill(tray, SIGSTOP), 0);
  const std::string poster = build_ + "/tests/windowing/window_peer";
  const std::string command = "env -u DISPLAY WAYLAND_DISPLAY=wayland-kel3-test '" + poster +
                              "' poster post " + handle + " >'" + said + "' 2>&1";
  auto posted = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
  const bool posting =
      WaitFor([&] { return ReadFile(said).find("posting") != std::string::npos; }, 5000);
  // The post is out a moment after it says so.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(tray, SIGCONT);
  ASSERT_TRUE(posting) << ReadFile(said);
  EXPECT_EQ(WEXITSTATUS(posted.get()), 0) << ReadFile(said);
  EXPECT_EQ(Exit(tray, 10000), 0) << ReadFile(log_);
  EXPECT_EQ(ReadFile(log_).find("refused a post"), std::string::npos) << ReadFile(log_);
}

TEST_F(NoXEndToEnd, AnotherUsersPostsAndQuestionsAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
  if (std::system("command -v setpriv >/dev/null 2>&1 && command -v dbus-send >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "setpriv or dbus-send is missing";
  }
  const pid_t tray = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Items().size() == 1; }, 15000)) << ReadFile(output_);
  const std::string serial = FrameSerial(tray);
  ASSERT_FALSE(serial.empty()) << ReadFile(prefix_.dir() + "/dbus-send.txt");

  // WM_CLOSE from the user nobody: refused, said in the trace, the copy
  // runs on; its window's mark is not told either.
  std::string printed;
  EXPECT_NE(
      Send(tray, "65534", "Post", "uint32:" + serial + " uint32:16 uint32:0 int32:0", &printed), 0);
  EXPECT_NE(printed.find("AccessDenied"), std::string::npos) << printed;
  EXPECT_TRUE(
      WaitFor([&] { return ReadFile(log_).find(kRefusedClose) != std::string::npos; }, 5000))
      << ReadFile(log_);
  EXPECT_NE(ReadFile(log_).find("(uid 65534), another user"), std::string::npos);
  EXPECT_NE(
      Send(tray, "65534", "Property", "uint32:" + serial + " string:_KEL3_INSTANCE", &printed), 0);
  EXPECT_NE(printed.find("AccessDenied"), std::string::npos) << printed;
  EXPECT_TRUE(Running(tray));
  EXPECT_EQ(Items().size(), 1u);

  // The same from the session's own user is answered, and closes it.
  ASSERT_EQ(Send(tray, "", "Property", "uint32:" + serial + " string:_KEL3_INSTANCE", &printed), 0);
  EXPECT_NE(printed.find("Office Laser"), std::string::npos) << printed;
  Send(tray, "", "Post", "uint32:" + serial + " uint32:16 uint32:0 int32:0");
  EXPECT_EQ(Exit(tray, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return Items().empty(); }, 3000));
}

TEST_F(NoXEndToEnd, WithoutASessionBusOrATrayHostTheProgramEndsSayingWhy) {
  // No bus: the window system's exit code, and the line says what is missing.
  const std::string empty = prefix_.dir() + "/no-runtime";
  std::filesystem::create_directories(empty);
  const pid_t noBus =
      Tray({"/P", "Office Laser"},
           {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + empty + "/bus", "XDG_RUNTIME_DIR=" + empty});
  EXPECT_EQ(Exit(noBus, 15000), 7);
  EXPECT_NE(ReadFile(output_).find("this Wayland session runs no XWayland, and no session bus is "
                                   "reachable either"),
            std::string::npos)
      << ReadFile(output_);

  // A bus whose watcher has no host: the wait for a tray runs out, as on X.
  watcher_.SetHost(false);
  const pid_t noHost = Tray({"/P", "Office Laser"}, {"KEL3_TRAY_WAIT=1"});
  EXPECT_EQ(Exit(noHost, 15000), 8);
  EXPECT_NE(ReadFile(output_).find("no system tray appeared within 1 s"), std::string::npos)
      << ReadFile(output_);
  EXPECT_TRUE(Items().empty());
}

}  // namespace

namespace {

// The session bus is the only connection to the desktop there: when it
// goes (log-out, a crashed bus), the program ends its loop as when an X
// server goes, so its trace log gets its last line.
TEST_F(NoXEndToEnd, ABusThatGoesEndsTheProgramCleanly) {
  // A bus of this test's own, with a watcher and host on it.
  const std::string shared = kel3::test::SessionBusEnvironment::bus()->address();
  kel3::test::SessionBus bus;
  ASSERT_TRUE(bus.Start());
  kel3::test::SniWatcher watcher;
  const bool watching = watcher.Start(true);
  const pid_t tray = Tray({"/P", "Office Laser"});
  setenv("DBUS_SESSION_BUS_ADDRESS", shared.c_str(), 1);
  ASSERT_TRUE(watching);
  ASSERT_TRUE(WaitFor([&] { return watcher.Items().size() == 1; }, 15000)) << ReadFile(output_);

  watcher.Stop();
  bus.Stop();
  EXPECT_EQ(Exit(tray, 10000), 7);
  EXPECT_NE(ReadFile(output_).find("kel3: lost the connection to the session bus"),
            std::string::npos)
      << ReadFile(output_);
  EXPECT_NE(ReadFile(log_).find("***** LOG END ******"), std::string::npos) << ReadFile(log_);
}

}  // namespace
