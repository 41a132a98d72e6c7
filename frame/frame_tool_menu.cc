// The popup menu's auxiliary tool entries: declared in the driver's Menu
// key, texts and bitmaps from the resource library, drawn by the frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "frame/main_frame.h"
#include "platform/base/ascii_case.h"
#include "platform/gdi/gdi.h"
#include "platform/menus/menus.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"

namespace {

// Both sides of the dependent-program match go through this: the program's file name in
// GetDependentProgram and the menu value in IsDependentMenuEntry. So strstr there ignores ASCII
// case.
void UpperAscii(char* text) {
  for (; *text != '\0'; ++text) {
    *text = kel3::AsciiUpper(*text);
  }
}

// Reads a text value of the driver's keys into a 260-byte buffer, empty
// when the value is missing or too long.
void ReadText(HKEY key, SettingId id, char* buffer, const char* name = nullptr) {
  // Cleared before the read, so a read that writes nothing still leaves an empty text, which
  // FillToolMenu takes as "no entry".
  buffer[0] = '\0';
  ReadSettingText(key, id, buffer, 260, name);
}

// "3,2,10" into numbers, each piece read as the C runtime's atoi would
// (blanks, a sign, digits) but clamped rather than overflowing; at most
// `capacity` numbers, then a 0 that matches nothing.
int ParseSeparators(const char* text, int* numbers, int capacity) {
  // The caller must give capacity + 1 slots, since the closing 0 is written at numbers[count].
  // Example: "3,2,10" with capacity 5 gives 3, 2, 10, then a 0 in the fourth slot, and returns 3.
  // strtol stops at each comma; an empty piece, as in "3,,5", reads as 0.
  int count = 0;
  const char* piece = text;
  while (count < capacity && *piece != '\0') {
    const long value = std::strtol(piece, nullptr, 10);
    numbers[count++] =
        value > 100000 ? 100000 : (value < -100000 ? -100000 : static_cast<int>(value));
    const char* comma = std::strchr(piece, ',');
    if (comma == nullptr) break;
    piece = comma + 1;
  }
  numbers[count] = 0;
  return count;
}

}  // namespace

// Copies the part after the last backslash of the driver's dependent-program value into buffer,
// cut to size, and uppercases it. It returns 0 only when the value is missing or empty.
int CMainFrame::GetDependentProgram(LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  char value[260] = {};
  ReadSettingText(HKEY_LOCAL_MACHINE, m_szDriverName, SettingId::kDepExe, value, sizeof value);
  if (value[0] == '\0') return 0;
  const char* slash = std::strrchr(value, '\\');
  if (slash != nullptr) std::snprintf(buffer, static_cast<size_t>(size), "%s", slash + 1);
  UpperAscii(buffer);
  return 1;
}

// Returns 1 when this command's menu value, uppercased, contains both name and "MENU". An empty
// name never matches, so a driver without a dependent program has no dependent entry.
int CMainFrame::IsDependentMenuEntry(UINT commandId, LPCSTR name) {
  if (name == nullptr || name[0] == '\0') return 0;
  char valueName[16];
  std::snprintf(valueName, sizeof valueName, "%u", commandId);
  char value[260] = {};
  ReadSettingText(HKEY_LOCAL_MACHINE, m_szDriverName, SettingId::kMenuEntry, value, sizeof value,
                  valueName);
  if (value[0] == '\0') return 0;
  UpperAscii(value);
  return std::strstr(value, name) != nullptr && std::strstr(value, "MENU") != nullptr ? 1 : 0;
}

// Only the key's existence counts; its values are not read.
int CMainFrame::HasIoUrlKey() {
  char keyPath[260];
  HKEY key = nullptr;
  if (!SettingKeyPath(SettingKey::kDriverIoUrl, m_szDriverName, keyPath, sizeof keyPath) ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return 0;
  }
  RegCloseKey(key);
  return 1;
}

namespace {

// Carries the frame and popup into the snapshot callback and brings FillToolMenu's result back.
// ran tells whether the callback was run at all.
struct ToolMenuCall {
  CMainFrame* frame;
  HMENU popup;
  bool ran;
  int result;
};

bool FillInSnapshot(void* context) {
  auto* call = static_cast<ToolMenuCall*>(context);
  call->ran = true;
  call->result = call->frame->FillToolMenu(call->popup);
  return true;
}

}  // namespace

// The entries read the driver's Menu key a value at a time, with a key
// opened for each entry's look at the dependent program: about 240 reads
// of the machine hive at every start. In one snapshot they share one read
// transaction instead of taking the hive's read lock for each.
int CMainFrame::BuildToolMenu(HMENU popup) {
  ToolMenuCall call{this, popup, false, 0};
  kel3::RegReadInSnapshot(HKEY_LOCAL_MACHINE, FillInSnapshot, &call);
  // When the snapshot did not run the callback, the menu is filled with plain reads, so it is
  // built either way.
  return call.ran ? call.result : FillToolMenu(popup);
}

int CMainFrame::FillToolMenu(HMENU popup) {
  char keyPath[MAX_PATH];
  HKEY key = nullptr;
  if (!SettingKeyPath(SettingKey::kDriverMenu, m_szDriverName, keyPath, sizeof keyPath) ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    // With no items and a count of 0, OnMeasureItem and OnDrawItem return at once for any item.
    delete[] m_pToolItems;  // no bitmap loaded yet
    m_pToolItems = nullptr;
    m_nToolItemCount = 0;
    return 0;
  }
  AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
  char dependent[260];
  GetDependentProgram(dependent, sizeof dependent);
  const int ioUrl = HasIoUrlKey();
  UINT dependentId = 0;
  // Only the first entry that names the dependent program is marked; the loop stops there.
  for (UINT id = kFirstToolCommand; id < kFirstToolCommand + kToolItemCount; ++id) {
    if (IsDependentMenuEntry(id, dependent) == 1) {
      dependentId = id;
      break;
    }
  }
  // Each number is a count of shown entries, and the separator goes just before that entry. "2,5"
  // puts separators before the 2nd and 5th shown entries. nextSeparator moves only on a match, so
  // in "3,2" the 2 is never reached.
  int separators[kToolItemCount + 1] = {0};
  char separatorText[260] = {};
  if (ReadSettingText(key, SettingId::kMenuSeparators, separatorText, sizeof separatorText) ==
          SettingRead::kRead &&
      separatorText[0] != '\0') {
    ParseSeparators(separatorText, separators, kToolItemCount);
  }
  int added = 0;
  int nextSeparator = 0;
  int inserted = 0;
  for (UINT id = kFirstToolCommand; id < kFirstToolCommand + kToolItemCount; ++id) {
    if (m_pToolItems == nullptr) break;
    char valueName[16];
    std::snprintf(valueName, sizeof valueName, "%u", id);
    char value[260];
    ReadText(key, SettingId::kMenuEntry, value, valueName);
    if (value[0] == '\0') continue;
    char text[260] = {};
    LoadStringA(m_hResource, id, text, sizeof text);
    // Without the IO URL key, the dependent program's entry is hidden like one with no text.
    if (id == dependentId && !ioUrl) text[0] = '\0';
    if (text[0] == '\0') continue;
    ++added;
    if (inserted < kToolItemCount && added == separators[nextSeparator]) {
      AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
      ++inserted;
      ++nextSeparator;
    }
    // Indexed by command id minus kFirstToolCommand, the same index OnMeasureItem and OnDrawItem
    // take from itemID. Entries that are skipped leave their slots unchanged.
    MenuToolItem& item = m_pToolItems[id - kFirstToolCommand];
    item.m_hBitmap = LoadBitmapA(m_hResource, MAKEINTRESOURCEA(id));
    item.m_nCommandId = static_cast<int>(id);
    std::memcpy(item.m_szText, text, sizeof item.m_szText);
    AppendMenuA(popup, MF_OWNERDRAW, id, item.m_szText);
  }
  RegCloseKey(key);
  return 1;
}

void CMainFrame::OnMeasureItem(WPARAM /*wParam*/, LPARAM lParam) {
  auto* measure = reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam);
  if (measure == nullptr || m_pToolItems == nullptr) return;
  // Items outside the tool range, such as the frame's own entries, are left to their defaults.
  const int index = static_cast<int>(measure->itemID) - static_cast<int>(kFirstToolCommand);
  if (index < 0 || index >= m_nToolItemCount) return;
  // A display information context measures the text without a window. Width adds the check-mark
  // column, and height is the system menu height.
  HDC dc = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  SIZE extent = {0, 0};
  const char* text = m_pToolItems[index].m_szText;
  GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &extent);
  measure->itemWidth = static_cast<UINT>(extent.cx + GetSystemMetrics(SM_CXMENUCHECK));
  measure->itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYMENU));
  DeleteDC(dc);
}

void CMainFrame::OnDrawItem(WPARAM /*wParam*/, LPARAM lParam) {
  auto* draw = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam);
  if (draw == nullptr || m_pToolItems == nullptr) return;
  const int index = static_cast<int>(draw->itemID) - static_cast<int>(kFirstToolCommand);
  if (index < 0 || index >= m_nToolItemCount) return;
  const MenuToolItem& item = m_pToolItems[index];
  const bool selected = (draw->itemState & ODS_SELECTED) != 0;
  const COLORREF background = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU);
  const COLORREF foreground = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
  HBRUSH brush = CreateSolidBrush(background);
  FillRect(draw->hDC, &draw->rcItem, brush);
  DeleteObject(brush);
  // The text starts at offset + 10. A 16-pixel bitmap gives 16 + 4 + 10 = 30, the same as 20 + 10
  // for an entry without a bitmap, so the texts line up.
  int textOffset = 20;
  if (item.m_hBitmap != nullptr) {
    BITMAP bitmap;
    GetObjectA(item.m_hBitmap, sizeof bitmap, &bitmap);
    HDC memory = CreateCompatibleDC(draw->hDC);
    HGDIOBJ previous = SelectObject(memory, item.m_hBitmap);
    BitBlt(draw->hDC, draw->rcItem.left + 4,
           draw->rcItem.top + (draw->rcItem.bottom - draw->rcItem.top - bitmap.bmHeight) / 2,
           bitmap.bmWidth, bitmap.bmHeight, memory, 0, 0, SRCCOPY);
    // The previous object is put back before the memory DC is deleted, so the item's bitmap is not
    // left selected and can be drawn again.
    SelectObject(memory, previous);
    DeleteDC(memory);
    textOffset = bitmap.bmWidth + 4;
  }
  const COLORREF oldText = SetTextColor(draw->hDC, foreground);
  const COLORREF oldBack = SetBkColor(draw->hDC, background);
  SIZE extent = {0, 0};
  const int length = static_cast<int>(std::strlen(item.m_szText));
  GetTextExtentPoint32A(draw->hDC, item.m_szText, length, &extent);
  TextOutA(draw->hDC, draw->rcItem.left + textOffset + 10,
           draw->rcItem.top + (draw->rcItem.bottom - draw->rcItem.top - extent.cy) / 2,
           item.m_szText, length);
  // Colours are restored so the menu's DC goes back as it was received.
  SetBkColor(draw->hDC, oldBack);
  SetTextColor(draw->hDC, oldText);
}
