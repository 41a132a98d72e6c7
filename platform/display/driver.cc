// The one place that picks the process's display driver: the one a test
// asked for, else the session bus on a Wayland session that runs no
// XWayland, else X11; and the observer of the drivers' notices.
#include "platform/display/driver.h"

#include <cstdlib>
#include <memory>

namespace kel3::display {
namespace {

struct Choice {
  bool selected = false;  // by SelectDriver; else the session decides
  DriverKind kind = DriverKind::kX11;
  std::unique_ptr<DisplayDriver> driver;
};

// DISPLAY unset (or empty) cannot open an X display; with WAYLAND_DISPLAY
// set the desktop is a Wayland compositor without XWayland, whose tray is
// a StatusNotifierItem host on the session bus. Nothing here connects to
// the compositor itself.
DriverKind SessionKind() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool noX = x == nullptr || *x == '\0';
  return noX && wayland != nullptr && *wayland != '\0' ? DriverKind::kBus : DriverKind::kX11;
}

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
    if (!c.selected) c.kind = SessionKind();
    switch (c.kind) {
      case DriverKind::kHeadless:
        c.driver = MakeHeadlessDriver(Loop());
        break;
      case DriverKind::kBus:
        c.driver = MakeBusDriver(Loop());
        break;
      case DriverKind::kX11:
        c.driver = MakeX11Driver(Loop());
        break;
    }
  }
  return *c.driver;
}

void SelectDriver(DriverKind kind) {
  Choice& c = TheChoice();
  if (c.kind != kind || !c.selected) c.driver.reset();
  c.kind = kind;
  c.selected = true;
}

void SetNoticeObserver(NoticeObserver observer) {
  Observer() = observer;
}

void ReportNotice(const char* what, const char* detail) {
  if (Observer() != nullptr) Observer()(what, detail);
}

}  // namespace kel3::display
