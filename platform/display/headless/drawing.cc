// The headless driver's surfaces: every one records what is drawn on it,
// in one list the tests read.
#include "platform/display/headless/records.h"

namespace kel3::headless {
namespace {

class Recorder : public display::Surface {
 public:
  void Fill(const RECT& rect, COLORREF color) override {
    R().drawCalls.push_back(
        {"fill", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, color, ""});
  }
  void Text(int x, int y, const std::string& text, COLORREF color, bool /*bold*/) override {
    R().drawCalls.push_back({"text", x, y, 0, 0, color, text});
  }
  bool Blit(const Image& /*image*/, int /*sx*/, int /*sy*/, int width, int height, int x,
            int y) override {
    R().drawCalls.push_back({"blit", x, y, width, height, 0, ""});
    return true;
  }
};

}  // namespace

display::Surface& RecordingSurface() {
  static auto* surface = new Recorder();
  return *surface;
}

std::vector<DrawCall> DrawCalls() {
  return R().drawCalls;
}
void ClearDrawCalls() {
  R().drawCalls.clear();
}

}  // namespace kel3::headless
