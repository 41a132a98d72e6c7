// The session bus connections of the StatusNotifierItem protocol: opening,
// processing without waiting, what the loop sleeps on, calls whose replies
// come later.
#include "platform/display/sni/bus.h"

#include <poll.h>
#include <time.h>

#include <cstdarg>

#include "platform/base/syscalls.h"

namespace kel3::display::sni {

Bus OpenSessionBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  return Bus(bus);
}

bool ProcessAll(sd_bus* bus) {
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return false;
    if (r == 0) return sd_bus_is_open(bus) > 0;
  }
}

HostDescriptor DescriptorOf(sd_bus* bus) {
  const int events = sd_bus_get_events(bus);
  return HostDescriptor{sd_bus_get_fd(bus), events > 0 && (events & POLLOUT) != 0};
}

int TimeoutOf(sd_bus* bus) {
  uint64_t at = 0;
  if (sd_bus_get_timeout(bus, &at) <= 0 || at == UINT64_MAX) return -1;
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
  if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0) {
    return nullptr;
  }
  Message m(raw);
  if (types != nullptr) {
    va_list ap;
    va_start(ap, types);
    const int r = sd_bus_message_appendv(m.get(), types, ap);
    va_end(ap);
    if (r < 0) return nullptr;
  }
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus, &slot, m.get(), callback, userdata,
                        static_cast<uint64_t>(timeoutMs) * 1000u) < 0) {
    return nullptr;
  }
  return Slot(slot);
}

}  // namespace kel3::display::sni
