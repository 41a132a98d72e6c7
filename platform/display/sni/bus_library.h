// Layer-internal: sd-bus, loaded from libsystemd when the first session-bus
// connection is wanted, and only when a session bus can be there at all.
// Linked, libsystemd brought six more libraries (libgcrypt, libgpg-error,
// liblzma, libzstd, liblz4, libcap) to every copy of the tray program:
// about 140 KB of private pages a copy and their relocations at every
// start, also in an X session that has no session bus (a minimal window
// manager's, ssh -X), where nothing of it is ever used.
#pragma once

#include <systemd/sd-bus.h>

// SD_BUS_VTABLE_START names this marker of the library's table format. The
// program does not link the library, so the reference is weak (null here);
// AddObjectVtable puts the loaded library's marker in before a table is
// handed over.
#pragma weak sd_bus_object_vtable_format

namespace kel3::display::sni {

// The calls the tray protocol and the session-bus driver make, by their own
// names and types: one list, from which the table below and its binding
// (bus_library.cc) are both made, so a call added here is looked up with
// the rest. Variadic calls are bound in their va_list forms (bus.h has the
// variadic helpers over them). CALL(name) is a function; DATA(type, name)
// an object of the library.
// clang-format off
#define KEL3_SD_BUS_SYMBOLS(CALL, DATA) \
  CALL(sd_bus_open_user) \
  CALL(sd_bus_flush_close_unref) \
  CALL(sd_bus_is_open) \
  CALL(sd_bus_process) \
  CALL(sd_bus_get_fd) \
  CALL(sd_bus_get_events) \
  CALL(sd_bus_get_timeout) \
  CALL(sd_bus_request_name) \
  CALL(sd_bus_add_match) \
  CALL(sd_bus_add_object_vtable) \
  CALL(sd_bus_slot_unref) \
  CALL(sd_bus_call) \
  CALL(sd_bus_call_async) \
  CALL(sd_bus_list_names) \
  CALL(sd_bus_get_name_creds) \
  CALL(sd_bus_emit_signalv) \
  CALL(sd_bus_message_new_method_call) \
  CALL(sd_bus_message_unref) \
  CALL(sd_bus_message_set_auto_start) \
  CALL(sd_bus_message_appendv) \
  CALL(sd_bus_message_append_array) \
  CALL(sd_bus_message_open_container) \
  CALL(sd_bus_message_close_container) \
  CALL(sd_bus_message_readv) \
  CALL(sd_bus_message_read_array) \
  CALL(sd_bus_message_skip) \
  CALL(sd_bus_message_enter_container) \
  CALL(sd_bus_message_exit_container) \
  CALL(sd_bus_message_new_method_return) \
  CALL(sd_bus_send) \
  CALL(sd_bus_message_is_signal) \
  CALL(sd_bus_message_is_method_error) \
  CALL(sd_bus_message_get_sender) \
  CALL(sd_bus_reply_method_returnv) \
  CALL(sd_bus_query_sender_creds) \
  CALL(sd_bus_creds_get_euid) \
  CALL(sd_bus_creds_unref) \
  CALL(sd_bus_error_set) \
  CALL(sd_bus_error_free) \
  DATA(const unsigned*, sd_bus_object_vtable_format)
// clang-format on

struct BusLibrary {
#define KEL3_SD_BUS_CALL(name) decltype(&::name) name = nullptr;
#define KEL3_SD_BUS_DATA(type, name) type name = nullptr;
  KEL3_SD_BUS_SYMBOLS(KEL3_SD_BUS_CALL, KEL3_SD_BUS_DATA)
#undef KEL3_SD_BUS_CALL
#undef KEL3_SD_BUS_DATA
};

// Whether a session bus can be there: DBUS_SESSION_BUS_ADDRESS names one,
// or $XDG_RUNTIME_DIR/bus exists (where sd-bus looks without an address).
// Asks nothing of the bus and loads nothing.
bool SessionBusMayExist();

// The library, loaded at the first call and kept; null when it cannot be
// loaded or lacks a call (then there is no session bus for this process,
// and BusLibraryProblem says why). Asked once per process.
const BusLibrary* BusCalls();
// Why BusCalls is null, in a few words naming the library ("" while it
// loads or has not been asked for).
const char* BusLibraryProblem();

// The calls of the loaded library. Only where a connection exists, which
// loaded it: its owners, its callbacks, messages read from it.
const BusLibrary& Sd();

}  // namespace kel3::display::sni
