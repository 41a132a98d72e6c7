// Layer-internal: owner types for sd-bus objects, and the small helpers
// the StatusNotifierItem files and the session-bus driver share. Every call
// goes to the library loaded at the first connection (bus_library.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/sni/bus_library.h"

namespace kel3::display::sni {

struct BusCloser {
  void operator()(sd_bus* bus) const { Sd().sd_bus_flush_close_unref(bus); }
};
// A connection to the session bus, flushed and closed when dropped: the
// names it owns go with it at once, which is how the watcher learns that
// an item is gone.
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct SlotDropper {
  void operator()(sd_bus_slot* slot) const { Sd().sd_bus_slot_unref(slot); }
};
// A match, an exported object or a pending call; dropping it ends it.
using Slot = std::unique_ptr<sd_bus_slot, SlotDropper>;

struct MessageDropper {
  void operator()(sd_bus_message* m) const { Sd().sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDropper>;

// How an attempt to connect to the session bus ended.
enum class BusOpening {
  kOpened,
  kNoSessionBus,  // no address, no $XDG_RUNTIME_DIR/bus: nothing was loaded
  kNoLibrary,     // a bus may be there, but libsystemd cannot be used
  kRefused,       // the bus named cannot be reached, or refused us
};

// A new connection to the session bus (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus); null when there is none, and *how says why.
// libsystemd is loaded only here, and only when a bus may be there; a
// library that cannot be used is said once to the notice observer.
Bus OpenSessionBus(BusOpening* how = nullptr);

// Handles everything the connection has read or can read now. False when
// the connection is gone (the bus ended or closed it).
bool ProcessAll(sd_bus* bus);

// The descriptor to sleep on, and whether output waits for the socket.
HostDescriptor DescriptorOf(sd_bus* bus);
// Milliseconds until the connection needs Process (a call's reply times
// out, or messages are already read and queued: 0); -1 for no limit.
int TimeoutOf(sd_bus* bus);

// Calls a method without waiting: the reply (or the error, also after
// timeoutMs) goes to callback. Null when it could not be sent.
Slot CallAsync(sd_bus* bus, const char* destination, const char* path, const char* interface,
               const char* member, sd_bus_message_handler_t callback, void* userdata, int timeoutMs,
               const char* types, ...);

// The variadic calls, over the library's va_list forms.
int Append(sd_bus_message* m, const char* types, ...);
int Read(sd_bus_message* m, const char* types, ...);
// The reply to a method call; types null: an empty one.
int Reply(sd_bus_message* call, const char* types, ...);
// A signal of the object at path; types null: without arguments.
int EmitSignal(sd_bus* bus, const char* path, const char* interface, const char* member,
               const char* types, ...);

// sd_bus_add_object_vtable for a table made with the SD_BUS_VTABLE_*
// macros, whose start names the library's format marker: in this program
// the weak reference is null, so the library is given a copy naming the
// marker of the library loaded (kept for the process's life, as the
// library keeps the table's address).
int AddObjectVtable(sd_bus* bus, sd_bus_slot** slot, const char* path, const char* interface,
                    const sd_bus_vtable* vtable, void* userdata);

}  // namespace kel3::display::sni
