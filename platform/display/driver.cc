// The one place that picks the process's display driver: the table of
// drivers, one row each (a new window system is a folder and a row here);
// the one a test asked for, else the first row the session calls for; and
// the observer of the drivers' notices.
#include "platform/display/driver.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace kel3::display {
namespace {

// DISPLAY unset (or empty) cannot open an X display; with WAYLAND_DISPLAY
// set the desktop is a Wayland compositor without XWayland, whose tray is
// a StatusNotifierItem host on the session bus. Nothing here connects to
// the compositor itself.
bool WaylandWithoutX() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool noX = x == nullptr || *x == '\0';
  return noX && wayland != nullptr && *wayland != '\0';
}

bool NotWaylandWithoutX() {
  return !WaylandWithoutX();
}

// Tests select it (kel3::headless::Use()); no session calls for it.
bool OnlySelected() {
  return false;
}

// In order of preference; the first row is also the one made when no row
// answers (X11 then says why there is no display).
const DriverRow kDrivers[] = {
    {DriverKind::kX11, "x11", "X11 (also through XWayland)", NotWaylandWithoutX, MakeX11Driver},
    {DriverKind::kBus, "bus", "the session bus (Wayland without XWayland)", WaylandWithoutX,
     MakeBusDriver},
    {DriverKind::kHeadless, "headless", nullptr, OnlySelected, MakeHeadlessDriver},
};

const DriverRow& RowOf(DriverKind kind) {
  for (const DriverRow& row : kDrivers) {
    if (row.kind == kind) return row;
  }
  return kDrivers[0];
}

const DriverRow& SessionRow() {
  for (const DriverRow& row : kDrivers) {
    if (row.available()) return row;
  }
  return kDrivers[0];
}

struct Choice {
  const DriverRow* selected = nullptr;  // by SelectDriver; else the session decides
  std::unique_ptr<DisplayDriver> driver;
};

NoticeObserver& Observer() {
  static NoticeObserver observer = nullptr;
  return observer;
}

// Never destroyed: windows and icons live until the process ends, and a
// driver torn down by static destruction could still be reached from
// another static's destructor.
Choice& TheChoice() {
  static auto* choice = new Choice();
  return *choice;
}

}  // namespace

DisplayDriver& Driver() {
  Choice& c = TheChoice();
  if (!c.driver) {
    const DriverRow& row = c.selected != nullptr ? *c.selected : SessionRow();
    c.driver = row.make(Loop());
  }
  return *c.driver;
}

void SelectDriver(DriverKind kind) {
  Choice& c = TheChoice();
  const DriverRow* row = &RowOf(kind);
  if (c.selected != row) c.driver.reset();
  c.selected = row;
}

const char* DriversBuilt() {
  static const std::string built = [] {
    std::string text;
    for (const DriverRow& row : kDrivers) {
      if (row.shown == nullptr) continue;
      text += (text.empty() ? "" : ", ") + std::string(row.shown);
    }
    return text;
  }();
  return built.c_str();
}

uint64_t DisplayDriver::NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetNoticeObserver(NoticeObserver observer) {
  Observer() = observer;
}

void ReportNotice(const char* what, const char* detail) {
  if (Observer() != nullptr) Observer()(what, detail);
}

}  // namespace kel3::display
