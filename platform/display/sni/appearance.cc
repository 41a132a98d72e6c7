// The freedesktop colour-scheme setting, read from the desktop portal's
// settings on the session bus (org.freedesktop.appearance color-scheme:
// 0 no preference, 1 prefer dark, 2 prefer light).
#include "platform/display/sni/bus.h"
#include "platform/display/sni/sni.h"

namespace kel3::display::sni {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
// A portal that does not answer within this must not hold up a menu.
constexpr uint64_t kReplyLimitUs = 250000;

// One call of the settings interface; the reply's message, or null.
Message CallSettings(sd_bus* bus, const char* member) {
  sd_bus_message* raw = nullptr;
  if (Sd().sd_bus_message_new_method_call(bus, &raw, kPortalName, kPortalPath, kSettingsInterface,
                                          member) < 0) {
    return nullptr;
  }
  Message call(raw);
  // A session without a running portal is answered at once, rather than
  // waiting for the bus to start one.
  Sd().sd_bus_message_set_auto_start(call.get(), 0);
  if (Append(call.get(), "ss", "org.freedesktop.appearance", "color-scheme") < 0) return nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = Sd().sd_bus_call(bus, call.get(), kReplyLimitUs, &error, &reply);
  Sd().sd_bus_error_free(&error);
  return r < 0 ? nullptr : Message(reply);
}

}  // namespace

ColorScheme DesktopColorScheme() {
  BusOpening how = BusOpening::kNoSessionBus;
  Bus bus = OpenSessionBus(&how);
  if (!bus) return ColorScheme::kNoPreference;
  uint32_t value = 0;
  // ReadOne answers the value itself; portals before it only Read, which
  // wraps it in one more variant.
  if (Message reply = CallSettings(bus.get(), "ReadOne"); reply) {
    if (Read(reply.get(), "v", "u", &value) < 0) return ColorScheme::kNoPreference;
  } else if (Message old = CallSettings(bus.get(), "Read"); old) {
    if (Read(old.get(), "v", "v", "u", &value) < 0) return ColorScheme::kNoPreference;
  } else {
    return ColorScheme::kNoPreference;
  }
  switch (value) {
    case 1:
      return ColorScheme::kDark;
    case 2:
      return ColorScheme::kLight;
    default:
      return ColorScheme::kNoPreference;
  }
}

}  // namespace kel3::display::sni
