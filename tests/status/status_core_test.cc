// What kel3-status reads and writes, without its windows: the request from
// a command line and parameter file, the preferences written where the tray
// program reads them, and the command line that starts a tray program. In
// a prefix with the demo driver, on the headless display driver (nothing
// here needs a window).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "config/printer_access.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "suite/status/printer_state.h"
#include "suite/status/status_request.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"

namespace {

class StatusCore : public kel3::test::PrefixTest {
 protected:
  void SetUp() override { ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir())); }
  static DWORD Dword(const char* keyPath, const char* name) {
    HKEY key = nullptr;
    DWORD value = 0xDEAD;
    DWORD size = sizeof value;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
      RegCloseKey(key);
    }
    return value;
  }
};

constexpr char kTarget[] = "software\\ORMEL\\KEL3\\KELData\\OMLTarget\\P0000000000000000";

TEST_F(StatusCore, AParameterFileIsReadRecordedAndAnFFileGoes) {
  const std::string record = prefix_.dir() + "/record.txt";
  setenv("KEL3_STATUS_RECORD", record.c_str(), 1);
  std::ofstream(prefix_.DriveC("windows/temp/Q_R1.tmp")) << "/P \"Office Laser\"\n/E\n";
  std::ofstream(prefix_.DriveC("windows/temp/Q_R2.tmp")) << "/P \"Label Printer\"\n";
  StatusRequest request;
  std::string line;
  ASSERT_EQ(ReadStatusRequest("/F \"Q_R1.tmp\"", &request, &line), StatusExit::kOk) << line;
  EXPECT_EQ(request.key, "Office Laser");
  EXPECT_TRUE(request.preferences);
  EXPECT_STREQ(request.info->m_szPortName, "USB001");  // completed from the spooler
  EXPECT_STREQ(request.info->m_szModelID, "LX-200");   // and the driver's key
  EXPECT_EQ(kel3::test::ReadFile(prefix_.DriveC("windows/temp/Q_R1.tmp")), "");  // deleted

  StatusRequest kept;
  ASSERT_EQ(ReadStatusRequest("/A \"C:\\windows\\temp\\Q_R2.tmp\"", &kept, &line), StatusExit::kOk)
      << line;
  EXPECT_EQ(kept.key, "Label Printer");
  EXPECT_FALSE(kept.preferences);
  EXPECT_NE(kel3::test::ReadFile(prefix_.DriveC("windows/temp/Q_R2.tmp")), "");  // kept
  unsetenv("KEL3_STATUS_RECORD");
  const std::string text = kel3::test::ReadFile(record);
  EXPECT_NE(text.find("command line: /F \"Q_R1.tmp\"\nparameter file:\n/P \"Office Laser\"\n/E\n"
                      "-- end\n"),
            std::string::npos)
      << text;
}

// A parameter file that is a FIFO held both readers for ever with no word;
// one of another user's is not this user's word on what to open. Each is
// refused at once, saying why, and nothing is read or deleted.
TEST_F(StatusCore, AParameterFileThatIsNotTheUsersOwnRegularFileIsRefused) {
  const struct {
    const char* what;
    std::function<void(const std::string& host)> make;
    const char* says;
  } cases[] = {
      {"a FIFO", [](const std::string& host) { ASSERT_EQ(mkfifo(host.c_str(), 0600), 0); },
       "is not a regular file but a FIFO"},
      {"another user's",
       [](const std::string& host) {
         std::ofstream(host) << "/P \"Office Laser\"\n";
         ASSERT_EQ(chown(host.c_str(), 65534, 65534), 0);
       },
       "belongs to another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's" && geteuid() != 0) continue;  // only root can
    const std::string host = prefix_.DriveC("windows/temp/Q_R5.tmp");
    kel3::test::RunShell("rm -rf '" + host + "'");
    c.make(host);
    for (const char* switchName : {"/F", "/A"}) {
      StatusRequest request;
      std::string line;
      const std::string tail = std::string(switchName) + " \"Q_R5.tmp\"";
      EXPECT_EQ(ReadStatusRequest(tail.c_str(), &request, &line), StatusExit::kParameterFile);
      EXPECT_NE(line.find("kel3-status: the parameter file 'Q_R5.tmp' is refused"),
                std::string::npos)
          << line;
      EXPECT_NE(line.find(c.says), std::string::npos) << line;
      struct stat st {};
      EXPECT_EQ(lstat(host.c_str(), &st), 0);  // still there
    }
  }
}

TEST_F(StatusCore, OkWritesTheTargetKeyAndTheDriverDataWhereTheTrayProgramReadsThem) {
  StatusRequest request;
  std::string line;
  ASSERT_EQ(ReadStatusRequest("/P \"Office Laser\" /E", &request, &line), StatusExit::kOk);
  MonitoringPreferences prefs;
  std::string error;
  // The first look-up makes the key with the driver library's defaults.
  ASSERT_TRUE(ReadPreferences(*request.info, &prefs, &error)) << error;
  EXPECT_TRUE(prefs.showIcon);
  EXPECT_EQ(prefs.icon, 0u);
  EXPECT_TRUE(prefs.monitoring);
  EXPECT_TRUE(prefs.notifications);  // no value yet: on

  // Icon off, the third icon, monitoring and notifications off: no tray
  // program runs, so nothing is started or told.
  const MonitoringPreferences was = prefs;
  prefs = {false, 2, false, false};
  EXPECT_EQ(ApplyPreferences(*request.info, was, prefs), "");
  EXPECT_EQ(Dword(kTarget, "TrayIconEnable"), 0u);
  EXPECT_EQ(Dword(kTarget, "TrayIconSelected"), 2u);
  EXPECT_EQ(Dword(kTarget, "TrayNotifications"), 0u);
  CCtrlSetReg control;
  EXPECT_EQ(control.IsKelInvalid("Office Laser"), 1);

  MonitoringPreferences again;
  ASSERT_TRUE(ReadPreferences(*request.info, &again, &error)) << error;
  EXPECT_FALSE(again.showIcon);
  EXPECT_EQ(again.icon, 2u);
  EXPECT_FALSE(again.monitoring);
  EXPECT_FALSE(again.notifications);

  // A value the settings should not hold reads as the first icon.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kTarget, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const DWORD seven = 7;
  RegSetValueExA(key, "TrayIconSelected", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4);
  RegCloseKey(key);
  ASSERT_TRUE(ReadPreferences(*request.info, &again, &error));
  EXPECT_EQ(again.icon, 0u);
}

// OK wrote every value, the monitoring switch included, whatever changed:
// on a print server a user without rights got "error 5" after the icon
// setting was already written, and one with rights switched monitoring for
// every desktop by changing the icon. Now only what changed is written, the
// switch first, and a refused switch writes nothing.
TEST_F(StatusCore, OkWritesOnlyWhatChangedAndARefusedSwitchWritesNothing) {
  StatusRequest request;
  std::string line;
  ASSERT_EQ(ReadStatusRequest("/P \"Office Laser\" /E", &request, &line), StatusExit::kOk);
  MonitoringPreferences was;
  std::string error;
  ASSERT_TRUE(ReadPreferences(*request.info, &was, &error)) << error;
  // A switch value of the administrator's that reads as "on": an OK that
  // changes only the icon leaves it as it is.
  ASSERT_EQ(kel3::SetSpoolerPrinterDword("Office Laser", "KELSetting", 2), 0u);
  MonitoringPreferences now = was;
  now.icon = 1;
  EXPECT_EQ(ApplyPreferences(*request.info, was, now), "");
  EXPECT_EQ(Dword(kTarget, "TrayIconSelected"), 1u);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Office Laser"), &printer, nullptr));
  DWORD type = 0, value = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataA(printer, const_cast<LPSTR>("KELSetting"), &type,
                            reinterpret_cast<LPBYTE>(&value), sizeof value, &needed),
            0u);
  ClosePrinter(printer);
  EXPECT_EQ(value, 2u);

  // The spooler refuses the switch (here: the printer went meanwhile):
  // said, and the icon change that came with it is not written.
  was = now;
  now.monitoring = false;
  now.showIcon = false;
  ASSERT_EQ(kel3::RemoveSpoolerPrinter("Office Laser"), 0u);
  const std::string problem = ApplyPreferences(*request.info, was, now);
  EXPECT_NE(problem.find("the spooler did not take the monitoring switch"), std::string::npos)
      << problem;
  EXPECT_NE(problem.find("nothing was changed"), std::string::npos) << problem;
  EXPECT_EQ(Dword(kTarget, "TrayIconEnable"), 1u);
}

TEST_F(StatusCore, TheTrayProgramStartsAsItsStartupEntrySaysElseAsTheSuitesOwn) {
  StatusRequest request;
  std::string line;
  ASSERT_EQ(ReadStatusRequest("/P \"Office Laser\"", &request, &line), StatusExit::kOk);
  // Without an entry: the suite's kel3-tray (beside lib/kel3 in the build
  // tree), the names length-counted.
  const std::string own = TrayProgramCommandLine(*request.info);
  EXPECT_NE(own.find("kel3-tray\" /P12 \"Office Laser\" /O6 \"USB001\" /M6 \"LX-200\""),
            std::string::npos)
      << own;

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\Microsoft\\Windows\\CurrentVersion\\Run",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char entry[] = "kel3-tray /A \"C:\\windows\\temp\\Q_RA.tmp\"";
  RegSetValueExA(key, "Office Laser", 0, REG_SZ, reinterpret_cast<const BYTE*>(entry),
                 sizeof entry);
  RegCloseKey(key);
  EXPECT_EQ(TrayProgramCommandLine(*request.info), entry);
}

TEST_F(StatusCore, TheThreeIconsComeFromTheLanguageLibrary) {
  StatusRequest request;
  std::string line;
  ASSERT_EQ(ReadStatusRequest("/P \"Office Laser\"", &request, &line), StatusExit::kOk);
  std::string error;
  const std::vector<TrayIconImage> icons = LoadTrayIcons(*request.info, 32, &error);
  ASSERT_EQ(icons.size(), 3u);
  for (const TrayIconImage& icon : icons) {
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.argb.size(), 32u * 32u);
  }
  EXPECT_NE(icons[0].argb, icons[1].argb);
  EXPECT_EQ(error, "");
}

// The preferences name the three for what they mean, in the language the
// library of the user's language gives.
TEST_F(StatusCore, TheIconsAreNamedForWhatTheyMeanInTheUsersLanguage) {
  StatusRequest request;
  std::string line;
  ASSERT_EQ(ReadStatusRequest("/P \"Office Laser\"", &request, &line), StatusExit::kOk);
  const char* saved = std::getenv("LC_ALL");
  const std::string before = saved != nullptr ? saved : "";
  const struct {
    const char* locale;
    std::vector<std::string> names;
  } cases[] = {
      {"C.UTF-8", {"Ready", "Attention", "Paused"}},
      {"ja_JP.UTF-8", {"\u6e96\u5099\u5b8c\u4e86", "\u6ce8\u610f", "\u4e00\u6642\u505c\u6b62"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    setenv("LC_ALL", c.locale, 1);
    std::string error;
    const std::vector<TrayIconImage> icons = LoadTrayIcons(*request.info, 32, &error);
    ASSERT_EQ(icons.size(), 3u);
    for (size_t i = 0; i < icons.size(); ++i) EXPECT_EQ(icons[i].name, c.names[i]);
  }
  if (saved != nullptr) {
    setenv("LC_ALL", before.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
