// The wait for a spooler that cannot be reached at a start (see
// spooler_wait.h).
#include "entry/spooler_wait.h"

#include <algorithm>
#include <cstring>

#include "command_line/command_line.h"
#include "config/settings.h"
#include "frame/exit_reason.h"
#include "frame/main_frame.h"
#include "instances/instance_table.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/windowing/windowing.h"
#include "trace_log/trace_log.h"

namespace {

// Neither of the frame's own timers (2, 4).
constexpr UINT_PTR kSpoolerWaitTimer = 7;
// The first attempt after 5 s, then twice as long each time, at most a
// minute: a server back within seconds is seen within seconds, and a day's
// outage costs a request a minute.
constexpr DWORD kFirstRetryMs = 5000;
constexpr DWORD kLongestRetryMs = 60000;
constexpr DWORD kLongestWaitSeconds = 86400;

const char* KeyOf(const CommandLineInfo& info) {
  return info.m_szPrinterName[0] != '\0' ? info.m_szPrinterName : info.m_szPortName;
}

// Registers the waiting copy's window for the printer. False when another
// copy already serves or waits for it (that one is told to refresh, as a
// second start tells a running copy).
bool RegisterTheWait(CMainFrame* frame) {
  HWND running = nullptr;
  const int found = MultiExecuteCheck(frame->m_szPrinterName, frame->m_szPortName, kTrayProgramKind,
                                      kInstancePlaceholder, &running, &frame->m_hInstanceTable);
  if (found == kMultiExecuteRunning) {
    if (frame->m_hInstanceTable != nullptr) CloseHandle(frame->m_hInstanceTable);
    frame->m_hInstanceTable = nullptr;
    if (running != nullptr) PostMessageA(running, kRefreshIconMessage, 0, 0);
    return false;
  }
  // Without a usable table the wait goes on unregistered: nothing finds it,
  // but the icon still comes when the spooler does.
  if (found == kMultiExecuteRegistered) {
    SethWindow(frame->m_szPrinterName, frame->m_szPortName, frame->m_hWnd, kTrayProgramKind);
  }
  return true;
}

void EndTheRegistration(CMainFrame* frame) {
  if (frame->m_hInstanceTable == nullptr) return;
  ClearInstanceSlot(frame->m_hInstanceTable, frame->m_szPrinterName, frame->m_szPortName,
                    kTrayProgramKind, frame->m_szPrinterName[0] == '\0');
  CloseHandle(frame->m_hInstanceTable);
  frame->m_hInstanceTable = nullptr;
}

// Runs the frame's messages until the wait's timer is due: true then;
// false when the loop ended instead (a close request tore the frame down
// and posted the quit message, or the display went away).
bool RunUntilDue(CMainFrame* frame, DWORD milliseconds, bool* closed) {
  SetTimer(frame->m_hWnd, kSpoolerWaitTimer, milliseconds, nullptr);
  MSG msg;
  std::memset(&msg, 0, sizeof msg);
  BOOL got;
  bool due = false;
  while (!due && (got = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == frame->m_hWnd && msg.wParam == kSpoolerWaitTimer) {
      due = true;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (!due) {
    *closed = got == 0;
    return false;
  }
  KillTimer(frame->m_hWnd, kSpoolerWaitTimer);
  return true;
}

}  // namespace

DWORD SpoolerWaitSeconds() {
  DWORD value = 0;
  const HKEY machine = HKEY_LOCAL_MACHINE;  // NOLINT(performance-no-int-to-ptr)
  if (ReadSettingNumber(machine, "", SettingId::kSpoolerWaitSeconds, &value) !=
      SettingRead::kRead) {
    return SettingOf(SettingId::kSpoolerWaitSeconds).defaultNumber;
  }
  return std::min(value, kLongestWaitSeconds);
}

SpoolerWait WaitForSpooler(CommandLineInfo* info, CMainFrame* frame, HINSTANCE instance) {
  const DWORD limitMs = SpoolerWaitSeconds() * 1000;
  if (limitMs == 0) return SpoolerWait::kNotWaited;
  if (frame->m_hWnd == nullptr &&
      !frame->CreateFrameWindow("TrayIconWClass", "KEL3 TrayIcon", 0x20CF0000, instance, nullptr)) {
    return SpoolerWait::kNotWaited;
  }
  // SIGTERM at log-out ends the wait through the close path, clearing its
  // record, as it ends a running copy.
  CloseOnTerminationSignals(frame->m_hWnd);
  std::memcpy(frame->m_szPrinterName, info->m_szPrinterName, sizeof frame->m_szPrinterName);
  std::memcpy(frame->m_szPortName, info->m_szPortName, sizeof frame->m_szPortName);
  if (!RegisterTheWait(frame)) {
    NoteExit(ExitCode::kOk,
             "kel3-tray: a kel3-tray for '%s' is already running or waiting for its spooler",
             KeyOf(*info));
    return SpoolerWait::kHandedOver;
  }
  SayNow(
      "kel3-tray: the spooler cannot be reached just now; waiting up to %lu s for it to answer "
      "about '%s' (kel3-tray /R /P \"%s\" ends the wait)",
      static_cast<unsigned long>(limitMs / 1000), KeyOf(*info), KeyOf(*info));
  TraceString("spooler wait : for", KeyOf(*info));
  DWORD waited = 0;
  DWORD interval = kFirstRetryMs;
  SpoolerWait outcome = SpoolerWait::kGaveUp;
  while (waited < limitMs) {
    const DWORD step = std::min(interval, limitMs - waited);
    bool closed = false;
    if (!RunUntilDue(frame, step, &closed)) {
      outcome = closed ? SpoolerWait::kClosed : SpoolerWait::kGaveUp;
      break;
    }
    waited += step;
    interval = std::min(interval * 2, kLongestRetryMs);
    TraceNumber("spooler wait : asking again after ms", static_cast<int>(waited));
    if (info->ResolvePrinterPorts() == 1) {
      info->LookUpModelId();
      outcome = SpoolerWait::kAnswered;
      break;
    }
    if (GetLastError() == ERROR_INVALID_PRINTER_NAME) {
      outcome = SpoolerWait::kGone;
      break;
    }
  }
  TraceNumber("spooler wait : outcome", static_cast<int>(outcome));
  if (outcome == SpoolerWait::kClosed) {
    NoteExit(ExitCode::kOk, "kel3-tray: the wait for the spooler of '%s' was ended on request",
             KeyOf(*info));
  } else {
    // A start that goes on registers again in its start-up.
    EndTheRegistration(frame);
  }
  return outcome;
}
