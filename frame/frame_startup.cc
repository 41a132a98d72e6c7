// The frame's one-time start: registration in the instance table, the
// monitoring switch, the user's tray settings, the resource library, the
// tray icon, the popup menu and the two timers; and the refresh message.
#include <cstdio>
#include <cstring>

#include "config/driver_key.h"
#include "config/printer_access.h"
#include "config/resource_ids.h"
#include "config/resource_locator.h"
#include "config/settings.h"
#include "config/target_keys.h"
#include "frame/exit_reason.h"
#include "frame/main_frame.h"
#include "instances/instance_table.h"
#include "platform/dialogs/dialogs.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/library/library.h"
#include "platform/menus/menus.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"
#include "platform/spooler/spooler.h"
#include "platform/tray/tray.h"
#include "platform/windowing/windowing.h"
#include "trace_log/trace_log.h"

namespace {

const char* KeyName(const CMainFrame& frame) {
  return frame.m_szPrinterName[0] != '\0' ? frame.m_szPrinterName : frame.m_szPortName;
}

// Copies a name into the 64-byte tip: a longer name is cut at a character
// boundary (UTF-8), never inside a character and never past the field.
void CopyTip(char* tip, size_t size, const char* name) {
  size_t n = std::strlen(name);
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(tip, name, n);
  tip[n] = '\0';
}

}  // namespace

int CMainFrame::StartUp() {
  std::strcpy(m_szCaption, "ORMEL Drevane 3");
  std::strcpy(m_szStatusFailure, "\nUnable to open Printer Status window for this printer.");
  std::strcpy(m_szPreferencesFailure,
              "\nUnable to open Monitoring Preferences window for this printer.");
  std::strcpy(m_szOutOfMemory, "Insufficient memory.");
  std::strcpy(m_szMissingFile, "Could not find specified file.");

  if (DuplicationChk() == 0) return 0;
  if (m_fRemove) {
    NoteExit(ExitCode::kOk, "kel3-tray: no kel3-tray is running for '%s'; nothing to close",
             KeyName(*this));
    ClearInstanceSlot(m_hInstanceTable, m_szPrinterName, m_szPortName, kTrayProgramKind,
                      m_szPrinterName[0] == '\0');
    CloseHandle(m_hInstanceTable);
    m_hInstanceTable = nullptr;
    return 0;
  }
  CCtrlSetReg control;
  if (control.IsKelInvalid(m_szPrinterName) == 1) {
    TraceMessage("Kel is invalid.\n");
    NoteExit(ExitCode::kOk,
             "kel3-tray: monitoring is switched off for '%s' (KELSetting), so it shows no icon: "
             "switch monitoring on in the printer's monitoring preferences (kel3-status /P "
             "\"%s\" /E)",
             KeyName(*this), KeyName(*this));
    return -1;
  }
  if (GetProfilePath(m_szProfilePath, m_szDriverName, m_szModelName) == 0 ||
      m_szProfilePath[0] == '\0') {
    ExplainNoProfile();
    return -1;
  }
  const int settings = ReadIconSettings();
  if (settings < 0) return 0;
  if (settings == 0) return -1;
  if (LoadResourceLibrary(m_szResourcePath) == 0) return -1;
  if (SetTrayIcon(m_dwSelectedIcon, 1) == 0) return 0;

  m_hMenu = LoadMenuA(m_hResource, MAKEINTRESOURCEA(IDR_TRAY_MENU));
  HMENU popup = GetSubMenu(m_hMenu, 0);
  if (popup == nullptr) {
    NoteExit(ExitCode::kLibraryUnusable,
             "kel3-tray: the driver's language library %s has no tray menu (menu %d with a "
             "popup): install the driver again",
             kel3::PathForPeople(m_szResourcePath).c_str(), IDR_TRAY_MENU);
    return 0;
  }
  ModifyMenuA(popup, 0, MF_BYPOSITION | MF_STRING, kStatusWindowCommand, KeyName(*this));
  char text[260] = {};
  MENUITEMINFOA item;
  std::memset(&item, 0, sizeof item);
  item.cbSize = sizeof item;
  item.fMask = MIIM_STATE | MIIM_TYPE;
  item.dwTypeData = text;
  item.cch = sizeof text;
  if (GetMenuItemInfoA(popup, kStatusWindowCommand, FALSE, &item)) {
    item.fType = MFT_STRING;
    item.fState = MFS_DEFAULT;
    item.dwTypeData = text;
    SetMenuItemInfoA(popup, kStatusWindowCommand, FALSE, &item);
  }
  BuildToolMenu(popup);
  // Panels that draw the icon's menu themselves (and never report a right
  // click, or cannot show the popup: a Wayland session without X) get the
  // same entries; the tool entries are drawn for it here, while their
  // bitmaps are at hand.
  kel3::SetTrayMenu(m_hWnd, m_nid.uID, popup);
  FreeLibrary(m_hResource);
  m_hResource = nullptr;

  m_dwPrinterPeriod =
      ReadProfileNumber(SettingId::kProfileTrayIconEndTime, m_szModelName, m_szProfilePath);
  if (m_dwPrinterPeriod != 0) {
    m_nPrinterTimer =
        static_cast<uint32_t>(SetTimer(m_hWnd, kPrinterCheckTimer, m_dwPrinterPeriod, nullptr));
  }
  m_nMaskTimer =
      static_cast<uint32_t>(SetTimer(m_hWnd, kMaskCheckTimer, kMaskCheckInterval, nullptr));
  return 1;
}

int CMainFrame::DuplicationChk() {
  TraceMessage("CMainFrame::DuplicationChk : start");
  m_hInstanceTable = nullptr;
  HWND running = nullptr;
  TraceMessage("enter : MultiExecuteCheck");
  const int result = MultiExecuteCheck(m_szPrinterName, m_szPortName, kTrayProgramKind,
                                       kInstancePlaceholder, &running, &m_hInstanceTable);
  TraceMessage("exit : MultiExecuteCheck");
  TraceNumber("result", result);
  if (result == kMultiExecuteRegistered) {
    TraceMessage("enter : SethWindow");
    SethWindow(m_szPrinterName, m_szPortName, m_hWnd, kTrayProgramKind);
    TraceMessage("exit : SethWindow");
    TraceMessage("CMainFrame::DuplicationChk : end");
    return 1;
  }
  if (result == kMultiExecuteRunning && running == nullptr) {
    // The copy that serves the printer runs on another display of this
    // user (a console and a remote desktop at once): its window cannot be
    // reached from here, and its record is not this start's to free. One
    // copy per printer still holds: this start ends.
    if (m_fRemove) {
      NoteExit(ExitCode::kOk,
               "kel3-tray: the kel3-tray for '%s' runs on another display; close it there "
               "(nothing was closed)",
               KeyName(*this));
    } else {
      NoteExit(ExitCode::kOk,
               "kel3-tray: a kel3-tray for '%s' runs on another display already; its icon is "
               "there",
               KeyName(*this));
    }
  } else if (result == kMultiExecuteRunning) {
    if (m_fRemove) {
      NoteExit(ExitCode::kOk, "kel3-tray: asked the running kel3-tray for '%s' to close",
               KeyName(*this));
    } else {
      NoteExit(ExitCode::kOk,
               "kel3-tray: a kel3-tray for '%s' is already running; asked it to refresh its icon",
               KeyName(*this));
    }
    if (m_fRemove) {
      PostMessageA(running, WM_CLOSE, 0, 0);
    } else {
      PostMessageA(running, kRefreshIconMessage, 0, static_cast<LPARAM>(m_dwSelectedIcon));
    }
  } else if (result == kMultiExecuteNoTable) {
    const char* why = InstanceTableTrouble();
    TraceString("MultiExecuteCheck : no table", why);
    NoteExit(ExitCode::kInstanceTableUnusable,
             "kel3-tray: the shared instance table cannot be used: %s",
             why[0] != '\0' ? why : "no shared memory, or the table is full");
    // The cause goes to standard error before any box: a box waits for a
    // person, and a start at log-in or from a script has none at hand.
    SayExitLineNow();
    // The box is for a table that is full or memory that is short. A lock
    // held too long or an object another program planted is no shortage of
    // memory, and a close request (/R, often from a script) never waits on
    // a box at all.
    const InstanceTableTroubleKind kind = InstanceTableTroubleOfKind();
    const bool shortage =
        kind == InstanceTableTroubleKind::kFull || kind == InstanceTableTroubleKind::kShortOfMemory;
    if (shortage && !m_fRemove) MessageBoxA(nullptr, m_szOutOfMemory, m_szCaption, MB_OK);
  }
  if (m_hInstanceTable != nullptr) {
    CloseHandle(m_hInstanceTable);
    m_hInstanceTable = nullptr;
  }
  TraceMessage("CMainFrame::DuplicationChk : end2");
  return 0;
}

int CMainFrame::ReadIconSettings() {
  char path[260] = {};
  int portList = 0;
  const int made = GetTargetKey(m_szPrinterName, m_szPortName, m_szModelName, &portList, path);
  // No key of its own because another program held the settings lock too
  // long: whether the user wants the icon is unknown now, so this start
  // ends and keeps its start-up entry (the next start will know).
  if (path[0] == '\0' && made == 1 && GetLastError() == ERROR_TIMEOUT) {
    NoteExit(ExitCode::kPrefixUnusable,
             "kel3-tray: the settings of '%s' cannot be made now: another program has held the "
             "suite's settings lock (%s) too long; the start-up entry is kept",
             KeyName(*this), kTargetKeysLock);
    return -1;
  }
  if (path[0] != '\0') std::memcpy(m_szTargetKey, path, sizeof m_szTargetKey);
  HKEY key = nullptr;
  // An empty path would open HKEY_CURRENT_USER itself, which has no
  // TrayIconEnable: a printer whose key could not be made would be taken
  // for one whose icon is switched off, and lose its start-up entry. It
  // goes to the profile, as a key that does not open does.
  if (m_szTargetKey[0] != '\0' &&
      RegOpenKeyExA(HKEY_CURRENT_USER, m_szTargetKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    ReadSettingNumber(key, SettingId::kTrayIconSelected, &m_dwSelectedIcon);
    DWORD enable = 0;
    ReadSettingNumber(key, SettingId::kTrayIconEnable, &enable);
    RegCloseKey(key);
    if (enable == 0) {
      ExplainIconOff(made, portList);
      return 0;
    }
  } else if (m_szProfilePath[0] != '\0') {
    m_dwSelectedIcon =
        ReadProfileNumber(SettingId::kProfileTrayIconSelected, m_szModelName, m_szProfilePath);
    if (ReadProfileNumber(SettingId::kProfileTrayIconEnable, m_szModelName, m_szProfilePath) == 0) {
      NoteExit(ExitCode::kOk,
               "kel3-tray: the icon for '%s' is switched off by its driver (TrayIconEnable in "
               "section [%s] of %s)",
               KeyName(*this), m_szModelName, kel3::PathForPeople(m_szProfilePath).c_str());
      return 0;
    }
  }
  GetResourceDllPath(m_szResourcePath, m_szDriverName, m_szModelName);
  return 1;
}

int CMainFrame::LoadResourceLibrary(LPCSTR path) {
  m_hResource = LoadLibraryA(path);
  if (m_hResource == nullptr) {
    TraceString("CMainFrame::LoadResourceLibrary : not loaded", path);
    if (path == nullptr || path[0] == '\0') {
      NoteExit(ExitCode::kLibraryUnusable,
               "kel3-tray: the driver's profile %s names no language library (ResDll in "
               "[English] or [Japanese]): install the driver again",
               kel3::PathForPeople(m_szProfilePath).c_str());
    } else {
      NoteExit(ExitCode::kLibraryUnusable,
               "kel3-tray: the driver's language library %s cannot be loaded, so the icon "
               "has no pictures or texts: install the driver again (%s)",
               kel3::PathForPeople(path).c_str(), kel3::LastLibraryError());
    }
    MessageBoxA(m_hWnd, m_szMissingFile, m_szCaption, MB_OK);
    return 0;
  }
  return 1;
}

int CMainFrame::SetTrayIcon(DWORD index, int add) {
  // An index the user's settings should not hold shows the first icon.
  if (index >= IDI_TRAY_COUNT) index = 0;
  if (!add) {
    // The printer's state stays on the newly chosen picture.
    StateTip(m_nid.szTip, sizeof m_nid.szTip);
    m_nid.hIcon = StateIcon(index);
    Shell_NotifyIconA(NIM_MODIFY, &m_nid);
    return 1;
  }
  m_nid.uID = 0;
  m_nid.cbSize = NOTIFYICONDATAA_V1_SIZE;
  m_nid.hWnd = m_hWnd;
  m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_nid.uCallbackMessage = kTrayCallbackMessage;
  for (int i = 0; i < IDI_TRAY_COUNT; ++i) {
    m_hIcons[i] = static_cast<HICON>(LoadImageA(m_hResource, MAKEINTRESOURCEA(IDI_TRAY_FIRST + i),
                                                IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  }
  // The icon shows the printer's state from the first moment; the state
  // found now is no news to tell. It is added with the name alone as its
  // tip (what a host names the icon by for good), the state's tip follows.
  ReadPrinterStateNow();
  CopyTip(m_nid.szTip, sizeof m_nid.szTip, KeyName(*this));
  m_nid.hIcon = StateIcon(index);
  if (Shell_NotifyIconA(NIM_ADD, &m_nid)) {
    char tip[sizeof m_nid.szTip];
    StateTip(tip, sizeof tip);
    if (std::strcmp(tip, m_nid.szTip) != 0) {
      std::memcpy(m_nid.szTip, tip, sizeof tip);
      Shell_NotifyIconA(NIM_MODIFY, &m_nid);
    }
    kel3::SetTrayIconAttention(m_hWnd, m_nid.uID, kel3::PrinterNeedsPerson(m_printerState));
    AnnounceStateChange(m_printerState);
    return 1;
  }
  // The tray service has said on standard error that no tray appeared.
  NoteExitCode(ExitCode::kNoTrayHost);
  // The record names a window only for an icon that was added (Teardown
  // looks at it).
  m_nid.hWnd = nullptr;
  return 0;
}

void CMainFrame::ExplainNoProfile() {
  if (DriverKeyExists(m_szDriverName) == 0) {
    NoteExit(ExitCode::kDriverNotInstalled,
             "kel3-tray: '%s' uses the driver '%s', which is not installed (no key HKLM\\%s): "
             "install that driver, or give the printer the suite's generic driver: kel3-admin "
             "printer remove '%s' && kel3-admin printer add '%s' --port '%s' --driver \"%s\"",
             KeyName(*this), m_szDriverName, DriverKeyPath(m_szDriverName).c_str(), KeyName(*this),
             KeyName(*this), m_szPortName, kGenericDriverName);
    return;
  }
  NoteExit(ExitCode::kDriverNotInstalled,
           "kel3-tray: the driver '%s' names no profile for the model '%s' (Profile or "
           "InstallPath in HKLM\\%s)",
           m_szDriverName, m_szModelName, DriverKeyPath(m_szDriverName).c_str());
}

void CMainFrame::ExplainIconOff(int made, int portList) {
  // A printer known only by its port has no spooler record to find its
  // driver by, so its new settings key never gets the driver's defaults:
  // by design, not a fault of the library.
  if (portList == 1 && made != 0) {
    NoteExit(ExitCode::kOk,
             "kel3-tray: the icon for the port '%s' is off: a printer known only by its port "
             "gets no default settings from a driver, so its icon stays off until you switch it "
             "on: kel3-admin reg set 'HKCU\\%s' TrayIconEnable --dword 1",
             m_szPortName, m_szTargetKey);
    return;
  }
  // A settings key made just now without the driver library's defaults
  // lacks TrayIconEnable: the library is the fault, not the user's choice.
  if (made == kTargetNoDriverLibrary || made == kTargetNoDefaultsExport) {
    NoteExit(ExitCode::kDriverNotInstalled,
             "kel3-tray: the driver library for '%s' cannot be used (PrnDll in section [%s] of "
             "%s), so its new settings have no defaults: install the driver again",
             KeyName(*this), m_szModelName, kel3::PathForPeople(m_szProfilePath).c_str());
    return;
  }
  NoteExit(ExitCode::kOk,
           "kel3-tray: the icon for '%s' is switched off in its monitoring preferences: switch "
           "it on there (kel3-status /P \"%s\" /E), or run: kel3-admin reg set 'HKCU\\%s' "
           "TrayIconEnable --dword 1",
           KeyName(*this), KeyName(*this), m_szTargetKey);
}

int CMainFrame::OnRefreshIcon(WPARAM /*wParam*/, LPARAM /*lParam*/) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, m_szTargetKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return 0;
  }
  const bool read =
      ReadSettingNumber(key, SettingId::kTrayIconSelected, &m_dwSelectedIcon) == SettingRead::kRead;
  RegCloseKey(key);
  if (read) SetTrayIcon(m_dwSelectedIcon, 0);
  UpdateWindow(m_hWnd);
  return 1;
}

// Stores 0: the start that calls this has just removed the printer's
// start-up entry because it is not to be shown in the tray, and 0 is what
// every reader of the value takes for "no tray icon".
int CMainFrame::WriteTrayIconEnable() {
  char path[260] = {};
  const int portList = m_szPrinterName[0] == '\0' ? 1 : 0;
  if (FindTargetKey(KeyName(*this), portList, path) != 0 || path[0] == '\0') return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
  // What is stored is the user's own choice as it stands: a start ends for
  // good also for passing causes (monitoring switched off on the print
  // server for a while, a profile or language library moved during a driver
  // upgrade), and storing 0 then would keep the icon off after the cause is
  // mended. A key without the value (no driver defaults) is left without it:
  // it reads as off all the same, and nothing is made up for the user.
  DWORD choice = 0;
  LSTATUS status = ERROR_FILE_NOT_FOUND;
  if (ReadSettingNumber(key, SettingId::kTrayIconEnable, &choice) == SettingRead::kRead) {
    status = WriteSettingNumber(key, SettingId::kTrayIconEnable, choice);
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 1 : 0;
}
