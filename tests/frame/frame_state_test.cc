// The printer's state on the tray icon, on the headless backend with the
// demo driver in a real prefix and the embedded spooler: the emblem on the
// chosen picture, the tip, the icon's attention, at start-up and at the
// mask check's tick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/main_frame.h"
#include "platform/display/headless/headless.h"
#include "platform/gdi/gdi.h"
#include "platform/registry/registry.h"
#include "platform/spooler/printer_status.h"
#include "platform/spooler/spooler.h"
#include "platform/windowing/windowing.h"
#include "tests/support/test_prefix.h"

namespace {

constexpr char kDash[] = " \xE2\x80\x94 ";  // the tip's separator

class FrameState : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    // State changes would raise notifications: never on the desktop's bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kel3-no-session-bus", 1);
    kel3::headless::Use();
    kel3::headless::Reset();
    kel3::headless::ResetTray();
    ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir()));
  }
  void TearDown() override {
    if (frame_ != nullptr) {
      frame_->Teardown();
      delete frame_;
    }
    g_pMainFrame = nullptr;
  }
  CMainFrame* Start(const char* printer = "Office Laser") {
    frame_ = new CMainFrame();
    g_pMainFrame = frame_;
    frame_->CreateFrameWindow("TrayIconWClass", "KEL3 TrayIcon", 0x20CF0000, nullptr, nullptr);
    std::strcpy(frame_->m_szPrinterName, printer);
    std::strcpy(frame_->m_szPortName, "USB001");
    std::strcpy(frame_->m_szDriverName, "ORMEL LX");
    std::strcpy(frame_->m_szModelName, "LX-200");
    EXPECT_EQ(frame_->StartUp(), 1);
    return frame_;
  }
  static kel3::headless::TrayIconState Shown() { return kel3::headless::TrayIcons().back(); }
  // The pixels of the icon's lower right corner (where the emblem goes)
  // and of its upper left (which it leaves alone).
  static std::vector<uint32_t> Corner(const kel3::headless::TrayIconState& icon, bool lowerRight) {
    std::vector<uint32_t> pixels;
    const int half = icon.width / 2;
    for (int y = 0; y < half; ++y) {
      for (int x = 0; x < half; ++x) {
        const int px = lowerRight ? icon.width - half + x : x;
        const int py = lowerRight ? icon.height - half + y : y;
        pixels.push_back(icon.argb[static_cast<size_t>(py) * icon.width + px]);
      }
    }
    return pixels;
  }
  CMainFrame* frame_ = nullptr;
};

TEST_F(FrameState, EachStateShowsOnTheIconTheTipAndTheAttention) {
  Start();
  const kel3::headless::TrayIconState plain = Shown();
  ASSERT_EQ(plain.tip, "Office Laser");
  ASSERT_FALSE(plain.attention);
  ASSERT_EQ(plain.width, 16);

  DWORD id = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kel3::SubmitSpoolerJob("Office Laser", "page", "TEXT", "x", &id), 0u);
  }
  const struct {
    const char* what;
    bool paused;
    std::vector<std::string> reasons;
    std::string tip;
    bool emblem;
    bool attention;
  } cases[] = {
      {"paused",
       true,
       {"none"},
       std::string("Office Laser") + kDash + "Paused: Out of paper" + kDash + "2 jobs",
       true,
       true},
      {"needs attention",
       true,
       {"media-empty-error"},
       std::string("Office Laser") + kDash + "Needs attention: Out of paper" + kDash + "2 jobs",
       true,
       true},
      {"a report only",
       false,
       {"offline-report"},
       std::string("Office Laser") + kDash + "2 jobs",
       false,
       false},
      {"ready again",
       false,
       {"none"},
       std::string("Office Laser") + kDash + "2 jobs",
       false,
       false},
  };
  std::vector<uint32_t> previousCorner = Corner(plain, true);
  for (const auto& c : cases) {
    ASSERT_EQ(kel3::SetSpoolerPrinterPaused("Office Laser", c.paused, "Out of paper"), 0u);
    ASSERT_EQ(kel3::SetSpoolerPrinterReasons("Office Laser", c.reasons), 0u);
    // The mask check's tick shows it.
    frame_->OnTimer(frame_->m_nMaskTimer);
    const kel3::headless::TrayIconState now = Shown();
    EXPECT_EQ(now.tip, c.tip) << c.what;
    EXPECT_EQ(now.attention, c.attention) << c.what;
    EXPECT_EQ(Corner(now, false), Corner(plain, false)) << c.what << ": the picture stays";
    if (c.emblem) {
      EXPECT_NE(Corner(now, true), Corner(plain, true)) << c.what;
      EXPECT_NE(Corner(now, true), previousCorner) << c.what << ": each state its own emblem";
    } else {
      EXPECT_EQ(now.argb, plain.argb) << c.what;
    }
    previousCorner = Corner(now, true);
  }
  EXPECT_NE(frame_->m_nMaskTimer, 0u);  // armed again
}

TEST_F(FrameState, AStateFoundAtStartUpShowsFromTheFirstAddAndOnEveryPicture) {
  ASSERT_EQ(kel3::SetSpoolerPrinterPaused("Office Laser", true, ""), 0u);
  Start();
  const auto calls = kel3::headless::TrayCalls();
  ASSERT_FALSE(calls.empty());
  // Added with the emblem already, and with the name alone as the tip (a
  // host names the icon by it for good); the state's tip follows at once.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(calls[0].tip, "Office Laser");
  EXPECT_EQ(calls[0].icon, frame_->m_hStateIcon);
  EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(Shown().tip, std::string("Office Laser") + kDash + "Paused");
  EXPECT_TRUE(Shown().attention);
  const std::vector<uint32_t> pausedCorner = Corner(Shown(), true);

  // Another picture chosen: the emblem goes with it.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, frame_->m_szTargetKey, 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const DWORD second = 1;
  RegSetValueExA(key, "TrayIconSelected", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&second), 4);
  RegCloseKey(key);
  frame_->OnRefreshIcon(0, 0);
  int w = 0;
  int h = 0;
  std::vector<uint32_t> bare;
  ASSERT_TRUE(kel3::IconPixels(frame_->m_hIcons[1], &w, &h, &bare));
  EXPECT_NE(Shown().argb, bare);
  EXPECT_EQ(Shown().tip, std::string("Office Laser") + kDash + "Paused");

  // Every stored size carries the emblem, so a host drawing 24 or 48
  // pixels shows it too.
  const std::vector<uint32_t>& shown = Shown().argb;
  int ew = 0;
  int eh = 0;
  std::vector<uint32_t> emblem;
  ASSERT_TRUE(kel3::EmblemPixels(kel3::IconEmblem::kPaused, 16, &ew, &eh, &emblem));
  ASSERT_EQ(ew, 9);
  // The emblem's centre pixel is opaque: it is what the icon shows there.
  EXPECT_EQ(shown[static_cast<size_t>(16 - 5) * 16 + (16 - 5)], emblem[4 * 9 + 4]);
  for (int size : {24, 32, 48, 22}) {
    ASSERT_TRUE(kel3::EmblemPixels(kel3::IconEmblem::kPaused, size, &ew, &eh, &emblem)) << size;
    EXPECT_GT(ew, 9) << size;
    EXPECT_LT(ew, size) << size;
  }
  // Emblem included, the second picture differs from the first.
  EXPECT_NE(pausedCorner, Corner(Shown(), true));
}

TEST_F(FrameState, ALongNameGivesWayToTheState) {
  const std::string name = std::string(50, 'n') + "\xE3\x83\x97" + "zz";
  ASSERT_EQ(kel3::AddSpoolerPrinter({name, "USB002", "ORMEL LX", ""}), 0u);
  ASSERT_EQ(kel3::SetSpoolerPrinterPaused(name, true, "Out of paper"), 0u);
  Start(name.c_str());
  const std::string tip = Shown().tip;
  const std::string suffix = std::string(kDash) + "Paused: Out of paper";
  ASSERT_LE(tip.size(), 63u);
  EXPECT_EQ(tip.substr(tip.size() - suffix.size()), suffix);
  EXPECT_EQ(tip.substr(0, 10), std::string(10, 'n'));
  EXPECT_NE(tip.find("\xE2\x80\xA6"), std::string::npos);  // the cut is shown
  // A state too long to leave room is cut like a name, at a character.
  const std::string longMessage(120, 'm');
  ASSERT_EQ(kel3::SetSpoolerPrinterPaused(name, true, longMessage), 0u);
  frame_->RefreshPrinterState();
  EXPECT_EQ(Shown().tip.size(), 63u);
  EXPECT_EQ(Shown().tip.substr(0, 50), std::string(50, 'n'));
}

}  // namespace
