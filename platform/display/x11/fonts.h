// Layer-internal: the fonts text is drawn in on X11. The desktop's
// sans-serif at the display's resolution (Xft.dpi), and for each character
// it lacks a font fontconfig finds that has it, so a Japanese printer name
// or menu shows with whatever fonts are installed instead of boxes.
#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace kel3::display::x11 {

// The resolution text and layout are sized for: the Xft.dpi resource of
// the display (what desktops set for HiDPI screens), else 96.
int DisplayDpi(Display* d);

// The desktop's sans-serif font (DejaVu Sans 9 pt at DisplayDpi), opened
// once per weight; null when it cannot be opened.
XftFont* Font(Display* d, bool bold);

// A stretch of text drawn in one font.
struct TextRun {
  XftFont* font;
  std::string text;  // UTF-8; a malformed byte became U+FFFD
};

// The text cut into runs: each character in the primary font when it has
// it, else in the first fallback font that does (fontconfig's best match
// for that character, opened once and kept), else in the primary font
// (which draws its missing-glyph box). Empty when no font opens.
std::vector<TextRun> SplitIntoRuns(Display* d, const std::string& text, bool bold);

// Whether any font is open now (tests: the fonts are given back when the
// loop goes idle after a menu or a tip).
bool AnyFontOpen();

}  // namespace kel3::display::x11
