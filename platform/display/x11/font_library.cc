// Loading Xft and fontconfig on first use (font_library.h).
#include "platform/display/x11/font_library.h"

#include <dlfcn.h>

#include "platform/base/syscalls.h"

namespace kel3::display::x11 {
namespace {

// Resolves one entry; false when the library lacks it.
template <typename Fn>
bool Bind(void* library, const char* name, Fn* entry) {
  void* symbol = library != nullptr ? Sys().dlsym(library, name) : nullptr;
  *entry = reinterpret_cast<Fn>(symbol);
  return symbol != nullptr;
}

bool Load(FontLibrary* calls) {
  // The sonames the build linked against before; both stay loaded for the
  // process's life (fonts and glyph caches live in them).
  void* fc = Sys().dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
  void* xft = Sys().dlopen("libXft.so.2", RTLD_NOW | RTLD_LOCAL);
  if (fc == nullptr || xft == nullptr) return false;
    // Every call of the list, in its order, up to the first one missing.
#define KEL3_BIND(library, name) Bind(library, #name, &calls->name)&&
  return KEL3_FONT_CALLS(KEL3_BIND) true;
#undef KEL3_BIND
}

}  // namespace

const FontLibrary* FontCalls() {
  static FontLibrary calls{};
  static const bool loaded = Load(&calls);
  return loaded ? &calls : nullptr;
}

}  // namespace kel3::display::x11
