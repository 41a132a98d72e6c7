// kel3-generic-tool: the generic driver's tools, one program for both. The
// tray program starts it from the tool menu with the tool's word followed by
// the printer's switches:
//   kel3-generic-tool test-page /P "printer" /M "model" /D "driver" /O "port"
//   kel3-generic-tool queue     /P "printer" ...
// "test-page" sends a page of plain text that names the printer to the
// spooler; "queue" shows the printer's jobs in a box. A tool started from a
// menu has no terminal: what goes wrong is shown in a box as well as on
// standard error.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "config/driver_key.h"
#include "platform/cmdline/cmdline.h"
#include "platform/dialogs/dialogs.h"
#include "platform/spooler/spooler.h"

namespace {

constexpr char kUsage[] =
    "usage: kel3-generic-tool test-page|queue /P \"PRINTER\" [/M \"MODEL\"] [/D \"DRIVER\"] "
    "[/O \"PORT\"]\n"
    "  test-page   send a test page to the printer\n"
    "  queue       show the printer's jobs\n";

constexpr char kCaption[] = "KEL3 Generic";

std::string SpoolerTrouble(DWORD status) {
  switch (status) {
    case ERROR_INVALID_PRINTER_NAME:
      return "the printer no longer exists";
    case ERROR_NOT_SUPPORTED:
      return "the spooler in force keeps no jobs";
    case RPC_S_SERVER_UNAVAILABLE:
      return "the spooler cannot be reached";
    default:
      return "spooler error " + std::to_string(status);
  }
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "kel3-generic-tool: %s\n", text.c_str());
  MessageBoxA(nullptr, text.c_str(), kCaption, MB_OK);
  return 1;
}

std::string TestPage(const CommandLineInfo& info) {
  char when[64] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  }
  std::string page = "KEL3 test page\r\n\r\n";
  page += std::string("Printer: ") + info.m_szPrinterName + "\r\n";
  page += std::string("Port:    ") + info.m_szPortName + "\r\n";
  page += std::string("Driver:  ") + info.m_szDriverName + "\r\n";
  page += std::string("Model:   ") + info.m_szModelID + "\r\n";
  page += std::string("Sent:    ") + when + "\r\n\r\n";
  page += "If you can read this, the printer and its queue work.\r\n\f";
  return page;
}

int SendTestPage(const CommandLineInfo& info) {
  DWORD job = 0;
  const DWORD status =
      kel3::SubmitSpoolerJob(info.m_szPrinterName, "Test page", "TEXT", TestPage(info), &job);
  if (status != ERROR_SUCCESS) {
    return Fail(std::string("No test page was sent to ") + info.m_szPrinterName + ": " +
                SpoolerTrouble(status) + ".");
  }
  std::printf("kel3-generic-tool: test page sent to '%s' as job %lu\n", info.m_szPrinterName,
              static_cast<unsigned long>(job));
  return 0;
}

int ShowQueue(const CommandLineInfo& info) {
  std::vector<kel3::SpoolerJob> jobs;
  const DWORD status = kel3::ListSpoolerJobs(info.m_szPrinterName, &jobs);
  if (status != ERROR_SUCCESS) {
    return Fail(std::string("The print queue of ") + info.m_szPrinterName +
                " cannot be shown: " + SpoolerTrouble(status) + ".");
  }
  std::string text = std::string("Print queue of ") + info.m_szPrinterName + "\n\n";
  if (jobs.empty()) text += "No documents are waiting.";
  for (const kel3::SpoolerJob& job : jobs) {
    text += "Job " + std::to_string(job.id) + ":  " + job.document + "  (" +
            std::to_string(job.size) + " bytes, " + kel3::SpoolerJobStateName(job.state) +
            (job.owner.empty() ? "" : ", from " + job.owner) + ")\n";
  }
  std::printf("%s\n", text.c_str());
  MessageBoxA(nullptr, text.c_str(), kCaption, MB_OK);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string tool = argv[1];
  if (tool != "test-page" && tool != "queue") {
    std::fprintf(stderr, "kel3-generic-tool: unknown tool '%s'\n%s", tool.c_str(), kUsage);
    return 2;
  }
  // The switches after the tool's word, read as the tray program reads its
  // own (and completed from the spooler the same way); the word itself
  // stands outside any switch, where the reader passes over text.
  kel3::InitCommandLine(argc, argv);
  UseSuiteDrivers();
  CommandLineInfo info(kel3::CommandLineTail());
  if (info.m_szPrinterName[0] == '\0') {
    std::fprintf(stderr, "kel3-generic-tool: no printer named (/P \"PRINTER\")\n%s", kUsage);
    return 2;
  }
  return tool == "test-page" ? SendTestPage(info) : ShowQueue(info);
}
