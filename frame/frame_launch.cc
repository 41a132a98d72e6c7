// Launching the suite's programs for the printer: the command lines handed
// to the status-window program and to the tools, and the start itself.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "command_line/command_line.h"
#include "config/driver_key.h"
#include "config/settings.h"
#include "frame/main_frame.h"
#include "platform/dialogs/dialogs.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "trace_log/trace_log.h"

namespace {

constexpr size_t kCommandLineSize = 520;

// Asks the spooler for the printer's record through a fresh command-line
// object (which then holds its driver and port) and takes the spooler's
// port as the frame's: it stays for the rest of the run.
template <size_t N>
void AdoptSpoolerPort(const char* printer, CommandLineInfo* info, char (&framePort)[N]) {
  std::snprintf(info->m_szPrinterName, sizeof info->m_szPrinterName, "%s", printer);
  if (info->ResolvePrinterPorts() == 1) std::snprintf(framePort, N, "%s", info->m_szPortName);
}

// Whether every value that a command line (or a parameter file) puts
// between double quotes can stand there: one that holds a double quote
// would end the quoted text early and turn the rest of it into switches of
// the started program (a printer named `x" /F "victim` had the status
// program delete a file of the user's choosing). The offending value is
// traced.
bool QuotedValuesFit(const char* caller, const char* const* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::strchr(values[i], '"') == nullptr) continue;
    char label[96];
    std::snprintf(label, sizeof label, "%s : refused, a double quote in", caller);
    TraceString(label, values[i]);
    return false;
  }
  return true;
}

// What a tool's line from the driver's Menu key holds after its program:
// the program is quoted, or ends at the first blank (a longer unquoted
// path with blanks counts some of itself as arguments, which errs on the
// side of refusing).
std::string ToolArguments(const char* tool) {
  const char* end = nullptr;
  if (tool[0] == '"') {
    end = std::strchr(tool + 1, '"');
    end = end != nullptr ? end + 1 : tool + std::strlen(tool);
  } else {
    end = tool + std::strcspn(tool, " \t");
  }
  while (*end == ' ' || *end == '\t') ++end;
  return end;
}

}  // namespace

namespace {

// The status window and the preferences window: one program, one flag.
void OpenStatusProgram(CMainFrame* frame, int preferences, const char* failure) {
  char program[260] = {};
  if (GetStatusWindowProgram(program, frame->m_szDriverName, frame->m_szModelName) != 0 &&
      frame->StartKELExe(program, preferences) == 1) {
    return;
  }
  MessageBoxA(frame->m_hWnd, failure, frame->m_szCaption, MB_OK);
}

}  // namespace

void CMainFrame::OnStatusWindow() {
  OpenStatusProgram(this, 0, m_szStatusFailure);
}

void CMainFrame::OnPreferences() {
  OpenStatusProgram(this, 1, m_szPreferencesFailure);
}

int CMainFrame::StartKELExe(LPCSTR program, int preferences) {
  TraceMessage("CMainFrame::StartKELExe");
  CommandLineInfo info;
  info.m_fPreferences = preferences;
  AdoptSpoolerPort(m_szPrinterName, &info, m_szPortName);
  TraceString("CMainFrame::StartKELExe : printer name", m_szPrinterName);
  TraceString("CMainFrame::StartKELExe : port name", m_szPortName);
  TraceString("CMainFrame::StartKELExe : model id", m_szModelName);
  const char* const quoted[] = {m_szPrinterName, m_szPortName, m_szModelName, info.m_szDriverName};
  if (!QuotedValuesFit("CMainFrame::StartKELExe", quoted, std::size(quoted))) return 0;
  // The switches, as the status program reads them: a parameter file, else
  // the names length-counted on the line. Switches that would pass what the
  // receiver reads of its line (kCmdLineLimit) would reach it cut: the start
  // is refused instead.
  std::string switches;
  bool fits;
  if (info.PrepareParameterFile(m_szPrinterName, m_szPortName, m_szModelName) == 1) {
    TraceMessage("CMainFrame::StartKELExe : Parameter file");
    fits = AppendSwitch(&switches, "F", info.m_szKeepParamFile, SwitchForm::kQuoted);
  } else {
    fits = AppendSwitch(&switches, "P", m_szPrinterName, SwitchForm::kCounted) &&
           AppendSwitch(&switches, "O", m_szPortName, SwitchForm::kCounted) &&
           AppendSwitch(&switches, "M", m_szModelName, SwitchForm::kCounted);
    if (fits && preferences == 1) {
      fits = AppendSwitch(&switches, "E", nullptr, SwitchForm::kQuoted);
    } else if (fits) {
      switches += ' ';  // where /E would stand: a blank the receiver passes over
    }
  }
  char commandLine[kCommandLineSize];
  const int written =
      std::snprintf(commandLine, sizeof commandLine, "%s %s", program, switches.c_str());
  TraceString("CMainFrame::StartKELExe : command line", commandLine);
  if (!fits)
    TraceString("CMainFrame::StartKELExe : refused, the receiver would cut", switches.c_str());
  if (fits && written >= 0 && static_cast<size_t>(written) < sizeof commandLine &&
      StartExe(commandLine)) {
    return 1;
  }
  info.DeleteParameterFile(info.m_szKeepParamFile);
  return 0;
}

void CMainFrame::OnAux(WORD commandId) {
  TraceNumber("CMainFrame::OnAux : id", commandId);
  char valueName[16];
  std::snprintf(valueName, sizeof valueName, "%u", static_cast<unsigned>(commandId));
  char tool[260] = {};
  if (ReadSettingText(HKEY_LOCAL_MACHINE, m_szDriverName, SettingId::kMenuEntry, tool, sizeof tool,
                      valueName) != SettingRead::kRead ||
      tool[0] == '\0') {
    return;
  }
  CommandLineInfo info;
  AdoptSpoolerPort(m_szPrinterName, &info, m_szPortName);
  TraceString("CMainFrame::OnAux : printer name", m_szPrinterName);
  TraceString("CMainFrame::OnAux : port name", m_szPortName);
  TraceString("CMainFrame::OnAux : model id", m_szModelName);
  TraceString("CMainFrame::OnAux : driver name", m_szDriverName);
  const char* const quoted[] = {m_szPrinterName, m_szModelName, m_szDriverName, m_szPortName};
  if (!QuotedValuesFit("CMainFrame::OnAux", quoted, std::size(quoted))) return;
  // The tool's own arguments, then the printer's switches: together what
  // the tool reads of its line, which must not pass kCmdLineLimit.
  std::string switches = ToolArguments(tool);
  const size_t own = switches.size();
  const bool fits = AppendSwitch(&switches, "P", m_szPrinterName, SwitchForm::kQuoted) &&
                    AppendSwitch(&switches, "M", m_szModelName, SwitchForm::kQuoted) &&
                    AppendSwitch(&switches, "D", m_szDriverName, SwitchForm::kQuoted) &&
                    AppendSwitch(&switches, "O", m_szPortName, SwitchForm::kQuoted);
  char commandLine[kCommandLineSize];
  const int written = std::snprintf(commandLine, sizeof commandLine, "%s%s%s", tool,
                                    own == 0 ? " " : "", switches.c_str() + own);
  TraceString("CMainFrame::OnAux : command line", commandLine);
  if (!fits) {
    TraceString("CMainFrame::OnAux : refused, the tool would cut", switches.c_str());
    return;
  }
  if (written >= 0 && static_cast<size_t>(written) < sizeof commandLine) StartExe(commandLine);
}

int CMainFrame::StartExe(LPSTR commandLine) {
  TraceString("CMainFrame::StartExe : lpszCmdLine", commandLine);
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = STARTUPINFOA_PLATFORM_SIZE;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  const BOOL started = CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  if (started) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  return started;
}
