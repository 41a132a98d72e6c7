// Layer-internal: Xft and fontconfig, loaded when text is first measured or
// drawn (a menu, a tip, a message box) rather than at every start. An idle
// tray program never draws text: loading them at start cost each copy
// eight libraries (with freetype, libpng, expat, brotli and zlib) of
// private pages and relocations, about 100 KB and a few milliseconds of
// every start, for nothing.
#pragma once

#include <X11/Xft/Xft.h>
#include <fontconfig/fontconfig.h>

namespace kel3::display::x11 {

// The calls the driver makes, by their own names and types.
struct FontLibrary {
  decltype(&::FcPatternCreate) FcPatternCreate;
  decltype(&::FcPatternDestroy) FcPatternDestroy;
  decltype(&::FcPatternAddString) FcPatternAddString;
  decltype(&::FcPatternAddDouble) FcPatternAddDouble;
  decltype(&::FcPatternAddInteger) FcPatternAddInteger;
  decltype(&::FcPatternAddCharSet) FcPatternAddCharSet;
  decltype(&::FcCharSetCreate) FcCharSetCreate;
  decltype(&::FcCharSetAddChar) FcCharSetAddChar;
  decltype(&::FcCharSetDestroy) FcCharSetDestroy;
  decltype(&::FcConfigSubstitute) FcConfigSubstitute;
  decltype(&::FcFontMatch) FcFontMatch;
  decltype(&::XftDefaultSubstitute) XftDefaultSubstitute;
  decltype(&::XftDefaultSet) XftDefaultSet;
  decltype(&::XftFontOpenPattern) XftFontOpenPattern;
  decltype(&::XftFontClose) XftFontClose;
  decltype(&::XftCharExists) XftCharExists;
  decltype(&::XftTextExtentsUtf8) XftTextExtentsUtf8;
  decltype(&::XftDrawCreate) XftDrawCreate;
  decltype(&::XftDrawDestroy) XftDrawDestroy;
  decltype(&::XftDrawStringUtf8) XftDrawStringUtf8;
  decltype(&::XftColorAllocValue) XftColorAllocValue;
  decltype(&::XftColorFree) XftColorFree;
};

// The libraries, loaded at the first call and kept; null when they cannot
// be loaded or lack a call (then no font opens, and text is measured with
// the driver's fixed fallback size and not drawn, as without fonts).
const FontLibrary* FontCalls();

}  // namespace kel3::display::x11
