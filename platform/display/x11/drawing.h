// Layer-internal: text and pixels on X11 (Xft for text, XRender for
// alpha-blended images), for the driver's surfaces, the tray icon and its
// tip, the popup and the message box.
#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <string>

#include "platform/display/driver.h"
#include "platform/display/x11/fonts.h"

namespace kel3::display::x11 {

// A colour as a pixel of the default (TrueColor) visual: 0xRRGGBB.
unsigned long Pixel(COLORREF c);

// DisplayDriver::MeasureText.
SIZE MeasureText(const std::string& text, bool bold);

// Composites width x height pixels of the image from (sx, sy), cut to the
// image, over the drawable (of the given visual) at (x, y). False when
// XRender lacks the formats.
bool CompositeImage(Display* d, Drawable target, Visual* visual, const Image& image, int sx, int sy,
                    int width, int height, int x, int y);

// A surface over a window of the default visual (popup, message box, tip).
// The window must outlive it.
class WindowSurface : public Surface {
 public:
  WindowSurface(Display* d, Window window);
  ~WindowSurface() override;
  WindowSurface(const WindowSurface&) = delete;
  WindowSurface& operator=(const WindowSurface&) = delete;

  void Fill(const RECT& rect, COLORREF color) override;
  void Text(int x, int y, const std::string& text, COLORREF color, bool bold) override;
  bool Blit(const Image& image, int sx, int sy, int width, int height, int x, int y) override;

 private:
  Display* d_;
  Window window_;
  XftDraw* draw_ = nullptr;
};

}  // namespace kel3::display::x11
