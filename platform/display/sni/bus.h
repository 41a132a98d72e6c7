// Layer-internal: owner types for sd-bus objects, and the small helpers
// the StatusNotifierItem files share.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/driver.h"

namespace kel3::display::sni {

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
// A connection to the session bus, flushed and closed when dropped: the
// names it owns go with it at once, which is how the watcher learns that
// an item is gone.
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct SlotDropper {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
// A match, an exported object or a pending call; dropping it ends it.
using Slot = std::unique_ptr<sd_bus_slot, SlotDropper>;

struct MessageDropper {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDropper>;

// A new connection to the session bus (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus); null when there is none.
Bus OpenSessionBus();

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

}  // namespace kel3::display::sni
