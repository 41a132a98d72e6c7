// The printer's state as one value, over the embedded spooler's real
// machine hive: what pause, resume and reasons make of it, the words
// people read, and how it fails.
#include "platform/spooler/printer_status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "tests/support/test_prefix.h"

namespace {

// Every test in this fixture starts with one printer, "Office Laser", in the machine hive the
// spooler reads. SetUp asserts that the add succeeded, so no later check runs against a printer
// that was never created.
class PrinterStatusTest : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kel3::AddSpoolerPrinter({"Office Laser", "USB001", "KEL3 Generic", ""}),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  // Reads the status by name. A failed read is only a non-fatal expectation, so the test keeps
  // running and gets a default-constructed status back instead of stopping.
  kel3::PrinterStatus Read(const std::string& name = "Office Laser") {
    kel3::PrinterStatus status;
    EXPECT_EQ(kel3::ReadPrinterStatus(name, &status), static_cast<DWORD>(ERROR_SUCCESS));
    return status;
  }
};

// Each row gives a raw reason string and what ParsePrinterReason must make of it. A trailing
// "-error", "-warning" or "-report" is cut from the keyword and sets the severity. A bare known
// keyword such as "media-empty" still counts as an error. Known keywords get readable text.
TEST(PrinterReasons, KeywordsSeveritiesAndTexts) {
  const struct {
    const char* value;
    const char* keyword;
    kel3::ReasonSeverity severity;
    const char* text;
  } cases[] = {
      {"media-empty-error", "media-empty", kel3::ReasonSeverity::kError, "Out of paper"},
      {"media-empty", "media-empty", kel3::ReasonSeverity::kError, "Out of paper"},
      {"toner-low-warning", "toner-low", kel3::ReasonSeverity::kWarning, "Toner low"},
      {"door-open-error", "door-open", kel3::ReasonSeverity::kError, "A door is open"},
      {"offline-report", "offline", kel3::ReasonSeverity::kReport, "Offline"},
      // A keyword the suite does not know shows as it stands.
      {"com.example-jammed-stapler-error", "com.example-jammed-stapler",
       kel3::ReasonSeverity::kError, "com.example-jammed-stapler"},
      // A suffix alone is no keyword with a severity.
      {"-error", "-error", kel3::ReasonSeverity::kError, "-error"},
  };
  // The raw value is streamed into every failure message, so a failing row names itself.
  for (const auto& c : cases) {
    const kel3::PrinterReason reason = kel3::ParsePrinterReason(c.value);
    EXPECT_EQ(reason.keyword, c.keyword) << c.value;
    EXPECT_EQ(reason.severity, c.severity) << c.value;
    EXPECT_EQ(reason.text, c.text) << c.value;
  }
}

// Takes one printer through four stages: ready, paused with two jobs, paused with reasons set, and
// resumed with reasons cleared. At each stage it checks the condition, the status line and whether
// a person is needed.
TEST_F(PrinterStatusTest, PauseReasonsAndJobsMakeOneValue) {
  kel3::PrinterStatus s = Read();
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kReady);
  EXPECT_EQ(kel3::PrinterStatusLine(s), "Ready");
  EXPECT_FALSE(kel3::PrinterNeedsPerson(s));

  // Pausing by the lower-case name shows that the lookup ignores case. The third argument is the
  // message that the status line puts after "Paused: ".
  ASSERT_EQ(kel3::SetSpoolerPrinterPaused("office laser", true, "Out of paper"),
            static_cast<DWORD>(ERROR_SUCCESS));
  DWORD id = 0;
  // On the fresh printer these two submissions get ids 1 and 2, in submit order, as ownJobIds
  // expects below.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kel3::SubmitSpoolerJob("Office Laser", "page", "TEXT", "x", &id),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  s = Read();
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kPaused);
  EXPECT_EQ(kel3::PrinterStatusLine(s), "Paused: Out of paper");
  EXPECT_EQ(s.jobsWaiting, 2u);
  EXPECT_EQ(s.ownJobs, 2u);
  EXPECT_EQ(s.ownJobIds, (std::vector<DWORD>{1, 2}));
  EXPECT_TRUE(kel3::PrinterNeedsPerson(s));
  EXPECT_EQ(kel3::JobCountWords(s.jobsWaiting), "2 jobs");
  // The level-2 record says the same.
  kel3::SpoolerPrinterState record;
  ASSERT_EQ(kel3::ReadSpoolerPrinterState("Office Laser", &record),
            static_cast<DWORD>(ERROR_SUCCESS));
  // Comparing whole PrinterStatus values with EXPECT_EQ relies on the type having operator==.
  EXPECT_EQ(record.status, static_cast<DWORD>(PRINTER_STATUS_PAUSED));
  EXPECT_EQ(record.live, s);

  // A reason that needs a person outranks the pause; a report does not.
  ASSERT_EQ(kel3::SetSpoolerPrinterReasons("Office Laser", {"media-empty-error", "offline-report",
                                                            "com.example-thing-warning"}),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The line names the error as "Out of paper" and the unknown warning by its bare keyword, in the
  // order given, and leaves out the report "Offline". All three reasons are still kept, and paused
  // stays true under kNeedsAttention.
  s = Read();
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kNeedsAttention);
  EXPECT_EQ(kel3::PrinterStatusLine(s), "Needs attention: Out of paper, com.example-thing");
  ASSERT_EQ(s.reasons.size(), 3u);
  EXPECT_TRUE(s.paused);

  // Resumed and cleared: ready again, the pause's words gone with it.
  ASSERT_EQ(kel3::SetSpoolerPrinterPaused("Office Laser", false, ""),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The single reason "none" clears the list rather than being stored as a keyword; the empty
  // reasons check below shows this.
  ASSERT_EQ(kel3::SetSpoolerPrinterReasons("Office Laser", {"none"}),
            static_cast<DWORD>(ERROR_SUCCESS));
  s = Read();
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kReady);
  EXPECT_EQ(s.message, "");
  EXPECT_TRUE(s.reasons.empty());
  EXPECT_EQ(kel3::PrinterStatusLine(s), "Ready");
  // One job is worded in the singular, while two above read "2 jobs".
  EXPECT_EQ(kel3::JobCountWords(1), "1 job");
}

// Sets "door-open", then tries bad input. Each attempt must fail with ERROR_INVALID_PARAMETER and
// leave the stored reason and the pause state as they were.
TEST_F(PrinterStatusTest, BadInputChangesNothingAndFailuresAreTold) {
  ASSERT_EQ(kel3::SetSpoolerPrinterReasons("Office Laser", {"door-open"}),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The rows are: an empty keyword, upper-case letters, a space, a semicolon in a second entry
  // (the whole list is refused even though the first entry is valid), a 256-character keyword, and
  // one list of 300 otherwise valid entries.
  const std::vector<std::vector<std::string>> bad = {{""},
                                                     {"Media-Empty"},
                                                     {"media empty"},
                                                     {"door-open", "x;y"},
                                                     {std::string(256, 'a')},
                                                     {std::vector<std::string>(300, "toner-low")}};
  for (const auto& reasons : bad) {
    // No row is empty, so front() always has an entry to name the failing row.
    EXPECT_EQ(kel3::SetSpoolerPrinterReasons("Office Laser", reasons),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << reasons.front();
  }
  // A 1024-character pause message is refused too, and the printer must not end up paused.
  EXPECT_EQ(kel3::SetSpoolerPrinterPaused("Office Laser", true, std::string(1024, 'm')),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  kel3::PrinterStatus s = Read();
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kNeedsAttention);
  EXPECT_FALSE(s.paused);
  ASSERT_EQ(s.reasons.size(), 1u);
  EXPECT_EQ(s.reasons[0].keyword, "door-open");

  EXPECT_EQ(kel3::SetSpoolerPrinterPaused("Nobody", true, ""),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(kel3::ReadPrinterStatus("Nobody", &s), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // The failed read resets the out-value: s held kNeedsAttention before the call and holds kReady
  // after it.
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kReady);
  // The embedded spooler keeps no history of its jobs.
  kel3::JobOutcome outcome = kel3::JobOutcome::kPending;
  EXPECT_EQ(kel3::ReadSpoolerJobOutcome("Office Laser", 1, &outcome),
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  // A hive that cannot be read is a spooler out of reach, shown as such.
  kel3::RegCloseHives();
  // The hives are closed and the side files next to system.db removed first, so that the next read
  // has only the overwritten file to open.
  for (const char* f : {"/system.db-wal", "/system.db-shm"}) {
    std::remove((prefix_.dir() + f).c_str());
  }
  std::ofstream(prefix_.dir() + "/system.db", std::ios::binary) << std::string(4096, 'x');
  // The hive cannot be read, so the status is kUnreachable with its own line, and
  // PrinterNeedsPerson is still false.
  EXPECT_EQ(kel3::ReadPrinterStatus("Office Laser", &s),
            static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kUnreachable);
  EXPECT_EQ(kel3::PrinterStatusLine(s), "Print server unreachable");
  EXPECT_FALSE(kel3::PrinterNeedsPerson(s));
}

}  // namespace
