// CMainFrame: the one object that holds everything the tray program knows
// about its printer and its presence in the tray (the four names, the paths
// found at start-up, the tray icon and its menu, the timers, the
// registration in the instance table), with its hidden window and the
// window procedure that turns messages into calls of its handlers.
//
// Handlers by subject: start-up and the refresh message (frame_startup.cc),
// timers and tray clicks (frame_timers.cc), launching programs
// (frame_launch.cc), the tool entries of the menu (frame_tool_menu.cc), the
// printer's state on the icon and in notifications (frame_state.cc).
#pragma once

#include <string>

#include "config/resource_ids.h"
#include "platform/base/win32.h"
#include "platform/spooler/printer_status.h"
#include "platform/tray/tray.h"

// Private messages of the frame window.
inline constexpr UINT kTrayCallbackMessage = 1124;  // WM_USER + 100, from the tray icon
inline constexpr UINT kRefreshIconMessage = 1224;   // WM_USER + 200, from a later start
inline constexpr UINT kNotificationMessage = 1324;  // WM_USER + 300, a notification's button

inline constexpr int kToolItemCount = 79;  // menu entries for command ids 920 to 998
inline constexpr UINT kFirstToolCommand = 920;
// The last command id that reaches OnAux, one past the last menu entry: a
// WM_COMMAND 999 another program posts still starts the tool the driver's
// Menu key names under 999.
inline constexpr UINT kLastToolCommand = 999;
inline constexpr UINT kStatusWindowCommand = 900;
inline constexpr UINT kPreferencesCommand = 901;
inline constexpr UINT kPrinterCheckTimer = 2;
inline constexpr UINT kMaskCheckTimer = 4;
inline constexpr UINT kMaskCheckInterval = 3000;

// One auxiliary tool entry of the popup menu.
class MenuToolItem {
 public:
  MenuToolItem();
  virtual ~MenuToolItem();

  int m_nCommandId;   // 920 to 998; 0 while not in use
  HBITMAP m_hBitmap;  // owned by the frame
  char m_szText[260];
};

class CMainFrame {
 public:
  CMainFrame();
  // Gives back timers, instance-table slot, tray icon and menu. Returns 0.
  virtual int Teardown();
  virtual ~CMainFrame();

  // Registers the window class and creates the hidden frame window.
  // 1 when the window exists, else 0.
  int CreateFrameWindow(LPCSTR className, LPCSTR title, DWORD style, HINSTANCE instance,
                        LPVOID param);

  // Start-up and the refresh message.
  int StartUp();
  int DuplicationChk();
  // 1 the icon is on, 0 it is switched off, -1 the user's settings key
  // could not be had in time (another program held the settings lock).
  int ReadIconSettings();
  int LoadResourceLibrary(LPCSTR path);
  int SetTrayIcon(DWORD index, int add);
  int OnRefreshIcon(WPARAM wParam, LPARAM lParam);
  int WriteTrayIconEnable();
  // Note why the start ends (frame/exit_reason.h): no profile; the icon
  // switched off, given GetTargetKey's result.
  void ExplainNoProfile();
  void ExplainIconOff(int made, int portList);

  // Timers, tray notifications and the printer-removal check.
  int OnTrayNotify(WPARAM wParam, LPARAM lParam);
  int ChkDelPrn();
  void OnTimer(UINT_PTR timerId);

  // Launching the status window, preferences and tools.
  void OnStatusWindow();
  void OnPreferences();
  void OnAux(WORD commandId);
  int StartKELExe(LPCSTR program, int preferences);
  int StartExe(LPSTR commandLine);

  // The tool entries of the popup menu.
  int BuildToolMenu(HMENU popup);
  int FillToolMenu(HMENU popup);  // BuildToolMenu's work, in its snapshot
  void OnMeasureItem(WPARAM wParam, LPARAM lParam);
  void OnDrawItem(WPARAM wParam, LPARAM lParam);
  int GetDependentProgram(LPSTR buffer, int size);
  int IsDependentMenuEntry(UINT commandId, LPCSTR name);
  int HasIoUrlKey();

  // Members, in the order the suite's description gives them.
  MenuToolItem* m_pToolItems;
  char m_szPortName[260];
  char m_szModelName[260];
  char m_szPrinterName[260];
  char m_szDriverName[260];
  char m_szTargetKey[260];
  HWND m_hWnd;
  HMENU m_hMenu;
  HANDLE m_hInstanceTable;
  char m_szCaption[260];
  char m_szStatusFailure[260];
  char m_szPreferencesFailure[260];
  char m_szOutOfMemory[260];
  char m_szMissingFile[260];
  int32_t m_fRemove;
  int32_t m_fIconInstall;
  HICON m_hIcons[IDI_TRAY_COUNT];
  DWORD m_dwSelectedIcon;
  NOTIFYICONDATAA m_nid;
  HMODULE m_hResource;
  char m_szResourcePath[260];
  char m_szProfilePath[260];
  uint32_t m_nPrinterTimer;
  DWORD m_dwPrinterPeriod;
  int32_t m_nToolItemCount;
  uint32_t m_nMaskTimer;

  // The printer's state on the icon, its tip and in notifications
  // (frame_state.cc).
 public:
  // Asks the spooler for the printer's state (the mask check's tick) and
  // shows what changed; the first answer is shown without a notification.
  void RefreshPrinterState();
  // A notification's button: 0 "Open the queue", 1 "Show status".
  void OnNotificationAction(WPARAM action);

  void ReadPrinterStateNow();
  HICON StateIcon(DWORD index);
  void StateTip(char* tip, size_t size) const;
  void ShowPrinterState();
  void AnnounceStateChange(const kel3::PrinterStatus& now);
  int NotificationsWanted();
  void Notify(const std::string& summary, const std::string& body, bool trouble);
  void OpenQueue();

  kel3::PrinterStatus m_printerState;  // as shown now
  kel3::PrinterStatus m_announced;     // the last state the user was told of (never kUnreachable)
  int32_t m_fAnnouncedKnown = 0;
  HICON m_hStateIcon = nullptr;  // the chosen icon with the state's emblem; owned
  uint64_t m_stateMark = 0;      // the spooler's change mark at the last read
  int32_t m_fStateMarkKnown = 0;
};

// The process's one frame, set by the entry before the window exists; the
// window procedure reaches the frame only through it.
extern CMainFrame* g_pMainFrame;

LRESULT MainFrameWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
