// What idle tray programs cost a print server: N processes, each doing what
// an idle kel3-tray does on the CUPS backend every 3000 ms (its mask check,
// CCtrlSetReg::IsKelInvalid), against one private scheduler for a window of
// seconds; beside the same number asking as a polling build did (the open
// and the KELSetting read at every tick). Counts the scheduler's requests
// in its access log (AccessLogLevel all) and its CPU from /proc.
//
//   cups_idle TRAYS SECONDS watch|poll
//
// Prints: "requests_per_tray_per_min=R cupsd_cpu_ms_per_min=C" (and the
// subscriptions the scheduler holds, for the watch). Run by scripts/bench
// (BENCH_CUPS=1); never by the test suite.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/printer_access.h"
#include "platform/spooler/spooler.h"
#include "tests/support/cupsd.h"
#include "tests/support/test_prefix.h"

namespace {

constexpr int kTickMs = 3000;

int PostsLogged(const std::string& dir) {
  std::ifstream in(dir + "/log/access_log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  int count = 0;
  for (size_t at = log.find("\"POST "); at != std::string::npos; at = log.find("\"POST ", at + 1)) {
    ++count;
  }
  return count;
}

// utime + stime of a process, in clock ticks.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) {
      stime = std::atoll(field.c_str());
      break;
    }
  }
  return utime + stime;
}

// One tray's idle life: the check every tick until killed.
[[noreturn]] void Tray(bool watch) {
  char name[] = "Office_Laser";
  for (;;) {
    if (watch) {
      CCtrlSetReg control;
      control.IsKelInvalid(name);
    } else {
      HANDLE h = nullptr;
      if (OpenPrinterA(name, &h, nullptr)) {
        BYTE data[4];
        DWORD needed = 0;
        char value[] = "KELSetting";
        GetPrinterDataA(h, value, nullptr, data, sizeof data, &needed);
        ClosePrinter(h);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "watch") != 0 && std::strcmp(argv[3], "poll") != 0)) {
    std::fprintf(stderr, "usage: cups_idle TRAYS SECONDS watch|poll\n");
    return 2;
  }
  const int trays = std::atoi(argv[1]);
  const int seconds = std::atoi(argv[2]);
  const bool watch = std::strcmp(argv[3], "watch") == 0;
  if (trays <= 0 || seconds <= 0) return 2;
  if (!kel3::test::PrivateCupsd::Installed()) {
    std::fprintf(stderr, "cups_idle: cupsd is not installed\n");
    return 1;
  }
  kel3::test::ScopedPrefix prefix;
  kel3::test::PrivateCupsd cupsd;
  // Room for every tray's subscription (the scheduler keeps 100 per printer
  // by default).
  cupsd.Configure(
      "AccessLogLevel all\nMaxSubscriptions 0\nMaxSubscriptionsPerPrinter 0\n"
      "MaxSubscriptionsPerUser 0\nMaxClients 4000\n");
  if (!cupsd.Start()) return 1;
  kel3::test::ScopedCupsClient client(cupsd, cupsd.SocketServer());
  setenv("KEL3_SPOOLER", "cups", 1);
  if (cupsd.Client("lpadmin -p Office_Laser -E -v file:///dev/null") != 0) return 1;

  std::vector<pid_t> children;
  for (int i = 0; i < trays; ++i) {
    const pid_t pid = fork();
    if (pid == 0) Tray(watch);
    if (pid > 0) children.push_back(pid);
  }
  // Settled: every tray has made its subscription and its first check.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kTickMs));
  const int posts0 = PostsLogged(cupsd.dir());
  const long long cpu0 = CpuTicks(cupsd.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const int posts1 = PostsLogged(cupsd.dir());
  const long long cpu1 = CpuTicks(cupsd.pid());
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);

  const double minutes = seconds / 60.0;
  const double cpuMs = (cpu1 - cpu0) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf(
      "mode=%s trays=%d seconds=%d requests_per_tray_per_min=%.2f cupsd_cpu_ms_per_min=%.0f\n",
      argv[3], trays, seconds, (posts1 - posts0) / minutes / trays, cpuMs / minutes);
  return 0;
}
