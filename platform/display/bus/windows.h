// Layer-internal: the windows of the session-bus display driver (no window
// system: the session bus), kept in the process, and the handles that name
// them to other processes.
//
// A handle travels through the instance table's 32-bit slots beside X
// window ids, which never use the top three bits. Here the top bit is set,
// the next 22 bits carry the owning process's id (the kernel's pid_max is
// at most 2^22) and the low 9 bits a serial of that process's windows, so
// another process learns from the handle alone whom to ask about the
// window. Serials run from 1 to 510: 0 would make a handle of pid 0 look
// empty-ish, and 511 with the largest pid would be 0xFFFFFFFF, the
// instance table's placeholder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/win32.h"

namespace kel3::display::bus {

inline constexpr uint32_t kWindowTag = 0x80000000u;
inline constexpr int kSerialBits = 9;
inline constexpr uint32_t kFirstSerial = 1;
inline constexpr uint32_t kLastSerial = (1u << kSerialBits) - 2;  // 510
inline constexpr uint32_t kPidLimit = 1u << 22;                   // pids below it

struct WindowName {
  uint32_t pid = 0;
  uint32_t serial = 0;
};

// The handle of a window of process `pid`; null for a pid or serial out of
// range.
HWND MakeWindowHandle(uint32_t pid, uint32_t serial);
// The process and serial a handle names; false for a handle that is not
// one of this driver's (an X window id, null, the placeholder).
bool SplitWindowHandle(HWND hwnd, WindowName* name);

// This process's windows: class, title and text properties, by serial. A
// new window takes the next serial not in use, wrapping after the last.
class WindowTable {
 public:
  explicit WindowTable(uint32_t pid) : pid_(pid) {}

  // Null when every serial is in use or the pid cannot be carried.
  HWND Create(const std::string& className, const std::string& title);
  void Destroy(HWND hwnd);
  bool Has(HWND hwnd) const;
  // The oldest window whose class (regardless of case) and title match;
  // null arguments match anything. Null when none does.
  HWND Find(const char* className, const char* title) const;
  bool SetProperty(HWND hwnd, const std::string& name, const std::string& value);
  bool Property(HWND hwnd, const std::string& name, std::string* value) const;

  uint32_t pid() const { return pid_; }
  // The handle of a serial of this process (for requests from the bus).
  HWND HandleOf(uint32_t serial) const { return MakeWindowHandle(pid_, serial); }

 private:
  struct Window {
    std::string className;
    std::string title;
    uint64_t order = 0;
    std::map<std::string, std::string> properties;
  };
  // The serial of a window of this process's that the handle names; 0
  // for any other handle.
  uint32_t SerialOf(HWND hwnd) const;

  uint32_t pid_;
  uint32_t nextSerial_ = kFirstSerial;
  uint64_t created_ = 0;
  std::map<uint32_t, Window> windows_;  // by serial
};

}  // namespace kel3::display::bus
