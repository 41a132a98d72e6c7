// SetTrayMenu: a popup menu's entries handed to the tray icon, for a tray
// host that draws the icon's menu itself. Owner-drawn entries are drawn by
// their owner onto a surface that keeps the text and the picture it draws.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/driver.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/menus/menu_model.h"
#include "platform/menus/menus.h"
#include "platform/tray/tray_menu.h"
#include "platform/windowing/windowing.h"

namespace kel3 {
namespace {

// Keeps what an owner draws into one entry: its texts, in order, and the
// first picture (a tool's bitmap), cut to the part copied.
class EntryRecorder : public display::Surface {
 public:
  void Fill(const RECT& /*rect*/, COLORREF /*color*/) override {}
  void Text(int /*x*/, int /*y*/, const std::string& text, COLORREF /*color*/,
            bool /*bold*/) override {
    if (text.empty()) return;
    if (!label_.empty()) label_ += ' ';
    label_ += text;
  }
  bool Blit(const Image& image, int sx, int sy, int width, int height, int /*x*/,
            int /*y*/) override {
    if (!picture_.argb.empty()) return true;
    const int w = std::min(width, image.width - sx);
    const int h = std::min(height, image.height - sy);
    if (w <= 0 || h <= 0) return true;
    picture_.width = w;
    picture_.height = h;
    picture_.argb.resize(static_cast<size_t>(w) * h);
    for (int row = 0; row < h; ++row) {
      const auto from =
          image.argb.begin() + static_cast<std::ptrdiff_t>(sy + row) * image.width + sx;
      std::copy(from, from + w, picture_.argb.begin() + static_cast<std::ptrdiff_t>(row) * w);
    }
    return true;
  }
  std::string& label() { return label_; }
  Image& picture() { return picture_; }

 private:
  std::string label_;
  Image picture_;
};

display::TrayMenuEntry OwnerDrawn(HWND owner, const MenuItem& item) {
  MEASUREITEMSTRUCT measure{};
  measure.CtlType = ODT_MENU;
  measure.itemID = item.id;
  measure.itemData = item.itemData;
  SendMessageA(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
  const int width = static_cast<int>(std::clamp<UINT>(measure.itemWidth, 1, 4096));
  const int height = static_cast<int>(std::clamp<UINT>(measure.itemHeight, 1, 4096));
  EntryRecorder recorder;
  HDC dc = CreateSurfaceDC(&recorder, width, height);
  if (dc != nullptr) {
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_MENU;
    draw.itemID = item.id;
    draw.itemAction = ODA_DRAWENTIRE;
    draw.hDC = dc;
    draw.rcItem = RECT{0, 0, width, height};
    draw.itemData = item.itemData;
    SendMessageA(owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
    DeleteDC(dc);
  }
  display::TrayMenuEntry entry;
  entry.label = std::move(recorder.label());
  entry.bitmap = std::move(recorder.picture());
  return entry;
}

}  // namespace

BOOL SetTrayMenu(HWND owner, UINT iconId, HMENU menu) {
  if (menu == nullptr) return SetTrayIconMenu(owner, iconId, nullptr) ? TRUE : FALSE;
  const Menu* model = MenuFromHandle(menu);
  if (model == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto entries = std::make_shared<display::TrayMenu>();
  for (const MenuItem& item : model->items) {
    // The tray's menu has no submenus; one would have no command to send.
    if (item.submenu != nullptr) continue;
    display::TrayMenuEntry entry;
    if (item.type == MFT_SEPARATOR) {
      entry.separator = true;
    } else if (item.type == MFT_OWNERDRAW) {
      entry = OwnerDrawn(owner, item);
    } else {
      entry.label = item.text;
    }
    entry.id = entry.separator ? 0 : item.id;
    entry.isDefault = (item.state & MFS_DEFAULT) != 0;
    entry.enabled = (item.state & MFS_GRAYED) == 0;
    entries->push_back(std::move(entry));
  }
  // The default entry (the popup draws it bold, a double-click does the
  // same) goes first: the exported menu has no bold.
  std::stable_partition(entries->begin(), entries->end(),
                        [](const display::TrayMenuEntry& e) { return e.isDefault; });
  return SetTrayIconMenu(owner, iconId, std::move(entries)) ? TRUE : FALSE;
}

}  // namespace kel3
