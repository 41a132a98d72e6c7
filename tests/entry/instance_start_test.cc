// The start decision: removal starts with and without their marker, a
// spooler that cannot be reached, an empty model, the start-up entry
// removal, what each end tells the user, and the real program's exit codes
// (0 for the designed ends, the cause's code for a failure).
#include "entry/instance_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "command_line/startup_entries.h"
#include "config/settings.h"
#include "config/target_keys.h"
#include "entry/spooler_wait.h"
#include "frame/exit_reason.h"
#include "frame/main_frame.h"
#include "instances/instance_table.h"
#include "platform/base/version.h"
#include "platform/display/headless/headless.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/windowing/windowing.h"
#include "tests/support/test_prefix.h"
#include "trace_log/trace_log.h"

namespace {

class InstanceStart : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    kel3::headless::Use();
    kel3::headless::Reset();
    kel3::SetStartDelayScaleForTests(1000);
    ClearExitNote();
  }
  void TearDown() override { kel3::SetStartDelayScaleForTests(0); }
  void SetRun(const char* name, const std::string& data) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>(data.size() + 1));
    RegCloseKey(key);
  }
  bool HasRun(const char* name) {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                  KEY_READ, &key);
    DWORD size = 0;
    const bool has = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return has;
  }
  int Start(const std::string& line) {
    CMainFrame frame;
    g_pMainFrame = &frame;
    std::string copy = line;
    const int result = InitInstance(copy.data(), &frame, nullptr);
    g_pMainFrame = nullptr;
    return result;
  }
  std::string AFile(const char* name) {
    const std::string host = prefix_.DriveC(std::string("windows/temp/") + name);
    std::ofstream(host) << "/O \"USB001\"\n";
    return host;
  }
  bool Exists(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0;
  }
  void SetDword(const char* path, const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  bool GetDword(const char* path, const char* name, DWORD* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = sizeof *value;
    const bool read = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                       &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read;
  }
};

TEST_F(InstanceStart, ARemovalStartWithItsMarkerCleansUpAfterAGonePrinter) {
  const std::string file = AFile("Q_R1.tmp");
  SetRun("Gone Printer", "kel3-tray /A \"Q_R1.tmp\" /P \"Gone Printer\"");
  SetRun("Other", "kel3-tray /P \"Other\"");
  EXPECT_EQ(Start("/P \"Gone Printer\" /A \"Q_R1.tmp\""), 0);
  EXPECT_FALSE(HasRun("Gone Printer"));
  EXPECT_TRUE(HasRun("Other"));
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(kel3::headless::Windows().empty());  // no window on this path
  EXPECT_EQ(NotedExitCode(), ExitCode::kOk);
  EXPECT_STREQ(NotedExitLine(),
               "kel3-tray: the printer 'Gone Printer' no longer exists; removed its start-up "
               "entry 'Gone Printer'");
}

// A log-in whose environment names another scheduler (CUPS_SERVER pointing
// elsewhere) made every start-up entry of the print server's queues look
// like a deleted printer's, and each start removed its own. An entry made
// for another spooler than the one in force stays, and the line says why.
TEST_F(InstanceStart, AnEntryMadeForAnotherSpoolerIsNotRemoved) {
  const std::string file = AFile("Q_R8.tmp");
  SetRun("Server Queue", "kel3-tray /A \"Q_R8.tmp\"");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kStartupSpoolerKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char kServer[] = "cups:print.example.com:631";
  RegSetValueExA(key, "Server Queue", 0, REG_SZ, reinterpret_cast<const BYTE*>(kServer),
                 sizeof kServer);
  RegCloseKey(key);
  EXPECT_EQ(Start("/P \"Server Queue\" /A \"Q_R8.tmp\""), 0);
  EXPECT_TRUE(HasRun("Server Queue"));
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(NotedExitCode(), ExitCode::kNoSuchPrinter);
  EXPECT_STREQ(NotedExitLine(),
               "kel3-tray: 'Server Queue' is not a printer of the spooler in force (embedded), "
               "but its start-up entry was made for cups:print.example.com:631: nothing was "
               "removed");
  // Made for this spooler: a deleted printer's entry, removed as before.
  ClearExitNote();
  RegCreateKeyExA(HKEY_CURRENT_USER, kStartupSpoolerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr);
  const char kHere[] = "embedded";
  RegSetValueExA(key, "Server Queue", 0, REG_SZ, reinterpret_cast<const BYTE*>(kHere),
                 sizeof kHere);
  RegCloseKey(key);
  EXPECT_EQ(Start("/P \"Server Queue\" /A \"Q_R8.tmp\""), 0);
  EXPECT_FALSE(HasRun("Server Queue"));
  EXPECT_FALSE(Exists(file));
}

TEST_F(InstanceStart, WithoutTheMarkerOrWithAnUnreachableSpoolerNothingIsRemoved) {
  const std::string file = AFile("Q_R2.tmp");
  SetRun("Gone Printer", "x");
  // "/A" as the last characters is not the marker (no blank after it).
  EXPECT_EQ(Start("/P \"Gone Printer\" /F \"none\" /A"), 0);
  EXPECT_TRUE(HasRun("Gone Printer"));
  EXPECT_EQ(NotedExitCode(), ExitCode::kNoSuchPrinter);
  ClearExitNote();

  kel3::RegCloseHives();
  for (const char* f : {"/system.db", "/system.db-wal", "/system.db-shm"}) {
    std::remove((prefix_.dir() + f).c_str());
  }
  std::ofstream(prefix_.dir() + "/system.db", std::ios::binary) << std::string(4096, 'x');
  EXPECT_EQ(Start("/P \"Gone Printer\" /A \"Q_R2.tmp\""), 0);
  EXPECT_TRUE(HasRun("Gone Printer"));
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(NotedExitCode(), ExitCode::kSpoolerUnreachable);
  EXPECT_NE(std::string(NotedExitLine()).find("nothing was removed"), std::string::npos);
}

// The marker is the A switch as the switches are read: "/A " inside a
// quoted name (a start by hand of a printer named so) is no start-up
// entry's start, and removes nothing.
TEST_F(InstanceStart, ASlashAInsideANameIsNoMarker) {
  SetRun("Lab /A 2", "x");
  EXPECT_EQ(Start("/P \"Lab /A 2\""), 0);
  EXPECT_TRUE(HasRun("Lab /A 2"));
  EXPECT_EQ(NotedExitCode(), ExitCode::kNoSuchPrinter);
  ClearExitNote();
  const std::string file = AFile("Q_R5.tmp");
  EXPECT_EQ(Start("/P8 \"Lab /A 2\" /a \"Q_R5.tmp\""), 0);  // any case, any form of the name
  EXPECT_FALSE(HasRun("Lab /A 2"));
  EXPECT_FALSE(Exists(file));
}

TEST_F(InstanceStart, AKnownPrinterWithoutModelEndsWithoutAWindow) {
  ASSERT_EQ(kel3::AddSpoolerPrinter({"Office Laser", "USB001", "ORMEL LX", ""}), 0u);
  SetRun("Office Laser", "x");
  EXPECT_EQ(Start("/P \"Office Laser\" /A \"whatever\""), 0);
  EXPECT_TRUE(HasRun("Office Laser"));
  EXPECT_TRUE(kel3::headless::Windows().empty());
  // "ORMEL LX" has no key here: the user learns that, and the way out.
  EXPECT_EQ(NotedExitCode(), ExitCode::kDriverNotInstalled);
  EXPECT_NE(std::string(NotedExitLine())
                .find("'Office Laser' uses the driver 'ORMEL LX', which is not installed"),
            std::string::npos)
      << NotedExitLine();
}

TEST_F(InstanceStart, APortKeyedEntryIsFoundByItsParameterFile) {
  SetRun("first", "kel3-tray /A \"C:\\windows\\temp\\Q_R9.tmp\"");
  SetRun("second", "kel3-tray /A \"C:\\windows\\temp\\Q_R9.tmp\"");
  SetRun("long", std::string(400, 'Q'));
  DeleteStartupReg("", "Q_R9.tmp");
  EXPECT_FALSE(HasRun("first"));
  EXPECT_TRUE(HasRun("second"));  // at most one value goes
  EXPECT_TRUE(HasRun("long"));
  DeleteStartupReg("", "");
  EXPECT_TRUE(HasRun("second"));
}

// A removal start picks its entry by name, or (with no name) by the file
// its /A passes: a Run value whose data merely contains the text belongs to
// another program and stays. Before, a start for "e" took the first value
// whose data held an "e".
TEST_F(InstanceStart, ARemovalStartLeavesEntriesThatOnlyMentionItsNameOrFile) {
  SetRun("Other Program", "C:\\other\\e.exe \"e\"");
  SetRun("Notes", "notepad C:\\windows\\temp\\Q_R9.tmp");
  SetRun("mine", "kel3-tray /a \"C:\\windows\\temp\\Q_R9.tmp\"");
  EXPECT_EQ(Start("/A \"e\""), 0);  // names no printer: a removal start with its marker
  EXPECT_TRUE(HasRun("Other Program"));
  DeleteStartupReg("", "e");
  EXPECT_TRUE(HasRun("Other Program"));
  DeleteStartupReg("", "Q_R9.tmp");
  EXPECT_TRUE(HasRun("Notes"));
  EXPECT_FALSE(HasRun("mine"));
  EXPECT_TRUE(HasRun("Other Program"));
}

// The parameter file of /A is read only when it is the user's own regular
// file: a FIFO held the start for ever with no word, and another user's
// file was taken for this user's word on which printer to serve (and which
// start-up entry to remove). Neither is read, deleted or acted on.
TEST_F(InstanceStart, AParameterFileThatIsNotTheUsersOwnRegularFileIsRefused) {
  const std::string host = prefix_.DriveC("windows/temp/Q_R6.tmp");
  SetRun("Gone Printer", "kel3-tray /A \"Q_R6.tmp\"");
  const struct {
    const char* what;
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(host.c_str(), 0600), 0); },
       "is not a regular file but a FIFO"},
      {"another user's",
       [&] {
         std::ofstream(host) << "/P \"Gone Printer\"\n";
         ASSERT_EQ(chown(host.c_str(), 65534, 65534), 0);
       },
       "belongs to another user (uid 65534)"},
      {"writable by others",
       [&] {
         std::ofstream(host) << "/P \"Gone Printer\"\n";
         ASSERT_EQ(chmod(host.c_str(), 0666), 0);
       },
       "others may write the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's" && geteuid() != 0) continue;  // only root can
    kel3::test::RunShell("rm -rf '" + host + "'");
    c.make();
    ClearExitNote();
    EXPECT_EQ(Start("/A \"Q_R6.tmp\""), 0);
    EXPECT_EQ(NotedExitCode(), ExitCode::kParameterFile);
    const std::string line = NotedExitLine();
    EXPECT_NE(line.find("kel3-tray: the parameter file 'Q_R6.tmp' is refused"), std::string::npos)
        << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    struct stat st {};
    EXPECT_EQ(lstat(host.c_str(), &st), 0);  // not deleted
    EXPECT_TRUE(HasRun("Gone Printer"));
  }
}

// A printer known only by its port whose start ends for good: its own
// entry is the one that passes its parameter file, whatever it is named; a
// Run value that merely bears the port's name belongs to another program.
// Before, such a start deleted the value named after the port and kept the
// entry that started it, pointing at the file it had just deleted.
TEST_F(InstanceStart, APortKeyedStartRemovesOnlyTheEntryThatPassesItsFile) {
  ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir()));
  SetRun("LPT9:", "C:\\unrelated.exe");
  const std::string file = prefix_.DriveC("windows/temp/Q_R7.tmp");
  std::ofstream(file) << "/O \"LPT9:\"\n/D \"ORMEL LX\"\n/M \"LX-200\"\n";
  SetRun("Port printer", "kel3-tray /A \"C:\\windows\\temp\\Q_R7.tmp\"");
  // Its settings key gets no driver defaults: the icon is off, result -1.
  EXPECT_EQ(Start("/A \"Q_R7.tmp\""), 0);
  EXPECT_TRUE(HasRun("LPT9:"));
  EXPECT_FALSE(HasRun("Port printer"));
  EXPECT_FALSE(Exists(file));
  // The cause is the port's settings key, not a broken driver library.
  EXPECT_EQ(NotedExitCode(), ExitCode::kOk);
  EXPECT_NE(std::string(NotedExitLine())
                .find("the icon for the port 'LPT9:' is off: a printer known only by its port"),
            std::string::npos)
      << NotedExitLine();
  ClearExitNote();
  // The direct form, without a parameter file: nothing of the Run key goes.
  EXPECT_EQ(Start("/O \"LPT9:\" /D \"ORMEL LX\" /M \"LX-200\""), 0);
  EXPECT_TRUE(HasRun("LPT9:"));
}

// A start that ends for a passing cause (monitoring switched off on the
// print server, the driver's profile or language library gone during an
// upgrade) removes its start-up entry but never turns the user's icon off:
// once the cause is mended the next start shows it. A user who switched the
// icon off keeps it off.
TEST_F(InstanceStart, AFailedStartKeepsTheUsersOwnIconChoice) {
  const std::string lx = "Program Files/ORMEL/LX/";
  const struct {
    const char* cause;
    std::function<void(const kel3::test::ScopedPrefix&)> apply;
  } causes[] = {
      {"monitoring off",
       [](const kel3::test::ScopedPrefix&) {
         kel3::SetSpoolerPrinterDword("Office Laser", "KELSetting", 1);
       }},
      {"profile gone",
       [&](const kel3::test::ScopedPrefix& p) { std::remove(p.DriveC(lx + "LX.INI").c_str()); }},
      {"library gone",
       [&](const kel3::test::ScopedPrefix& p) {
         std::remove(p.DriveC(lx + "ormel_lx_en.so").c_str());
       }},
  };
  for (const auto& cause : causes) {
    for (const DWORD choice : {1u, 0u}) {
      SCOPED_TRACE(std::string(cause.cause) + (choice ? ", icon on" : ", icon off"));
      kel3::RegCloseHives();
      kel3::test::RunShell("rm -rf '" + prefix_.dir() + "'/* ");
      ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir()));
      int portList = 0;
      char path[260] = {};
      GetTargetKey("Office Laser", "USB001", "LX-200", &portList, path);
      ASSERT_NE(path[0], '\0');
      SetDword(path, "TrayIconEnable", choice);
      cause.apply(prefix_);
      SetRun("Office Laser", "kel3-tray /P \"Office Laser\"");
      EXPECT_EQ(Start("/P \"Office Laser\""), 0);
      EXPECT_FALSE(HasRun("Office Laser"));  // the entry goes, as before
      DWORD after = 99;
      EXPECT_TRUE(GetDword(path, "TrayIconEnable", &after));
      EXPECT_EQ(after, choice);
      ClearExitNote();
    }
  }
}

// The start delays as they are, read from the trace log's ticks between
// the line before the wait and the line after it: 2000 ms; 100 ms after a
// start from the user's start-up entry; 1500 ms more when another tray
// program runs. (The other tests run them divided by 1000.) Only lower
// bounds, and an upper one where a wait must be the short one: a busy
// machine may sleep longer, never shorter.
TEST_F(InstanceStart, TheStartDelaysAreTheirFullLength) {
  kel3::SetStartDelayScaleForTests(1);
  HKEY debug = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORMEL\\KEL3\\Debug", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &debug, nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1;
  RegSetValueExA(debug, "Q_RIC", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
  RegCloseKey(debug);
  const std::string log = prefix_.DriveC("Q_RxxIC.LOG");
  // The ticks of the trace lines before and after the wait.
  auto waited = [&](const std::string& line) -> long {
    std::remove(log.c_str());
    EXPECT_EQ(TraceEnable("C:\\Q_RxxIC.LOG", "Q_RIC"), 1);
    Start(line);
    TraceClose();
    std::ifstream in(log);
    long before = -1;
    long after = -1;
    for (std::string text; std::getline(in, text);) {
      if (text.find("cmdInfo.m_bFrom") != std::string::npos) before = std::stol(text);
      if (text.find("cmdInfo.m_szPortName") != std::string::npos) after = std::stol(text);
    }
    EXPECT_GE(before, 0) << line;
    EXPECT_GE(after, 0) << line;
    return after - before;
  };
  EXPECT_GE(waited("/P \"Nobody\""), 2000);
  const long fromEntry = waited("/EF \"HKCU\" /P \"Nobody\"");
  EXPECT_GE(fromEntry, 100);
  EXPECT_LT(fromEntry, 1600);  // not the longer wait
  // Another tray program's window (every copy has one of this class and
  // title, whatever its printer).
  WNDCLASSA cls{};
  cls.lpfnWndProc = DefWindowProcA;
  cls.lpszClassName = "TrayIconWClass";
  RegisterClassA(&cls);  // may be registered already: the window is what counts
  HWND other = CreateWindowExA(0, "TrayIconWClass", "KEL3 TrayIcon", 0, 0, 0, 0, 0, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_GE(waited("/EF \"HKCU\" /P \"Nobody\""), 1600);
  DestroyWindow(other);
}

// A spooler that cannot be reached for the first opens, as at a log-in
// before the print server answers (the real scheduler case is in the CUPS
// end-to-end test): each open fails so until `answerAfter` opens were made,
// then the spooler answers as it is, or with "no such printer" when
// `gone`. `closeOnOpen`: that open first posts WM_CLOSE to the waiting
// copy's window, as kel3-tray /R does.
struct SlowSpooler {
  static inline int opens = 0;
  static inline int answerAfter = 0;
  static inline bool gone = false;
  static inline int closeOnOpen = 0;
  static void Reset(int after) {
    opens = 0;
    answerAfter = after;
    gone = false;
    closeOnOpen = 0;
  }
  static BOOL OpenA(LPSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSA defaults) {
    ++opens;
    if (opens == closeOnOpen) {
      PostMessageA(FindWindowA("TrayIconWClass", "KEL3 TrayIcon"), WM_CLOSE, 0, 0);
    }
    if (opens <= answerAfter) {
      SetLastError(RPC_S_SERVER_UNAVAILABLE);
      return FALSE;
    }
    if (gone) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
    return kel3::RealOpenPrinterA(name, handle, defaults);
  }
  static BOOL OpenW(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults) {
    return kel3::RealOpenPrinterW(name, handle, defaults);
  }
};

// A start whose spooler cannot be reached ended with exit 4 and never asked
// again: after a log-in with the print server down there was no icon for
// the whole session. It now waits, asking again at growing intervals (5,
// 10, 20 s, ... at most a minute apart) up to the prefix's limit, says once
// that it waits, and can be closed meanwhile.
TEST_F(InstanceStart, AStartWaitsForItsSpoolerUpToTheLimit) {
  ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir()));
  kel3::headless::ResetTray();
  kel3::ScopedOpenPrinterOverride slow(SlowSpooler::OpenA, SlowSpooler::OpenW);
  size_t icons = 0;
  auto run = [&](const std::string& line, std::string* said) {
    // A fresh window system each time: the last run's close left its quit
    // message queued, as it ends a real process's loop.
    kel3::headless::Reset();
    kel3::headless::ResetTray();
    CMainFrame frame;
    g_pMainFrame = &frame;
    std::string copy = line;
    testing::internal::CaptureStderr();
    const int result = InitInstance(copy.data(), &frame, nullptr);
    *said = testing::internal::GetCapturedStderr();
    icons = kel3::headless::TrayIcons().size();
    if (result == 1) frame.Teardown();
    if (IsWindow(frame.m_hWnd)) DestroyWindow(frame.m_hWnd);
    g_pMainFrame = nullptr;
    return result;
  };
  std::string said;

  // The server answers at the third attempt (the command line's completion
  // and the start's own question are the first two opens): the icon comes.
  SlowSpooler::Reset(4);
  EXPECT_EQ(run("/P \"Office Laser\"", &said), 1);
  EXPECT_EQ(icons, 1u);
  size_t lines = 0;
  for (size_t at = said.find("waiting up to 600 s"); at != std::string::npos;
       at = said.find("waiting up to 600 s", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << said;

  // It never answers within the prefix's limit (30 s: attempts after 5, 15
  // and 30 s): the start ends as before, removing nothing.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, SettingKeyOf(SettingKey::kSpooler).path, 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD thirty = 30;
  WriteSettingNumber(key, SettingId::kSpoolerWaitSeconds, thirty);
  RegCloseKey(key);
  SetRun("Office Laser", "kel3-tray /A \"Q_R3.tmp\"");
  const std::string file = AFile("Q_R3.tmp");
  std::ofstream(file) << "/P \"Office Laser\"\n";
  // The opens a start makes without waiting, against those with the wait:
  // one for the registration of the waiting copy (the table's name goes by
  // the printer's driver), then three, after 5, 15 and 30 s.
  auto setLimit = [](DWORD seconds) {
    HKEY limit = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, SettingKeyOf(SettingKey::kSpooler).path, 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &limit, nullptr);
    WriteSettingNumber(limit, SettingId::kSpoolerWaitSeconds, seconds);
    RegCloseKey(limit);
  };
  setLimit(0);
  SlowSpooler::Reset(1000);
  EXPECT_EQ(run("/A \"Q_R3.tmp\"", &said), 0);
  const int withoutWait = SlowSpooler::opens;
  EXPECT_EQ(said.find("waiting"), std::string::npos) << said;
  setLimit(30);
  ClearExitNote();
  SlowSpooler::Reset(1000);
  EXPECT_EQ(run("/A \"Q_R3.tmp\"", &said), 0);
  EXPECT_EQ(SlowSpooler::opens, withoutWait + 1 + 3) << NotedExitLine();
  EXPECT_NE(said.find("waiting up to 30 s"), std::string::npos) << said;
  EXPECT_EQ(NotedExitCode(), ExitCode::kSpoolerUnreachable) << NotedExitLine();
  EXPECT_TRUE(HasRun("Office Laser"));
  EXPECT_TRUE(Exists(file));
  // The wait's registration is gone: another start registers.
  HWND other = nullptr;
  HANDLE table = nullptr;
  EXPECT_EQ(
      MultiExecuteCheck("Office Laser", "", kTrayProgramKind, kInstancePlaceholder, &other, &table),
      kMultiExecuteRegistered);
  ClearInstanceSlot(table, "Office Laser", "", kTrayProgramKind, FALSE);
  CloseHandle(table);

  // The spooler comes back saying the printer is gone: a removal start.
  ClearExitNote();
  SlowSpooler::Reset(2);
  SlowSpooler::gone = true;
  EXPECT_EQ(run("/A \"Q_R3.tmp\"", &said), 0);
  EXPECT_FALSE(HasRun("Office Laser"));
  EXPECT_FALSE(Exists(file));

  // A close request while it waits ends the wait at once.
  ClearExitNote();
  SlowSpooler::Reset(1000);
  SlowSpooler::closeOnOpen = 3;  // the first attempt of the wait
  EXPECT_EQ(run("/P \"Office Laser\"", &said), 0);
  EXPECT_EQ(SlowSpooler::opens, 3);
  EXPECT_EQ(NotedExitCode(), ExitCode::kOk);
  EXPECT_NE(std::string(NotedExitLine()).find("ended on request"), std::string::npos)
      << NotedExitLine();
}

// The exit code of the real program: 0 for the designed ends (a removal
// start, --help), the cause's own code for a failure.
TEST_F(InstanceStart, TheProgramEndsWithZeroOnlyForTheDesignedEnds) {
  const std::string program = kel3::test::BuildDir() + "/kel3-tray";
  const struct {
    const char* args;
    int code;
  } cases[] = {
      {"", 2},                        // no printer named
      {"/P \"Nobody\" /A \"x\"", 0},  // a removal start
      {"/O \"USB001\"", 5},           // no driver known for the port
      {"--help", 0},
      {"--version", 0},
  };
  for (const auto& c : cases) {
    const std::string command = "env -u DISPLAY '" + program + "' " + c.args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args;
  }
}

// What `kel3-tray SWITCH` prints on standard output, and its exit code.
std::string ProgramSays(const char* argument, int* status) {
  const std::string program = kel3::test::BuildDir() + "/kel3-tray";
  FILE* out = popen(("'" + program + "' " + argument).c_str(), "r");
  if (out == nullptr) return "";
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  *status = pclose(out);
  return text;
}

// --version names the tray protocols the build speaks: what a user checks
// first when the icon shows on one desktop and not on another.
TEST_F(InstanceStart, VersionNamesTheTrayProtocolsOfTheBuild) {
  int status = -1;
  const std::string text = ProgramSays("--version", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "kel3-tray " KEL3_VERSION
                  "\ntray protocols: StatusNotifierItem (sd-bus), XEmbed\n"
                  "window systems: X11 (also through XWayland), the session bus (Wayland without "
                  "XWayland)\n");
}

// The words KEL3_TRAY_PROTOCOL takes, and its default, as the protocols'
// table has them.
TEST_F(InstanceStart, HelpNamesTheWordsOfKEL3_TRAY_PROTOCOL) {
  int status = -1;
  const std::string text = ProgramSays("--help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("KEL3_TRAY_PROTOCOL: StatusNotifierItem or XEmbed to use that one only\n"
                      "(default: StatusNotifierItem when the desktop has its host, else "
                      "XEmbed).\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  10  the shared instance table cannot be used\n"), std::string::npos);
}

}  // namespace
