// The start decision: removal starts with and without their marker, a
// spooler that cannot be reached, an empty model, the start-up entry
// removal, what each end tells the user, and the real program's exit codes
// (0 for the designed ends, the cause's code for a failure).
#include "entry/instance_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "frame/exit_reason.h"
#include "frame/main_frame.h"
#include "platform/base/version.h"
#include "platform/display/headless/headless.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/windowing/windowing.h"
#include "tests/support/test_prefix.h"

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

TEST_F(InstanceStart, AKnownPrinterWithoutModelEndsWithoutAWindow) {
  ASSERT_EQ(kel3::AddSpoolerPrinter({"Office Laser", "USB001", "ORMEL LX", ""}), 0u);
  SetRun("Office Laser", "x");
  EXPECT_EQ(Start("/P \"Office Laser\" /A \"whatever\""), 0);
  EXPECT_TRUE(HasRun("Office Laser"));
  EXPECT_TRUE(kel3::headless::Windows().empty());
  // "ORMEL LX" has no key here: the user learns that, and the way out.
  EXPECT_EQ(NotedExitCode(), ExitCode::kDriverNotInstalled);
  EXPECT_NE(std::string(NotedExitLine())
                .find("the driver 'ORMEL LX' of 'Office Laser' is not "
                      "installed"),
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
