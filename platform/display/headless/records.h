// Layer-internal: what the headless driver records, shared by the files of
// platform/display/headless/ and read by tests through headless.h. The
// records outlive any one driver object, so a test can look at them (or
// reset them) whichever driver is current.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/headless/headless.h"

namespace kel3::headless {

constexpr uint32_t kFirstWindow = 0x00A00001;

struct ForeignWindow {
  std::string className;
  std::string title;
};

struct Records {
  // Windows, posts and time.
  uint32_t nextWindow = kFirstWindow;
  std::vector<WindowRecord> windows;  // live, in creation order
  std::map<HWND, ForeignWindow> foreign;
  // Text properties of windows, this process's and foreign ones.
  std::map<HWND, std::map<std::string, std::string>> properties;
  std::vector<PostRecord> posted;
  uint64_t clock = 0;
  // Keyboard and pointer.
  std::map<int, bool> keys;
  POINT cursor = {0, 0};
  int dpi = 96;
  // What was drawn, shown and asked of the tray.
  std::vector<DrawCall> drawCalls;
  UINT nextChoice = 0;
  std::vector<PopupRecord> popups;
  std::vector<MessageBoxRecord> boxes;
  std::vector<TrayCall> trayCalls;
  std::vector<TrayIconState> trayIcons;
  bool failNextTrayAdd = false;
  // Popups and boxes left open until the loop runs dry, and how many of
  // each were open at one time (KeepModalWindowsOpen).
  bool keepModalOpen = false;
  int popupsOpen = 0;
  int mostPopupsOpen = 0;
  int boxesOpen = 0;
  int mostBoxesOpen = 0;
};

Records& R();

// The parts of the headless driver, one file each.
std::unique_ptr<display::TrayHost> MakeRecordingTray(display::LoopHost& loop);
display::Surface& RecordingSurface();
std::unique_ptr<display::PopupWindow> MakeRecordedPopup(const display::PopupRequest& request,
                                                        display::PopupEvents& events);
std::unique_ptr<display::ModalWindow> MakeRecordedMessageBox(HWND owner, const std::string& text,
                                                             const std::string& caption, UINT type);

}  // namespace kel3::headless
