// The headless popup window: records what it shows, has it painted once
// (so the owner's measuring and drawing run as on screen), and answers
// with the choice the test scripted.
#include <algorithm>
#include <memory>

#include "platform/display/headless/records.h"

namespace kel3::headless {
namespace {

class RecordedPopup : public display::PopupWindow {
 public:
  explicit RecordedPopup(display::PopupEvents& events) : events_(events) {
    R().mostPopupsOpen = std::max(R().mostPopupsOpen, ++R().popupsOpen);
  }
  ~RecordedPopup() override { --R().popupsOpen; }
  RecordedPopup(const RecordedPopup&) = delete;
  RecordedPopup& operator=(const RecordedPopup&) = delete;
  display::Surface& surface() override { return RecordingSurface(); }
  void Show() override {
    events_.Paint();
    // Left open, as a user who has not chosen yet leaves it: the modal loop
    // runs until nothing more can arrive.
    if (R().keepModalOpen) return;
    const UINT choice = R().nextChoice;
    R().nextChoice = 0;
    events_.Chosen(choice);
  }

 private:
  display::PopupEvents& events_;
};

}  // namespace

std::unique_ptr<display::PopupWindow> MakeRecordedPopup(const display::PopupRequest& request,
                                                        display::PopupEvents& events) {
  R().popups.push_back(
      PopupRecord{request.x, request.y, request.width, request.height, request.entries});
  return std::make_unique<RecordedPopup>(events);
}

void SetNextMenuChoice(UINT commandId) {
  R().nextChoice = commandId;
}
std::vector<PopupRecord> PopupsShown() {
  return R().popups;
}
void ClearPopups() {
  R().popups.clear();
}
void KeepModalWindowsOpen(bool keep) {
  R().keepModalOpen = keep;
}
int MostPopupsOpenAtOnce() {
  return R().mostPopupsOpen;
}

}  // namespace kel3::headless
