// Text with Xft and images with XRender: measuring and drawing text in
// runs of one font each (fonts.h), the window surface and the compositing of ARGB pixels.
#include "platform/display/x11/drawing.h"

#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <vector>

#include "platform/display/x11/connection.h"
#include "platform/display/x11/font_library.h"
#include "platform/display/x11/fonts.h"

namespace kel3::display::x11 {
namespace {

// Only after Font found the libraries loaded.
const FontLibrary& Lib() {
  return *FontCalls();
}

// Where no font can be opened (no display, the font package missing).
constexpr int kFallbackAdvance = 7;
constexpr int kFallbackHeight = 13;

XRenderColor RenderColor(COLORREF c) {
  XRenderColor r;
  r.red = static_cast<unsigned short>(GetRValue(c) * 257);
  r.green = static_cast<unsigned short>(GetGValue(c) * 257);
  r.blue = static_cast<unsigned short>(GetBValue(c) * 257);
  r.alpha = 0xFFFF;
  return r;
}

}  // namespace

unsigned long Pixel(COLORREF c) {
  return static_cast<unsigned long>(GetRValue(c)) << 16 |
         static_cast<unsigned long>(GetGValue(c)) << 8 | GetBValue(c);
}

// The line's height is the tallest ascent and descent of the fonts its
// runs use, so a CJK fallback with a taller ascent is not cut off.
SIZE MeasureText(const std::string& text, bool bold) {
  SIZE size = {static_cast<LONG>(text.size()) * kFallbackAdvance, kFallbackHeight};
  Display* d = GetDisplay();
  if (d == nullptr) return size;
  XftFont* primary = Font(d, bold);
  if (primary == nullptr) return size;
  int ascent = primary->ascent;
  int descent = primary->descent;
  size.cx = 0;
  for (const TextRun& run : SplitIntoRuns(d, text, bold)) {
    XGlyphInfo extents{};
    Lib().XftTextExtentsUtf8(d, run.font, reinterpret_cast<const FcChar8*>(run.text.data()),
                             static_cast<int>(run.text.size()), &extents);
    size.cx += extents.xOff;
    ascent = std::max(ascent, run.font->ascent);
    descent = std::max(descent, run.font->descent);
  }
  size.cy = ascent + descent;
  return size;
}

bool CompositeImage(Display* d, Drawable target, Visual* visual, const Image& image, int sx, int sy,
                    int width, int height, int x, int y) {
  const int w = std::min(width, image.width - sx);
  const int h = std::min(height, image.height - sy);
  if (w <= 0 || h <= 0) return true;
  XRenderPictFormat* argb = XRenderFindStandardFormat(d, PictStandardARGB32);
  XRenderPictFormat* targetFormat = XRenderFindVisualFormat(d, visual);
  if (argb == nullptr || targetFormat == nullptr) return false;
  // XRender blends premultiplied pixels.
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const uint32_t p = image.argb[static_cast<size_t>(sy + row) * image.width + sx + col];
      const uint32_t a = p >> 24;
      pixels[static_cast<size_t>(row) * w + col] = a << 24 | (((p >> 16) & 0xFF) * a / 255) << 16 |
                                                   (((p >> 8) & 0xFF) * a / 255) << 8 |
                                                   ((p & 0xFF) * a / 255);
    }
  }
  Pixmap pixmap = XCreatePixmap(d, target, static_cast<unsigned>(w), static_cast<unsigned>(h), 32);
  XImage* ximage = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 32, ZPixmap, 0,
                                reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(w),
                                static_cast<unsigned>(h), 32, w * 4);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, ximage, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  ximage->data = nullptr;  // owned by the vector
  XDestroyImage(ximage);
  XFreeGC(d, gc);
  Picture source = XRenderCreatePicture(d, pixmap, argb, 0, nullptr);
  Picture dest = XRenderCreatePicture(d, target, targetFormat, 0, nullptr);
  XRenderComposite(d, PictOpOver, source, None, dest, 0, 0, 0, 0, x, y, static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
  XRenderFreePicture(d, source);
  XRenderFreePicture(d, dest);
  XFreePixmap(d, pixmap);
  return true;
}

// The Xft surface is made at the first text: a window that only shows
// pixels (the tray icon) never loads the font libraries.
WindowSurface::WindowSurface(Display* d, Window window) : d_(d), window_(window) {}

WindowSurface::~WindowSurface() {
  if (draw_ != nullptr) Lib().XftDrawDestroy(draw_);
}

void WindowSurface::Fill(const RECT& rect, COLORREF color) {
  GC gc = XCreateGC(d_, window_, 0, nullptr);
  XSetForeground(d_, gc, Pixel(color));
  XFillRectangle(d_, window_, gc, rect.left, rect.top,
                 static_cast<unsigned>(rect.right - rect.left),
                 static_cast<unsigned>(rect.bottom - rect.top));
  XFreeGC(d_, gc);
}

void WindowSurface::Text(int x, int y, const std::string& text, COLORREF color, bool bold) {
  XftFont* primary = Font(d_, bold);
  if (primary == nullptr) return;
  if (draw_ == nullptr) {
    draw_ = Lib().XftDrawCreate(d_, window_, DefaultVisual(d_, DefaultScreen(d_)),
                                DefaultColormap(d_, DefaultScreen(d_)));
    if (draw_ == nullptr) return;
  }
  const std::vector<TextRun> runs = SplitIntoRuns(d_, text, bold);
  int ascent = primary->ascent;
  for (const TextRun& run : runs) ascent = std::max(ascent, run.font->ascent);
  Visual* visual = DefaultVisual(d_, DefaultScreen(d_));
  const Colormap colormap = DefaultColormap(d_, DefaultScreen(d_));
  XftColor xc;
  XRenderColor rc = RenderColor(color);
  Lib().XftColorAllocValue(d_, visual, colormap, &rc, &xc);
  // One baseline for the whole line, each run after the one before.
  for (const TextRun& run : runs) {
    const auto* bytes = reinterpret_cast<const FcChar8*>(run.text.data());
    const int length = static_cast<int>(run.text.size());
    Lib().XftDrawStringUtf8(draw_, &xc, run.font, x, y + ascent, bytes, length);
    XGlyphInfo extents{};
    Lib().XftTextExtentsUtf8(d_, run.font, bytes, length, &extents);
    x += extents.xOff;
  }
  Lib().XftColorFree(d_, visual, colormap, &xc);
}

bool WindowSurface::Blit(const Image& image, int sx, int sy, int width, int height, int x, int y) {
  return CompositeImage(d_, window_, DefaultVisual(d_, DefaultScreen(d_)), image, sx, sy, width,
                        height, x, y);
}

}  // namespace kel3::display::x11
