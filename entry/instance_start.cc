// WinMain, InitInstance and DeleteStartupReg.
#include "entry/instance_start.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "command_line/command_line.h"
#include "command_line/startup_entries.h"
#include "config/driver_key.h"
#include "entry/spooler_wait.h"
#include "frame/exit_reason.h"
#include "frame/main_frame.h"
#include "instances/instance_table.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/system/system.h"
#include "platform/tray/tray.h"
#include "platform/windowing/windowing.h"
#include "trace_log/trace_log.h"

namespace {

int g_delayDivisor = 1;

void Wait(DWORD milliseconds) {
  Sleep(milliseconds / static_cast<DWORD>(g_delayDivisor));
}

// DeleteStartupReg's work, by the printer's name or, without one, by the
// parameter file its /A passes; *removed (260 bytes) gets the name of the
// value it deleted, or "" when it deleted none, so the user can be told.
void DeleteStartupEntry(LPCSTR printerName, LPCSTR paramFile, char* removed) {
  TraceMessage("DeleteStartupReg");
  RemoveOwnStartupEntry(printerName, paramFile, removed);
}

// Says why a printer cannot be served (see InitInstance): a printer that is
// gone, a spooler that cannot be asked, or nothing named at all.
void ExplainUnservable(const CommandLineInfo& info, bool gone, bool marker, const char* removed) {
  const char* printer = info.m_szPrinterName;
  const char* file = info.m_szParamFile;
  if (printer[0] != '\0' && !gone) {
    NoteExit(ExitCode::kSpoolerUnreachable,
             "kel3-tray: the spooler cannot be reached, so whether '%s' exists is unknown; "
             "nothing was removed",
             printer);
    return;
  }
  if (printer[0] != '\0' && !marker) {
    NoteExit(ExitCode::kNoSuchPrinter,
             "kel3-tray: no printer named '%s' (kel3-admin printer list shows them)", printer);
    return;
  }
  if (printer[0] == '\0' && file[0] == '\0') {
    NoteExitCode(ExitCode::kUsage);  // the entry writes the usage line from argv
    return;
  }
  if (printer[0] == '\0' && !marker) {
    NoteExit(ExitCode::kUsage, "kel3-tray: the parameter file '%s' names no printer or port", file);
    return;
  }
  // A removal start: the start-up entry's printer is gone, and cleaning up
  // after it is what this start is for.
  if (printer[0] != '\0') {
    NoteExit(ExitCode::kOk, "kel3-tray: the printer '%s' no longer exists", printer);
  } else {
    NoteExit(ExitCode::kOk, "kel3-tray: the parameter file '%s' names no printer or port", file);
  }
  if (removed[0] != '\0') {
    AppendExitDetail("; removed its start-up entry '%s'", removed);
  } else {
    AppendExitDetail("; it had no start-up entry to remove");
  }
}

// Says why a servable printer has no model: its driver is not installed,
// or its key names no model.
void ExplainNoModel(const CommandLineInfo& info) {
  const char* key = info.m_szPrinterName[0] != '\0' ? info.m_szPrinterName : info.m_szPortName;
  const char* driver = info.m_szDriverName;
  if (driver[0] == '\0') {
    NoteExit(ExitCode::kDriverNotInstalled,
             "kel3-tray: no driver is known for '%s': give /D \"DRIVER\" and /M \"MODEL\"", key);
    return;
  }
  if (DriverKeyExists(driver) == 0) {
    NoteExit(ExitCode::kDriverNotInstalled,
             "kel3-tray: '%s' uses the driver '%s', which is not installed (no key HKLM\\%s): "
             "install that driver, or give the printer the suite's generic driver: kel3-admin "
             "printer remove '%s' && kel3-admin printer add '%s' --port '%s' --driver \"%s\"",
             key, driver, DriverKeyPath(driver).c_str(), key, key, info.m_szPortName,
             kGenericDriverName);
    return;
  }
  NoteExit(ExitCode::kDriverNotInstalled,
           "kel3-tray: no model is known for '%s': give /M \"MODEL\", or set ModelID in "
           "HKLM\\%s",
           key, DriverKeyPath(driver).c_str());
}

// A close request (/R) while the spooler cannot be asked: the copy that
// serves the printer is found in the instance table and asked to close.
void CloseRunningCopy(const CommandLineInfo& info) {
  const char* key = info.m_szPrinterName[0] != '\0' ? info.m_szPrinterName : info.m_szPortName;
  HWND running = FindInstanceWindow(info.m_szPrinterName, info.m_szPortName, kTrayProgramKind);
  if (running == nullptr) {
    NoteExit(ExitCode::kOk, "kel3-tray: no kel3-tray is running for '%s'; nothing to close", key);
    return;
  }
  PostMessageA(running, WM_CLOSE, 0, 0);
  NoteExit(ExitCode::kOk,
           "kel3-tray: asked the running kel3-tray for '%s' to close (the spooler cannot be "
           "reached just now)",
           key);
}

}  // namespace

namespace kel3 {
void SetStartDelayScaleForTests(int divisor) {
  g_delayDivisor = divisor > 0 ? divisor : 1;
}
}  // namespace kel3

void DeleteStartupReg(LPCSTR printerName, LPCSTR paramFile) {
  char removed[260];
  DeleteStartupEntry(printerName, paramFile, removed);
}

int InitInstance(LPSTR commandLine, CMainFrame* frame, HINSTANCE instance) {
  TraceMessage("InitInstance");
  CommandLineInfo cmdInfo(commandLine);
  TraceString("cmdInfo.m_szPrinterName", cmdInfo.m_szPrinterName);
  TraceNumber("cmdInfo.m_bFrom", cmdInfo.m_bFrom);
  // A refused parameter file names nothing this start may act on: not the
  // printer to serve, and not the start-up entry or file to remove.
  if (cmdInfo.m_szParamFileProblem[0] != '\0') {
    TraceString("parameter file refused", cmdInfo.m_szParamFileProblem);
    NoteExit(ExitCode::kParameterFile, "kel3-tray: the parameter file '%s' is refused: %s",
             cmdInfo.m_szParamFile, cmdInfo.m_szParamFileProblem);
    return 0;
  }
  // The display's connection and its round trips are made while the start
  // waits, not after: at log-in the icon should appear as soon as the wait
  // is over.
  kel3::PrepareWindowSystem();
  if (cmdInfo.m_bFrom) {
    Wait(100);
    if (FindWindowA("TrayIconWClass", "KEL3 TrayIcon") != nullptr) Wait(1500);
  } else {
    Wait(2000);
  }
  TraceString("cmdInfo.m_szPortName", cmdInfo.m_szPortName);
  TraceString("cmdInfo.m_szDriverName", cmdInfo.m_szDriverName);
  TraceString("cmdInfo.m_szModelID", cmdInfo.m_szModelID);
  TraceNumber("cmdInfo.m_fRemove", cmdInfo.m_fRemove);
  TraceNumber("cmdInfo.m_fIconInstall", cmdInfo.m_fIconInstall);

  bool servable;
  bool definitelyGone = false;
  if (cmdInfo.m_szPrinterName[0] != '\0') {
    servable = cmdInfo.ResolvePrinterPorts() == 1;
    // Only a spooler that answers "no such printer" makes this a removal
    // start; one that cannot be reached yet (a start at log-in before the
    // spooler is up) must not cost the user the start-up entry.
    definitelyGone = !servable && GetLastError() == ERROR_INVALID_PRINTER_NAME;
    // A start (not a close request) waits for a spooler that cannot be
    // reached yet, so a log-in before the print server answers still gets
    // its icon once it does.
    if (!servable && !definitelyGone && !cmdInfo.m_fRemove) {
      switch (WaitForSpooler(&cmdInfo, frame, instance)) {
        case SpoolerWait::kAnswered:
          servable = true;
          break;
        case SpoolerWait::kGone:
          definitelyGone = true;
          break;
        case SpoolerWait::kClosed:
        case SpoolerWait::kHandedOver:
          return 0;
        case SpoolerWait::kGaveUp:
        case SpoolerWait::kNotWaited:
          break;
      }
    }
  } else {
    servable = cmdInfo.m_szPortName[0] != '\0';
    definitelyGone = !servable;
  }
  // Closing a running copy needs the instance table, not the spooler: a
  // print server that cannot be reached must not keep the user from
  // closing the icon ("Hide This Printer's Icon" is this very start).
  if (!servable && !definitelyGone && cmdInfo.m_fRemove) {
    CloseRunningCopy(cmdInfo);
    return 0;
  }
  if (!servable) {
    // Only a start-up entry's own start (its A switch, as the switches are
    // read: not "/A " inside a quoted name) removes the entry.
    const bool marker = cmdInfo.m_fKeepFile != 0;
    char removed[260] = {};
    // "No such printer" from another spooler than the one the entry was
    // made for (a log-in whose CUPS_SERVER names another scheduler) says
    // nothing about the printer: its entry stays.
    std::string recorded;
    if (definitelyGone && marker && cmdInfo.m_szPrinterName[0] != '\0' &&
        StartupEntryOfOtherSpooler(HKEY_CURRENT_USER, cmdInfo.m_szPrinterName, &recorded)) {
      NoteExit(ExitCode::kNoSuchPrinter,
               "kel3-tray: '%s' is not a printer of the spooler in force (%s), but its start-up "
               "entry was made for %s: nothing was removed",
               cmdInfo.m_szPrinterName, kel3::SpoolerIdentity().c_str(), recorded.c_str());
      return 0;
    }
    if (definitelyGone && marker) {
      DeleteStartupEntry(cmdInfo.m_szPrinterName, cmdInfo.m_szParamFile, removed);
      cmdInfo.DeleteParameterFile(cmdInfo.m_szParamFile);
    }
    ExplainUnservable(cmdInfo, definitelyGone, marker, removed);
    return 0;
  }
  if (cmdInfo.m_szModelID[0] == '\0') {
    ExplainNoModel(cmdInfo);
    return 0;
  }

  // Without a window there is nothing to show: a missing display ends the
  // start here instead of registering a window that does not exist in the
  // instance table and counting the printer as one not to be shown.
  if (frame->m_hWnd == nullptr &&
      !frame->CreateFrameWindow("TrayIconWClass", "KEL3 TrayIcon", 0x20CF0000, instance, nullptr)) {
    if (GetLastError() == ERROR_NOT_SUPPORTED) {
      NoteExitCode(ExitCode::kNoDisplay);  // the windowing layer has said why
    } else {
      NoteExit(ExitCode::kNoDisplay,
               "kel3-tray: cannot create its window on the display (error %lu)",
               static_cast<unsigned long>(GetLastError()));
    }
    return 0;
  }
  // SIGTERM, SIGINT and SIGHUP (a log-out, kill, Ctrl+C at a shell) close
  // the frame window like the close button: the record in the instance
  // table is cleared and the icon removed, where the default action would
  // leave the record behind for the next start to judge.
  if (!CloseOnTerminationSignals(frame->m_hWnd)) {
    TraceNumber("CloseOnTerminationSignals failed", static_cast<int>(GetLastError()));
  }
  std::memcpy(frame->m_szModelName, cmdInfo.m_szModelID, sizeof frame->m_szModelName);
  std::memcpy(frame->m_szPrinterName, cmdInfo.m_szPrinterName, sizeof frame->m_szPrinterName);
  std::memcpy(frame->m_szPortName, cmdInfo.m_szPortName, sizeof frame->m_szPortName);
  std::memcpy(frame->m_szDriverName, cmdInfo.m_szDriverName, sizeof frame->m_szDriverName);
  frame->m_fRemove = cmdInfo.m_fRemove;
  frame->m_fIconInstall = cmdInfo.m_fIconInstall;
  const int result = frame->StartUp();
  TraceNumber("MainFrame.StartUp() : Result", result);
  if (result == -1) {
    char removed[260] = {};
    DeleteStartupEntry(cmdInfo.m_szPrinterName, cmdInfo.m_szParamFile, removed);
    cmdInfo.DeleteParameterFile(cmdInfo.m_szParamFile);
    if (removed[0] != '\0') AppendExitDetail("; removed its start-up entry '%s'", removed);
    frame->WriteTrayIconEnable();
    frame->Teardown();
    return 0;
  }
  if (result == 0) {
    frame->Teardown();
    return 0;
  }
  return 1;
}

namespace {

// Which tray protocol shows the icon, each time that is decided (the icon
// is added, or moves when a tray host comes or goes): the way to tell, from
// the trace log, whether the desktop took it as a StatusNotifierItem or
// through XEmbed.
void TraceTrayProtocol(const char* protocol, const char* reason) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (%s)", protocol, reason);
  TraceString("Shell_NotifyIconA : tray protocol", text);
}

// What the window system could not do or refused (on a desktop without an
// X display: a post from another user, the menu, a message box).
void TraceWindowSystemNotice(const char* what, const char* detail) {
  char text[96];
  std::snprintf(text, sizeof text, "%s : window system", what);
  TraceString(text, detail);
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR commandLine, int /*showCommand*/) {
  TraceEnable("C:\\Q_RxxIC.LOG", "Q_RIC");
  kel3::ObserveTrayProtocol(TraceTrayProtocol);
  kel3::ObserveWindowSystemNotices(TraceWindowSystemNotice);
  UseSuiteDrivers();
  TraceMessage("***** LOG START ******");
  TraceString("szCmdLine", commandLine);
  MSG msg;
  std::memset(&msg, 0, sizeof msg);
  {
    CMainFrame frame;
    g_pMainFrame = &frame;
    if (InitInstance(commandLine, &frame, instance) == 1) {
      ShowWindow(frame.m_hWnd, SW_HIDE);
      UpdateWindow(frame.m_hWnd);
      BOOL got;
      while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      // -1: the display went away under the loop (the windowing layer has
      // said so on standard error).
      if (got < 0) NoteExitCode(ExitCode::kNoDisplay);
      NoteExit(ExitCode::kOk, "kel3-tray: the icon for '%s' was closed on request",
               frame.m_szPrinterName[0] != '\0' ? frame.m_szPrinterName : frame.m_szPortName);
    }
    TraceMessage("***** LOG END ******");
    TraceClose();
    g_pMainFrame = nullptr;
  }
  // Designed ends give 0; failures the code of their cause (exit_reason.h).
  return static_cast<int>(NotedExitCode());
}
