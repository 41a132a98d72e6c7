// The frame's periodic checks and tray clicks: the mask check every 3000 ms,
// the printer check at the driver's period, and the printer-removal
// clean-up of the start-up entries.
#include <cstring>
#include <string>

#include "command_line/startup_entries.h"
#include "config/printer_access.h"
#include "frame/exit_reason.h"
#include "frame/main_frame.h"
#include "platform/menus/menus.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/windowing/windowing.h"
#include "trace_log/trace_log.h"

int CMainFrame::OnTrayNotify(WPARAM /*wParam*/, LPARAM lParam) {
  if (lParam == WM_LBUTTONDBLCLK) {
    if (ChkDelPrn() == 1) {
      OnStatusWindow();
      return 0;
    }
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    return 1;
  }
  if (lParam != WM_RBUTTONDOWN) return 0;
  if (ChkDelPrn() == 0) {
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    return 1;
  }
  SetForegroundWindow(m_hWnd);
  SetFocus(m_hWnd);
  // Ctrl, Shift and Space held while the right button goes down: the way
  // out without a menu.
  const bool control = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool shift = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool space = (GetAsyncKeyState(VK_SPACE) & 0x8000) != 0;
  if (control && shift && space) {
    NoteExit(ExitCode::kOk, "kel3-tray: closed with Ctrl+Shift+Space and a right click");
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    return 0;
  }
  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  TrackPopupMenu(GetSubMenu(m_hMenu, 0), TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, m_hWnd, nullptr);
  SendMessageA(m_hWnd, WM_NULL, 0, 0);
  return 0;
}

int CMainFrame::ChkDelPrn() {
  TraceMessage("CMainFrame::ChkDelPrn : start");
  TraceString("PrinterName", m_szPrinterName);
  if (m_fIconInstall == 1) return 1;
  TraceMessage("enter : OM_OpenPrinter");
  HANDLE printer = nullptr;
  const int result = OM_OpenPrinter(m_szPrinterName, &printer, nullptr);
  const DWORD why = GetLastError();
  TraceMessage("exit : OM_OpenPrinter");
  TraceNumber("result", result);
  if (result == 1) {
    ClosePrinter(printer);
    return 1;
  }
  // Only a definite "no such printer" removes anything: a spooler that
  // cannot be reached right now is asked again at the next check.
  if (why != ERROR_INVALID_PRINTER_NAME) return 1;
  if (m_nPrinterTimer != 0) {
    KillTimer(m_hWnd, m_nPrinterTimer);
    m_nPrinterTimer = 0;
  }
  const char* valueName = m_szPrinterName[0] != '\0' ? m_szPrinterName : m_szPortName;
  // An entry made for another spooler than the one that answered (a
  // print server's queue, with this program pointed at another scheduler)
  // stays: this spooler cannot say its printer is gone.
  std::string recorded;
  bool kept = false;
  TraceMessage("Delete Reg HKCU\\run");
  if (StartupEntryOfOtherSpooler(HKEY_CURRENT_USER, valueName, &recorded)) {
    kept = true;
  } else {
    RemoveStartupValue(HKEY_CURRENT_USER, valueName);
  }
  TraceMessage("Delete Reg HKLM\\run");
  if (StartupEntryOfOtherSpooler(HKEY_LOCAL_MACHINE, valueName, &recorded)) {
    kept = true;
  } else {
    RemoveStartupValue(HKEY_LOCAL_MACHINE, valueName);
  }
  if (kept) {
    TraceString("start-up entry kept, made for", recorded.c_str());
    NoteExit(ExitCode::kOk,
             "kel3-tray: the printer '%s' is not on the spooler in force (%s); its start-up "
             "entry made for %s was kept",
             valueName, kel3::SpoolerIdentity().c_str(), recorded.c_str());
  } else {
    NoteExit(ExitCode::kOk, "kel3-tray: the printer '%s' was deleted; removed its start-up entries",
             valueName);
  }
  return 0;
}

void CMainFrame::OnTimer(UINT_PTR timerId) {
  if (timerId == m_nMaskTimer && m_nMaskTimer != 0) {
    TraceMessage("CMainFrame::OnTimer : Mask check");
    KillTimer(m_hWnd, m_nMaskTimer);
    m_nMaskTimer = 0;
    CCtrlSetReg control;
    if (control.IsKelInvalid(m_szPrinterName) == 1) {
      // A deleted printer reads as monitoring switched off too, and this
      // check comes every 3 s while the printer check may wait a minute
      // (the generic driver's period): without the clean-up here the entry
      // of a deleted printer would stay and start the program again at the
      // next log-in. ChkDelPrn removes only on a definite "no such printer".
      if (ChkDelPrn() == 1) {
        NoteExit(ExitCode::kOk, "kel3-tray: monitoring was switched off for '%s'",
                 m_szPrinterName[0] != '\0' ? m_szPrinterName : m_szPortName);
      }
      PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
      return;
    }
    // The same tick shows the printer's state.
    RefreshPrinterState();
    m_nMaskTimer =
        static_cast<uint32_t>(SetTimer(m_hWnd, kMaskCheckTimer, kMaskCheckInterval, nullptr));
  } else if (timerId == m_nPrinterTimer && m_nPrinterTimer != 0) {
    TraceMessage("CMainFrame::OnTimer : Printer check");
    KillTimer(m_hWnd, m_nPrinterTimer);
    m_nPrinterTimer = 0;
    if (ChkDelPrn() == 1) {
      m_nPrinterTimer =
          static_cast<uint32_t>(SetTimer(m_hWnd, kPrinterCheckTimer, m_dwPrinterPeriod, nullptr));
    } else {
      PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    }
  }
}
