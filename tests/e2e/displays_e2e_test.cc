// One user, two X displays (two Xvfb servers, as a user logged in at the
// console and over a remote desktop at once): the instance table is one per
// prefix, but each copy's window lives on its own display, where a copy
// started on the other display cannot see it. Real kel3-tray processes,
// trayer on the first display.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/desktop_test.h"
#include "tests/support/programs.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel3::test::XServerEnvironment(true));

using kel3::test::WaitFor;

class TwoDisplays : public kel3::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // XServer::Start points DISPLAY at the new server; the test's own
    // programs keep the first one unless told otherwise.
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    const std::string first = display;
    ASSERT_TRUE(second_.Start());
    setenv("DISPLAY", first.c_str(), 1);
    output_ = prefix_.dir() + "/second-display.txt";
  }

  // kel3-tray on the second display; its exit status, its standard error in
  // *said.
  int OnSecondDisplay(const std::vector<std::string>& args, std::string* said) {
    std::vector<std::string> argv = {build_ + "/kel3-tray"};
    argv.insert(argv.end(), args.begin(), args.end());
    kel3::test::SpawnOptions options;
    options.set = {"DISPLAY=" + second_.display()};
    options.output = output_;
    options.errorToo = true;
    const int before = static_cast<int>(kel3::test::ReadFile(output_).size());
    const int status = Exit(programs_.Start(argv, options), 20000);
    *said = kel3::test::ReadFile(output_).substr(before);
    return status;
  }
  std::string TableDump() { return AdminOutput("table dump"); }

  kel3::test::XServer second_;
  std::string output_;
};

// A copy on the first display is live for a start on the second: /R there
// says where it runs and frees nothing; a normal start hands over to it
// rather than make a second copy for the printer.
TEST_F(TwoDisplays, ACopyOnAnotherDisplayIsNeitherFreedNorDoubled) {
  const pid_t copy = Tray({"/P", "Office Laser"});
  ASSERT_TRUE(WaitFor([&] { return Icons().size() == 1; }, 15000));
  const std::string before = TableDump();
  ASSERT_NE(before.find("\"Office Laser\""), std::string::npos) << before;

  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"/R", "/P", "Office Laser"}, "runs on another display"},
      {{"/P", "Office Laser"}, "runs on another display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::string said;
    EXPECT_EQ(OnSecondDisplay(c.args, &said), 0) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_TRUE(Running(copy));
    EXPECT_EQ(TableDump(), before);
  }
  EXPECT_EQ(Icons().size(), 1u);

  // Once the copy is gone (killed: its window id stays in the table), the
  // record is stale from either display.
  kill(copy, SIGKILL);
  EXPECT_EQ(Exit(copy, 5000), 128 + SIGKILL);
  std::string said;
  EXPECT_EQ(OnSecondDisplay({"/R", "/P", "Office Laser"}, &said), 0) << said;
  EXPECT_NE(said.find("nothing to close"), std::string::npos) << said;
  EXPECT_EQ(TableDump().find("\"Office Laser\""), std::string::npos) << TableDump();
}

}  // namespace
