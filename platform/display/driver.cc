// The one place that picks the process's display driver: headless when a
// test asked for it, else X11.
#include "platform/display/driver.h"

#include <memory>

namespace kel3::display {
namespace {

struct Choice {
  DriverKind kind = DriverKind::kX11;
  std::unique_ptr<DisplayDriver> driver;
};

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
    c.driver = c.kind == DriverKind::kHeadless ? MakeHeadlessDriver(Loop()) : MakeX11Driver(Loop());
  }
  return *c.driver;
}

void SelectDriver(DriverKind kind) {
  Choice& c = TheChoice();
  if (c.kind != kind) c.driver.reset();
  c.kind = kind;
}

}  // namespace kel3::display
