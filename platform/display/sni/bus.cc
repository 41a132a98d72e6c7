// The session bus connections of the StatusNotifierItem protocol and the
// session-bus driver: opening (loading libsystemd first), processing
// without waiting, what the loop sleeps on, calls whose replies come later,
// the variadic calls and exported objects.
#include "platform/display/sni/bus.h"

#include <poll.h>
#include <time.h>

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "platform/base/syscalls.h"

namespace kel3::display::sni {

Bus OpenSessionBus(BusOpening* how) {
  BusOpening ignored = BusOpening::kOpened;
  if (how == nullptr) how = &ignored;
  // Without an address or a bus socket there is no bus to try: libsystemd
  // and its six libraries stay out of the process (an X session started
  // without a session bus).
  if (!SessionBusMayExist()) {
    *how = BusOpening::kNoSessionBus;
    return nullptr;
  }
  const BusLibrary* calls = BusCalls();
  if (calls == nullptr) {
    *how = BusOpening::kNoLibrary;
    // Said once: the tray protocol asks again every few seconds while no
    // tray host is there.
    static bool said = false;
    if (!said) {
      said = true;
      const std::string detail = std::string("a session bus is named, but ") + BusLibraryProblem() +
                                 ": the session bus is not used";
      ReportNotice("session bus", detail.c_str());
    }
    return nullptr;
  }
  sd_bus* bus = nullptr;
  if (calls->sd_bus_open_user(&bus) < 0) {
    *how = BusOpening::kRefused;
    return nullptr;
  }
  *how = BusOpening::kOpened;
  return Bus(bus);
}

bool ProcessAll(sd_bus* bus) {
  for (;;) {
    const int r = Sd().sd_bus_process(bus, nullptr);
    if (r < 0) return false;
    if (r == 0) return Sd().sd_bus_is_open(bus) > 0;
  }
}

HostDescriptor DescriptorOf(sd_bus* bus) {
  const int events = Sd().sd_bus_get_events(bus);
  return HostDescriptor{Sd().sd_bus_get_fd(bus), events > 0 && (events & POLLOUT) != 0};
}

int TimeoutOf(sd_bus* bus) {
  uint64_t at = 0;
  if (Sd().sd_bus_get_timeout(bus, &at) <= 0 || at == UINT64_MAX) return -1;
  timespec now{};
  Sys().clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowUs =
      static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  if (at <= nowUs) return 0;
  const uint64_t ms = (at - nowUs + 999) / 1000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

Slot CallAsync(sd_bus* bus, const char* destination, const char* path, const char* interface,
               const char* member, sd_bus_message_handler_t callback, void* userdata, int timeoutMs,
               const char* types, ...) {
  sd_bus_message* raw = nullptr;
  if (Sd().sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0) {
    return nullptr;
  }
  Message m(raw);
  if (types != nullptr) {
    va_list ap;
    va_start(ap, types);
    const int r = Sd().sd_bus_message_appendv(m.get(), types, ap);
    va_end(ap);
    if (r < 0) return nullptr;
  }
  sd_bus_slot* slot = nullptr;
  if (Sd().sd_bus_call_async(bus, &slot, m.get(), callback, userdata,
                             static_cast<uint64_t>(timeoutMs) * 1000u) < 0) {
    return nullptr;
  }
  return Slot(slot);
}

int Append(sd_bus_message* m, const char* types, ...) {
  va_list ap;
  va_start(ap, types);
  const int r = Sd().sd_bus_message_appendv(m, types, ap);
  va_end(ap);
  return r;
}

int Read(sd_bus_message* m, const char* types, ...) {
  va_list ap;
  va_start(ap, types);
  const int r = Sd().sd_bus_message_readv(m, types, ap);
  va_end(ap);
  return r;
}

int Reply(sd_bus_message* call, const char* types, ...) {
  va_list ap;
  va_start(ap, types);
  const int r = Sd().sd_bus_reply_method_returnv(call, types, ap);
  va_end(ap);
  return r;
}

int EmitSignal(sd_bus* bus, const char* path, const char* interface, const char* member,
               const char* types, ...) {
  va_list ap;
  va_start(ap, types);
  const int r = Sd().sd_bus_emit_signalv(bus, path, interface, member, types, ap);
  va_end(ap);
  return r;
}

int AddObjectVtable(sd_bus* bus, sd_bus_slot** slot, const char* path, const char* interface,
                    const sd_bus_vtable* vtable, void* userdata) {
  const unsigned* format = Sd().sd_bus_object_vtable_format;
  if (vtable[0].x.start.vtable_format_reference != format) {
    // Tables are few and static (the item's, the driver's): one copy each.
    static auto* copies = new std::map<const sd_bus_vtable*, std::vector<sd_bus_vtable>>();
    std::vector<sd_bus_vtable>& copy = (*copies)[vtable];
    if (copy.empty()) {
      size_t n = 0;
      while (vtable[n].type != _SD_BUS_VTABLE_END) ++n;
      copy.assign(vtable, vtable + n + 1);
      copy[0].x.start.vtable_format_reference = format;
    }
    vtable = copy.data();
  }
  return Sd().sd_bus_add_object_vtable(bus, slot, path, interface, vtable, userdata);
}

}  // namespace kel3::display::sni
