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

// The calls the driver makes, by their own names and types, each with the
// library it is in (fc: fontconfig, xft: Xft): one list, from which the
// table below and its binding (font_library.cc) are both made.
// clang-format off
#define KEL3_FONT_CALLS(X) \
  X(fc, FcPatternCreate) \
  X(fc, FcPatternDestroy) \
  X(fc, FcPatternAddString) \
  X(fc, FcPatternAddDouble) \
  X(fc, FcPatternAddInteger) \
  X(fc, FcPatternAddCharSet) \
  X(fc, FcCharSetCreate) \
  X(fc, FcCharSetAddChar) \
  X(fc, FcCharSetDestroy) \
  X(fc, FcConfigSubstitute) \
  X(fc, FcFontMatch) \
  X(xft, XftDefaultSubstitute) \
  X(xft, XftDefaultSet) \
  X(xft, XftFontOpenPattern) \
  X(xft, XftFontClose) \
  X(xft, XftCharExists) \
  X(xft, XftTextExtentsUtf8) \
  X(xft, XftDrawCreate) \
  X(xft, XftDrawDestroy) \
  X(xft, XftDrawStringUtf8) \
  X(xft, XftColorAllocValue) \
  X(xft, XftColorFree)
// clang-format on

struct FontLibrary {
#define KEL3_FONT_MEMBER(library, name) decltype(&::name) name = nullptr;
  KEL3_FONT_CALLS(KEL3_FONT_MEMBER)
#undef KEL3_FONT_MEMBER
};

// The libraries, loaded at the first call and kept; null when they cannot
// be loaded or lack a call (then no font opens, and text is measured with
// the driver's fixed fallback size and not drawn, as without fonts).
const FontLibrary* FontCalls();

}  // namespace kel3::display::x11
