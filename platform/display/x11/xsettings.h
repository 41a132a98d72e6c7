// Layer-internal: the XSETTINGS property (_XSETTINGS_SETTINGS on the
// selection owner of _XSETTINGS_S<screen>), read into its settings. The
// desktop's settings daemon publishes the theme there (Net/ThemeName); the
// bytes come from another client and are parsed as untrusted input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kel3::display::x11 {

enum class XSettingsResult {
  kOk,
  kTooShort,        // ends inside the header or a setting
  kBadByteOrder,    // the first byte is neither LSBFirst (0) nor MSBFirst (1)
  kUnknownType,     // a setting of a type other than integer, string, colour
  kTooManySettings  // more settings than the bytes could hold
};

// The string and integer settings (integers in decimal); colours are
// skipped. On an error the settings read so far are kept.
struct XSettings {
  std::map<std::string, std::string> strings;
  std::map<std::string, int32_t> integers;
};
XSettingsResult ParseXSettings(const uint8_t* bytes, size_t size, XSettings* out);

// Whether a theme's name names a dark variant ("Adwaita-dark",
// "Breeze-Dark", "Yaru-dark", "HighContrastInverse").
bool ThemeNameIsDark(const std::string& name);

}  // namespace kel3::display::x11
