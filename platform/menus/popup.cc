// TrackPopupMenu: the popup menu at the cursor, tracked here over the
// display driver's popup window. The owner measures and draws owner-drawn
// items (WM_MEASUREITEM, WM_DRAWITEM); the item under the pointer is
// highlighted, the arrow keys move the highlight, and the chosen command is
// posted to the owner as WM_COMMAND. The owner's posted and timer messages
// go on being delivered while it is open.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/driver.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/menus/menu_model.h"
#include "platform/menus/menus.h"
#include "platform/windowing/windowing.h"

namespace kel3 {
namespace {

// Sizes at 96 dpi; the layout scales them to the display's resolution.
constexpr int kSeparatorHeight = 7;
constexpr int kStringHeight = 24;
constexpr int kTextLeft = 28;
constexpr int kTextRight = 32;
constexpr int kTextPadding = 8;  // above and below the text together
constexpr int kMinWidth = 120;
constexpr int kOwnerDrawnPadding = 40;
constexpr int kRuleInset = 8;
constexpr int kBorder = 1;

int Scaled(int pixels) {
  return display::ScaleToDpi(pixels, display::Driver().Dpi());
}

struct Row {
  const MenuItem* item;
  int top;
  int height;
  int width;
};

bool Selectable(const MenuItem& item) {
  return item.type != MFT_SEPARATOR && item.submenu == nullptr && (item.state & MFS_GRAYED) == 0;
}

// Lays the items out, asking the owner for owner-drawn ones.
std::vector<Row> Layout(const Menu& menu, HWND owner, int* width, int* height) {
  std::vector<Row> rows;
  int y = kBorder;
  *width = Scaled(kMinWidth);
  for (const MenuItem& item : menu.items) {
    Row row{&item, y, Scaled(kStringHeight), 0};
    if (item.type == MFT_SEPARATOR) {
      row.height = Scaled(kSeparatorHeight);
    } else if (item.type == MFT_OWNERDRAW) {
      MEASUREITEMSTRUCT measure{};
      measure.CtlType = ODT_MENU;
      measure.itemID = item.id;
      measure.itemData = item.itemData;
      SendMessageA(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
      row.height = static_cast<int>(std::max<UINT>(measure.itemHeight, 8));
      row.width = static_cast<int>(measure.itemWidth) + Scaled(kOwnerDrawnPadding);
    } else {
      // A row is as tall as its text needs: a fallback font for Japanese
      // may be taller than the one the row height was chosen for.
      const SIZE text = MeasureText(item.text, (item.state & MFS_DEFAULT) != 0);
      row.width = Scaled(kTextLeft) + text.cx + Scaled(kTextRight);
      row.height = std::max(row.height, static_cast<int>(text.cy) + Scaled(kTextPadding));
    }
    *width = std::max(*width, row.width);
    y += row.height;
    rows.push_back(row);
  }
  *height = y + kBorder;
  return rows;
}

// Paints every row of the popup into dc.
void Paint(HDC dc, const std::vector<Row>& rows, int width, int hover, HWND owner) {
  HBRUSH back = CreateSolidBrush(GetSysColor(COLOR_MENU));
  HBRUSH line = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const bool selected = static_cast<int>(i) == hover;
    RECT rect{kBorder, r.top, width - kBorder, r.top + r.height};
    if (r.item->type == MFT_OWNERDRAW) {
      DRAWITEMSTRUCT draw{};
      draw.CtlType = ODT_MENU;
      draw.itemID = r.item->id;
      draw.itemAction = ODA_DRAWENTIRE;
      draw.itemState = selected ? ODS_SELECTED : 0;
      draw.hDC = dc;
      draw.rcItem = rect;
      draw.itemData = r.item->itemData;
      SendMessageA(owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
      continue;
    }
    if (selected) {
      HBRUSH high = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
      FillRect(dc, &rect, high);
      DeleteObject(high);
    } else {
      FillRect(dc, &rect, back);
    }
    if (r.item->type == MFT_SEPARATOR) {
      const int inset = kBorder + Scaled(kRuleInset);
      const RECT rule{inset, r.top + r.height / 2, width - inset,
                      r.top + r.height / 2 + std::max(1, Scaled(1))};
      FillRect(dc, &rule, line);
      continue;
    }
    const bool bold = (r.item->state & MFS_DEFAULT) != 0;
    const SIZE size = MeasureText(r.item->text, bold);
    COLORREF color = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    if (r.item->state & MFS_GRAYED) color = GetSysColor(COLOR_GRAYTEXT);
    DrawText(dc, Scaled(kTextLeft), r.top + (r.height - size.cy) / 2, r.item->text, color, bold);
  }
  DeleteObject(back);
  DeleteObject(line);
}

int RowAt(const std::vector<Row>& rows, int y) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (y >= rows[i].top && y < rows[i].top + rows[i].height) return static_cast<int>(i);
  }
  return -1;
}

// The next selectable row from `from` in direction `step`, wrapping; -1
// when there is none.
int NextSelectable(const std::vector<Row>& rows, int from, int step) {
  const int n = static_cast<int>(rows.size());
  for (int k = 1; k <= n; ++k) {
    const int i = ((from + step * k) % n + n) % n;
    if (Selectable(*rows[i].item)) return i;
  }
  return -1;
}

// Follows the pointer and the keys over the popup's rows, paints them into
// a DC on the popup's surface, and notes the choice.
class Tracker : public display::PopupEvents {
 public:
  Tracker(const Menu& menu, HWND owner) : owner_(owner) {
    rows_ = Layout(menu, owner, &width_, &height_);
  }
  ~Tracker() override { Detach(); }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  bool done() const { return done_; }
  UINT chosen() const { return chosen_; }

  void Attach(display::Surface& surface) { dc_ = CreateSurfaceDC(&surface, width_, height_); }
  void Detach() {
    if (dc_ != nullptr) DeleteDC(dc_);
    dc_ = nullptr;
  }

  void Paint() override {
    if (dc_ != nullptr) kel3::Paint(dc_, rows_, width_, hover_, owner_);
  }
  void PointerMoved(int x, int y) override {
    moved_ = true;
    const int row = Inside(x, y) ? RowAt(rows_, y) : -1;
    SetHover(row >= 0 && Selectable(*rows_[row].item) ? row : -1);
  }
  void PointerLeft() override { SetHover(-1); }
  void ButtonPressed(int x, int y) override {
    if (!Inside(x, y)) done_ = true;  // a click outside cancels
  }
  void ButtonReleased(int x, int y) override {
    // The release of the press that opened the menu lands on it before the
    // pointer moved: that chooses nothing.
    if (!moved_) return;
    if (Inside(x, y)) {
      const int row = RowAt(rows_, y);
      if (row >= 0 && Selectable(*rows_[row].item)) Choose(row);
    }
  }
  void KeyPressed(display::PopupKey key) override {
    switch (key) {
      case display::PopupKey::kEscape:
        done_ = true;
        break;
      case display::PopupKey::kDown:
      case display::PopupKey::kUp: {
        const bool down = key == display::PopupKey::kDown;
        const int from = hover_ >= 0 ? hover_ : (down ? -1 : 0);
        SetHover(NextSelectable(rows_, from, down ? 1 : -1));
        break;
      }
      case display::PopupKey::kEnter:
        if (hover_ >= 0) Choose(hover_);
        break;
    }
  }
  void Chosen(UINT command) override {
    chosen_ = command;
    done_ = true;
  }

 private:
  void SetHover(int row) {
    if (row != hover_) {
      hover_ = row;
      Paint();
    }
  }
  void Choose(int row) {
    if (row >= 0 && Selectable(*rows_[row].item)) chosen_ = rows_[row].item->id;
    done_ = true;
  }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  HWND owner_;
  std::vector<Row> rows_;
  int width_ = 0;
  int height_ = 0;
  HDC dc_ = nullptr;
  int hover_ = -1;
  bool moved_ = false;
  bool done_ = false;
  UINT chosen_ = 0;
};

// Whether a popup is open now. Its modal loop delivers the owner's posted
// messages, and any program can post the tray callback: a right-click
// callback arriving while the menu is open would open a second menu inside
// the first, and so on (20,000 forged posts stacked 12,200 menus until the
// stack ran out). One popup at a time, as the platform's TrackPopupMenu
// allows: the open one stays and the newer call fails.
bool g_popupOpen = false;

}  // namespace
}  // namespace kel3

BOOL TrackPopupMenu(HMENU menu, UINT /*flags*/, int x, int y, int /*reserved*/, HWND owner,
                    const RECT* /*rect*/) {
  kel3::Menu* model = kel3::MenuFromHandle(menu);
  if (model == nullptr || !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (kel3::g_popupOpen) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return FALSE;
  }
  kel3::Tracker tracker(*model, owner);
  kel3::display::PopupRequest request{x, y, tracker.width(), tracker.height(), {}};
  for (const kel3::MenuItem& item : model->items) {
    request.entries.push_back({item.type, item.state, item.id, item.text});
  }
  std::unique_ptr<kel3::display::PopupWindow> window =
      kel3::display::Driver().CreatePopup(request, tracker);
  if (!window) return FALSE;
  tracker.Attach(window->surface());
  kel3::g_popupOpen = true;
  window->Show();
  // The owner can go while the menu is open (a second start asked this
  // copy to close, say): nothing could then draw its entries or take the
  // command, so the menu closes with it.
  kel3::display::Loop().RunModal([&tracker, owner] { return tracker.done() || !IsWindow(owner); });
  kel3::g_popupOpen = false;
  const UINT chosen = tracker.chosen();
  tracker.Detach();
  window.reset();
  if (chosen == 0) return FALSE;
  PostMessageA(owner, WM_COMMAND, chosen, 0);
  return TRUE;
}
