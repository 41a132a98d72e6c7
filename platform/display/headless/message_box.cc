// The headless message box: recorded, and closed as soon as it is shown
// (or left open for a test: KeepModalWindowsOpen).
#include <algorithm>
#include <memory>
#include <string>

#include "platform/display/headless/records.h"

namespace kel3::headless {
namespace {

// Closed as soon as it is shown, or (KeepModalWindowsOpen) left open until
// the modal loop has nothing more to deliver.
class RecordedBox : public display::ModalWindow {
 public:
  RecordedBox() : done_(!R().keepModalOpen) {
    R().mostBoxesOpen = std::max(R().mostBoxesOpen, ++R().boxesOpen);
  }
  ~RecordedBox() override { --R().boxesOpen; }
  RecordedBox(const RecordedBox&) = delete;
  RecordedBox& operator=(const RecordedBox&) = delete;
  bool done() const override { return done_; }

 private:
  bool done_;
};

}  // namespace

std::unique_ptr<display::ModalWindow> MakeRecordedMessageBox(HWND owner, const std::string& text,
                                                             const std::string& caption,
                                                             UINT type) {
  R().boxes.push_back(MessageBoxRecord{owner, text, caption, type});
  return std::make_unique<RecordedBox>();
}

std::vector<MessageBoxRecord> MessageBoxes() {
  return R().boxes;
}
void ClearMessageBoxes() {
  R().boxes.clear();
}
int MostMessageBoxesOpenAtOnce() {
  return R().mostBoxesOpen;
}

}  // namespace kel3::headless
