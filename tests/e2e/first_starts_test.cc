// Simultaneous first starts, as at log-in: fifty real kel3-tray processes
// for fifty printers started at the same moment on a private Xvfb with a
// real tray host (trayer), in a prefix where none of the printers has its
// settings key yet. Every program runs on, every start-up entry stays, and
// every printer gets one settings key of its own that names it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "tests/support/test_prefix.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

constexpr int kPrinters = 50;
const char kTargets[] = "software\\ORMEL\\KEL3\\KELData\\OMLTarget";
const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string PrinterName(int i) {
  return "Printer " + std::to_string(100 + i);
}

class FirstStarts : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    if (!kel3::test::XServerEnvironment::ready()) GTEST_SKIP() << "no X server with a tray";
    ASSERT_TRUE(kel3::test::TrayHostReady());
    build_ = kel3::test::BuildDir();
    ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir()));
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // The printer-list keys that have a Name: key name -> Name.
  static std::map<std::string, std::string> NamedTargets() {
    std::map<std::string, std::string> named;
    HKEY list = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kTargets, 0, KEY_READ, &list) != ERROR_SUCCESS) {
      return named;
    }
    std::vector<std::string> keys;
    kel3::ReadSubKeyNames(list, &keys);
    for (const std::string& sub : keys) {
      HKEY key = nullptr;
      if (RegOpenKeyExA(list, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      char name[261] = {};
      DWORD size = 260;
      if (RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size) ==
          ERROR_SUCCESS) {
        named[sub] = name;
      }
      RegCloseKey(key);
    }
    RegCloseKey(list);
    return named;
  }
  static std::vector<std::string> RunValues() {
    std::vector<std::string> names;
    HKEY run = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRun, 0, KEY_READ, &run) != ERROR_SUCCESS) return names;
    std::vector<kel3::RegValue> values;
    kel3::ReadRegValues(run, &values);
    for (const kel3::RegValue& value : values) names.push_back(value.name);
    RegCloseKey(run);
    return names;
  }

  std::string build_;
  std::vector<pid_t> started_;
};

TEST_F(FirstStarts, FiftyPrintersStartedAtOnceEachKeepTheirEntryAndGetTheirOwnKey) {
  // The printers, and a start-up entry for each, as an installer leaves
  // them; no settings keys yet.
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int i = 0; i < kPrinters; ++i) {
    const std::string name = PrinterName(i);
    text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name +
            "]\r\n\"Port\"=\"USB" + std::to_string(100 + i) +
            "\"\r\n\"Printer Driver\"=\"ORMEL LX\"\r\n\"Print Processor\"=\"winprint\"\r\n\r\n";
  }
  text += std::string("[HKEY_CURRENT_USER\\") + kRun + "]\r\n";
  for (int i = 0; i < kPrinters; ++i) {
    text += "\"" + PrinterName(i) + "\"=\"kel3-tray /P \\\"" + PrinterName(i) + "\\\"\"\r\n";
  }
  const std::string file = prefix_.dir() + "/printers.reg";
  std::ofstream(file, std::ios::binary) << text;
  ASSERT_EQ(kel3::test::RunShell(build_ + "/suite/admin/kel3-admin --prefix '" + prefix_.dir() +
                                 "' reg import '" + file + "' >/dev/null"),
            0);
  ASSERT_EQ(RunValues().size(), static_cast<size_t>(kPrinters));

  for (int i = 0; i < kPrinters; ++i) {
    const pid_t pid = kel3::test::SpawnProgram(build_ + "/kel3-tray", {"/P", PrinterName(i)});
    ASSERT_GT(pid, 0);
    started_.push_back(pid);
  }

  // Every program has been through its settings key once every printer's
  // key is named; a straggler gets a while longer to end, should it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (NamedTargets().size() < static_cast<size_t>(kPrinters) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));

  int running = 0;
  for (pid_t pid : started_) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
      ++running;
    } else {
      ADD_FAILURE() << "a kel3-tray ended with status " << status;
    }
  }
  EXPECT_EQ(running, kPrinters);
  EXPECT_EQ(RunValues().size(), static_cast<size_t>(kPrinters)) << "start-up entries were removed";

  const std::map<std::string, std::string> named = NamedTargets();
  std::set<std::string> printers;
  for (const auto& [key, name] : named) printers.insert(name);
  EXPECT_EQ(named.size(), static_cast<size_t>(kPrinters)) << "settings keys";
  EXPECT_EQ(printers.size(), static_cast<size_t>(kPrinters)) << "printers with a key of their own";
  for (int i = 0; i < kPrinters; ++i) {
    EXPECT_EQ(printers.count(PrinterName(i)), 1u) << PrinterName(i) << " has no settings key";
  }
}

}  // namespace
