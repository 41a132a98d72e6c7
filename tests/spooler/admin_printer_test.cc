// "kel3-admin printer": the real command against a test prefix, checked
// through its output and through the spooler calls the program makes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/driver_key.h"
#include "platform/prefix/prefix.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "tests/support/cupsd.h"
#include "tests/support/test_prefix.h"

// Passed to posix_spawn so kel3-admin inherits this process's environment as it is at spawn time,
// including any KEL3_SPOOLER a test has just set or unset.
extern char** environ;

namespace {

// Outcome of one kel3-admin run: status is the exit code, or -1 when the child did not exit
// normally (for example when killed by a signal); out and err hold everything written to stdout
// and stderr.
struct AdminRun {
  int status;
  std::string out;
  std::string err;
};

// Reads until read returns 0 (end of file, once every write end is closed) or -1, then closes fd,
// so the caller gives up the descriptor.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
  close(fd);
  return text;
}

// Each test runs the built kel3-admin binary against the fixture's own prefix directory, so
// printers added in one test are not seen by another.
class AdminPrinterTest : public kel3::test::PrefixTest {
 protected:
  // Runs "kel3-admin --prefix DIR printer ARGS..."; for example, Admin({"list"}) runs "kel3-admin
  // --prefix DIR printer list". The child's stdout and stderr are the write ends of two pipes.
  AdminRun Admin(const std::vector<std::string>& args) {
    const std::string program = kel3::test::BuildDir() + "/suite/admin/kel3-admin";
    std::vector<std::string> all = {program, "--prefix", prefix_.dir(), "printer"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // data() gives the non-const char* that posix_spawn takes; these point into the strings of
    // all, which stay alive until the function returns.
    for (std::string& a : all) argv.push_back(a.data());
    // posix_spawn needs argv to end with a null pointer.
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child keeps no copy of the read ends; it needs only descriptors 1 and 2.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write ends, or Drain would never see end of file and would
    // block.
    close(out[1]);
    close(err[1]);
    AdminRun run;
    // Outputs are short: well within a pipe's buffer, so reading one after
    // the other cannot block the child.
    run.out = Drain(out[0]);
    run.err = Drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 cannot be an exit code (those run 0 to 255), so a crash never passes as a refusal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
};

// The processor defaults to winprint when --processor is not given, and the list prints one
// tab-separated line per printer.
TEST_F(AdminPrinterTest, AddListSetDataRemove) {
  AdminRun r = Admin({"add", "Office Laser", "--port", "LPT1:", "--driver", "KEL Driver 3"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Admin({"add", "Ärger", "--driver", "D", "--port", "USB001", "--processor", "kelproc"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Admin({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Office Laser\tport=LPT1:\tdriver=KEL Driver 3\tprocessor=winprint\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Ärger\tport=USB001\tdriver=D\tprocessor=kelproc\n"), std::string::npos)
      << r.out;

  // The lower-case name still finds "Office Laser", so names match without regard to case; the
  // value is then read back through the spooler API in this test process.
  ASSERT_EQ(Admin({"set-data", "office laser", "KELSetting", "--dword", "1"}).status, 0);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Office Laser"), &h, nullptr));
  DWORD value = 0;
  DWORD needed = 0;
  // A buffer of 4 bytes is exactly one DWORD.
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("KELSetting"), nullptr,
                            reinterpret_cast<LPBYTE>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(value, 1u);
  ClosePrinter(h);

  ASSERT_EQ(Admin({"remove", "Office Laser"}).status, 0);
  r = Admin({"list"});
  EXPECT_EQ(r.out, "Ärger\tport=USB001\tdriver=D\tprocessor=kelproc\n");
}

// Exit status 1 marks a request the spooler or the data refuses (duplicate, bad name, missing
// printer or job); status 2 marks a malformed command line (missing or unknown switch, bad
// number). 4294967296 is 2^32, one past the largest DWORD, and job id 0 is refused like text.
TEST_F(AdminPrinterTest, ClearErrors) {
  ASSERT_EQ(Admin({"add", "Office Laser", "--port", "LPT1:", "--driver", "D"}).status, 0);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"add", "OFFICE LASER", "--port", "P", "--driver", "D"}, 1, "already exists"},
      {{"add", "", "--port", "P", "--driver", "D"}, 1, "must not be empty"},
      {{"add", "a\\b", "--port", "P", "--driver", "D"}, 1, "must not contain '\\'"},
      {{"add", "a,b", "--port", "P", "--driver", "D"}, 1, "must not contain ','"},
      {{"add", std::string(300, 'n'), "--port", "P", "--driver", "D"}, 1, "longer than 220"},
      // kel3-tray passes these between double quotes: `x" /F "victim`
      // would become switches of the status-window program.
      {{"add", "x\" /F \"victim", "--port", "P", "--driver", "D"},
       1,
       "a printer name must not contain a double quote"},
      {{"add", "New", "--port", "P\"", "--driver", "D"},
       1,
       "a port must not contain a double quote"},
      {{"add", "New", "--port", "P", "--driver", "D\""},
       1,
       "a driver name must not contain a double quote"},
      {{"add", "New", "--driver", "D"}, 2, "needs --port"},
      {{"add", "New", "--port"}, 2, "--port needs a value"},
      {{"add", "New", "--colour", "red"}, 2, "unexpected argument '--colour'"},
      {{"remove", "Nobody"}, 1, "no printer named 'Nobody'"},
      {{"set-data", "Nobody", "KELSetting", "--dword", "1"}, 1, "no printer named 'Nobody'"},
      {{"set-data", "Office Laser", "KELSetting", "--dword", "-1"}, 2, "--dword takes a number"},
      {{"set-data", "Office Laser", "KELSetting", "--dword", "4294967296"},
       2,
       "--dword takes a number"},
      {{"set-data", "Office Laser", "KELSetting"}, 2, "needs --dword"},
      {{"jobs", "Nobody"}, 1, "no printer named 'Nobody'"},
      {{"jobs"}, 2, "printer jobs takes one name"},
      {{"cancel", "Office Laser"}, 2, "printer cancel takes a name and a job id"},
      {{"cancel", "Office Laser", "x1"}, 2, "the job id must be a number"},
      {{"cancel", "Office Laser", "0"}, 2, "the job id must be a number"},
      {{"cancel", "Office Laser", "7"}, 1, "'Office Laser' has no job 7"},
      {{"hold", "Office Laser", "7"}, 1, "the spooler in force cannot hold jobs"},
      {{"release", "Nobody", "7"}, 1, "no printer named 'Nobody'"},
      {{"frobnicate"}, 2, "unknown printer command"},
      {{}, 2, "printer needs a command"},
  };
  // All cases share the one printer added above, and each message only has to appear somewhere in
  // stderr.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const AdminRun r = Admin(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// pause, resume and set-reason give the embedded spooler's printers every
// state a scheduler's have; state shows it as the tray does.
TEST_F(AdminPrinterTest, PauseResumeAndReasonsShowInTheState) {
  // Added without --driver, so the generic driver serves it.
  ASSERT_EQ(Admin({"add", "Office Laser", "--port", "LPT1:"}).status, 0);
  const struct {
    std::vector<std::string> args;
    const char* state;  // the first line of `printer state` afterwards
  } steps[] = {
      {{"pause", "office laser", "--message", "Out of paper"}, "Paused: Out of paper\n"},
      {{"set-reason", "Office Laser", "media-jam-error", "toner-low-warning"},
       "Needs attention: Paper jam, Toner low\n"},
      {{"set-reason", "Office Laser", "none"}, "Paused: Out of paper\n"},
      {{"resume", "Office Laser"}, "Ready\n"},
      {{"pause", "Office Laser"}, "Paused\n"},  // the old message went with the resume
  };
  // Each step is run and then "state" is queried. "set-reason none" clears the reasons and brings
  // back the paused message; resume drops that message, so the later pause shows plain "Paused".
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args[0]);
    const AdminRun r = Admin(step.args);
    EXPECT_EQ(r.status, 0) << r.err;
    const AdminRun state = Admin({"state", "Office Laser"});
    ASSERT_EQ(state.status, 0) << state.err;
    // Keeps the text up to and including the first newline; with no newline, npos + 1 wraps to 0
    // and the result is empty, so the check fails.
    EXPECT_EQ(state.out.substr(0, state.out.find('\n') + 1), step.state);
  }
  // An unknown keyword is still taken: its "-error" suffix gives the severity, and the rest is
  // shown as its text. The full state output lists the reason line and then the job counts.
  ASSERT_EQ(Admin({"set-reason", "Office Laser", "com.example-odd-error"}).status, 0);
  EXPECT_EQ(Admin({"state", "Office Laser"}).out,
            "Needs attention: com.example-odd\n"
            "reason\tcom.example-odd\terror\tcom.example-odd\n"
            "jobs\t0\nyours\t0\n");

  // Each of these must leave the printer's state untouched, which is checked after the loop. A
  // message of 1024 bytes is one over the limit of 1023, and "Paper Jam" has a blank, so it is not
  // a keyword.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } errors[] = {
      {{"pause", "Nobody"}, 1, "no printer named 'Nobody'"},
      {{"resume"}, 2, "printer resume takes one name"},
      {{"pause", "Office Laser", "--message"}, 2, "--message needs a value"},
      {{"pause", "Office Laser", "--message", std::string(1024, 'm')}, 1, "longer than 1023"},
      {{"set-reason", "Office Laser"}, 2, "needs a name and a reason"},
      {{"set-reason", "Office Laser", "Paper Jam"}, 2, "a reason is a keyword"},
      {{"state", "Nobody"}, 1, "no printer named 'Nobody'"},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.message);
    const AdminRun r = Admin(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Nothing of the refused ones was kept.
  EXPECT_EQ(Admin({"state", "Office Laser"}).out.substr(0, 16), "Needs attention:");
  // --help after a command exits 0 and prints the whole printer usage on stdout.
  const AdminRun help = Admin({"pause", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("printer set-reason NAME REASON..."), std::string::npos) << help.out;
}

// The chosen backend is announced on stderr even for a plain list. An unknown KEL3_SPOOLER value
// fails with status 1, and it is unset at once so later runs inherit nothing of it.
TEST_F(AdminPrinterTest, ListSaysWhichSpoolerAnswers) {
  AdminRun r = Admin({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "spooler: embedded: printers kept in the machine hive; the default\n");
  setenv("KEL3_SPOOLER", "lpd", 1);
  r = Admin({"list"});
  unsetenv("KEL3_SPOOLER");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'lpd' is not a spooler backend (embedded, cups); chosen by KEL3_SPOOLER"),
            std::string::npos)
      << r.err;
}

// The same commands through a private CUPS scheduler.
class AdminCupsTest : public AdminPrinterTest {
 protected:
  // The test is skipped when cupsd is absent. Otherwise it starts a private scheduler and points
  // CUPS clients at its socket, and KEL3_SPOOLER=cups reaches each spawned kel3-admin through
  // environ.
  void SetUp() override {
    if (!kel3::test::PrivateCupsd::Installed()) {
      GTEST_SKIP() << "cupsd is not installed (cups-daemon)";
    }
    ASSERT_TRUE(cupsd_.Start());
    // Held through unique_ptr so the client is made only after the scheduler has started; a
    // skipped test never makes one.
    client_ = std::make_unique<kel3::test::ScopedCupsClient>(cupsd_, cupsd_.SocketServer());
    setenv("KEL3_SPOOLER", "cups", 1);
  }
  // Only the variable is reset here; cupsd_ and client_ end with the fixture object.
  void TearDown() override { unsetenv("KEL3_SPOOLER"); }

  kel3::test::PrivateCupsd cupsd_;
  std::unique_ptr<kel3::test::ScopedCupsClient> client_;
};

// The queue name uses an underscore because CUPS queue names must not contain blanks (see the next
// test). Here list reports the processor as cups.
TEST_F(AdminCupsTest, AddListSetDataRemoveThroughTheScheduler) {
  AdminRun r =
      Admin({"add", "Office_Laser", "--port", "file:///dev/null", "--driver", kGenericDriverName});
  ASSERT_EQ(r.status, 0) << r.err;
  // The scheduler itself has the queue, enabled.
  EXPECT_EQ(cupsd_.Client("lpstat -p Office_Laser | grep -q enabled"), 0);

  r = Admin({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Office_Laser\tport=file:///dev/null\tdriver=KEL3 Generic\tprocessor=cups\n");
  EXPECT_EQ(r.err, "spooler: cups: the local scheduler (" + cupsd_.SocketServer() +
                       "), from CUPS_SERVER; chosen by KEL3_SPOOLER\n");

  // The lower-case name matches through CUPS too, and the value is read back through the same
  // spooler API.
  ASSERT_EQ(Admin({"set-data", "office_laser", "KELSetting", "--dword", "1"}).status, 0);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Office_Laser"), &h, nullptr));
  DWORD value = 0;
  DWORD needed = 0;
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("KELSetting"), nullptr,
                            reinterpret_cast<LPBYTE>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(value, 1u);
  ClosePrinter(h);
  // Stored as lpadmin -o KELSetting-default=1 stores it (the scheduler
  // writes its file when it ends).
  cupsd_.Stop();
  // -x requires the whole line to match, so the file must hold exactly this option line.
  EXPECT_EQ(kel3::test::RunShell("grep -qx 'Option KELSetting 1' '" + cupsd_.dir() +
                                 "/root/printers.conf'"),
            0);
  ASSERT_TRUE(cupsd_.Start());

  // Removal also ignores case; afterwards lpstat no longer knows the queue and list prints
  // nothing.
  ASSERT_EQ(Admin({"remove", "OFFICE_LASER"}).status, 0);
  EXPECT_NE(cupsd_.Client("lpstat -p Office_Laser >/dev/null 2>&1"), 0);
  r = Admin({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(AdminCupsTest, WhatTheSchedulerCannotDoIsSaidPlainly) {
  // The queue is made with lpadmin directly and enabled (-E), so kel3-admin has to work with a
  // queue it did not create.
  ASSERT_EQ(cupsd_.Client("lpadmin -p Queue -E -v file:///dev/null"), 0);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"add", "Office Laser", "--port", "file:///dev/null", "--driver", "KEL3 Generic"},
       1,
       "a CUPS queue name must not contain blanks"},
      {{"add", "A#B", "--port", "file:///dev/null", "--driver", "KEL3 Generic"},
       1,
       "must not contain '#'"},
      {{"add", std::string(128, 'q'), "--port", "file:///dev/null", "--driver", "KEL3 Generic"},
       1,
       "longer than 127 bytes"},
      {{"add", "New", "--port", "file:///dev/null", "--driver", "ORMEL LX"},
       1,
       "gives a new queue the driver \"KEL3 Generic\""},
      {{"add", "QUEUE", "--port", "file:///dev/null", "--driver", "KEL3 Generic"},
       1,
       "a printer named 'QUEUE' already exists"},
      {{"add", "New", "--port", "nosuchscheme://x", "--driver", "KEL3 Generic"},
       1,
       "the spooler refuses it: "},
      {{"remove", "Nobody"}, 1, "no printer named 'Nobody'"},
      {{"set-data", "Nobody", "KELSetting", "--dword", "1"}, 1, "no printer named 'Nobody'"},
      {{"set-data", "Queue", "KEL Setting", "--dword", "1"}, 1, "stores only numbers"},
      {{"set-reason", "Queue", "media-empty-error"}, 1, "cupsenable Queue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const AdminRun r = Admin(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // None of the refused adds left a queue named New behind in the scheduler.
  EXPECT_NE(cupsd_.Client("lpstat -p New >/dev/null 2>&1"), 0);
  // Pausing and resuming go to the scheduler: the queue stops and starts.
  EXPECT_EQ(Admin({"pause", "Queue"}).status, 0);
  EXPECT_EQ(cupsd_.Client("lpstat -p Queue | grep -q disabled"), 0);
  EXPECT_EQ(Admin({"resume", "Queue"}).status, 0);
  EXPECT_NE(cupsd_.Client("lpstat -p Queue | grep -q disabled"), 0);

  // With the scheduler stopped, remove fails with status 1 and names the backend it could not
  // reach.
  cupsd_.Stop();
  const AdminRun r = Admin({"remove", "Queue"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the spooler cannot be reached (cups: the local scheduler"),
            std::string::npos)
      << r.err;
}

// A printer added without --driver gets the suite's generic driver, which
// every new prefix holds; a driver without a key is named at once, with the
// generic driver as the way out, and the printer is still added.
TEST_F(AdminPrinterTest, WithoutADriverTheGenericDriverServesAndAKeylessDriverIsNamed) {
  // A printer without --driver gets the generic driver and writes nothing to stderr.
  AdminRun r = Admin({"add", "Office Laser", "--port", "USB001"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A driver without a registry key is still accepted (status 0); the warning names the missing
  // key and suggests --driver "KEL3 Generic".
  r = Admin({"add", "Vendor", "--port", "LPT1:", "--driver", "Vendor LX"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the driver 'Vendor LX' is not installed (no key "
                       "HKLM\\software\\ORMEL\\KEL3\\Driver\\Vendor LX)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--driver \"KEL3 Generic\""), std::string::npos) << r.err;
  r = Admin({"list"});
  EXPECT_NE(r.out.find("Office Laser\tport=USB001\tdriver=KEL3 Generic\t"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Vendor\tport=LPT1:\tdriver=Vendor LX\t"), std::string::npos) << r.out;
}

// A printer with no jobs lists nothing. Job ids count up from 1 in submission order, and the
// fourth column is the data size in bytes: "abc" is 3 and "12345" is 5.
TEST_F(AdminPrinterTest, JobsAreListedInOrder) {
  ASSERT_EQ(Admin({"add", "Office Laser", "--port", "USB001"}).status, 0);
  AdminRun r = Admin({"jobs", "Office Laser"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  DWORD id = 0;
  ASSERT_EQ(kel3::SubmitSpoolerJob("Office Laser", "Test page", "TEXT", "abc", &id), 0u);
  ASSERT_EQ(kel3::SubmitSpoolerJob("Office Laser", "Letter", "RAW", "12345", &id), 0u);
  r = Admin({"jobs", "office laser"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\tTest page\tTEXT\t3\t-\tpending\n2\tLetter\tRAW\t5\t-\tpending\n");

  // One is cancelled; the embedded spooler, which prints nothing, holds none.
  r = Admin({"cancel", "Office Laser", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Admin({"jobs", "Office Laser"});
  EXPECT_EQ(r.out, "2\tLetter\tRAW\t5\t-\tpending\n");
}

// A prefix made before the suite shipped its generic driver lacks its key:
// adding a printer says how to install it, and that command works.
TEST_F(AdminPrinterTest, APrefixWithoutTheGenericDriverIsToldHowToInstallIt) {
  // Removes the generic driver's key from this prefix, then closes this process's hives before the
  // separate kel3-admin process reads the prefix.
  ASSERT_EQ(kel3::DeleteRegTree(HKEY_LOCAL_MACHINE, "software\\ORMEL\\KEL3\\Driver\\KEL3 Generic"),
            static_cast<LSTATUS>(ERROR_SUCCESS));
  kel3::RegCloseHives();
  AdminRun r = Admin({"add", "Office Laser", "--port", "USB001"});
  ASSERT_EQ(r.status, 0) << r.err;
  // This is the command the warning must print. The test then runs it with the build directory's
  // path in front, and the second add printing nothing shows that the import restored the key.
  const std::string command = "kel3-admin reg import '" + kel3::SuiteDir() + "/seed.reg'";
  EXPECT_NE(r.err.find("the generic driver \"KEL3 Generic\" is not installed in this prefix"),
            std::string::npos)
      << r.err;
  ASSERT_NE(r.err.find(command), std::string::npos) << r.err;
  ASSERT_EQ(
      kel3::test::RunShell(kel3::test::BuildDir() + "/suite/admin/" + command + " >/dev/null"), 0);
  r = Admin({"add", "Label Printer", "--port", "LPT1:"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
