// The spooler calls over the embedded backend, against the real machine
// hive of a test prefix.
#include "platform/spooler/spooler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/test_prefix.h"

namespace {

// Helpers for the spooler tests. Add creates a printer. TryOpenA and TryOpenW turn an open into an
// error code. BreakHive overwrites the machine hive file so that it can no longer be read.
class SpoolerTest : public kel3::test::PrefixTest {
 protected:
  // Port and driver have defaults, and the last field is left empty. ASSERT_EQ inside a helper
  // only returns from Add; the calling test goes on running.
  void Add(const std::string& name,
           const std::string& port = "LPT1:", const std::string& driver = "KEL Driver 3") {
    ASSERT_EQ(kel3::AddSpoolerPrinter({name, port, driver, ""}), ERROR_SUCCESS) << name;
  }

  // Opens by 8-bit name; returns the last error on failure, 0 on success
  // (closing the handle).
  static DWORD TryOpenA(const std::string& name) {
    HANDLE h = nullptr;
    // GetLastError is read straight after the failed call, before any other call can overwrite it.
    if (!OpenPrinterA(const_cast<LPSTR>(name.c_str()), &h, nullptr)) return GetLastError();
    EXPECT_NE(h, nullptr);
    // The handle is closed at once so that no handle stays open from one table row to the next.
    EXPECT_TRUE(ClosePrinter(h));
    return 0;
  }

  // The name is copied because OpenPrinterW takes a non-const pointer. Unlike TryOpenA, this
  // helper does not check that the handle is non-null.
  static DWORD TryOpenW(const std::u16string& name) {
    HANDLE h = nullptr;
    std::u16string copy = name;
    if (!OpenPrinterW(copy.data(), &h, nullptr)) return GetLastError();
    EXPECT_TRUE(ClosePrinter(h));
    return 0;
  }

  // Does not close the hives or remove the side files itself. Callers that need those steps, like
  // the last test here, do them before calling it.
  void BreakHive() {
    std::ofstream(prefix_.dir() + "/system.db", std::ios::binary) << std::string(4096, 'x');
  }
};

// The 8-bit open ignores case only for ASCII letters. Upper-casing the ASCII part of a UTF-8 name
// still matches, but a different case of the multi-byte letter does not. A trailing space, a
// prefix, a lone non-UTF-8 byte, an empty name and an overlong name all fail.
TEST_F(SpoolerTest, EightBitOpenIgnoresOnlyAsciiCase) {
  Add("Office Laser");
  Add("\xC3\x84rger");  // Ärger
  const struct {
    std::string name;
    DWORD error;
  } cases[] = {
      {"Office Laser", 0},
      {"OFFICE laser", 0},
      {"Office Laser ", ERROR_INVALID_PRINTER_NAME},
      {"Office", ERROR_INVALID_PRINTER_NAME},
      {"\xC3\x84rger", 0},
      {"\xC3\x84RGER", 0},
      {"\xC3\xA4rger", ERROR_INVALID_PRINTER_NAME},  // ärger: not by the 8-bit open
      {"\xC4rger", ERROR_INVALID_PRINTER_NAME},      // a Latin-1 byte
      {"", ERROR_INVALID_PRINTER_NAME},
      {std::string(MAX_PRINTER_NAME + 50, 'a'), ERROR_INVALID_PRINTER_NAME},
  };
  // TryOpenA returns 0 on success, which matches the 0 entries in the table.
  for (const auto& c : cases) EXPECT_EQ(TryOpenA(c.name), c.error) << c.name;
  HANDLE h = nullptr;
  // A null name is reported as a bad printer name. A null handle pointer is reported as a bad
  // parameter, even though the name is valid.
  EXPECT_FALSE(OpenPrinterA(nullptr, &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_FALSE(OpenPrinterA(const_cast<LPSTR>("Office Laser"), nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The wide open compares with Unicode case folding, so each stored name matches with its letters
// in other cases. Accents are not stripped ("Arger" fails), and a lone high surrogate is rejected.
TEST_F(SpoolerTest, WideOpenIgnoresUnicodeCase) {
  Add("\xC3\x84rger");                                              // Ärger
  Add("\xCE\xA3\xCE\xB9\xCF\x83");                                  // Σισ (Greek)
  Add("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80");  // Принтер
  const struct {
    std::u16string name;
    DWORD error;
  } cases[] = {
      {u"\u00E4RGER", 0},
      {u"\u00C4rger", 0},
      {u"\u03C3\u0399\u03C2", 0},
      {u"\u043F\u0420\u0418\u041D\u0422\u0415\u0420", 0},
      {u"Arger", ERROR_INVALID_PRINTER_NAME},
      {std::u16string(1, u'\xD800') + u"x", ERROR_INVALID_PRINTER_NAME},
      {u"", ERROR_INVALID_PRINTER_NAME},
  };
  for (const auto& c : cases) EXPECT_EQ(TryOpenW(c.name), c.error);
}

// Level 2 is answered as one block. A probe with no buffer returns the needed size. A buffer one
// byte short still fails and reports the same need. The strings sit inside the block after the
// fixed struct.
TEST_F(SpoolerTest, LevelTwoRecordInOneBlock) {
  Add("Office Laser", "USB001", "KEL Driver 3");
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("office laser"), &h, nullptr));

  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterA(h, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The block must be larger than the struct because the strings follow it.
  ASSERT_GT(needed, sizeof(PRINTER_INFO_2A));

  std::vector<BYTE> small(needed - 1);
  DWORD again = 0;
  EXPECT_FALSE(GetPrinterA(h, 2, small.data(), needed - 1, &again));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(again, needed);

  std::vector<BYTE> block(needed);
  ASSERT_TRUE(GetPrinterA(h, 2, block.data(), needed, &needed));
  PRINTER_INFO_2A info;
  // The struct is copied out of the block rather than cast, so reading it does not depend on how
  // the byte buffer is aligned.
  std::memcpy(&info, block.data(), sizeof(info));
  const char* begin = reinterpret_cast<const char*>(block.data());
  // Each string must start past the fixed struct, and its terminator must lie inside the needed
  // bytes. This is why the end check is a strict less-than.
  for (const char* text : {info.pPrinterName, info.pPortName, info.pDriverName,
                           info.pPrintProcessor, info.pDatatype}) {
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text, begin + sizeof(PRINTER_INFO_2A));
    EXPECT_LT(text + std::strlen(text), begin + needed);
  }
  // The name comes back as it was added, not as it was opened ("office laser"). The print
  // processor is filled in as "winprint" although it was never given, and the server name is null.
  EXPECT_STREQ(info.pPrinterName, "Office Laser");
  EXPECT_STREQ(info.pPortName, "USB001");
  EXPECT_STREQ(info.pDriverName, "KEL Driver 3");
  EXPECT_STREQ(info.pPrintProcessor, "winprint");
  EXPECT_EQ(info.pServerName, nullptr);

  // Only level 2 is served. After a close, a second close and any further query fail with
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(GetPrinterA(h, 1, block.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  EXPECT_TRUE(ClosePrinter(h));
  EXPECT_FALSE(ClosePrinter(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(GetPrinterA(h, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Writes a printer key by hand with only a numeric Port value. The printer still opens, but string
// fields without a string value come back null; the number is not converted.
TEST_F(SpoolerTest, AFieldMissingFromTheHiveIsAbsentFromTheRecord) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Bare", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD number = 7;
  ASSERT_EQ(RegSetValueExA(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Bare"), &h, nullptr));
  DWORD needed = 0;
  // Only the needed size matters here, so the result of the probe is ignored.
  GetPrinterA(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> block(needed);
  ASSERT_TRUE(GetPrinterA(h, 2, block.data(), needed, &needed));
  const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(block.data());
  EXPECT_EQ(info->pPortName, nullptr) << "a number is not a port name";
  EXPECT_EQ(info->pDriverName, nullptr);
  EXPECT_EQ(info->pPrintProcessor, nullptr);
  ClosePrinter(h);
}

// SetSpoolerPrinterDword stores 0x01020304, which reads back in little-endian order: byte 0 is 4
// and byte 3 is 1. The value name is matched without regard to case. GetPrinterDataA returns its
// status directly instead of through GetLastError.
TEST_F(SpoolerTest, DriverDataValues) {
  Add("P");
  ASSERT_EQ(kel3::SetSpoolerPrinterDword("P", "KELSetting", 0x01020304), ERROR_SUCCESS);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P"), &h, nullptr));
  BYTE data[8] = {};
  DWORD type = 0;
  DWORD needed = 0;
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("kelsetting"), &type, data, 8, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(data[0], 4);
  EXPECT_EQ(data[3], 1);
  // A 3-byte buffer gives ERROR_MORE_DATA, and needed still reports the 4 bytes required.
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("KELSetting"), nullptr, data, 3, &needed),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("Other"), nullptr, data, 8, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrinterDataA(nullptr, const_cast<LPSTR>("KELSetting"), nullptr, data, 8, &needed),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ClosePrinter(h);
}

// The handle outlives the printer. A query after removal fails as an unknown printer name, and the
// close still succeeds.
TEST_F(SpoolerTest, APrinterDeletedAfterTheOpenIsReportedSo) {
  Add("Gone");
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Gone"), &h, nullptr));
  ASSERT_EQ(kel3::RemoveSpoolerPrinter("Gone"), ERROR_SUCCESS);
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterA(h, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_TRUE(ClosePrinter(h));
}

// With the hive unreadable, both opens and the listing report RPC_S_SERVER_UNAVAILABLE, not an
// unknown printer.
TEST_F(SpoolerTest, AnUnreadableHiveIsAnUnreachableSpooler) {
  BreakHive();
  EXPECT_EQ(TryOpenA("Office Laser"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(TryOpenW(u"Office Laser"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  std::vector<kel3::PrinterSettings> printers;
  EXPECT_EQ(kel3::ListSpoolerPrinters(&printers), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

// A fresh prefix has no Printers key. Listing still succeeds, and opening a name reports it as
// unknown.
TEST_F(SpoolerTest, NoPrintersKeyMeansNoPrinters) {
  std::vector<kel3::PrinterSettings> printers;
  EXPECT_EQ(kel3::ListSpoolerPrinters(&printers), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(TryOpenA("Office Laser"), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

TEST_F(SpoolerTest, Administration) {
  Add("\xC3\x84rger");
  Add("Office Laser", "LPT1:", "D1");
  // Unlike the 8-bit open, adding finds a duplicate even when the non-ASCII letter differs in
  // case. An ASCII case difference is found too.
  EXPECT_EQ(kel3::AddSpoolerPrinter({"\xC3\xA4RGER", "P", "D", ""}),
            static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(kel3::AddSpoolerPrinter({"office laser", "P", "D", ""}),
            static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The rows are: empty, a backslash, a comma, one character over MAX_PRINTER_NAME, a lone
  // non-UTF-8 byte, and a tab. CheckPrinterName must return non-empty text for each, and
  // AddSpoolerPrinter must refuse each.
  for (const std::string& bad :
       {std::string(""), std::string("a\\b"), std::string("a,b"),
        std::string(MAX_PRINTER_NAME + 1, 'n'), std::string("\xC4"), std::string("tab\there")}) {
    EXPECT_FALSE(kel3::CheckPrinterName(bad).empty()) << bad;
    EXPECT_EQ(kel3::AddSpoolerPrinter({bad, "P", "D", ""}),
              static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  }
  // An empty port is a bad parameter, not a bad name.
  EXPECT_EQ(kel3::AddSpoolerPrinter({"New", "", "D", ""}),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(kel3::RemoveSpoolerPrinter("Nobody"), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(kel3::SetSpoolerPrinterDword("Nobody", "KELSetting", 1),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));

  // The data is set before the removal so the re-add below can show it was not kept. The removal
  // uses a different case from the name that was added.
  ASSERT_EQ(kel3::SetSpoolerPrinterDword("Office Laser", "KELSetting", 1), ERROR_SUCCESS);
  ASSERT_EQ(kel3::RemoveSpoolerPrinter("OFFICE LASER"), ERROR_SUCCESS);
  std::vector<kel3::PrinterSettings> printers;
  ASSERT_EQ(kel3::ListSpoolerPrinters(&printers), static_cast<DWORD>(ERROR_SUCCESS));
  // Only the other printer remains, listed under its name as added.
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].name, "\xC3\x84rger");
  // Added again, the printer starts without the old driver data.
  Add("Office Laser");
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Office Laser"), &h, nullptr));
  DWORD value = 0;
  DWORD needed = 0;
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("KELSetting"), nullptr,
                            reinterpret_cast<LPBYTE>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ClosePrinter(h);
}

// Job ids start at 1 for each printer and go up by one. Another printer's list is empty. Removing
// the printer drops its jobs and restarts its ids at 1.
TEST_F(SpoolerTest, JobsAreKeptPerPrinterWithGrowingIdsAndGoWithThePrinter) {
  Add("Office Laser");
  Add("Label Printer");
  DWORD id = 0;
  // "page one\f" is 8 characters plus the form feed, which is why the size below is 9.
  ASSERT_EQ(kel3::SubmitSpoolerJob("office laser", "Test page", "TEXT", "page one\f", &id),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(id, 1u);
  // Three NUL bytes count as 3 bytes, so the data is not cut off at the first zero.
  ASSERT_EQ(kel3::SubmitSpoolerJob("Office Laser", "Letter", "RAW", std::string(3, '\0'), &id),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(id, 2u);
  std::vector<kel3::SpoolerJob> jobs;
  ASSERT_EQ(kel3::ListSpoolerJobs("Office Laser", &jobs), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].id, 1u);
  EXPECT_EQ(jobs[0].document, "Test page");
  EXPECT_EQ(jobs[0].datatype, "TEXT");
  EXPECT_EQ(jobs[0].size, 9u);
  EXPECT_EQ(jobs[1].document, "Letter");
  EXPECT_EQ(jobs[1].size, 3u);  // binary data kept whole
  // The same vector is reused. It ends up empty, so the call replaces its contents rather than
  // appending to them.
  ASSERT_EQ(kel3::ListSpoolerJobs("Label Printer", &jobs), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(jobs.empty());

  ASSERT_EQ(kel3::RemoveSpoolerPrinter("Office Laser"), static_cast<DWORD>(ERROR_SUCCESS));
  Add("Office Laser");
  ASSERT_EQ(kel3::ListSpoolerJobs("Office Laser", &jobs), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(jobs.empty());
  ASSERT_EQ(kel3::SubmitSpoolerJob("Office Laser", "Again", "TEXT", "x", &id),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(id, 1u);
}

// The queue window's Cancel on the embedded spooler removes the job; the
// other actions change nothing there (its jobs never print) and say so.
TEST_F(SpoolerTest, AnEmbeddedJobIsCancelledOnceAndHoldIsNotOffered) {
  Add("Office Laser");
  DWORD first = 0;
  DWORD second = 0;
  ASSERT_EQ(kel3::SubmitSpoolerJob("Office Laser", "One", "TEXT", "1", &first),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(kel3::SubmitSpoolerJob("Office Laser", "Two", "TEXT", "2", &second),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The rows depend on their order. Hold and release return ERROR_NOT_SUPPORTED and leave the job
  // in place. The first cancel removes it, so the second cancel of the same id finds nothing. An
  // unknown printer is reported as such even with a valid job id.
  const struct {
    const char* printer;
    DWORD id;
    kel3::SpoolerJobAction action;
    DWORD status;
  } cases[] = {
      {"Office Laser", first, kel3::SpoolerJobAction::kHold, ERROR_NOT_SUPPORTED},
      {"Office Laser", first, kel3::SpoolerJobAction::kRelease, ERROR_NOT_SUPPORTED},
      {"office laser", first, kel3::SpoolerJobAction::kCancel, ERROR_SUCCESS},
      {"Office Laser", first, kel3::SpoolerJobAction::kCancel, ERROR_FILE_NOT_FOUND},
      {"Office Laser", 123456789, kel3::SpoolerJobAction::kCancel, ERROR_FILE_NOT_FOUND},
      {"Nobody", second, kel3::SpoolerJobAction::kCancel, ERROR_INVALID_PRINTER_NAME},
  };
  for (const auto& c : cases) {
    // The action is cast to int because an enum class cannot be streamed into the message.
    EXPECT_EQ(kel3::ControlSpoolerJob(c.printer, c.id, c.action), c.status)
        << c.printer << " " << c.id << " " << static_cast<int>(c.action);
  }
  // Only the second job is left, so no refused or failed call removed anything else.
  std::vector<kel3::SpoolerJob> jobs;
  ASSERT_EQ(kel3::ListSpoolerJobs("Office Laser", &jobs), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id, second);
}

// The status window shows what the printer does and how many jobs wait:
// the embedded spooler prints nothing, so it is idle with every job kept.
TEST_F(SpoolerTest, StateAndWaitingJobsReachTheRecordAndTheStateReader) {
  // The state is read by the lower-case name and comes back under the stored name: status 0, three
  // jobs, no message. The level-2 record's cJobs and Status must agree with it.
  Add("Office Laser");
  DWORD id = 0;
  for (const char* document : {"One", "Two", "Three"}) {
    ASSERT_EQ(kel3::SubmitSpoolerJob("Office Laser", document, "TEXT", "x", &id),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  kel3::SpoolerPrinterState state;
  ASSERT_EQ(kel3::ReadSpoolerPrinterState("office laser", &state),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(state.name, "Office Laser");
  EXPECT_EQ(state.status, 0u);
  EXPECT_EQ(state.jobs, 3u);
  EXPECT_EQ(state.message, "");

  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Office Laser"), &h, nullptr));
  DWORD needed = 0;
  GetPrinterA(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> block(needed);
  ASSERT_TRUE(GetPrinterA(h, 2, block.data(), needed, &needed));
  ClosePrinter(h);
  PRINTER_INFO_2A info;
  std::memcpy(&info, block.data(), sizeof info);
  EXPECT_EQ(info.cJobs, 3u);
  EXPECT_EQ(info.Status, 0u);

  // Both an unknown name and an empty name are reported as an invalid printer name.
  EXPECT_EQ(kel3::ReadSpoolerPrinterState("Nobody", &state),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(kel3::ReadSpoolerPrinterState("", &state),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

// A job for an unknown printer does not create that printer. An empty document name, data one byte
// over kMaxJobBytes, and a job listing for an unknown printer are each refused with their own
// code.
TEST_F(SpoolerTest, AJobForNoPrinterOrTooLargeIsRefusedAndCreatesNothing) {
  DWORD id = 0;
  EXPECT_EQ(kel3::SubmitSpoolerJob("Nobody", "Test page", "TEXT", "x", &id),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  std::vector<kel3::PrinterSettings> printers;
  ASSERT_EQ(kel3::ListSpoolerPrinters(&printers), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(printers.empty());
  Add("Office Laser");
  EXPECT_EQ(kel3::SubmitSpoolerJob("Office Laser", "", "TEXT", "x", &id),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(kel3::SubmitSpoolerJob("Office Laser", "Big", "RAW",
                                   std::string(kel3::kMaxJobBytes + 1, 'x'), &id),
            static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  std::vector<kel3::SpoolerJob> jobs;
  EXPECT_EQ(kel3::ListSpoolerJobs("Nobody", &jobs), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // The hives are closed and the side files removed before BreakHive, so the submit below must
  // open the overwritten file and report the spooler as unreachable.
  kel3::RegCloseHives();
  for (const char* f : {"/system.db-wal", "/system.db-shm"}) {
    std::remove((prefix_.dir() + f).c_str());
  }
  BreakHive();
  EXPECT_EQ(kel3::SubmitSpoolerJob("Office Laser", "Test page", "TEXT", "x", &id),
            static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

}  // namespace
