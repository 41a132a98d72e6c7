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
// names and types. Variadic calls are bound in their va_list forms (bus.h
// has the variadic helpers over them).
struct BusLibrary {
  decltype(&::sd_bus_open_user) sd_bus_open_user;
  decltype(&::sd_bus_flush_close_unref) sd_bus_flush_close_unref;
  decltype(&::sd_bus_is_open) sd_bus_is_open;
  decltype(&::sd_bus_process) sd_bus_process;
  decltype(&::sd_bus_get_fd) sd_bus_get_fd;
  decltype(&::sd_bus_get_events) sd_bus_get_events;
  decltype(&::sd_bus_get_timeout) sd_bus_get_timeout;
  decltype(&::sd_bus_request_name) sd_bus_request_name;
  decltype(&::sd_bus_add_match) sd_bus_add_match;
  decltype(&::sd_bus_add_object_vtable) sd_bus_add_object_vtable;
  decltype(&::sd_bus_slot_unref) sd_bus_slot_unref;
  decltype(&::sd_bus_call) sd_bus_call;
  decltype(&::sd_bus_call_async) sd_bus_call_async;
  decltype(&::sd_bus_list_names) sd_bus_list_names;
  decltype(&::sd_bus_get_name_creds) sd_bus_get_name_creds;
  decltype(&::sd_bus_emit_signalv) sd_bus_emit_signalv;
  decltype(&::sd_bus_message_new_method_call) sd_bus_message_new_method_call;
  decltype(&::sd_bus_message_unref) sd_bus_message_unref;
  decltype(&::sd_bus_message_set_auto_start) sd_bus_message_set_auto_start;
  decltype(&::sd_bus_message_appendv) sd_bus_message_appendv;
  decltype(&::sd_bus_message_append_array) sd_bus_message_append_array;
  decltype(&::sd_bus_message_open_container) sd_bus_message_open_container;
  decltype(&::sd_bus_message_close_container) sd_bus_message_close_container;
  decltype(&::sd_bus_message_readv) sd_bus_message_readv;
  decltype(&::sd_bus_message_is_signal) sd_bus_message_is_signal;
  decltype(&::sd_bus_message_is_method_error) sd_bus_message_is_method_error;
  decltype(&::sd_bus_message_get_sender) sd_bus_message_get_sender;
  decltype(&::sd_bus_reply_method_returnv) sd_bus_reply_method_returnv;
  decltype(&::sd_bus_query_sender_creds) sd_bus_query_sender_creds;
  decltype(&::sd_bus_creds_get_euid) sd_bus_creds_get_euid;
  decltype(&::sd_bus_creds_unref) sd_bus_creds_unref;
  decltype(&::sd_bus_error_set) sd_bus_error_set;
  decltype(&::sd_bus_error_free) sd_bus_error_free;
  const unsigned* sd_bus_object_vtable_format;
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
