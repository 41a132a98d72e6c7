// The headless message box: recorded, and closed as soon as it is shown.
#include <memory>
#include <string>

#include "platform/display/headless/records.h"

namespace kel3::headless {
namespace {

class ClosedBox : public display::ModalWindow {
 public:
  bool done() const override { return true; }
};

}  // namespace

std::unique_ptr<display::ModalWindow> MakeRecordedMessageBox(HWND owner, const std::string& text,
                                                             const std::string& caption,
                                                             UINT type) {
  R().boxes.push_back(MessageBoxRecord{owner, text, caption, type});
  return std::make_unique<ClosedBox>();
}

std::vector<MessageBoxRecord> MessageBoxes() {
  return R().boxes;
}
void ClearMessageBoxes() {
  R().boxes.clear();
}

}  // namespace kel3::headless
