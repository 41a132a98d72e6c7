// The fonts of the X11 driver: the primary font at the display's
// resolution and per-character fallback through fontconfig.
#include "platform/display/x11/fonts.h"

#include <X11/Xresource.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/base/idle_memory.h"
#include "platform/display/x11/connection.h"
#include "platform/display/x11/font_library.h"

namespace kel3::display::x11 {
namespace {

// Only after Font found the libraries loaded.
const FontLibrary& Lib() {
  return *FontCalls();
}

constexpr const char* kFamily = "DejaVu Sans";
constexpr double kPointSize = 9.0;
constexpr int kDefaultDpi = 96;
// Every fallback font costs memory in each copy: a menu in two scripts
// needs two or three; this bounds what a hostile name can make us open.
constexpr size_t kMaxFallbacks = 8;

// One UTF-8 character at `at`: its code point and length; a malformed or
// cut sequence is one byte of U+FFFD.
FcChar32 DecodeAt(const std::string& text, size_t at, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  *length = 1;
  if (lead < 0x80) return lead;
  size_t n = 0;
  FcChar32 c = 0;
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    c = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  if (at + n > text.size()) return 0xFFFD;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0xFFFD;
    c = c << 6 | (byte(at + i) & 0x3F);
  }
  static constexpr FcChar32 kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  *length = n;
  return c;
}

// The fonts of one weight: the primary one and the fallbacks opened so far.
struct FontSet {
  XftFont* primary = nullptr;
  bool primaryTried = false;
  std::vector<XftFont*> fallbacks;
  std::set<FcChar32> missing;  // characters no installed font has
};

FontSet& Fonts(bool bold) {
  static FontSet regular;
  static FontSet heavy;
  return bold ? heavy : regular;
}

// The display the fonts were opened on.
Display*& FontDisplay() {
  static Display* display = nullptr;
  return display;
}

// Closes every font; the next text opens what it needs again. A face
// holds about 110 KB of glyph tables in each copy, kept for hours after a
// menu that showed for seconds; opening it again costs the next menu a
// few milliseconds (fontconfig's configuration, the slow part of the
// first menu, stays loaded).
void ReleaseFonts() {
  Display* d = FontDisplay();
  if (d == nullptr || ConnectionBroken()) return;
  for (const bool bold : {false, true}) {
    FontSet& set = Fonts(bold);
    for (XftFont* font : set.fallbacks) Lib().XftFontClose(d, font);
    if (set.primary != nullptr) Lib().XftFontClose(d, set.primary);
    set = FontSet{};
  }
}

// Xft keeps up to 16 closed fonts, glyphs and all, in case they are opened
// again; a closed font is freed at once instead, so that ReleaseFonts
// gives the memory back. The display's other defaults (resolution,
// antialiasing, hinting from the desktop's resources) are carried over.
void FreeClosedFontsAtOnce(Display* d) {
  FcPattern* defaults = Lib().FcPatternCreate();
  if (defaults == nullptr) return;
  Lib().XftDefaultSubstitute(d, DefaultScreen(d), defaults);
  Lib().FcPatternAddInteger(defaults, XFT_MAX_UNREF_FONTS, 0);
  if (!Lib().XftDefaultSet(d, defaults)) Lib().FcPatternDestroy(defaults);
}

// Done once, before the first font opens on the display.
void PrepareFonts(Display* d) {
  if (FontDisplay() != nullptr) return;
  FontDisplay() = d;
  FreeClosedFontsAtOnce(d);
  AddIdleRelease(ReleaseFonts);
}

// The pattern of the primary font, with a character it must hold when
// `needed` is not 0.
FcPattern* BasePattern(Display* d, bool bold, FcChar32 needed) {
  FcPattern* pattern = Lib().FcPatternCreate();
  if (pattern == nullptr) return nullptr;
  Lib().FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFamily));
  Lib().FcPatternAddDouble(pattern, FC_SIZE, kPointSize);
  Lib().FcPatternAddDouble(pattern, FC_DPI, DisplayDpi(d));
  Lib().FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  if (needed != 0) {
    FcCharSet* set = Lib().FcCharSetCreate();
    if (set != nullptr) {
      Lib().FcCharSetAddChar(set, needed);
      Lib().FcPatternAddCharSet(pattern, FC_CHARSET, set);
      Lib().FcCharSetDestroy(set);
    }
  }
  return pattern;
}

// fontconfig's best match for the pattern, opened; null if none.
XftFont* OpenMatch(Display* d, FcPattern* pattern) {
  Lib().FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  Lib().XftDefaultSubstitute(d, DefaultScreen(d), pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = Lib().FcFontMatch(nullptr, pattern, &result);
  Lib().FcPatternDestroy(pattern);
  if (match == nullptr) return nullptr;
  XftFont* font = Lib().XftFontOpenPattern(d, match);  // takes the match
  if (font == nullptr) Lib().FcPatternDestroy(match);
  return font;
}

XftFont* FontFor(Display* d, FontSet& set, FcChar32 c, bool bold) {
  if (Lib().XftCharExists(d, set.primary, c)) return set.primary;
  for (XftFont* font : set.fallbacks) {
    if (Lib().XftCharExists(d, font, c)) return font;
  }
  if (set.missing.count(c) != 0 || set.fallbacks.size() >= kMaxFallbacks) return set.primary;
  FcPattern* pattern = BasePattern(d, bold, c);
  XftFont* font = pattern != nullptr ? OpenMatch(d, pattern) : nullptr;
  if (font != nullptr && Lib().XftCharExists(d, font, c)) {
    set.fallbacks.push_back(font);
    return font;
  }
  if (font != nullptr) Lib().XftFontClose(d, font);
  set.missing.insert(c);
  return set.primary;
}

}  // namespace

int DisplayDpi(Display* d) {
  static int dpi = 0;
  if (dpi != 0) return dpi;
  if (d == nullptr) return kDefaultDpi;  // asked again once connected
  dpi = kDefaultDpi;
  const char* resources = XResourceManagerString(d);
  if (resources == nullptr) return dpi;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  char* type = nullptr;
  XrmValue value{};
  if (db != nullptr && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) &&
      value.addr != nullptr) {
    // Desktops write it as a number of dots per inch, "192" or "144.5";
    // anything outside what screens have is ignored.
    const double asked = std::strtod(value.addr, nullptr);
    if (asked >= 48 && asked <= 480) dpi = static_cast<int>(std::lround(asked));
  }
  if (db != nullptr) XrmDestroyDatabase(db);
  return dpi;
}

XftFont* Font(Display* d, bool bold) {
  FontSet& set = Fonts(bold);
  if (!set.primaryTried && d != nullptr && FontCalls() != nullptr) {
    set.primaryTried = true;
    PrepareFonts(d);
    FcPattern* pattern = BasePattern(d, bold, 0);
    if (pattern != nullptr) set.primary = OpenMatch(d, pattern);
  }
  return set.primary;
}

bool AnyFontOpen() {
  for (const bool bold : {false, true}) {
    const FontSet& set = Fonts(bold);
    if (set.primary != nullptr || !set.fallbacks.empty()) return true;
  }
  return false;
}

std::vector<TextRun> SplitIntoRuns(Display* d, const std::string& text, bool bold) {
  std::vector<TextRun> runs;
  if (Font(d, bold) == nullptr) return runs;
  FontSet& set = Fonts(bold);
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    const FcChar32 c = DecodeAt(text, at, &length);
    XftFont* font = FontFor(d, set, c, bold);
    if (runs.empty() || runs.back().font != font) runs.push_back(TextRun{font, std::string()});
    if (c == 0xFFFD && length == 1 && static_cast<unsigned char>(text[at]) >= 0x80) {
      runs.back().text += "\xEF\xBF\xBD";
    } else {
      runs.back().text.append(text, at, length);
    }
    at += length;
  }
  return runs;
}

}  // namespace kel3::display::x11
