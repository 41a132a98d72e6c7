// The theme's colours for the driver's own windows: dark when the user or
// the desktop says so: GTK_THEME set for the session ("Adwaita:dark", which
// the suite's GTK windows follow too), else the freedesktop colour-scheme
// (the portal on the session bus) where the desktop publishes one, else the
// theme's name in XSETTINGS (Net/ThemeName, "Adwaita-dark"); light grey
// otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/display/sni/sni.h"
#include "platform/display/x11/error_trap.h"
#include "platform/display/x11/parts.h"
#include "platform/display/x11/xsettings.h"

namespace kel3::display::x11 {
namespace {

// The XSETTINGS of the display's default screen; empty when no settings
// daemon runs (a bare X server, a minimal window manager's session).
XSettings ReadXSettings(Display* d) {
  XSettings settings;
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(d));
  const Atom name = XInternAtom(d, selection.c_str(), False);
  const Atom property = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
  const Window owner = XGetSelectionOwner(d, name);
  if (owner == None) return settings;
  // The daemon may go between the two calls: its window then is gone.
  ErrorTrap trap(d);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(d, owner, property, 0, 64 * 1024, False, property, &type,
                                        &format, &count, &after, &data);
  if (!trap.failed() && status == Success && data != nullptr && format == 8) {
    ParseXSettings(data, count, &settings);
  }
  if (data != nullptr) XFree(data);
  return settings;
}

// The portal's answer is asked again at most this often: a menu opened
// twice in a row need not wait for the bus twice, and a scheme switched in
// the desktop's settings still reaches a long-running icon.
constexpr auto kSchemeReuse = std::chrono::seconds(30);

sni::ColorScheme PortalScheme() {
  static sni::ColorScheme scheme = sni::ColorScheme::kNoPreference;
  static std::chrono::steady_clock::time_point asked;
  static bool known = false;
  const auto now = std::chrono::steady_clock::now();
  if (!known || now - asked > kSchemeReuse) {
    scheme = sni::DesktopColorScheme();
    asked = now;
    known = true;
  }
  return scheme;
}

}  // namespace

ThemeColors DesktopThemeColors(Display* d) {
  // The user's own choice for this session, over what the desktop says.
  if (const char* forced = std::getenv("GTK_THEME"); forced != nullptr && *forced != '\0') {
    return ThemeNameIsDark(forced) ? DarkThemeColors() : LightThemeColors();
  }
  switch (PortalScheme()) {
    case sni::ColorScheme::kDark:
      return DarkThemeColors();
    case sni::ColorScheme::kLight:
      return LightThemeColors();
    case sni::ColorScheme::kNoPreference:
      break;
  }
  if (d == nullptr) return LightThemeColors();
  const XSettings settings = ReadXSettings(d);
  const auto theme = settings.strings.find("Net/ThemeName");
  if (theme != settings.strings.end() && ThemeNameIsDark(theme->second)) return DarkThemeColors();
  return LightThemeColors();
}

}  // namespace kel3::display::x11
