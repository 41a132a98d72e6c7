// Fuzz target: any bytes as an X event for one of the program's windows,
// routed as the X11 driver routes what the server delivers (another X
// client chooses every field of a client message). Checked: a post of
// another process is always queued as one, with its 32-bit parameters;
// only the close button becomes a message of this process (WM_CLOSE); and,
// through the real windowing core on the headless driver, such a post
// never ends the loop, never fakes a window's creation or destruction, and
// reaches the window procedure marked as another process's.
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/headless/headless.h"
#include "platform/display/x11/connection.h"
#include "platform/windowing/windowing.h"

namespace {

struct Routed {
  bool fromOtherProcess;
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Records what routing hands the loop; the rest of the loop is not used.
class RecordingLoop : public kel3::display::LoopHost {
 public:
  void Queue(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    routed.push_back({false, hwnd, msg, wParam, lParam});
  }
  void QueueFromOtherProcess(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    routed.push_back({true, hwnd, msg, wParam, lParam});
  }
  void RunModal(const std::function<bool()>& /*done*/) override {}
  bool QueueDueTimer(uint64_t /*now*/) override { return false; }
  int64_t UntilNextTimer(uint64_t /*now*/) override { return -1; }
  bool QueueTimer(HWND /*hwnd*/, UINT_PTR /*id*/) override { return false; }
  std::vector<kel3::display::ArmedTimer> Timers() override { return {}; }
  int DispatchQueued() override { return 0; }
  bool QuitQueued(int* /*exitCode*/) override { return false; }
  void Forget() override {}
  void ReleaseMemoryWhenIdle() override {}

  std::vector<Routed> routed;
};

std::vector<UINT> g_delivered;
bool g_unmarked = false;  // a message reached the procedure not marked as another process's

LRESULT Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_CREATE) {
    g_delivered.push_back(msg);
    if (!InMessageFromOtherProcess() && msg != WM_CLOSE && msg != WM_DESTROY) g_unmarked = true;
  }
  // Nothing is closed here: WM_CLOSE is only recorded.
  if (msg == WM_CLOSE) return 0;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND FuzzWindow() {
  static HWND window = [] {
    kel3::headless::Use();
    WNDCLASSA wc{};
    wc.lpfnWndProc = Procedure;
    wc.lpszClassName = "FuzzFrame";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "FuzzFrame", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  }();
  return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HWND window = FuzzWindow();
  kel3::display::x11::Atoms atoms;
  atoms.kel3Message = 300;
  atoms.wmProtocols = 301;
  atoms.wmDelete = 302;
  atoms.netWmName = 303;
  atoms.utf8 = 304;

  XEvent event;
  std::memset(&event, 0, sizeof event);
  std::memcpy(&event, data, size < sizeof event ? size : sizeof event);
  // Mostly client messages for our window, with a message type the routing
  // knows, so that the interesting paths run.
  if (size > 0 && (data[0] & 0x80) == 0) {
    event.type = ClientMessage;
    event.xclient.window = static_cast<::Window>(reinterpret_cast<UINT_PTR>(window));
    event.xclient.message_type = 300 + (data[0] & 0x3);
  }

  RecordingLoop loop;
  const bool taken = kel3::display::x11::RouteToLoop(loop, event, atoms);
  if (loop.routed.size() > 1) std::abort();
  if (!loop.routed.empty() && !taken) std::abort();
  const bool post = event.type == ClientMessage && event.xclient.message_type == atoms.kel3Message;
  for (const Routed& r : loop.routed) {
    if (r.hwnd != reinterpret_cast<HWND>(static_cast<UINT_PTR>(event.xclient.window))) std::abort();
    if (post != r.fromOtherProcess) std::abort();
    if (!r.fromOtherProcess && (r.msg != WM_CLOSE || r.wParam != 0 || r.lParam != 0)) std::abort();
    if (r.wParam > 0xFFFFFFFFu) std::abort();
    if (r.lParam != static_cast<LPARAM>(static_cast<int32_t>(r.lParam))) std::abort();
  }

  // The same event through the real windowing core.
  g_delivered.clear();
  g_unmarked = false;
  kel3::display::x11::RouteToLoop(kel3::display::Loop(), event, atoms);
  kel3::headless::DispatchPending();
  if (kel3::headless::QuitQueued()) std::abort();
  if (!IsWindow(window)) std::abort();
  for (UINT msg : g_delivered) {
    if (post && (msg == WM_QUIT || msg == WM_CREATE || msg == WM_DESTROY)) std::abort();
  }
  if (post && g_unmarked) std::abort();
  return 0;
}
