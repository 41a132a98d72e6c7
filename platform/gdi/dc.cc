// Drawing contexts over Xlib, XRender and Xft; on the headless backend
// they measure with a fixed advance and record what is drawn.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/handles.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/image.h"
#include "platform/windowing/backend.h"

namespace kel3 {
namespace {

constexpr int kHeadlessAdvance = 7;
constexpr int kHeadlessHeight = 13;

struct Dc {
  Window window = None;  // X window drawn into, or None
  int width = 0;
  int height = 0;
  HGDIOBJ selected = nullptr;  // bitmap of a memory DC
  COLORREF text = 0;
  COLORREF back = 0xFFFFFF;
  XftDraw* draw = nullptr;
};

HandleTable<Dc>& Dcs() {
  static auto* dcs = new HandleTable<Dc>(HandleTag::kDc);
  return *dcs;
}
std::vector<headless::DrawCall>& Calls() {
  static auto* calls = new std::vector<headless::DrawCall>();
  return *calls;
}

bool Headless() {
  return CurrentWindowingBackend() == WindowingBackend::kHeadless;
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

// The desktop's sans-serif font, opened once per weight.
XftFont* Font(Display* d, bool bold) {
  static XftFont* regular = nullptr;
  static XftFont* heavy = nullptr;
  XftFont*& font = bold ? heavy : regular;
  if (font == nullptr) {
    font = XftFontOpenName(d, DefaultScreen(d), bold ? "DejaVu Sans-9:bold" : "DejaVu Sans-9");
  }
  return font;
}

XRenderColor RenderColor(COLORREF c) {
  XRenderColor r;
  r.red = static_cast<unsigned short>(GetRValue(c) * 257);
  r.green = static_cast<unsigned short>(GetGValue(c) * 257);
  r.blue = static_cast<unsigned short>(GetBValue(c) * 257);
  r.alpha = 0xFFFF;
  return r;
}

unsigned long Pixel(COLORREF c) {
  return static_cast<unsigned long>(GetRValue(c)) << 16 |
         static_cast<unsigned long>(GetGValue(c)) << 8 | GetBValue(c);
}

}  // namespace

HDC CreateWindowDC(Window window, int width, int height) {
  auto dc = std::make_unique<Dc>();
  dc->window = window;
  dc->width = width;
  dc->height = height;
  Display* d = Headless() ? nullptr : x11::GetDisplay();
  if (d != nullptr && window != None) {
    dc->draw = XftDrawCreate(d, window, DefaultVisual(d, DefaultScreen(d)),
                             DefaultColormap(d, DefaultScreen(d)));
  }
  return Issue(std::move(dc));
}

SIZE MeasureText(const std::string& text, bool bold) {
  SIZE size = {static_cast<LONG>(text.size()) * kHeadlessAdvance, kHeadlessHeight};
  Display* d = Headless() ? nullptr : x11::GetDisplay();
  XftFont* font = d != nullptr ? Font(d, bold) : nullptr;
  if (font != nullptr) {
    XGlyphInfo extents{};
    XftTextExtentsUtf8(d, font, reinterpret_cast<const FcChar8*>(text.data()),
                       static_cast<int>(text.size()), &extents);
    size.cx = extents.xOff;
    size.cy = font->ascent + font->descent;
  }
  return size;
}

void DrawText(HDC handle, int x, int y, const std::string& text, COLORREF color, bool bold) {
  Dc* dc = FindDc(handle);
  if (dc == nullptr) return;
  if (Headless() || dc->draw == nullptr) {
    Calls().push_back({"text", x, y, 0, 0, color, text});
    return;
  }
  Display* d = x11::GetDisplay();
  XftFont* font = Font(d, bold);
  if (font == nullptr) return;
  XftColor xc;
  XRenderColor rc = RenderColor(color);
  XftColorAllocValue(d, DefaultVisual(d, DefaultScreen(d)), DefaultColormap(d, DefaultScreen(d)),
                     &rc, &xc);
  XftDrawStringUtf8(dc->draw, &xc, font, x, y + font->ascent,
                    reinterpret_cast<const FcChar8*>(text.data()), static_cast<int>(text.size()));
  XftColorFree(d, DefaultVisual(d, DefaultScreen(d)), DefaultColormap(d, DefaultScreen(d)), &xc);
}

namespace headless {
std::vector<DrawCall> DrawCalls() {
  return Calls();
}
void ClearDrawCalls() {
  Calls().clear();
}
}  // namespace headless

}  // namespace kel3

HDC CreateICA(LPCSTR /*driver*/, LPCSTR /*device*/, LPCSTR /*port*/, const void* /*devmode*/) {
  return kel3::CreateWindowDC(None, 0, 0);
}

HDC CreateCompatibleDC(HDC /*dc*/) {
  return kel3::CreateWindowDC(None, 0, 0);
}

BOOL DeleteDC(HDC handle) {
  std::unique_ptr<kel3::Dc> doomed = kel3::Dcs().Take(handle);
  if (!doomed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (doomed->draw != nullptr) XftDrawDestroy(doomed->draw);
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
  Display* d = kel3::Headless() ? nullptr : kel3::x11::GetDisplay();
  if (d == nullptr || dc->window == None) {
    kel3::Calls().push_back({"fill", rect->left, rect->top, rect->right - rect->left,
                             rect->bottom - rect->top, color, ""});
    return 1;
  }
  GC gc = XCreateGC(d, dc->window, 0, nullptr);
  XSetForeground(d, gc, kel3::Pixel(color));
  XFillRectangle(d, dc->window, gc, rect->left, rect->top,
                 static_cast<unsigned>(rect->right - rect->left),
                 static_cast<unsigned>(rect->bottom - rect->top));
  XFreeGC(d, gc);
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
  Display* d = kel3::Headless() ? nullptr : kel3::x11::GetDisplay();
  if (d == nullptr || to->window == None) {
    kel3::Calls().push_back({"blit", x, y, width, height, 0, ""});
    return TRUE;
  }
  // Premultiplied ARGB picture of the bitmap, composited over the window.
  const int w = std::min(width, image->width - sx);
  const int h = std::min(height, image->height - sy);
  if (w <= 0 || h <= 0) return TRUE;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const uint32_t p = image->argb[static_cast<size_t>(sy + row) * image->width + sx + col];
      const uint32_t a = p >> 24;
      pixels[static_cast<size_t>(row) * w + col] = a << 24 | (((p >> 16) & 0xFF) * a / 255) << 16 |
                                                   (((p >> 8) & 0xFF) * a / 255) << 8 |
                                                   ((p & 0xFF) * a / 255);
    }
  }
  XRenderPictFormat* argb = XRenderFindStandardFormat(d, PictStandardARGB32);
  XRenderPictFormat* windowFormat = XRenderFindVisualFormat(d, DefaultVisual(d, DefaultScreen(d)));
  if (argb == nullptr || windowFormat == nullptr) return FALSE;
  Pixmap pixmap =
      XCreatePixmap(d, to->window, static_cast<unsigned>(w), static_cast<unsigned>(h), 32);
  XImage* ximage = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 32, ZPixmap, 0,
                                reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(w),
                                static_cast<unsigned>(h), 32, w * 4);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, ximage, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  ximage->data = nullptr;
  XDestroyImage(ximage);
  XFreeGC(d, gc);
  Picture src = XRenderCreatePicture(d, pixmap, argb, 0, nullptr);
  Picture dst = XRenderCreatePicture(d, to->window, windowFormat, 0, nullptr);
  XRenderComposite(d, PictOpOver, src, None, dst, 0, 0, 0, 0, x, y, static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
  XRenderFreePicture(d, src);
  XRenderFreePicture(d, dst);
  XFreePixmap(d, pixmap);
  return TRUE;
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
