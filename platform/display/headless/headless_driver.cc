// The headless display driver: windows that exist only in this process, a
// virtual clock, keyboard and pointer as the test sets them, and the test
// controls that move the loop (through the windowing core's LoopHost).
#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/display/driver.h"
#include "platform/display/headless/headless.h"
#include "platform/display/headless/records.h"

namespace kel3::headless {
namespace {

// Text width is the byte count times this advance after ScaleToDpi, so "abc" measures 3 times
// ScaleToDpi(7, dpi) wide and ScaleToDpi(13, dpi) high.
constexpr LONG kAdvance = 7;  // pixels a byte
constexpr LONG kLineHeight = 13;

// A null name matches any window; class names are compared ignoring case, while SameTitle below
// compares titles exactly.
bool SameClass(const std::string& a, const char* b) {
  return b == nullptr || strcasecmp(a.c_str(), b) == 0;
}
bool SameTitle(const std::string& a, const char* b) {
  return b == nullptr || a == b;
}

// Every piece of state lives in R(), so the driver object holds only the loop it was made for and
// a tray made on first use.
class HeadlessDriver : public display::DisplayDriver {
 public:
  explicit HeadlessDriver(display::LoopHost& loop) : loop_(loop) {}

  bool Ready() override { return true; }
  uint64_t NowMs() override { return R().clock; }
  bool Pump() override { return true; }
  // Nothing can arrive from outside: the clock jumps to the end of the
  // wait (the next timer), and a wait without end would last for ever.
  bool Wait(int timeoutMs, int /*wakeFd*/) override {
    // A negative timeout means waiting with no end; returning false instead of advancing the clock
    // is what keeps GetMessageA from hanging.
    if (timeoutMs < 0) return false;
    R().clock += static_cast<uint64_t>(timeoutMs);
    return true;
  }

  HWND CreateNativeWindow(const std::string& className, const std::string& title) override {
    // Handles are numbers here as on X11 (window ids), never addresses.
    HWND hwnd = reinterpret_cast<HWND>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<UINT_PTR>(R().nextWindow++));
    // New windows start hidden until ShowNativeWindow marks them visible.
    R().windows.push_back(WindowRecord{hwnd, className, title, false});
    return hwnd;
  }
  void DestroyNativeWindow(HWND hwnd) override {
    auto& windows = R().windows;
    // Destroying a handle that is not live changes nothing; a live one's properties go with it.
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [hwnd](const WindowRecord& w) { return w.hwnd == hwnd; }),
                  windows.end());
    R().properties.erase(hwnd);
  }
  void ShowNativeWindow(HWND hwnd, bool visible) override {
    for (WindowRecord& w : R().windows) {
      if (w.hwnd == hwnd) w.visible = visible;
    }
  }
  bool WindowExists(HWND hwnd) override {
    for (const WindowRecord& w : R().windows) {
      if (w.hwnd == hwnd) return true;
    }
    // Foreign windows count as existing, so IsWindow, properties and posts all work on them.
    return R().foreign.count(hwnd) != 0;
  }
  // This process's windows first, oldest first, then the foreign ones.
  HWND FindNativeWindow(const char* className, const char* title) override {
    for (const WindowRecord& w : R().windows) {
      if (SameClass(w.className, className) && SameTitle(w.title, title)) return w.hwnd;
    }
    // Foreign windows are searched in the map's key order, by handle value, not in the order they
    // were added.
    for (const auto& [hwnd, w] : R().foreign) {
      if (SameClass(w.className, className) && SameTitle(w.title, title)) return hwnd;
    }
    return nullptr;
  }
  bool SetWindowProperty(HWND hwnd, const std::string& name, const std::string& value) override {
    // Properties can only be set through the driver on a live or foreign window;
    // SetForeignWindowProperty skips this check.
    if (!WindowExists(hwnd)) return false;
    R().properties[hwnd][name] = value;
    return true;
  }
  // Returns false, leaving value untouched, when the window is gone, has no properties, or lacks
  // this name.
  bool WindowProperty(HWND hwnd, const std::string& name, std::string* value) override {
    if (!WindowExists(hwnd)) return false;
    auto window = R().properties.find(hwnd);
    if (window == R().properties.end()) return false;
    auto property = window->second.find(name);
    if (property == window->second.end()) return false;
    *value = property->second;
    return true;
  }
  // Nothing is delivered here; success only tells the caller the handle is live, own or foreign.
  bool PostToWindow(HWND hwnd, UINT, WPARAM, LPARAM) override { return WindowExists(hwnd); }
  // Every post lands here in order, including WM_QUIT from PostQuitMessage, for Posted() to read.
  void MessagePosted(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    R().posted.push_back({hwnd, msg, wParam, lParam});
  }

  // A key never set reads as up; operator[] adds it to the map as false.
  bool KeyDown(int virtualKey) override { return R().keys[virtualKey]; }
  bool CursorPosition(POINT* point) override {
    *point = R().cursor;
    return true;
  }

  int Dpi() override { return R().dpi; }
  // A fixed advance per byte and line height, grown with the resolution as
  // a real font's are.
  SIZE MeasureText(const std::string& text, bool /*bold*/) override {
    return SIZE{static_cast<LONG>(text.size()) * display::ScaleToDpi(kAdvance, R().dpi),
                display::ScaleToDpi(kLineHeight, R().dpi)};
  }
  display::Surface& DetachedSurface() override { return RecordingSurface(); }

  display::TrayHost& Tray() override {
    // The tray is made lazily and bound to the loop this driver was created with.
    if (!tray_) tray_ = MakeRecordingTray(loop_);
    return *tray_;
  }

  std::unique_ptr<display::PopupWindow> CreatePopup(const display::PopupRequest& request,
                                                    display::PopupEvents& events) override {
    return MakeRecordedPopup(request, events);
  }
  std::unique_ptr<display::ModalWindow> ShowMessageBox(HWND owner, const std::string& text,
                                                       const std::string& caption,
                                                       UINT type) override {
    return MakeRecordedMessageBox(owner, text, caption, type);
  }

 private:
  display::LoopHost& loop_;
  std::unique_ptr<display::TrayHost> tray_;
};

}  // namespace

Records& R() {
  // Allocated once and never freed, so the records survive any driver object and static
  // destruction order.
  static auto* records = new Records();
  return *records;
}

void Use() {
  display::SelectDriver(display::DriverKind::kHeadless);
}

void Reset() {
  // The loop forgets its own queue and timers first, then the records are cleared; drawing, popup,
  // box and tray records, keys and cursor stay.
  display::Loop().Forget();
  Records& r = R();
  r.windows.clear();
  r.foreign.clear();
  r.properties.clear();
  r.posted.clear();
  r.clock = 0;
  r.dpi = 96;
  r.nextWindow = kFirstWindow;
  r.keepModalOpen = false;
  // The high-water marks restart at the number still open, not at zero, so a popup left open
  // across Reset still counts.
  r.mostPopupsOpen = r.popupsOpen;
  r.mostBoxesOpen = r.boxesOpen;
}

std::vector<WindowRecord> Windows() {
  return R().windows;
}

std::vector<TimerRecord> Timers() {
  std::vector<TimerRecord> out;
  for (const display::ArmedTimer& t : display::Loop().Timers()) {
    out.push_back(TimerRecord{t.hwnd, t.id, t.elapse});
  }
  return out;
}

std::vector<PostRecord> Posted() {
  return R().posted;
}
void ClearPosted() {
  R().posted.clear();
}

bool FireTimer(HWND hwnd, UINT_PTR id) {
  return display::Loop().QueueTimer(hwnd, id);
}

void AdvanceClock(uint64_t milliseconds) {
  Records& r = R();
  display::LoopHost& loop = display::Loop();
  // Timers that come due by end are queued one by one; e.g. clock 0, a 100 ms timer, advancing
  // 250: queued at 100 and at 200, then 300 exceeds 250, stop.
  const uint64_t end = r.clock + milliseconds;
  for (;;) {
    const int64_t wait = loop.UntilNextTimer(r.clock);
    // A negative wait means no timer is armed.
    if (wait < 0 || r.clock + static_cast<uint64_t>(wait) > end) break;
    r.clock += static_cast<uint64_t>(wait);
    loop.QueueDueTimer(r.clock);
  }
  // The clock always ends exactly at end, whether or not any timer fired.
  r.clock = end;
}

uint64_t Clock() {
  return R().clock;
}

int DispatchPending() {
  return display::Loop().DispatchQueued();
}

bool QuitQueued(int* exitCode) {
  return display::Loop().QuitQueued(exitCode);
}

void AddForeignWindow(HWND hwnd, const std::string& className, const std::string& title) {
  // Adding a handle again replaces its class and title but keeps its properties.
  R().foreign[hwnd] = ForeignWindow{className, title};
}

void SetForeignWindowProperty(HWND hwnd, const std::string& name, const std::string& value) {
  R().properties[hwnd][name] = value;
}

void PostFromOtherProcess(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  display::Loop().QueueFromOtherProcess(hwnd, msg, wParam, lParam);
}

void RemoveForeignWindow(HWND hwnd) {
  R().foreign.erase(hwnd);
  // Its properties go too, so a later window reusing the handle starts with none.
  R().properties.erase(hwnd);
}

void SetKeyDown(int virtualKey, bool down) {
  R().keys[virtualKey] = down;
}

void SetCursor(int x, int y) {
  R().cursor = {x, y};
}

void SetDpi(int dpi) {
  R().dpi = dpi;
}

}  // namespace kel3::headless

namespace kel3::display {

std::unique_ptr<DisplayDriver> MakeHeadlessDriver(LoopHost& loop) {
  return std::make_unique<headless::HeadlessDriver>(loop);
}

}  // namespace kel3::display
