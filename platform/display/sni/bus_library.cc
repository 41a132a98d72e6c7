// Loading sd-bus from libsystemd on first use (bus_library.h).
#include "platform/display/sni/bus_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/base/syscalls.h"

namespace kel3::display::sni {
namespace {

// The soname the build linked against before.
constexpr const char* kLibrary = "libsystemd.so.0";

BusLibrary g_calls{};
std::string g_problem;

// Resolves one entry; false (and the problem noted) when the library
// lacks it.
template <typename Entry>
bool Bind(void* library, const char* name, Entry* entry) {
  void* symbol = Sys().dlsym(library, name);
  *entry = reinterpret_cast<Entry>(symbol);
  if (symbol == nullptr) g_problem = std::string(kLibrary) + " lacks " + name;
  return symbol != nullptr;
}

bool Load(BusLibrary* calls) {
  // Stays loaded for the process's life: connections, slots and messages
  // live in it.
  void* library = Sys().dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = Sys().dlerror();
    g_problem = std::string(kLibrary) + " could not be loaded" +
                (why != nullptr ? std::string(" (") + why + ")" : std::string());
    return false;
  }
  // Every symbol of the list, in its order, up to the first one missing.
#define KEL3_BIND(name) Bind(library, #name, &calls->name)&&
#define KEL3_BIND_DATA(type, name) KEL3_BIND(name)
  return KEL3_SD_BUS_SYMBOLS(KEL3_BIND, KEL3_BIND_DATA) true;
#undef KEL3_BIND_DATA
#undef KEL3_BIND
}

}  // namespace

bool SessionBusMayExist() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  return Sys().access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

const BusLibrary* BusCalls() {
  static const bool loaded = Load(&g_calls);
  return loaded ? &g_calls : nullptr;
}

const char* BusLibraryProblem() {
  return g_problem.c_str();
}

const BusLibrary& Sd() {
  return g_calls;
}

}  // namespace kel3::display::sni
