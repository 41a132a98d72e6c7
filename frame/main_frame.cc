// The frame object's life: construction, destruction, its window, the
// dispatch of messages to handlers, and Teardown.
#include "frame/main_frame.h"

#include <cstring>
#include <new>

#include "instances/instance_table.h"
#include "platform/gdi/gdi.h"
#include "platform/menus/menus.h"
#include "platform/windowing/windowing.h"
#include "trace_log/trace_log.h"

CMainFrame* g_pMainFrame = nullptr;

// Zeroing the text means an entry's label reads as empty until it is filled, and a zero command id
// marks the entry as not in use.
MenuToolItem::MenuToolItem() : m_nCommandId(0), m_hBitmap(nullptr) {
  std::memset(m_szText, 0, sizeof m_szText);
}

MenuToolItem::~MenuToolItem() = default;

CMainFrame::CMainFrame() {
  m_szPortName[0] = '\0';
  m_szModelName[0] = '\0';
  m_szPrinterName[0] = '\0';
  m_szDriverName[0] = '\0';
  m_szTargetKey[0] = '\0';
  m_szResourcePath[0] = '\0';
  m_szProfilePath[0] = '\0';
  std::memset(&m_nid, 0, sizeof m_nid);
  // A frame without tool entries still works: the count says so.
  m_nToolItemCount = kToolItemCount;
  // With nothrow, a failed allocation gives null instead of throwing. The count then drops to 0,
  // so the destructor's loop and every loop bounded by m_nToolItemCount see no entries.
  m_pToolItems = new (std::nothrow) MenuToolItem[kToolItemCount];
  if (m_pToolItems == nullptr) m_nToolItemCount = 0;
  m_dwPrinterPeriod = 0;
  m_nPrinterTimer = 0;
  m_dwSelectedIcon = 0;
  m_hWnd = nullptr;
  m_hMenu = nullptr;
  m_hInstanceTable = nullptr;
  m_hResource = nullptr;
  m_fRemove = 0;
  m_fIconInstall = 0;
  m_nMaskTimer = 0;
}

// The frame owns each entry's bitmap, so every non-null one is deleted before the array that holds
// it.
CMainFrame::~CMainFrame() {
  if (m_pToolItems != nullptr) {
    for (int i = 0; i < m_nToolItemCount; ++i) {
      if (m_pToolItems[i].m_hBitmap != nullptr) DeleteObject(m_pToolItems[i].m_hBitmap);
    }
    delete[] m_pToolItems;
    m_pToolItems = nullptr;
  }
}

// The param value goes to CreateWindowExA as its creation parameter. The result is 1 only when a
// window handle came back; a failed class registration is not checked separately.
int CMainFrame::CreateFrameWindow(LPCSTR className, LPCSTR title, DWORD style, HINSTANCE instance,
                                  LPVOID param) {
  WNDCLASSA wc;
  wc.style = CS_BYTEALIGNWINDOW;
  wc.lpfnWndProc = MainFrameWindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = nullptr;
  wc.hCursor = nullptr;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(1));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = className;
  RegisterClassA(&wc);
  m_hWnd = CreateWindowExA(0, className, title, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, nullptr, nullptr, instance, param);
  return m_hWnd != nullptr ? 1 : 0;
}

// Each handle or timer is released only while it is set, and its field is then reset to null or
// zero.
int CMainFrame::Teardown() {
  if (m_nMaskTimer != 0) {
    KillTimer(m_hWnd, m_nMaskTimer);
    m_nMaskTimer = 0;
  }
  if (m_hInstanceTable != nullptr) {
    // When the printer name is empty, the port name is the record's key, as at registration.
    ClearInstanceSlot(m_hInstanceTable, m_szPrinterName, m_szPortName, kTrayProgramKind,
                      m_szPrinterName[0] == '\0');
    CloseHandle(m_hInstanceTable);
    m_hInstanceTable = nullptr;
  }
  // m_nid is zeroed at construction, so a frame whose tray data was never filled skips the delete.
  if (m_nid.hWnd != nullptr) Shell_NotifyIconA(NIM_DELETE, &m_nid);
  if (m_hStateIcon != nullptr) {
    DestroyIcon(m_hStateIcon);
    m_hStateIcon = nullptr;
  }
  if (m_hMenu != nullptr) {
    DestroyMenu(m_hMenu);
    m_hMenu = nullptr;
  }
  if (m_nPrinterTimer != 0) {
    KillTimer(m_hWnd, m_nPrinterTimer);
    m_nPrinterTimer = 0;
  }
  return 0;
}

LRESULT MainFrameWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The frame is read from the global for each message, so messages that arrive before the entry
  // sets it only reach DefWindowProcA.
  CMainFrame* frame = g_pMainFrame;
  // Owner-draw requests carry addresses in this process (the item's
  // record, the DC's): one posted by another process, any X client, would
  // have OnDrawItem write through a number of its choosing.
  if ((msg == WM_DRAWITEM || msg == WM_MEASUREITEM) && InMessageFromOtherProcess()) {
    TraceNumber("Dropped a message with pointer parameters from another process", msg);
    return 0;
  }
  if (frame != nullptr) {
    switch (msg) {
      // Teardown runs before PostQuitMessage, so the slot, icon and timers are given back before
      // the message loop ends.
      case WM_DESTROY:
        TraceMessage("WM_DESTROY");
        frame->Teardown();
        PostQuitMessage(0);
        break;
      // No handler runs here; DefWindowProcA below destroys the window, which leads to WM_DESTROY.
      case WM_CLOSE:
        TraceMessage("WM_CLOSE");
        break;
      case WM_DRAWITEM:
        frame->OnDrawItem(wParam, lParam);
        break;
      case WM_MEASUREITEM:
        frame->OnMeasureItem(wParam, lParam);
        break;
      case WM_COMMAND: {
        // Only the low word is used. For example, id 950 falls in 920 to 999 and goes to
        // OnAux(950), while ids outside these ranges are ignored.
        const WORD id = LOWORD(wParam);
        if (id == kStatusWindowCommand) {
          frame->OnStatusWindow();
        } else if (id == kPreferencesCommand) {
          frame->OnPreferences();
        } else if (id >= kFirstToolCommand && id <= kLastToolCommand) {
          frame->OnAux(id);
        }
        break;
      }
      case WM_TIMER:
        frame->OnTimer(wParam);
        break;
      case kTrayCallbackMessage:
        frame->OnTrayNotify(wParam, lParam);
        break;
      case kRefreshIconMessage:
        frame->OnRefreshIcon(wParam, lParam);
        break;
      case kNotificationMessage:
        // Only the notification service of this process picks a button.
        if (!InMessageFromOtherProcess()) frame->OnNotificationAction(wParam);
        break;
      default:
        break;
    }
  }
  // Every message, handled or not, also reaches the default procedure.
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
