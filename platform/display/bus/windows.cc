// The session-bus driver's window handles and its table of this process's
// windows (see windows.h).
#include "platform/display/bus/windows.h"

#include <strings.h>

namespace kel3::display::bus {
namespace {

// A pointer value above 32 bits becomes 0, which lacks kWindowTag, so SplitWindowHandle rejects
// it.
uint32_t ValueOf(HWND hwnd) {
  const auto value = reinterpret_cast<UINT_PTR>(hwnd);
  return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

HWND MakeWindowHandle(uint32_t pid, uint32_t serial) {
  if (pid == 0 || pid >= kPidLimit || serial < kFirstSerial || serial > kLastSerial) {
    return nullptr;
  }
  // For example, pid 1000 and serial 3 give 0x80000000 | 0x7D000 | 3 = 0x8007D003.
  const uint32_t value = kWindowTag | (pid << kSerialBits) | serial;
  // Handles are numbers that other processes can name, never addresses.
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));  // NOLINT(performance-no-int-to-ptr)
}

bool SplitWindowHandle(HWND hwnd, WindowName* name) {
  const uint32_t value = ValueOf(hwnd);
  if ((value & kWindowTag) == 0) return false;
  WindowName split{(value & ~kWindowTag) >> kSerialBits, value & ((1u << kSerialBits) - 1)};
  // Rebuilding the handle rejects pid 0 and serials 0 and 511, which the bit split alone would
  // accept.
  if (MakeWindowHandle(split.pid, split.serial) != hwnd) return false;
  *name = split;
  return true;
}

HWND WindowTable::Create(const std::string& className, const std::string& title) {
  // This makes at most one pass over the 510 serials and returns null when every serial is taken.
  for (uint32_t tried = 0; tried <= kLastSerial - kFirstSerial; ++tried) {
    const uint32_t serial = nextSerial_;
    // The cursor advances before the in-use check, so a taken serial is skipped and the next call
    // starts after it.
    nextSerial_ = serial == kLastSerial ? kFirstSerial : serial + 1;
    if (windows_.count(serial) != 0) continue;
    HWND hwnd = MakeWindowHandle(pid_, serial);
    if (hwnd == nullptr) return nullptr;
    // created_ grows with every window, so Find can tell age apart even after serials wrap around.
    windows_[serial] = Window{className, title, ++created_, {}};
    return hwnd;
  }
  return nullptr;
}

uint32_t WindowTable::SerialOf(HWND hwnd) const {
  WindowName name;
  // Serial 0 never names a window, so it also means "not ours"; Destroy then erases key 0, which
  // removes nothing.
  if (!SplitWindowHandle(hwnd, &name) || name.pid != pid_) return 0;
  return windows_.count(name.serial) != 0 ? name.serial : 0;
}

void WindowTable::Destroy(HWND hwnd) {
  windows_.erase(SerialOf(hwnd));
}

bool WindowTable::Has(HWND hwnd) const {
  return SerialOf(hwnd) != 0;
}

HWND WindowTable::Find(const char* className, const char* title) const {
  HWND best = nullptr;
  uint64_t bestOrder = 0;
  for (const auto& [serial, w] : windows_) {
    if (className != nullptr && strcasecmp(w.className.c_str(), className) != 0) continue;
    if (title != nullptr && w.title != title) continue;
    // The map runs in serial order, not creation order, so the oldest window is picked by
    // comparing order.
    if (best == nullptr || w.order < bestOrder) {
      best = MakeWindowHandle(pid_, serial);
      bestOrder = w.order;
    }
  }
  return best;
}

bool WindowTable::SetProperty(HWND hwnd, const std::string& name, const std::string& value) {
  const uint32_t serial = SerialOf(hwnd);
  if (serial == 0) return false;
  windows_[serial].properties[name] = value;
  return true;
}

bool WindowTable::Property(HWND hwnd, const std::string& name, std::string* value) const {
  const uint32_t serial = SerialOf(hwnd);
  if (serial == 0) return false;
  // at() cannot throw here, because SerialOf returned a serial it found in the table.
  const auto& properties = windows_.at(serial).properties;
  auto it = properties.find(name);
  if (it == properties.end()) return false;
  *value = it->second;
  return true;
}

}  // namespace kel3::display::bus
