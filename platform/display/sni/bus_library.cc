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
#define KEL3_BIND(name) Bind(library, #name, &calls->name)
  return KEL3_BIND(sd_bus_open_user) && KEL3_BIND(sd_bus_flush_close_unref) &&
         KEL3_BIND(sd_bus_is_open) && KEL3_BIND(sd_bus_process) && KEL3_BIND(sd_bus_get_fd) &&
         KEL3_BIND(sd_bus_get_events) && KEL3_BIND(sd_bus_get_timeout) &&
         KEL3_BIND(sd_bus_request_name) && KEL3_BIND(sd_bus_add_match) &&
         KEL3_BIND(sd_bus_add_object_vtable) && KEL3_BIND(sd_bus_slot_unref) &&
         KEL3_BIND(sd_bus_call) && KEL3_BIND(sd_bus_call_async) && KEL3_BIND(sd_bus_list_names) &&
         KEL3_BIND(sd_bus_get_name_creds) && KEL3_BIND(sd_bus_emit_signalv) &&
         KEL3_BIND(sd_bus_message_new_method_call) && KEL3_BIND(sd_bus_message_unref) &&
         KEL3_BIND(sd_bus_message_set_auto_start) && KEL3_BIND(sd_bus_message_appendv) &&
         KEL3_BIND(sd_bus_message_append_array) && KEL3_BIND(sd_bus_message_open_container) &&
         KEL3_BIND(sd_bus_message_close_container) && KEL3_BIND(sd_bus_message_readv) &&
         KEL3_BIND(sd_bus_message_is_signal) && KEL3_BIND(sd_bus_message_is_method_error) &&
         KEL3_BIND(sd_bus_message_get_sender) && KEL3_BIND(sd_bus_reply_method_returnv) &&
         KEL3_BIND(sd_bus_query_sender_creds) && KEL3_BIND(sd_bus_creds_get_euid) &&
         KEL3_BIND(sd_bus_creds_unref) && KEL3_BIND(sd_bus_error_set) &&
         KEL3_BIND(sd_bus_error_free) && KEL3_BIND(sd_bus_object_vtable_format);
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
