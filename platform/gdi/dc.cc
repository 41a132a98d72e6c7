// Drawing contexts: their state (colours, the selected bitmap), brushes,
// and the drawing itself on the display driver's surfaces.
#include <map>
#include <memory>
#include <string>

#include "platform/display/driver.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/image.h"

namespace kel3 {
namespace {

struct Brush {
  COLORREF color;
};

struct Dc {
  display::Surface* surface = nullptr;  // borrowed: the popup's window, or the detached one
  int width = 0;
  int height = 0;
  HGDIOBJ selected = nullptr;  // bitmap of a memory DC
  COLORREF text = 0;
  COLORREF back = 0xFFFFFF;
};

std::map<const void*, std::unique_ptr<Dc>>& Dcs() {
  static auto* dcs = new std::map<const void*, std::unique_ptr<Dc>>();
  return *dcs;
}
std::map<const void*, std::unique_ptr<Brush>>& Brushes() {
  static auto* brushes = new std::map<const void*, std::unique_ptr<Brush>>();
  return *brushes;
}
Dc* FindDc(HDC dc) {
  auto it = Dcs().find(dc);
  return it == Dcs().end() ? nullptr : it->second.get();
}

HDC Issue(std::unique_ptr<Dc> dc) {
  HDC handle = reinterpret_cast<HDC>(dc.get());
  Dcs()[handle] = std::move(dc);
  return handle;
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
  auto it = kel3::Dcs().find(handle);
  if (it == kel3::Dcs().end()) return FALSE;
  kel3::Dcs().erase(it);
  return TRUE;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  kel3::Dc* dc = kel3::FindDc(handle);
  if (dc == nullptr) return nullptr;
  HGDIOBJ previous = dc->selected;
  dc->selected = object;
  return previous;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto brush = std::make_unique<kel3::Brush>(kel3::Brush{color});
  HBRUSH handle = reinterpret_cast<HBRUSH>(brush.get());
  kel3::Brushes()[handle] = std::move(brush);
  return handle;
}

namespace kel3 {
// DeleteObject in gdi.cc asks here for brushes.
bool DeleteBrush(HGDIOBJ object) {
  return Brushes().erase(object) != 0;
}
}  // namespace kel3

COLORREF SetTextColor(HDC handle, COLORREF color) {
  kel3::Dc* dc = kel3::FindDc(handle);
  if (dc == nullptr) return 0;
  const COLORREF previous = dc->text;
  dc->text = color;
  return previous;
}

COLORREF SetBkColor(HDC handle, COLORREF color) {
  kel3::Dc* dc = kel3::FindDc(handle);
  if (dc == nullptr) return 0;
  const COLORREF previous = dc->back;
  dc->back = color;
  return previous;
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int length, LPSIZE size) {
  if (kel3::FindDc(handle) == nullptr || text == nullptr || size == nullptr || length < 0) {
    return FALSE;
  }
  *size = kel3::MeasureText(std::string(text, static_cast<size_t>(length)), false);
  return TRUE;
}

BOOL TextOutA(HDC handle, int x, int y, LPCSTR text, int length) {
  kel3::Dc* dc = kel3::FindDc(handle);
  if (dc == nullptr || text == nullptr || length < 0) return FALSE;
  kel3::DrawText(handle, x, y, std::string(text, static_cast<size_t>(length)), dc->text, false);
  return TRUE;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brush) {
  kel3::Dc* dc = kel3::FindDc(handle);
  auto b = kel3::Brushes().find(brush);
  if (dc == nullptr || rect == nullptr || b == kel3::Brushes().end()) return 0;
  dc->surface->Fill(*rect, b->second->color);
  return 1;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
            DWORD /*rop*/) {
  kel3::Dc* to = kel3::FindDc(dest);
  kel3::Dc* from = kel3::FindDc(source);
  if (to == nullptr || from == nullptr) return FALSE;
  const kel3::Image* image = kel3::BitmapImage(static_cast<HBITMAP>(from->selected));
  // The source origin must lie inside the bitmap: a negative one would read
  // before its pixels (a caller's off-by-one on an icon strip, say).
  if (image == nullptr || sx < 0 || sy < 0 || width < 0 || height < 0) return FALSE;
  return to->surface->Blit(*image, sx, sy, width, height, x, y) ? TRUE : FALSE;
}

COLORREF GetSysColor(int index) {
  // A light menu, as the usual desktop themes draw it.
  switch (index) {
    case COLOR_MENU:
      return RGB(0xF6, 0xF5, 0xF4);
    case COLOR_MENUTEXT:
      return RGB(0x20, 0x20, 0x20);
    case COLOR_HIGHLIGHT:
      return RGB(0x35, 0x84, 0xE4);
    case COLOR_HIGHLIGHTTEXT:
      return RGB(0xFF, 0xFF, 0xFF);
    default:
      return RGB(0xC0, 0xC0, 0xC0);
  }
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CYMENU:
      return 24;
    case SM_CXMENUCHECK:
      return 16;
    default:
      return 0;
  }
}
