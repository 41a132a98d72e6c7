// Jobs, the queue's pause and the change watch over the CUPS backend,
// against a private scheduler (tests/support/cupsd.h): what the test page
// and the queue window do, what a refusal for want of rights leaves behind,
// and how often a watched printer makes the program ask.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/driver_key.h"
#include "config/printer_access.h"
#include "platform/spooler/printer_status.h"
#include "platform/spooler/spooler.h"
#include "tests/support/cupsd.h"
#include "tests/support/test_prefix.h"

namespace {

// The suite's drivers, as each program of the suite hands them over.
const bool kSuiteDrivers = (UseSuiteDrivers(), true);

using kel3::SpoolerJob;
using kel3::SpoolerJobAction;
using kel3::SpoolerJobState;
using kel3::test::PrivateCupsd;
using kel3::test::ScopedCupsClient;

constexpr DWORD kOk = ERROR_SUCCESS;

// Looks again every 20 ms until pred holds or ms pass.
bool Eventually(const std::function<bool()>& pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ScopedSpoolerChoice {
 public:
  explicit ScopedSpoolerChoice(const char* word) { setenv("KEL3_SPOOLER", word, 1); }
  ~ScopedSpoolerChoice() { unsetenv("KEL3_SPOOLER"); }
  ScopedSpoolerChoice(const ScopedSpoolerChoice&) = delete;
  ScopedSpoolerChoice& operator=(const ScopedSpoolerChoice&) = delete;
};

// The scheduler's access log keeps every request (AccessLogLevel all); the
// rest of the configuration is the fixture's, with job and queue operations
// open to their owner and the scheduler's administrators only, who must
// show who they are (over TCP: a password, which the program never asks
// for; over the local socket the scheduler knows the peer).
constexpr char kGuarded[] =
    "AccessLogLevel all\n"
    "DefaultPolicy guarded\n"
    "<Policy guarded>\n"
    "  JobPrivateAccess all\n"
    "  JobPrivateValues none\n"
    "  <Limit Cancel-Job Hold-Job Release-Job>\n"
    "    AuthType Basic\n"
    "    Require user @OWNER @SYSTEM\n"
    "    Order deny,allow\n"
    "  </Limit>\n"
    "  <Limit Pause-Printer Resume-Printer CUPS-Add-Modify-Printer CUPS-Delete-Printer>\n"
    "    AuthType Basic\n"
    "    Require user @SYSTEM\n"
    "    Order deny,allow\n"
    "  </Limit>\n"
    "  <Limit All>\n"
    "    Order deny,allow\n"
    "  </Limit>\n"
    "</Policy>\n";

class CupsJobsTest : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd is not installed (cups-daemon)";
    cupsd_.Configure(kGuarded);
    ASSERT_TRUE(cupsd_.Start());
    Point(cupsd_.SocketServer());
  }

  void Point(const std::string& server) {
    client_.reset();
    client_ = std::make_unique<ScopedCupsClient>(cupsd_, server);
  }

  // A queue that keeps its jobs: stopped, so nothing prints them away.
  void HeldQueue(const std::string& name) {
    ASSERT_EQ(cupsd_.Client("lpadmin -p " + name + " -E -v file:///dev/null"), 0);
    ASSERT_EQ(cupsd_.Client("cupsdisable " + name), 0);
  }

  std::vector<SpoolerJob> Jobs(const std::string& printer) {
    std::vector<SpoolerJob> jobs;
    EXPECT_EQ(kel3::ListSpoolerJobs(printer, &jobs), kOk) << kel3::SpoolerFailureDetail();
    return jobs;
  }

  // POST requests the scheduler logged so far.
  int Requests() {
    const std::string log = ReadAll(cupsd_.dir() + "/log/access_log");
    int count = 0;
    for (size_t at = log.find("\"POST "); at != std::string::npos;
         at = log.find("\"POST ", at + 1)) {
      ++count;
    }
    return count;
  }

  PrivateCupsd cupsd_;
  ScopedSpoolerChoice choice_{"cups"};
  std::unique_ptr<ScopedCupsClient> client_;
};

TEST_F(CupsJobsTest, ATestPageIsAJobOfTheSchedulerThatTheQueueListsHoldsReleasesAndCancels) {
  HeldQueue("Office");
  const std::string page = "KEL3 test page\r\n\r\nPrinter: Office\r\n\f";
  DWORD id = 0;
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(kel3::SubmitSpoolerJob("office", "Test page", "TEXT", page, &id), kOk)
      << kel3::SpoolerFailureDetail();
  ASSERT_GT(id, 0u);
  // Seen by the scheduler's own client, as a user would look.
  EXPECT_EQ(cupsd_.Client("lpstat -o Office | grep -q '^Office-" + std::to_string(id) + " '"), 0);

  std::vector<SpoolerJob> jobs = Jobs("Office");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id, id);
  EXPECT_EQ(jobs[0].document, "Test page");
  EXPECT_FALSE(jobs[0].owner.empty());
  EXPECT_EQ(jobs[0].state, SpoolerJobState::kPending);
  EXPECT_EQ(jobs[0].size, 1024u);  // the scheduler counts whole KiB
  EXPECT_GE(jobs[0].submitted, static_cast<int64_t>(before) - 1);
  EXPECT_LE(jobs[0].submitted, static_cast<int64_t>(std::time(nullptr)) + 1);

  // Each action in turn, and what the job's state then allows.
  const struct {
    SpoolerJobAction action;
    DWORD status;
    SpoolerJobState after;
  } steps[] = {
      {SpoolerJobAction::kHold, kOk, SpoolerJobState::kHeld},
      {SpoolerJobAction::kRelease, kOk, SpoolerJobState::kPending},
      {SpoolerJobAction::kRelease, ERROR_INVALID_PARAMETER, SpoolerJobState::kPending},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(kel3::ControlSpoolerJob("Office", id, step.action), step.status)
        << static_cast<int>(step.action) << ": " << kel3::SpoolerFailureDetail();
    jobs = Jobs("Office");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, step.after) << static_cast<int>(step.action);
  }
  EXPECT_EQ(kel3::ControlSpoolerJob("Office", id, SpoolerJobAction::kCancel), kOk);
  EXPECT_TRUE(Jobs("Office").empty());
  EXPECT_NE(cupsd_.Client("lpstat -o Office | grep -q Office-"), 0);
  EXPECT_EQ(kel3::ControlSpoolerJob("Office", id, SpoolerJobAction::kCancel),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(kel3::ControlSpoolerJob("Office", 999999, SpoolerJobAction::kCancel),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(kel3::ControlSpoolerJob("No_Such", id, SpoolerJobAction::kCancel),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

TEST_F(CupsJobsTest, APdfIsSentAsPdfAndAPrinterThatIsGoneTakesNoJob) {
  HeldQueue("Pdf_Queue");
  const std::string pdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
  DWORD id = 0;
  ASSERT_EQ(kel3::SubmitSpoolerJob("Pdf_Queue", "Report", "RAW", pdf, &id), kOk)
      << kel3::SpoolerFailureDetail();
  EXPECT_EQ(Jobs("Pdf_Queue").size(), 1u);
  EXPECT_EQ(kel3::SubmitSpoolerJob("Gone", "Report", "TEXT", "x", &id),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

TEST_F(CupsJobsTest, TheQueuePausesAndResumesAndARefusalForWantOfRightsLeavesItAsItWas) {
  ASSERT_EQ(cupsd_.Client("lpadmin -p Desk -E -v file:///dev/null"), 0);
  kel3::SpoolerPrinterState state;
  ASSERT_EQ(kel3::SetSpoolerPrinterPaused("desk", true, ""), kOk) << kel3::SpoolerFailureDetail();
  ASSERT_EQ(kel3::ReadSpoolerPrinterState("Desk", &state), kOk);
  EXPECT_EQ(state.status, static_cast<DWORD>(PRINTER_STATUS_PAUSED));
  ASSERT_EQ(kel3::SetSpoolerPrinterPaused("Desk", false, ""), kOk);
  ASSERT_EQ(kel3::ReadSpoolerPrinterState("Desk", &state), kOk);
  EXPECT_EQ(state.status, 0u);

  // Another user's job, sent over TCP where the scheduler takes the name
  // it is given; then this program over TCP, which shows no password.
  ASSERT_EQ(cupsd_.Client("cupsdisable Desk"), 0);
  ASSERT_EQ(cupsd_.Client("echo page | lp -h " + cupsd_.TcpServer() +
                          " -U somebody_else -d Desk >/dev/null"),
            0);
  Point(cupsd_.TcpServer());
  std::vector<SpoolerJob> jobs = Jobs("Desk");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].owner, "somebody_else");
  EXPECT_EQ(kel3::ControlSpoolerJob("Desk", jobs[0].id, SpoolerJobAction::kCancel),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(kel3::SpoolerFailureDetail().empty());
  EXPECT_EQ(Jobs("Desk").size(), 1u);
  EXPECT_EQ(kel3::SetSpoolerPrinterPaused("Desk", false, ""),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(kel3::ReadSpoolerPrinterState("Desk", &state), kOk);
  EXPECT_EQ(state.status, static_cast<DWORD>(PRINTER_STATUS_PAUSED));
}

TEST_F(CupsJobsTest, AWatchedPrinterIsAskedAgainOnlyAfterAnEventABreakOrARestart) {
  ASSERT_EQ(cupsd_.Client("lpadmin -p Watched -E -v file:///dev/null"), 0);
  uint64_t mark = 0;
  ASSERT_TRUE(Eventually([&] { return kel3::SpoolerPrinterChangeMark("Watched", &mark); }));
  EXPECT_EQ(kel3::SpoolerWatchNote(), "");
  CCtrlSetReg control;
  char name[] = "Watched";
  EXPECT_EQ(control.IsKelInvalid(name), 0);

  // Nothing happens: the checks ask the scheduler nothing.
  const int asked = Requests();
  for (int tick = 0; tick < 5; ++tick) EXPECT_EQ(control.IsKelInvalid(name), 0);
  EXPECT_EQ(Requests(), asked);
  uint64_t now = 0;
  ASSERT_TRUE(kel3::SpoolerPrinterChangeMark("Watched", &now));
  EXPECT_EQ(now, mark);

  // Each kind of event moves the mark; the monitoring switch is then read.
  const char* const changes[] = {
      "cupsdisable -r 'Out of paper' Watched",
      "cupsenable Watched",
      "lpadmin -p Watched -o KELSetting-default=1",
  };
  for (const char* change : changes) {
    ASSERT_EQ(cupsd_.Client(change), 0) << change;
    EXPECT_TRUE(Eventually([&] {
      return kel3::SpoolerPrinterChangeMark("Watched", &now) && now != mark;
    })) << change;
    mark = now;
  }
  EXPECT_EQ(control.IsKelInvalid(name), 1);

  // A scheduler that hangs (stopped: it takes connections and never
  // answers): the watch breaks within its pull's second, the checks ask
  // (and find it unreachable); answering again, the watch is live again
  // with a new mark.
  ASSERT_EQ(kill(cupsd_.pid(), SIGSTOP), 0);
  const bool broke =
      Eventually([&] { return !kel3::SpoolerPrinterChangeMark("Watched", &now); }, 8000);
  if (broke) {
    EXPECT_EQ(control.IsKelInvalid(name), 0);
  }
  ASSERT_EQ(kill(cupsd_.pid(), SIGCONT), 0);
  EXPECT_TRUE(broke);
  ASSERT_TRUE(Eventually([&] { return kel3::SpoolerPrinterChangeMark("Watched", &now); }, 15000));
  EXPECT_NE(now, mark);
  EXPECT_EQ(control.IsKelInvalid(name), 1);
  mark = now;

  // A scheduler that goes: the checks ask (and find it unreachable); back
  // again, the watch is made again and the mark is a new one.
  cupsd_.Stop();
  EXPECT_TRUE(Eventually([&] { return !kel3::SpoolerPrinterChangeMark("Watched", &now); }));
  EXPECT_EQ(control.IsKelInvalid(name), 0);
  ASSERT_TRUE(cupsd_.Start());
  ASSERT_TRUE(Eventually([&] { return kel3::SpoolerPrinterChangeMark("Watched", &now); }, 15000));
  EXPECT_NE(now, mark);
  EXPECT_EQ(control.IsKelInvalid(name), 1);
}

// A scheduler that keeps one subscription per printer, and another
// program (a child of the test) that holds it.
class RefusedWatchTest : public CupsJobsTest {
 protected:
  void SetUp() override {
    if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd is not installed (cups-daemon)";
    cupsd_.Configure("AccessLogLevel all\nMaxSubscriptionsPerPrinter 1\n");
    ASSERT_TRUE(cupsd_.Start());
    Point(cupsd_.SocketServer());
  }
  void TearDown() override {
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }
  pid_t holder_ = -1;
};

TEST_F(RefusedWatchTest, ARefusedSubscriptionIsSaidOnceAndEveryCheckAsks) {
  ASSERT_EQ(cupsd_.Client("lpadmin -p Refused -E -v file:///dev/null"), 0);
  // The holder: this test program again, running the holder's case only.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  setenv("KEL3_TEST_HOLD_READY_FD", std::to_string(ready[1]).c_str(), 1);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=SubscriptionHolder.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  ASSERT_EQ(posix_spawn(&holder_, self.c_str(), nullptr, nullptr, argv, environ), 0);
  unsetenv("KEL3_TEST_HOLD_READY_FD");
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  uint64_t mark = 0;
  EXPECT_FALSE(kel3::SpoolerPrinterChangeMark("Refused", &mark));
  ASSERT_TRUE(Eventually([] { return !kel3::SpoolerWatchNote().empty(); }));
  EXPECT_NE(kel3::SpoolerWatchNote().find("refused to watch \"Refused\""), std::string::npos)
      << kel3::SpoolerWatchNote();
  EXPECT_FALSE(kel3::SpoolerPrinterChangeMark("Refused", &mark));
  CCtrlSetReg control;
  char name[] = "Refused";
  const int asked = Requests();
  EXPECT_EQ(control.IsKelInvalid(name), 0);
  EXPECT_EQ(control.IsKelInvalid(name), 0);
  EXPECT_GE(Requests(), asked + 2);
}

// Run by RefusedWatchTest in a process of its own: takes the printer's one
// subscription, says so on the pipe it was given and waits to be ended.
TEST(SubscriptionHolder, HoldsTheSubscription) {
  const char* fd = std::getenv("KEL3_TEST_HOLD_READY_FD");
  if (fd == nullptr) GTEST_SKIP() << "run by RefusedWatchTest";
  uint64_t held = 0;
  ASSERT_TRUE(Eventually([&] { return kel3::SpoolerPrinterChangeMark("Refused", &held); }));
  const char byte = 1;
  ASSERT_EQ(write(std::atoi(fd), &byte, 1), 1);
  for (;;) pause();
}

}  // namespace
