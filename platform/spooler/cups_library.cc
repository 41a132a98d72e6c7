// libcups, loaded on first use (cups_library.h).
#include "platform/spooler/cups_library.h"

#include <dlfcn.h>

#include <type_traits>

#include "platform/base/syscalls.h"

namespace kel3::spooler {
namespace {

// The library's run-time name (its soname), the one a Debian machine has
// with libcups2 installed.
constexpr char kLibrary[] = "libcups.so.2";

struct Loaded {
  CupsCalls calls;
  bool ok = false;
  std::string why;
};

Loaded Load() {
  Loaded loaded;
  void* handle = Sys().dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = Sys().dlerror();
    loaded.why =
        std::string(kLibrary) + " cannot be loaded" + (error ? std::string(": ") + error : "");
    return loaded;
  }
  bool all = true;
  auto find = [&](const char* name, auto* slot) {
    void* symbol = Sys().dlsym(handle, name);
    if (symbol == nullptr && all) {
      all = false;
      loaded.why = std::string(kLibrary) + " lacks " + name;
    }
    *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(symbol);
  };
#define KEL3_CUPS_FIND(name) find(#name, &loaded.calls.name);
  KEL3_CUPS_CALLS(KEL3_CUPS_FIND)
#undef KEL3_CUPS_FIND
  // Kept loaded whatever happens: a library half used is not unloaded.
  loaded.ok = all;
  return loaded;
}

}  // namespace

const CupsCalls* LoadCups(std::string* why) {
  // Kept once found; a failure is tried again when the next backend is
  // made (libcups installed meanwhile).
  static Loaded loaded;
  if (!loaded.ok) loaded = Load();
  if (!loaded.ok) {
    *why = loaded.why;
    return nullptr;
  }
  return &loaded.calls;
}

}  // namespace kel3::spooler
