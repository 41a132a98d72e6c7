// The end-to-end tests' common fixture: the user's desktop as a test sees
// it. A private prefix set up as the demo's, the real programs started
// and reaped, and a connection of the test's own to the private Xvfb on
// which a real tray host (trayer) runs.
#pragma once

// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
// clang-format on
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"

namespace kel3::test {

class DesktopTest : public ::testing::Test {
 protected:
  // Skips the test where no X server with a tray host could be started;
  // fails it where the tray host or the prefix cannot be made ready. A
  // fixture that extends it returns when IsSkipped() or HasFatalFailure().
  void SetUp() override;
  void TearDown() override;

  // kel3-admin in the test's prefix: Admin insists on success; AdminStatus
  // gives the exit code; AdminOutput its standard output and error.
  void Admin(const std::string& args);
  int AdminStatus(const std::string& args);
  std::string AdminOutput(const std::string& args);

  // kel3-tray with these switches, reaped when the test ends.
  pid_t Tray(const std::vector<std::string>& args);
  int Exit(pid_t pid, int ms) { return programs_.Exit(pid, ms); }
  static bool Running(pid_t pid) { return StartedPrograms::Running(pid); }

  // The docked kel3-tray icons in tree order, the first (or None), and
  // the window's middle on the root window as xdotool takes it.
  std::vector<Window> Icons();
  Window Icon();
  std::string At(Window window);
  // The colour on screen just above the icon's middle (the icons differ
  // there: green ready, another colour for attention).
  unsigned long PixelAt(Window icon);

  ScopedPrefix prefix_;
  std::string build_;
  Display* display_ = nullptr;
  StartedPrograms programs_;
};

}  // namespace kel3::test
