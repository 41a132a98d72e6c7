// OM_OpenPrinter (with its wide retry), IsKelInvalid (results and trace
// lines) and GetPrinterDriverName, against the embedded spooler of a test
// prefix; the test seam stands in only for a spooler that reports success
// without a handle.
#include "config/printer_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/syscalls.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/system/system.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"
#include "trace_log/trace_log.h"

namespace {

// Counts the open calls and forwards them to the real spooler, or reports
// success without a handle when asked to.
struct OpenCalls {
  // Counts the 8-bit opens. Like `w`, it is static, so it outlives each test and is reset in SetUp
  // and again per case where a test counts calls.
  static inline int a = 0;
  static inline int w = 0;
  // When set, OpenA answers TRUE with a null handle and never reaches the real spooler; OpenW
  // always forwards, so a wide retry still gets a real handle.
  static inline bool aSucceedsWithoutHandle = false;

  static BOOL OpenA(LPSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSA defaults) {
    ++a;
    if (aSucceedsWithoutHandle) {
      *handle = nullptr;
      return TRUE;
    }
    return kel3::RealOpenPrinterA(name, handle, defaults);
  }
  static BOOL OpenW(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults) {
    ++w;
    return kel3::RealOpenPrinterW(name, handle, defaults);
  }
};

class PrinterAccessTest : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    // The statics keep their values from the previous test, so counts and the seam switch start
    // from zero and off here.
    OpenCalls::a = OpenCalls::w = 0;
    OpenCalls::aSucceedsWithoutHandle = false;
  }
  void TearDown() override {
    // Tests that force platform 1 (the 9x family) or NT would otherwise leave that choice for the
    // next test.
    kel3::OverridePlatformId(0);  // the real platform again
    TraceClose();
    TraceEnable("", "Q_RIC");  // off again: the log's state is process-wide
  }

  // Registers the printer on LPT1: with the given driver. A failing ASSERT here returns only from
  // this helper, not from the calling test.
  void Add(const std::string& name, const std::string& driver = "KEL Driver 3") {
    ASSERT_EQ(kel3::AddSpoolerPrinter({name, "LPT1:", driver, ""}), ERROR_SUCCESS);
  }

  // Switches the trace log on in this prefix.
  void EnableTrace() {
    // The Q_RIC switch is written under the machine hive's Debug key before TraceEnable is called,
    // and the test expects TraceEnable to answer 1 with it in place.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORMEL\\KEL3\\Debug", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    ASSERT_EQ(RegSetValueExA(key, "Q_RIC", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(TraceEnable("C:\\Q_RxxIC.LOG", "Q_RIC"), 1);
  }

  // The log's lines without their tick counts ("%10ld : "), and emptied.
  std::vector<std::string> TakeTraceLines() {
    // The log is named as C:\Q_RxxIC.LOG, so its file is looked up under this prefix's drive C.
    const std::string path = prefix_.DriveC("Q_RxxIC.LOG");
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    in.close();
    // Removing the file means the next call sees only the lines written since this one.
    std::remove(path.c_str());
    std::vector<std::string> lines;
    std::string text = s.str();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      // The tick prefix "%10ld : " is 10 digits plus " : ", 13 characters, so "     12345 : Enter
      // : X" becomes "Enter : X". A shorter line is kept, marked "(short) ", so a mismatch shows
      // in the test output.
      lines.push_back(line.size() >= 13 ? line.substr(13) : "(short) " + line);
      // This skips the "\r\n". For a last line without one, end is text.size(), start passes the
      // size and the loop ends.
      start = end + 2;
    }
    return lines;
  }

  // The hives are closed first, so no open connection rewrites or recreates the files. Then the
  // machine hive is replaced by one 4096-byte page of 'x', with no log or shared-memory file
  // beside it.
  void BreakHive() {
    kel3::RegCloseHives();
    for (const char* file : {"/system.db", "/system.db-wal", "/system.db-shm"}) {
      std::remove((prefix_.dir() + file).c_str());
    }
    std::ofstream(prefix_.dir() + "/system.db", std::ios::binary) << std::string(4096, 'x');
  }
};

TEST_F(PrinterAccessTest, IsKelInvalidAnswersAndTraces) {
  Add("Office Laser");
  EnableTrace();
  // Every successful open produces these lines before the value is read; kClosed follows the read
  // lines.
  const std::vector<std::string> kOpened = {"CCtrlSetReg::IsKelInvalid : start",
                                            "PrinterName : Office Laser",
                                            "Enter : OM_OpenPrinter",
                                            "Exit : OM_OpenPrinter",
                                            "Enter : GetPrinterData",
                                            "Exit : GetPrinterData"};
  const std::vector<std::string> kClosed = {"Enter : ClosePrinter", "Exit : ClosePrinter",
                                            "CCtrlSetReg::IsKelInvalid : exit"};
  struct Case {
    const char* what;
    // The case order matters: a value set in one case stays on the printer, so "no value" must run
    // first.
    int setting;  // -1: no value
    int answer;
    std::vector<std::string> readLines;
  } cases[] = {
      {"no KELSetting", -1, 0, {"result : 2", "value : 0"}},
      {"KELSetting 1", 1, 1, {"result : 0", "value : 1"}},
      {"KELSetting 2", 2, 0, {"result : 0", "value : 2"}},
      {"KELSetting 0", 0, 0, {"result : 0", "value : 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setting >= 0) {
      ASSERT_EQ(kel3::SetSpoolerPrinterDword("Office Laser", "KELSetting", c.setting),
                ERROR_SUCCESS);
    }
    EXPECT_EQ(CCtrlSetReg().IsKelInvalid("Office Laser"), c.answer);
    std::vector<std::string> expected = kOpened;
    expected.insert(expected.end(), c.readLines.begin(), c.readLines.end());
    expected.insert(expected.end(), kClosed.begin(), kClosed.end());
    EXPECT_EQ(TakeTraceLines(), expected);
  }
}

TEST_F(PrinterAccessTest, IsKelInvalidWithAValueTooLongForFourBytes) {
  Add("P");
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                      "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\P\\PrinterDriverData",
                      0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  // Eight bytes whose first byte is 1, read as a little-endian DWORD, would look like 1. The test
  // expects 0, so a value longer than four bytes is not taken for the switch.
  const BYTE eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(RegSetValueExA(key, "KELSetting", 0, REG_BINARY, eight, 8), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(CCtrlSetReg().IsKelInvalid("P"), 0);
}

TEST_F(PrinterAccessTest, IsKelInvalidForAnAbsentPrinterOrName) {
  EnableTrace();
  // A null or empty name answers 0 without touching the spooler or the log.
  EXPECT_EQ(CCtrlSetReg().IsKelInvalid(nullptr), 0);
  EXPECT_EQ(CCtrlSetReg().IsKelInvalid(""), 0);
  EXPECT_EQ(TakeTraceLines(), std::vector<std::string>{}) << "no line for an absent name";

  // An unknown printer fails to open and answers 1. Its trace has no GetPrinterData or
  // ClosePrinter lines, so five lines in all.
  EXPECT_EQ(CCtrlSetReg().IsKelInvalid("Nobody"), 1);
  const std::vector<std::string> fiveLines = {
      "CCtrlSetReg::IsKelInvalid : start", "PrinterName : Nobody", "Enter : OM_OpenPrinter",
      "Exit : OM_OpenPrinter", "CCtrlSetReg::IsKelInvalid : exit"};
  EXPECT_EQ(TakeTraceLines(), fiveLines);
}

// The tray asks every 3000 ms and keeps the answer while the machine hive
// is unchanged; whoever switches monitoring off or removes the printer, the
// next question sees it. Without a watch on the hive (the user's inotify
// instances all taken) every question reads the hive again.
TEST_F(PrinterAccessTest, IsKelInvalidFollowsEveryChangeOfTheSwitch) {
  const auto switchOff = [] {
    return kel3::SetSpoolerPrinterDword("Tick", "KELSetting", 1) == ERROR_SUCCESS;
  };
  const auto remove = [] { return kel3::RemoveSpoolerPrinter("Tick") == ERROR_SUCCESS; };
  using kel3::test::InAnotherProcess;
  struct Case {
    const char* what;
    std::function<bool()> change;
    bool watchRefused;
  } cases[] = {
      {"switched off by this process", switchOff, false},
      {"switched off by another process", [&] { return InAnotherProcess(switchOff); }, false},
      {"removed by another process", [&] { return InAnotherProcess(remove); }, false},
      {"switched off by another process, no watch to be had",
       [&] { return InAnotherProcess(switchOff); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh printer with monitoring on. The removal's result is ignored
    // because the printer is absent in the first case.
    kel3::RemoveSpoolerPrinter("Tick");
    Add("Tick");
    ASSERT_EQ(kel3::SetSpoolerPrinterDword("Tick", "KELSetting", 0), ERROR_SUCCESS);
    kel3::RegCloseHives();  // the watch is set anew, or refused
    // The replacement of inotify_init1 lasts only while the optional holds it, that is, until the
    // end of this iteration.
    std::optional<kel3::ScopedSyscall<int (*)(int)>> refused;
    if (c.watchRefused) {
      refused.emplace(&kel3::Syscalls::inotify_init1, [](int) {
        errno = EMFILE;
        return -1;
      });
    }
    uint64_t mark = 0;
    // SpoolerChangeMark answers true only when a watch on the hive could be set.
    EXPECT_EQ(kel3::SpoolerChangeMark(&mark), !c.watchRefused);
    // Two asks before the change let the second be served from the kept answer. The two after it
    // must both see the change, whether the watch or a fresh read tells them.
    for (int tick = 0; tick < 2; ++tick) EXPECT_EQ(CCtrlSetReg().IsKelInvalid("Tick"), 0);
    ASSERT_TRUE(c.change());
    for (int tick = 0; tick < 2; ++tick) EXPECT_EQ(CCtrlSetReg().IsKelInvalid("Tick"), 1);
  }
}

TEST_F(PrinterAccessTest, AnUnreachableSpoolerDoesNotSwitchMonitoringOff) {
  // A damaged machine hive, before anything in this prefix opened it.
  BreakHive();
  // With the hive unreadable, the answer is 0: monitoring stays on. This differs from an unknown
  // printer, which answers 1.
  EXPECT_EQ(CCtrlSetReg().IsKelInvalid("Office Laser"), 0);
  HANDLE h = nullptr;
  EXPECT_EQ(OM_OpenPrinter(const_cast<LPSTR>("Office Laser"), &h, nullptr), 0);
  // The open itself fails and reports the spooler as unavailable, not the name as invalid.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

TEST_F(PrinterAccessTest, WideRetryOnTheNtFamily) {
  Add("\xC3\x84rger");  // Ärger
  // Routes every 8-bit and wide open through OpenCalls for the whole test, so the counters are
  // reset per case.
  kel3::ScopedOpenPrinterOverride count(OpenCalls::OpenA, OpenCalls::OpenW);
  struct Case {
    const char* what;
    DWORD platform;
    std::string name;
    int result;
    int aCalls, wCalls;
    DWORD error;  // after a failure
  } cases[] = {
      {"8-bit open suffices", VER_PLATFORM_WIN32_NT, "\xC3\x84RGER", 1, 1, 0, 0},
      {"non-ASCII case differs: the wide retry opens it", VER_PLATFORM_WIN32_NT, "\xC3\xA4rger", 1,
       1, 1, 0},
      {"on the 9x family no retry", 1, "\xC3\xA4rger", 0, 1, 0, ERROR_INVALID_PRINTER_NAME},
      {"a name not valid in the code page is not retried", VER_PLATFORM_WIN32_NT, "\xE4rger", 0, 1,
       0, ERROR_INVALID_PRINTER_NAME},
      {"no such printer, a name beyond ASCII: retried", VER_PLATFORM_WIN32_NT,
       "N\xC3\xB6"
       "body",
       0, 1, 1, ERROR_INVALID_PRINTER_NAME},
      // Both opens match ASCII letters alike: the answer would be the same.
      {"no such printer, an ASCII name: asked once", VER_PLATFORM_WIN32_NT, "Nobody", 0, 1, 0,
       ERROR_INVALID_PRINTER_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kel3::OverridePlatformId(c.platform);
    OpenCalls::a = OpenCalls::w = 0;
    HANDLE h = nullptr;
    const int result = OM_OpenPrinter(const_cast<LPSTR>(c.name.c_str()), &h, nullptr);
    // The error is taken at once, before the expectations run.
    const DWORD error = GetLastError();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(OpenCalls::a, c.aCalls);
    EXPECT_EQ(OpenCalls::w, c.wCalls);
    // A success must come with a real handle, which is closed so no spooler handle is left open.
    if (result == 1) {
      EXPECT_NE(h, nullptr);
      ClosePrinter(h);
    } else {
      EXPECT_EQ(error, c.error) << "the caller can tell why";
    }
  }
}

TEST_F(PrinterAccessTest, WideRetryKeepsTheDefaultsAccess) {
  Add("\xC3\x84rger");
  // The printer is registered as "Ärger", so the lower-case "ärger" succeeds only through the wide
  // retry. The test expects that retry to succeed with RAW and PRINTER_ACCESS_USE passed in.
  PRINTER_DEFAULTSA defaults = {const_cast<LPSTR>("RAW"), nullptr, PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  ASSERT_EQ(OM_OpenPrinter(const_cast<LPSTR>("\xC3\xA4rger"), &h, &defaults), 1);
  ClosePrinter(h);
}

TEST_F(PrinterAccessTest, SuccessWithoutAHandle) {
  Add("Office Laser");
  OpenCalls::aSucceedsWithoutHandle = true;
  kel3::ScopedOpenPrinterOverride seam(OpenCalls::OpenA, OpenCalls::OpenW);

  // The platform is the real one here, which the expectations treat as the NT family: a
  // handle-less success triggers one wide open.
  HANDLE h = nullptr;
  EXPECT_EQ(OM_OpenPrinter(const_cast<LPSTR>("Office Laser"), &h, nullptr), 1);
  EXPECT_NE(h, nullptr) << "the NT family retries wide and gets a handle";
  EXPECT_EQ(OpenCalls::w, 1);
  ClosePrinter(h);

  // On the 9x family the handle-less success is returned as it is, and no wide open follows.
  kel3::OverridePlatformId(1);
  OpenCalls::w = 0;
  h = nullptr;
  EXPECT_EQ(OM_OpenPrinter(const_cast<LPSTR>("Office Laser"), &h, nullptr), 1);
  EXPECT_EQ(h, nullptr) << "on the 9x family the success stands, without a handle";
  EXPECT_EQ(OpenCalls::w, 0);
  // IsKelInvalid looks only at the handle: no handle counts as switched off.
  EXPECT_EQ(CCtrlSetReg().IsKelInvalid("Office Laser"), 1);
}

TEST_F(PrinterAccessTest, GetPrinterDriverName) {
  Add("Office Laser", "KEL Driver 3");
  char driver[260] = "stale";
  // The lookup ignores case: "office laser" finds "Office Laser".
  EXPECT_EQ(GetPrinterDriverName("office laser", driver), 1);
  EXPECT_STREQ(driver, "KEL Driver 3");

  // Each failure is expected to leave an empty string, so "stale" is written first to show that
  // the buffer was cleared.
  std::strcpy(driver, "stale");
  EXPECT_EQ(GetPrinterDriverName("Nobody", driver), 0);
  EXPECT_STREQ(driver, "");
  std::strcpy(driver, "stale");
  EXPECT_EQ(GetPrinterDriverName("", driver), 0);
  EXPECT_STREQ(driver, "");
  EXPECT_EQ(GetPrinterDriverName("Office Laser", nullptr), 0);

  // A printer whose record has no driver name.
  HKEY key = nullptr;
  // A printer key with no values at all, so the printer exists but no driver name can be read.
  ASSERT_EQ(RegCreateKeyExA(
                HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\NoDriver",
                0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  std::strcpy(driver, "stale");
  EXPECT_EQ(GetPrinterDriverName("NoDriver", driver), 0);
  EXPECT_STREQ(driver, "");
}

}  // namespace
