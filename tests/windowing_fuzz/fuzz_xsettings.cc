// Fuzz target: any bytes as the XSETTINGS property, which another X client
// (whoever owns the settings selection) writes. Checked: the reader never
// reads outside the bytes (the sanitizers watch), a property it accepts
// holds no more settings than its bytes could, and a result is always one
// of the named ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/display/x11/xsettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kel3::display::x11::XSettingsResult;
  kel3::display::x11::XSettings settings;
  const XSettingsResult result = kel3::display::x11::ParseXSettings(data, size, &settings);
  switch (result) {
    case XSettingsResult::kOk:
    case XSettingsResult::kTooShort:
    case XSettingsResult::kBadByteOrder:
    case XSettingsResult::kUnknownType:
    case XSettingsResult::kTooManySettings:
      break;
    default:
      std::abort();
  }
  // Each setting takes at least 12 bytes after the 12-byte header.
  const size_t read = settings.strings.size() + settings.integers.size();
  if (size >= 12 && read > (size - 12) / 12) std::abort();
  for (const auto& [name, value] : settings.strings) {
    if (name.size() + value.size() > size) std::abort();
  }
  return 0;
}
