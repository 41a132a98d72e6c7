// Drawing contexts in their handle table: their state (colours, the
// selected bitmap), and the drawing itself on the display driver's surfaces.
#include <memory>
#include <string>

#include "platform/base/handles.h"
#include "platform/display/driver.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/image.h"

namespace kel3 {
namespace {

struct Dc {
  display::Surface* surface = nullptr;  // borrowed: the popup's window, or the detached one
  int width = 0;
  int height = 0;
  HGDIOBJ selected = nullptr;  // bitmap of a memory DC
  COLORREF text = 0;
  COLORREF back = 0xFFFFFF;
};

HandleTable<Dc>& Dcs() {
  static auto* dcs = new HandleTable<Dc>(HandleTag::kDc);
  return *dcs;
}

Dc* FindDc(HDC dc) {
  return Dcs().Find(dc);
}

// The DC behind a live handle; null, with ERROR_INVALID_HANDLE set, for a
// deleted or forged one.
Dc* LiveDc(HDC handle) {
  Dc* dc = FindDc(handle);
  if (dc == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

HDC Issue(std::unique_ptr<Dc> dc) {
  return static_cast<HDC>(Dcs().Insert(std::move(dc)));
}

}  // namespace

HDC CreateSurfaceDC(display::Surface* surface, int width, int height) {
  auto dc = std::make_unique<Dc>();
  dc->surface = surface != nullptr ? surface : &display::Driver().DetachedSurface();
  dc->width = width;
  dc->height = height;
  return Issue(std::move(dc));
}

SIZE MeasureText(const std::string& text, bool bold) {
  return display::Driver().MeasureText(text, bold);
}

void DrawText(HDC handle, int x, int y, const std::string& text, COLORREF color, bool bold) {
  Dc* dc = FindDc(handle);
  if (dc == nullptr) return;
  dc->surface->Text(x, y, text, color, bold);
}

}  // namespace kel3

HDC CreateICA(LPCSTR /*driver*/, LPCSTR /*device*/, LPCSTR /*port*/, const void* /*devmode*/) {
  return kel3::CreateSurfaceDC(nullptr, 0, 0);
}

HDC CreateCompatibleDC(HDC /*dc*/) {
  return kel3::CreateSurfaceDC(nullptr, 0, 0);
}

BOOL DeleteDC(HDC handle) {
  if (!kel3::Dcs().Take(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  kel3::Dc* dc = kel3::LiveDc(handle);
  if (dc == nullptr) return nullptr;
  if (!kel3::IsSelectable(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ previous = dc->selected;
  dc->selected = object;
  return previous;
}

COLORREF SetTextColor(HDC handle, COLORREF color) {
  kel3::Dc* dc = kel3::LiveDc(handle);
  if (dc == nullptr) return CLR_INVALID;
  const COLORREF previous = dc->text;
  dc->text = color;
  return previous;
}

COLORREF SetBkColor(HDC handle, COLORREF color) {
  kel3::Dc* dc = kel3::LiveDc(handle);
  if (dc == nullptr) return CLR_INVALID;
  const COLORREF previous = dc->back;
  dc->back = color;
  return previous;
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int length, LPSIZE size) {
  if (kel3::LiveDc(handle) == nullptr || text == nullptr || size == nullptr || length < 0) {
    return FALSE;
  }
  *size = kel3::MeasureText(std::string(text, static_cast<size_t>(length)), false);
  return TRUE;
}

BOOL TextOutA(HDC handle, int x, int y, LPCSTR text, int length) {
  kel3::Dc* dc = kel3::LiveDc(handle);
  if (dc == nullptr || text == nullptr || length < 0) return FALSE;
  kel3::DrawText(handle, x, y, std::string(text, static_cast<size_t>(length)), dc->text, false);
  return TRUE;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brush) {
  kel3::Dc* dc = kel3::LiveDc(handle);
  if (dc == nullptr || rect == nullptr) return 0;
  COLORREF color = 0;
  if (!kel3::BrushColor(brush, &color)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  dc->surface->Fill(*rect, color);
  return 1;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
            DWORD /*rop*/) {
  kel3::Dc* to = kel3::LiveDc(dest);
  kel3::Dc* from = kel3::LiveDc(source);
  if (to == nullptr || from == nullptr) return FALSE;
  const kel3::Image* image = kel3::BitmapImage(static_cast<HBITMAP>(from->selected));
  // The source origin must lie inside the bitmap: a negative one would read
  // before its pixels (a caller's off-by-one on an icon strip, say).
  if (image == nullptr || sx < 0 || sy < 0 || width < 0 || height < 0) return FALSE;
  return to->surface->Blit(*image, sx, sy, width, height, x, y) ? TRUE : FALSE;
}

COLORREF GetSysColor(int index) {
  // The desktop theme's, as the display driver reads it: a dark theme
  // gives a dark menu; light grey where the desktop says nothing.
  const kel3::display::ThemeColors colors = kel3::display::Driver().Colors();
  switch (index) {
    case COLOR_MENU:
      return colors.face;
    case COLOR_MENUTEXT:
      return colors.text;
    case COLOR_HIGHLIGHT:
      return colors.highlight;
    case COLOR_HIGHLIGHTTEXT:
      return colors.highlightText;
    case COLOR_GRAYTEXT:
      return colors.grayText;
    case COLOR_BTNSHADOW:
      return colors.line;
    default:
      return RGB(0xC0, 0xC0, 0xC0);
  }
}

// Menu sizes follow the display's resolution, so an owner-drawn entry
// measured with them is as tall as the popup's own rows.
int GetSystemMetrics(int index) {
  const int dpi = kel3::display::Driver().Dpi();
  switch (index) {
    case SM_CYMENU:
      return kel3::display::ScaleToDpi(24, dpi);
    case SM_CXMENUCHECK:
      return kel3::display::ScaleToDpi(16, dpi);
    default:
      return 0;
  }
}
