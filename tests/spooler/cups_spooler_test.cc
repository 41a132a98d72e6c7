// The spooler calls over the CUPS backend, against a private scheduler
// (tests/support/cupsd.h) reached over its socket and over TCP, and against
// servers that misbehave: one that accepts and never answers, one that is
// not a scheduler, one that hangs up at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/driver_key.h"
#include "config/printer_access.h"
#include "platform/registry/registry.h"
#include "platform/spooler/printer_status.h"
#include "platform/spooler/spooler.h"
#include "tests/support/cupsd.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/test_prefix.h"

namespace {

using kel3::test::MisbehavingServer;
using kel3::test::PrivateCupsd;
using kel3::test::ScopedCupsClient;

// Opens by 8-bit name: 0 when opened (and closed again), else the last error.
DWORD TryOpenA(const std::string& name) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(name.c_str()), &h, nullptr)) return GetLastError();
  EXPECT_TRUE(ClosePrinter(h));
  return 0;
}

DWORD TryOpenW(const std::u16string& name) {
  HANDLE h = nullptr;
  std::u16string copy = name;
  if (!OpenPrinterW(copy.data(), &h, nullptr)) return GetLastError();
  EXPECT_TRUE(ClosePrinter(h));
  return 0;
}

struct Record {
  DWORD error = 0;  // 0 when the record was read
  std::string name, port, driver, processor;
};

Record ReadRecord(HANDLE h) {
  Record record;
  DWORD needed = 0;
  if (GetPrinterA(h, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    record.error = GetLastError();
    return record;
  }
  std::vector<BYTE> block(needed);
  if (!GetPrinterA(h, 2, block.data(), needed, &needed)) {
    record.error = GetLastError();
    return record;
  }
  PRINTER_INFO_2A info;
  std::memcpy(&info, block.data(), sizeof(info));
  auto text = [](LPSTR p) { return p != nullptr ? std::string(p) : std::string("(null)"); };
  record.name = text(info.pPrinterName);
  record.port = text(info.pPortName);
  record.driver = text(info.pDriverName);
  record.processor = text(info.pPrintProcessor);
  return record;
}

Record RecordOf(const std::string& name) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(name.c_str()), &h, nullptr)) {
    Record record;
    record.error = GetLastError();
    return record;
  }
  Record record = ReadRecord(h);
  ClosePrinter(h);
  return record;
}

void AddDriverKey(const std::string& driver) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("software\\ORMEL\\KEL3\\Driver\\" + driver).c_str(), 0,
                      nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

// The KEL3_SPOOLER setting for a scope.
class ScopedSpoolerChoice {
 public:
  explicit ScopedSpoolerChoice(const char* word) { setenv("KEL3_SPOOLER", word, 1); }
  ~ScopedSpoolerChoice() { unsetenv("KEL3_SPOOLER"); }
  ScopedSpoolerChoice(const ScopedSpoolerChoice&) = delete;
  ScopedSpoolerChoice& operator=(const ScopedSpoolerChoice&) = delete;
};

// The suite's drivers, as each program of the suite hands them over.
const bool kSuiteDrivers = (UseSuiteDrivers(), true);

class CupsSpoolerTest : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    if (!PrivateCupsd::Installed()) GTEST_SKIP() << "cupsd is not installed (cups-daemon)";
    ASSERT_TRUE(cupsd_.Start());
    Point(cupsd_.SocketServer());
  }

  void Point(const std::string& server) {
    client_.reset();
    client_ = std::make_unique<ScopedCupsClient>(cupsd_, server);
  }

  void Queue(const std::string& name, const std::string& options = "") {
    ASSERT_EQ(cupsd_.Client("lpadmin -p '" + name + "' -E -v file:///dev/null " + options), 0)
        << name;
  }

  PrivateCupsd cupsd_;
  ScopedSpoolerChoice choice_{"cups"};
  std::unique_ptr<ScopedCupsClient> client_;
};

TEST_F(CupsSpoolerTest, QueuesOpenByNameAsTheEmbeddedSpoolerComparesThem) {
  Queue("Office_Laser");
  Queue("\xC3\x84rger");  // Ärger
  const struct {
    std::string name;
    DWORD error;
  } eightBit[] = {
      {"Office_Laser", 0},
      {"OFFICE_laser", 0},
      {"\xC3\x84RGER", 0},                           // ÄRGER: only ASCII letters fold
      {"\xC3\xA4rger", ERROR_INVALID_PRINTER_NAME},  // ärger
      {"Office Laser", ERROR_INVALID_PRINTER_NAME},  // no queue bears a blank
      {"Office_Laser/x", ERROR_INVALID_PRINTER_NAME},
      {"Office_Laser?x", ERROR_INVALID_PRINTER_NAME},
      {"Office%5FLaser", ERROR_INVALID_PRINTER_NAME},  // not decoded as a URI
      {"Nobody", ERROR_INVALID_PRINTER_NAME},
      {std::string(200, 'q'), ERROR_INVALID_PRINTER_NAME},
  };
  for (const auto& c : eightBit) EXPECT_EQ(TryOpenA(c.name), c.error) << c.name;
  const struct {
    std::u16string name;
    DWORD error;
  } wide[] = {
      {u"\u00E4RGER", 0},  // äRGER: any letter folds
      {u"office_LASER", 0},
      {u"Arger", ERROR_INVALID_PRINTER_NAME},
  };
  for (const auto& c : wide) EXPECT_EQ(TryOpenW(c.name), c.error);
}

TEST_F(CupsSpoolerTest, TheRecordMapsTheQueueAndUnclaimedQueuesGetTheGenericDriver) {
  Queue("Raw_Queue");
  // A queue whose make and model a registered driver claims.
  const std::string ppd = kel3::test::SourceDir() + "/tests/spooler/ormel_lx.ppd";
  ASSERT_EQ(
      cupsd_.Client("lpadmin -p Vendor_Queue -E -v file:///dev/null -P '" + ppd + "' 2>/dev/null"),
      0);
  AddDriverKey("ORMEL lx");  // case ignored against "ORMEL LX"

  Record raw = RecordOf("raw_queue");
  ASSERT_EQ(raw.error, 0u);
  EXPECT_EQ(raw.name, "Raw_Queue");
  EXPECT_EQ(raw.port, "file:///dev/null");
  EXPECT_EQ(raw.driver, kGenericDriverName);
  EXPECT_EQ(raw.processor, "cups");

  Record vendor = RecordOf("Vendor_Queue");
  ASSERT_EQ(vendor.error, 0u);
  EXPECT_EQ(vendor.driver, "ORMEL lx");  // the key's name, as the hive keeps it

  // A raw queue is claimed too once a driver bears its make and model.
  AddDriverKey("local raw printer");
  EXPECT_EQ(RecordOf("Raw_Queue").driver, "local raw printer");

  char driver[260] = "x";
  EXPECT_EQ(GetPrinterDriverName("Vendor_Queue", driver), 1);
  EXPECT_STREQ(driver, "ORMEL lx");
}

// Which driver serves a queue is the program's to say: a program that named
// no drivers gets no record (and no made-up driver), as from a spooler that
// cannot be reached, and is told why; adding a queue is refused the same
// way.
TEST_F(CupsSpoolerTest, WithoutTheProgramsDriversNoRecordNamesADriver) {
  ASSERT_TRUE(kSuiteDrivers);
  Queue("Raw_Queue");
  kel3::SetDriverResolver(nullptr);
  const Record record = RecordOf("Raw_Queue");
  const std::string detail = kel3::SpoolerFailureDetail();
  std::vector<kel3::PrinterSettings> printers;
  const DWORD listed = kel3::ListSpoolerPrinters(&printers);
  const DWORD added =
      kel3::AddSpoolerPrinter({"New_Queue", "file:///dev/null", kGenericDriverName, ""});
  UseSuiteDrivers();
  EXPECT_EQ(record.error, static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_NE(detail.find("no driver resolver"), std::string::npos) << detail;
  EXPECT_EQ(listed, static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(added, static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(RecordOf("Raw_Queue").driver, kGenericDriverName);
}

// The scheduler's state, its reason and the jobs held: a stopped queue with
// two jobs waiting reads as paused, with the reason the administrator gave.
TEST_F(CupsSpoolerTest, TheSchedulersStateReasonAndWaitingJobsAreReported) {
  Queue("Front_Desk");
  kel3::SpoolerPrinterState state;
  ASSERT_EQ(kel3::ReadSpoolerPrinterState("front_desk", &state), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(state.name, "Front_Desk");
  EXPECT_EQ(state.port, "file:///dev/null");
  EXPECT_EQ(state.status, 0u);
  EXPECT_EQ(state.jobs, 0u);

  ASSERT_EQ(cupsd_.Client("cupsdisable -r 'Out of paper' Front_Desk"), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cupsd_.Client("echo page | lp -d Front_Desk >/dev/null"), 0);
  }
  ASSERT_EQ(kel3::ReadSpoolerPrinterState("Front_Desk", &state), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(state.status, static_cast<DWORD>(PRINTER_STATUS_PAUSED));
  EXPECT_EQ(state.jobs, 2u);
  EXPECT_EQ(state.message, "Out of paper");

  EXPECT_EQ(kel3::ReadSpoolerPrinterState("No_Such_Queue", &state),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

// The same queue as the suite's one value: paused by a person with the
// reason given, the user's own jobs among those waiting, refusing jobs, and
// how the user's jobs ended.
TEST_F(CupsSpoolerTest, TheQueuesStateIsTheSuitesOneValue) {
  Queue("Front_Desk");
  kel3::PrinterStatus s;
  ASSERT_EQ(kel3::ReadPrinterStatus("front_desk", &s), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kReady);
  EXPECT_TRUE(s.reasons.empty());

  ASSERT_EQ(cupsd_.Client("cupsdisable -r 'Out of paper' Front_Desk"), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cupsd_.Client("echo page | lp -d Front_Desk >/dev/null"), 0);
  }
  ASSERT_EQ(kel3::ReadPrinterStatus("Front_Desk", &s), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kPaused);
  EXPECT_EQ(kel3::PrinterStatusLine(s), "Paused: Out of paper");
  EXPECT_TRUE(kel3::PrinterNeedsPerson(s));
  EXPECT_EQ(s.jobsWaiting, 2u);
  EXPECT_EQ(s.ownJobs, 2u);  // sent by this user
  ASSERT_EQ(s.ownJobIds.size(), 2u);

  // One cancelled, the other printed once the queue runs again.
  const DWORD cancelled = s.ownJobIds[0];
  const DWORD printed = s.ownJobIds[1];
  ASSERT_EQ(cupsd_.Client("cancel " + std::to_string(cancelled)), 0);
  ASSERT_EQ(cupsd_.Client("cupsenable Front_Desk"), 0);
  kel3::JobOutcome outcome = kel3::JobOutcome::kPending;
  ASSERT_EQ(kel3::ReadSpoolerJobOutcome("Front_Desk", cancelled, &outcome),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(outcome, kel3::JobOutcome::kCanceled);
  // The scheduler prints to /dev/null at its own pace: asked until done.
  for (int i = 0; i < 100 && outcome != kel3::JobOutcome::kCompleted; ++i) {
    ASSERT_EQ(kel3::ReadSpoolerJobOutcome("Front_Desk", printed, &outcome),
              static_cast<DWORD>(ERROR_SUCCESS));
    if (outcome != kel3::JobOutcome::kCompleted) usleep(100 * 1000);
  }
  EXPECT_EQ(outcome, kel3::JobOutcome::kCompleted);
  ASSERT_EQ(kel3::ReadSpoolerJobOutcome("Front_Desk", 99999, &outcome),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(outcome, kel3::JobOutcome::kUnknown);

  ASSERT_EQ(cupsd_.Client("cupsreject Front_Desk"), 0);
  ASSERT_EQ(kel3::ReadPrinterStatus("Front_Desk", &s), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kNotAccepting);
  EXPECT_EQ(s.jobsWaiting, 0u);
  EXPECT_TRUE(s.ownJobIds.empty());

  cupsd_.Stop();
  EXPECT_EQ(kel3::ReadPrinterStatus("Front_Desk", &s),
            static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(s.condition, kel3::PrinterCondition::kUnreachable);
}

TEST_F(CupsSpoolerTest, TheMonitoringSwitchIsTheQueuesKelSettingOption) {
  const struct {
    const char* queue;
    const char* option;  // lpadmin -o, or nullptr for none
    DWORD status;
    DWORD type;
    DWORD value;
    int invalid;  // CCtrlSetReg::IsKelInvalid
  } cases[] = {
      {"Absent", nullptr, ERROR_FILE_NOT_FOUND, 0, 0, 0},
      {"One", "KELSetting-default=1", ERROR_SUCCESS, REG_DWORD, 1, 1},
      {"Two", "KELSetting-default=2", ERROR_SUCCESS, REG_DWORD, 2, 0},
      {"Zero", "KELSetting-default=0", ERROR_SUCCESS, REG_DWORD, 0, 0},
      {"Word", "KELSetting-default=off", ERROR_SUCCESS, REG_SZ, 0x66666F, 0},
      // The scheduler keeps "true" and "false" as booleans, read as 1 and 0:
      // "true" switches monitoring off, as the docs say.
      {"True", "KELSetting-default=true", ERROR_SUCCESS, REG_DWORD, 1, 1},
      {"False", "KELSetting-default=false", ERROR_SUCCESS, REG_DWORD, 0, 0},
      {"Other", "Another-default=1", ERROR_FILE_NOT_FOUND, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    Queue(c.queue, c.option != nullptr ? std::string("-o ") + c.option : "");
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(c.queue), &h, nullptr));
    DWORD type = 0;
    DWORD value = 0;
    DWORD needed = 0;
    EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("KELSetting"), &type,
                              reinterpret_cast<LPBYTE>(&value), sizeof(value), &needed),
              c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(value, c.value);
    }
    ClosePrinter(h);
    CCtrlSetReg control;
    EXPECT_EQ(control.IsKelInvalid(c.queue), c.invalid);
  }
}

TEST_F(CupsSpoolerTest, ADeletedQueueIsNoSuchPrinterAndAStoppedSchedulerIsUnreachable) {
  Queue("Going");
  Queue("Staying");
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Going"), &h, nullptr));
  ASSERT_EQ(cupsd_.Client("lpadmin -x Going"), 0);
  EXPECT_EQ(ReadRecord(h).error, static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  DWORD value = 0;
  DWORD needed = 0;
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("KELSetting"), nullptr,
                            reinterpret_cast<LPBYTE>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  ClosePrinter(h);
  EXPECT_EQ(TryOpenA("Going"), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  CCtrlSetReg control;
  EXPECT_EQ(control.IsKelInvalid("Going"), 1);

  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Staying"), &h, nullptr));
  cupsd_.Stop();
  EXPECT_EQ(ReadRecord(h).error, static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  ClosePrinter(h);
  for (const char* name : {"Staying", "Going"}) {
    EXPECT_EQ(TryOpenA(name), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE)) << name;
    EXPECT_EQ(TryOpenW(u"Staying"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    // Unreachable is not "monitoring off": the program keeps running.
    EXPECT_EQ(control.IsKelInvalid(name), 0) << name;
  }
  std::vector<kel3::PrinterSettings> printers;
  EXPECT_EQ(kel3::ListSpoolerPrinters(&printers), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));

  ASSERT_TRUE(cupsd_.Start());
  EXPECT_EQ(TryOpenA("Staying"), 0u);
  EXPECT_EQ(TryOpenA("Going"), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

TEST_F(CupsSpoolerTest, AServerReachedOverTcpAnswersAsTheLocalOne) {
  Queue("Remote_Queue", "-o KELSetting-default=1");
  Point(cupsd_.TcpServer());
  EXPECT_NE(kel3::DescribeSpooler().find("(" + cupsd_.TcpServer() + ")"), std::string::npos)
      << kel3::DescribeSpooler();
  const Record record = RecordOf("remote_queue");
  ASSERT_EQ(record.error, 0u);
  EXPECT_EQ(record.name, "Remote_Queue");
  EXPECT_EQ(record.port, "file:///dev/null");
  CCtrlSetReg control;
  EXPECT_EQ(control.IsKelInvalid("Remote_Queue"), 1);
  EXPECT_EQ(TryOpenA("Nobody"), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  std::vector<kel3::PrinterSettings> printers;
  ASSERT_EQ(kel3::ListSpoolerPrinters(&printers), ERROR_SUCCESS);
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].name, "Remote_Queue");
  EXPECT_EQ(printers[0].driver, kGenericDriverName);
}

class MisbehavingServerTest : public kel3::test::PrefixTest {
 protected:
  ScopedSpoolerChoice choice_{"cups"};
};

TEST_F(MisbehavingServerTest, NoAnswerIsAnUnreachableSpoolerWithinAboutASecond) {
  const struct {
    MisbehavingServer::Way way;
    const char* what;
    const char* says;
  } cases[] = {
      {MisbehavingServer::Way::kSilent, "silent", "in time"},
      {MisbehavingServer::Way::kNotFound, "HTTP 404", "the server answered HTTP Not Found"},
      {MisbehavingServer::Way::kHangUp, "hangs up", "broke off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MisbehavingServer server(c.way);
    setenv("CUPS_SERVER", server.Address().c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TryOpenA("Office_Laser"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    // What the user is told: a silent server did not answer in time (it was
    // said to have answered "HTTP Success").
    const std::string said = kel3::SpoolerFailureDetail();
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // A bound, not a speed: without one a silent server holds a call for a
    // minute.
    EXPECT_LT(took, 2500) << "the call was held " << took << " ms";
    CCtrlSetReg control;
    EXPECT_EQ(control.IsKelInvalid("Office_Laser"), 0);
    unsetenv("CUPS_SERVER");
  }
}

// A check asks a server that does not answer once: the printer's open was
// tried a second time under its wide-character name, which here is the same
// name, so every check (and every right-click) waited twice for nothing.
TEST_F(MisbehavingServerTest, ASilentServerIsAskedOncePerOpen) {
  MisbehavingServer server(MisbehavingServer::Way::kSilent);
  setenv("CUPS_SERVER", server.Address().c_str(), 1);
  for (const char* name : {"Office_Laser", "B\xC3\xBCro"}) {
    SCOPED_TRACE(name);
    const int before = server.Accepted();
    HANDLE h = nullptr;
    EXPECT_EQ(OM_OpenPrinter(const_cast<LPSTR>(name), &h, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(server.Accepted() - before, 1);
  }
  unsetenv("CUPS_SERVER");
}

TEST_F(MisbehavingServerTest, ARefusedConnectionIsAnUnreachableSpooler) {
  std::string address;
  {
    MisbehavingServer gone(MisbehavingServer::Way::kHangUp);
    address = gone.Address();
  }
  // Nobody listens on that port any more.
  setenv("CUPS_SERVER", address.c_str(), 1);
  EXPECT_EQ(TryOpenA("Office_Laser"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  std::vector<kel3::PrinterSettings> printers;
  EXPECT_EQ(kel3::ListSpoolerPrinters(&printers), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(kel3::AddSpoolerPrinter({"New_Queue", "file:///dev/null", kGenericDriverName, ""}),
            static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  unsetenv("CUPS_SERVER");
}

// An environment variable for a scope (unset when value is null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class SpoolerChoiceTest : public kel3::test::PrefixTest {
 protected:
  void SetSpoolerValue(const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\ORMEL\\KEL3\\Spooler", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(SpoolerChoiceTest, TheEnvironmentOverridesTheHiveAndEveryLineSaysWhatChose) {
  const std::string byHive = "chosen by HKLM\\software\\ORMEL\\KEL3\\Spooler\\Backend";
  const std::string home = prefix_.dir() + "/home";
  ASSERT_EQ(kel3::test::RunShell("mkdir -p '" + home + "/.cups'"), 0);
  const struct {
    const char* environment;  // KEL3_SPOOLER
    const char* hive;         // Backend, or nullptr
    const char* hiveServer;   // CupsServer, or nullptr
    const char* cupsServer;   // CUPS_SERVER, or nullptr
    const char* clientConf;   // the user's client.conf, or nullptr
    std::string line;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr,
       "embedded: printers kept in the machine hive; the default"},
      {"CUPS", nullptr, nullptr, "/run/kel3-test/cups.sock", nullptr,
       "cups: the local scheduler (/run/kel3-test/cups.sock), from CUPS_SERVER; chosen by "
       "KEL3_SPOOLER"},
      {nullptr, "cups", "printserver.invalid:8631", nullptr, nullptr,
       "cups: the print server printserver.invalid:8631, from "
       "HKLM\\software\\ORMEL\\KEL3\\Spooler\\CupsServer; " +
           byHive},
      {nullptr, "cups", "printserver.invalid", "127.0.0.1:6310", nullptr,
       "cups: the local scheduler (127.0.0.1:6310), from CUPS_SERVER; " + byHive},
      {nullptr, "Cups", nullptr, nullptr, "# the office\nServerName printserver.invalid\n",
       "cups: the print server printserver.invalid:631, from " + home + "/.cups/client.conf; " +
           byHive},
      {"embedded", "cups", nullptr, nullptr, nullptr,
       "embedded: printers kept in the machine hive; chosen by KEL3_SPOOLER"},
      {"cusp", nullptr, nullptr, nullptr, nullptr,
       "none: no spooler: 'cusp' is not a spooler backend (embedded, cups); chosen by "
       "KEL3_SPOOLER"},
      {nullptr, "lpd", nullptr, nullptr, nullptr,
       "none: no spooler: 'lpd' is not a spooler backend (embedded, cups); " + byHive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    kel3::test::ScopedPrefix prefix;
    if (c.hive != nullptr) SetSpoolerValue("Backend", c.hive);
    if (c.hiveServer != nullptr) SetSpoolerValue("CupsServer", c.hiveServer);
    const std::string conf = home + "/.cups/client.conf";
    std::remove(conf.c_str());
    if (c.clientConf != nullptr) std::ofstream(conf) << c.clientConf;
    ScopedEnv spooler("KEL3_SPOOLER", c.environment);
    ScopedEnv server("CUPS_SERVER", c.cupsServer);
    ScopedEnv homeDir("HOME", home.c_str());
    ScopedEnv root("CUPS_SERVERROOT", (prefix_.dir() + "/no-client-conf").c_str());
    EXPECT_EQ(kel3::DescribeSpooler(), c.line);
  }
}

TEST_F(SpoolerChoiceTest, AnUnknownBackendOrAnUnreadableSettingNeverReadsAsNoSuchPrinter) {
  ASSERT_EQ(kel3::AddSpoolerPrinter({"Office Laser", "LPT1:", "D", ""}), ERROR_SUCCESS);
  {
    ScopedEnv spooler("KEL3_SPOOLER", "cusp");
    EXPECT_EQ(TryOpenA("Office Laser"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(TryOpenA("Nobody"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    CCtrlSetReg control;
    EXPECT_EQ(control.IsKelInvalid("Nobody"), 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\ORMEL\\KEL3\\Spooler", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(key, "Backend", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(TryOpenA("Nobody"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_NE(kel3::DescribeSpooler().find("Backend is not a readable text"), std::string::npos)
      << kel3::DescribeSpooler();
  // Mended, the setting counts at the next call.
  ASSERT_EQ(RegDeleteValueA(key, "Backend"), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(TryOpenA("Office Laser"), 0u);
}

}  // namespace
