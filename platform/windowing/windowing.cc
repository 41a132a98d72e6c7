// The windowing core: window classes, this process's windows, the posted
// message queue, the hand-over of posts from other threads, timers and the
// message loop, over the process's display driver (platform/display/
// driver.h), to which it is the LoopHost.
#include "platform/windowing/windowing.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ascii_case.h"
#include "platform/base/idle_memory.h"
#include "platform/base/syscalls.h"
#include "platform/display/driver.h"
#include "platform/display/tray_choice.h"

namespace kel3 {
namespace {

using display::Driver;

constexpr UINT kMinimumTimer = 10;  // ms, as the platform rounds tiny periods up

// Class names compare without regard to ASCII case, as the platform does.
std::string Fold(const char* text) {
  return AsciiFolded(text != nullptr ? text : "");
}

struct WindowInfo {
  std::string className;
  std::string title;
  WNDPROC proc = nullptr;
  bool visible = false;
  bool destroying = false;
  uint64_t order = 0;
};

// A queued message and where it came from: this process, or another
// process's post (whose parameters mean nothing here as addresses).
struct Queued {
  MSG msg;
  bool fromOtherProcess;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  uint64_t due;
  uint64_t order;
  TIMERPROC proc;
};

// The loop's wake-up pipe. The loop thread sleeps in poll() on the X
// connection and the pipe's read end; a post from another thread (a worker
// that finished, say) writes one byte so that the loop notices it now and
// not at its next timer tick, seconds later.
class WakePipe {
 public:
  WakePipe() = default;
  ~WakePipe() {
    if (read_ >= 0) Sys().close(read_);
    const int w = write_.exchange(-1);
    if (w >= 0) Sys().close(w);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  // Creates the pipe on first use (loop thread). False, having said why on
  // standard error once, when it cannot be made (no descriptors left).
  bool Open() {
    if (read_ >= 0) return true;
    int fds[2];
    if (Sys().pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      if (!complained_) {
        std::fprintf(stderr, "kel3: cannot create the message loop's wake-up pipe: %s\n",
                     std::strerror(errno));
        complained_ = true;
      }
      return false;
    }
    read_ = fds[0];
    write_.store(fds[1]);
    return true;
  }
  int readFd() const { return read_; }
  int writeFd() const { return write_.load(); }

  // Any thread. A full pipe (EAGAIN) already holds a wake-up, so a failed
  // write loses nothing.
  void Wake() {
    const int fd = write_.load();
    if (fd < 0) return;
    const char byte = 1;
    const ssize_t n = Sys().write(fd, &byte, 1);
    (void)n;
  }

 private:
  int read_ = -1;
  std::atomic<int> write_{-1};
  bool complained_ = false;
};

// The termination signals (SIGTERM, SIGINT, SIGHUP): the handler only
// notes the signal and writes a byte to the wake-up pipe; the loop thread
// does the work (CloseOnTerminationSignals).
volatile sig_atomic_t g_termination = 0;
std::atomic<int> g_signalWakeFd{-1};

void OnTerminationSignal(int signal) {
  const int saved = errno;
  g_termination = signal;
  const int fd = g_signalWakeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    // not through Sys(): only async-signal-safe calls belong in a handler,
    // and a test's replacement of the table entry need not be one.
    const ssize_t n = ::write(fd, &byte, 1);
    (void)n;
  }
  errno = saved;
}

struct State {
  // The thread that first used the layer runs the message loop; every call
  // but PostMessageA and PostQuitMessage belongs on it.
  std::thread::id loopThread = std::this_thread::get_id();
  std::map<std::string, WNDCLASSA> classes;       // by folded name
  std::map<std::string, std::string> classNames;  // folded -> as registered
  std::map<HWND, WindowInfo> windows;
  std::deque<Queued> queue;
  // The message GetMessageA returned last, and whether another process
  // posted it: DispatchMessageA of that message tells its procedure.
  Queued lastFetched{};
  // Whether the message whose procedure runs now came from another process.
  bool inOtherProcessMessage = false;
  // Where a termination signal's WM_CLOSE goes (CloseOnTerminationSignals).
  HWND signalTarget = nullptr;
  std::vector<Timer> timers;
  uint64_t counter = 0;
  UINT_PTR nextThreadTimer = 0x7FFF;
  WakePipe wake;
  // Posts from other threads, waiting for the loop thread.
  std::mutex inboxMutex;
  std::vector<MSG> inbox;
  // Posts were dropped at the queue's limit since it last ran empty (said
  // once per such spell).
  bool overflowing = false;
  // Whether the heap may hold freed memory worth giving back before the
  // loop's next long sleep: after start-up, and after a modal loop (a popup
  // menu's layout, surfaces and text, a message box) has ended.
  bool trimBeforeSleep = true;
};

State& S() {
  static auto* state = new State();
  return *state;
}

// What the loop needs before it may sleep: the window system, and the
// wake-up pipe that other threads' posts write to.
bool LoopReady() {
  return Driver().Ready() && S().wake.Open();
}

bool OnLoopThread() {
  return std::this_thread::get_id() == S().loopThread;
}

// Another thread's post: parked in the inbox, then the loop is woken. The
// loop thread takes it from there as if it had been posted there.
void HandOver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.inboxMutex);
    s.inbox.push_back(MSG{hwnd, msg, wParam, lParam, 0, {0, 0}});
  }
  s.wake.Wake();
}

void DeliverInbox() {
  State& s = S();
  std::vector<MSG> incoming;
  {
    std::lock_guard<std::mutex> lock(s.inboxMutex);
    incoming.swap(s.inbox);
  }
  for (const MSG& m : incoming) {
    if (m.hwnd == nullptr && m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
    } else {
      PostMessageA(m.hwnd, m.message, m.wParam, m.lParam);
    }
  }
}

WindowInfo* Own(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : &it->second;
}

// Queues WM_TIMER for the earliest due timer, if any is due; re-arms it one
// period from now.
bool QueueDueTimer(uint64_t now) {
  Timer* earliest = nullptr;
  for (Timer& t : S().timers) {
    if (t.due <= now && (earliest == nullptr || t.due < earliest->due ||
                         (t.due == earliest->due && t.order < earliest->order))) {
      earliest = &t;
    }
  }
  if (earliest == nullptr) return false;
  MSG m{};
  m.hwnd = earliest->hwnd;
  m.message = WM_TIMER;
  m.wParam = earliest->id;
  m.lParam = reinterpret_cast<LPARAM>(earliest->proc);
  m.time = static_cast<DWORD>(now);
  S().queue.push_back(Queued{m, false});
  earliest->due = now + earliest->elapse;
  return true;
}

// Milliseconds until the next timer falls due; -1 with no timer.
int64_t UntilNextTimer(uint64_t now) {
  int64_t best = -1;
  for (const Timer& t : S().timers) {
    const int64_t wait = t.due > now ? static_cast<int64_t>(t.due - now) : 0;
    if (best < 0 || wait < best) best = wait;
  }
  return best;
}

// A termination signal arrived: the window named for it gets WM_CLOSE, as
// if its close button had been pressed, and ends the program its own way.
void TakeTerminationSignal() {
  if (g_termination == 0) return;
  g_termination = 0;
  State& s = S();
  WindowInfo* target = Own(s.signalTarget);
  if (target == nullptr || target->destroying) return;
  s.queue.push_back(Queued{MSG{s.signalTarget, WM_CLOSE, 0, 0, 0, {0, 0}}, false});
}

enum class FetchResult { kMessage, kQuit, kBroken, kStopped };

// A sleep at least this long counts as the loop going idle.
constexpr int kTrimSleepMs = 1000;

// The heart of the loop: posted messages first, then window-system input,
// then a due timer; sleeps in the backend until something can arrive.
FetchResult Fetch(MSG* out, const std::function<bool()>* stop) {
  State& s = S();
  // Wait handles what is pending as Pump does: right after it, a Pump would
  // only read the window system's connection once more for nothing.
  bool pumped = false;
  for (;;) {
    DeliverInbox();
    TakeTerminationSignal();
    if (s.queue.empty()) s.overflowing = false;
    if (!s.queue.empty()) {
      s.lastFetched = s.queue.front();
      s.queue.pop_front();
      *out = s.lastFetched.msg;
      return out->message == WM_QUIT ? FetchResult::kQuit : FetchResult::kMessage;
    }
    if (stop != nullptr && (*stop)()) return FetchResult::kStopped;
    display::DisplayDriver& driver = Driver();
    if (!LoopReady()) return FetchResult::kBroken;
    if (!pumped && !driver.Pump()) return FetchResult::kBroken;
    pumped = false;
    if (!s.queue.empty()) continue;
    if (stop != nullptr && (*stop)()) return FetchResult::kStopped;
    const uint64_t now = driver.NowMs();
    if (QueueDueTimer(now)) continue;
    const int64_t wait = UntilNextTimer(now);
    const int timeout = wait < 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, INT32_MAX));
    if (s.trimBeforeSleep && (timeout < 0 || timeout >= kTrimSleepMs)) {
      // One copy runs per printer for the whole session: what start-up or a
      // menu freed, and the caches they filled, go back to the system
      // instead of staying in each copy's heap.
      ReleaseIdleMemory();
      s.trimBeforeSleep = false;
    }
    if (!driver.Wait(timeout, s.wake.readFd())) return FetchResult::kBroken;
    pumped = true;
  }
}

// Appends a message to the queue (loop thread only; other threads use
// PostMessageA, which hands the message over through the wake-up pipe).
// False when the queue is full: another program posting without end (a
// forged tray click 2,000,000 times) must not grow this one without end.
// WM_QUIT always goes in, so the loop can still end.
bool Queue(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool fromOtherProcess = false) {
  State& s = S();
  if (msg != WM_QUIT && s.queue.size() >= kPostedMessageLimit) {
    if (!s.overflowing) {
      s.overflowing = true;
      char detail[160];
      std::snprintf(detail, sizeof detail,
                    "the queue holds %zu posted messages: message %u and every further one "
                    "are dropped until it drains",
                    kPostedMessageLimit, msg);
      display::ReportNotice("PostMessageA", detail);
    }
    return false;
  }
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = static_cast<DWORD>(Driver().NowMs());
  s.queue.push_back(Queued{m, fromOtherProcess});
  return true;
}

// Messages that only this process makes for itself, as part of a window's
// life or the loop's end: another process's post of one is dropped. A
// forged WM_QUIT would end the loop past the program's clean-up (its
// record in the instance table, its tray icon).
bool OnlyMadeHere(UINT msg) {
  return msg == WM_QUIT || msg == WM_CREATE || msg == WM_DESTROY;
}

// Runs a window procedure, noting for InMessageFromOtherProcess where the
// message came from; nests (a procedure may send messages of its own).
LRESULT CallProcedure(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                      bool fromOtherProcess) {
  State& s = S();
  const bool outer = s.inOtherProcessMessage;
  s.inOtherProcessMessage = fromOtherProcess;
  const LRESULT result = proc(hwnd, msg, wParam, lParam);
  s.inOtherProcessMessage = outer;
  return result;
}

bool SameMessage(const MSG& a, const MSG& b) {
  return a.hwnd == b.hwnd && a.message == b.message && a.wParam == b.wParam &&
         a.lParam == b.lParam && a.time == b.time;
}

// The loop as the display driver and the modal windows see it.
class CoreLoop : public display::LoopHost {
 public:
  void Queue(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    kel3::Queue(hwnd, msg, wParam, lParam);
  }
  void QueueFromOtherProcess(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (OnlyMadeHere(msg)) return;
    kel3::Queue(hwnd, msg, wParam, lParam, true);
  }

  void RunModal(const std::function<bool()>& done) override {
    if (done()) return;
    MSG msg;
    for (;;) {
      const FetchResult r = Fetch(&msg, &done);
      if (r == FetchResult::kMessage) {
        DispatchMessageA(&msg);
        continue;
      }
      if (r == FetchResult::kQuit) S().queue.push_front(Queued{msg, false});  // for the outer loop
      ReleaseMemoryWhenIdle();
      return;
    }
  }

  void ReleaseMemoryWhenIdle() override { S().trimBeforeSleep = true; }

  bool QueueDueTimer(uint64_t now) override { return kel3::QueueDueTimer(now); }
  int64_t UntilNextTimer(uint64_t now) override { return kel3::UntilNextTimer(now); }

  bool QueueTimer(HWND hwnd, UINT_PTR id) override {
    for (const Timer& t : S().timers) {
      if (t.hwnd == hwnd && t.id == id) {
        return kel3::Queue(hwnd, WM_TIMER, id, reinterpret_cast<LPARAM>(t.proc));
      }
    }
    return false;
  }

  std::vector<display::ArmedTimer> Timers() override {
    std::vector<Timer> sorted = S().timers;
    std::sort(sorted.begin(), sorted.end(),
              [](const Timer& a, const Timer& b) { return a.order < b.order; });
    std::vector<display::ArmedTimer> out;
    out.reserve(sorted.size());
    for (const Timer& t : sorted) out.push_back(display::ArmedTimer{t.hwnd, t.id, t.elapse});
    return out;
  }

  int DispatchQueued() override {
    int count = 0;
    State& s = S();
    while (!s.queue.empty() && s.queue.front().msg.message != WM_QUIT) {
      s.lastFetched = s.queue.front();
      s.queue.pop_front();
      const MSG m = s.lastFetched.msg;
      DispatchMessageA(&m);
      ++count;
    }
    return count;
  }

  bool QuitQueued(int* exitCode) override {
    for (const Queued& q : S().queue) {
      if (q.msg.message == WM_QUIT) {
        if (exitCode != nullptr) *exitCode = static_cast<int>(q.msg.wParam);
        return true;
      }
    }
    return false;
  }

  void Forget() override {
    State& s = S();
    s.classes.clear();
    s.classNames.clear();
    s.windows.clear();
    s.queue.clear();
    s.timers.clear();
    s.lastFetched = Queued{};
    s.signalTarget = nullptr;
  }
};

}  // namespace

namespace display {

LoopHost& Loop() {
  static auto* loop = new CoreLoop();
  return *loop;
}

}  // namespace display

}  // namespace kel3

using kel3::S;

WORD RegisterClassA(const WNDCLASSA* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || *wc->lpszClassName == '\0' ||
      wc->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string key = kel3::Fold(wc->lpszClassName);
  if (S().classes.count(key) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WNDCLASSA copy = *wc;
  S().classNames[key] = wc->lpszClassName;
  copy.lpszClassName = nullptr;  // the stored name above outlives the caller's
  copy.lpszMenuName = nullptr;
  S().classes[key] = copy;
  return static_cast<WORD>(0xC000 + S().classes.size());
}

HWND CreateWindowExA(DWORD /*exStyle*/, LPCSTR className, LPCSTR windowName, DWORD /*style*/,
                     int /*x*/, int /*y*/, int /*width*/, int /*height*/, HWND /*parent*/,
                     HMENU /*menu*/, HINSTANCE /*instance*/, LPVOID /*param*/) {
  auto cls = S().classes.find(kel3::Fold(className));
  if (className == nullptr || cls == S().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  if (!kel3::LoopReady()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const std::string registered = S().classNames[kel3::Fold(className)];
  const std::string title = windowName != nullptr ? windowName : "";
  HWND hwnd = kel3::display::Driver().CreateNativeWindow(registered, title);
  if (hwnd == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  kel3::WindowInfo info;
  info.className = registered;
  info.title = title;
  info.proc = cls->second.lpfnWndProc;
  info.order = ++S().counter;
  S().windows[hwnd] = info;
  if (kel3::CallProcedure(info.proc, hwnd, WM_CREATE, 0, 0, false) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  kel3::WindowInfo* info = kel3::Own(hwnd);
  if (info == nullptr || info->destroying) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  info->destroying = true;
  // The window's timers die with it, before its procedure hears of it, so
  // a WM_DESTROY handler sees no tick of its own window any more.
  auto& timers = S().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [hwnd](const kel3::Timer& t) { return t.hwnd == hwnd; }),
               timers.end());
  kel3::CallProcedure(info->proc, hwnd, WM_DESTROY, 0, 0, false);
  S().windows.erase(hwnd);
  kel3::display::Driver().DestroyNativeWindow(hwnd);
  return TRUE;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
  kel3::WindowInfo* info = kel3::Own(hwnd);
  if (info == nullptr) return FALSE;
  const bool was = info->visible;
  info->visible = cmdShow != SW_HIDE;
  kel3::display::Driver().ShowNativeWindow(hwnd, cmdShow != SW_HIDE);
  return was ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  return kel3::Own(hwnd) != nullptr ? TRUE : FALSE;
}

BOOL IsWindow(HWND hwnd) {
  if (hwnd == nullptr) return FALSE;
  kel3::WindowInfo* info = kel3::Own(hwnd);
  if (info != nullptr) return TRUE;
  kel3::display::DisplayDriver& driver = kel3::display::Driver();
  return driver.Ready() && driver.WindowExists(hwnd) ? TRUE : FALSE;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  kel3::display::DisplayDriver& driver = kel3::display::Driver();
  if (!driver.Ready()) return nullptr;
  return driver.FindNativeWindow(className, windowName);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!kel3::OnLoopThread()) {
    kel3::HandOver(hwnd, msg, wParam, lParam);
    return TRUE;
  }
  kel3::display::DisplayDriver& driver = kel3::display::Driver();
  driver.MessagePosted(hwnd, msg, wParam, lParam);
  if (hwnd == nullptr || kel3::Own(hwnd) != nullptr) {
    if (!kel3::Queue(hwnd, msg, wParam, lParam)) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    return TRUE;
  }
  if (!driver.Ready() || !driver.PostToWindow(hwnd, msg, wParam, lParam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL kel3::ReadPostedMessageOfNativeEvent(const void* nativeEvent, MSG* post) {
  if (nativeEvent == nullptr || post == nullptr) return FALSE;
  kel3::display::DisplayDriver& driver = kel3::display::Driver();
  return driver.Ready() && driver.ReadNativePost(nativeEvent, post) ? TRUE : FALSE;
}

void kel3::ObserveWindowSystemNotices(WindowSystemNoticeObserver observer) {
  kel3::display::SetNoticeObserver(observer);
}

const char* kel3::WindowSystemsBuilt() {
  return kel3::display::DriversBuilt();
}

void kel3::PrepareWindowSystem() {
  kel3::display::StartTrayWaitClock();
  kel3::display::Driver().Prepare();
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  kel3::WindowInfo* info = kel3::Own(hwnd);
  if (info == nullptr) {
    SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return kel3::CallProcedure(info->proc, hwnd, msg, wParam, lParam, false);
}

BOOL GetMessageA(LPMSG msg, HWND /*hwnd*/, UINT /*filterMin*/, UINT /*filterMax*/) {
  if (msg == nullptr) return -1;
  switch (kel3::Fetch(msg, nullptr)) {
    case kel3::FetchResult::kMessage:
      return TRUE;
    case kel3::FetchResult::kQuit:
      return FALSE;
    default:
      return -1;
  }
}

BOOL TranslateMessage(const MSG* /*msg*/) {
  return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // A timer with a procedure: call the procedure armed for this window
    // and id, never the address the message carries (a WM_TIMER posted by
    // another process brings an lParam of its choosing).
    for (const kel3::Timer& t : S().timers) {
      if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc != nullptr &&
          reinterpret_cast<LPARAM>(t.proc) == msg->lParam) {
        TIMERPROC proc = t.proc;
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
      }
    }
    if (msg->hwnd == nullptr) return 0;
  }
  kel3::WindowInfo* info = kel3::Own(msg->hwnd);
  if (info == nullptr || info->destroying) return 0;
  const bool fromOtherProcess =
      S().lastFetched.fromOtherProcess && kel3::SameMessage(S().lastFetched.msg, *msg);
  return kel3::CallProcedure(info->proc, msg->hwnd, msg->message, msg->wParam, msg->lParam,
                             fromOtherProcess);
}

void PostQuitMessage(int exitCode) {
  if (!kel3::OnLoopThread()) {
    kel3::HandOver(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
    return;
  }
  kel3::display::Driver().MessagePosted(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
  kel3::Queue(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (hwnd != nullptr && kel3::Own(hwnd) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (elapse < kel3::kMinimumTimer) elapse = kel3::kMinimumTimer;
  const uint64_t due = kel3::display::Driver().NowMs() + elapse;
  for (kel3::Timer& t : S().timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.elapse = elapse;
      t.due = due;
      t.proc = proc;
      return id;
    }
  }
  // Without a window the id is the layer's choice, unless it re-arms an
  // existing timer of the thread (above).
  if (hwnd == nullptr) id = ++S().nextThreadTimer;
  S().timers.push_back(kel3::Timer{hwnd, id, elapse, due, ++S().counter, proc});
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& timers = S().timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const kel3::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) return FALSE;
  timers.erase(it);
  // A tick already queued for it is dropped too: after KillTimer returns
  // the window hears no more of this timer.
  auto& queue = S().queue;
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const kel3::Queued& q) {
                               return q.msg.message == WM_TIMER && q.msg.hwnd == hwnd &&
                                      q.msg.wParam == id;
                             }),
              queue.end());
  return TRUE;
}

BOOL InMessageFromOtherProcess() {
  return S().inOtherProcessMessage ? TRUE : FALSE;
}

BOOL IsWindowOfThisProcess(HWND hwnd) {
  return kel3::Own(hwnd) != nullptr ? TRUE : FALSE;
}

BOOL SetWindowTextPropertyA(HWND hwnd, LPCSTR name, LPCSTR value) {
  if (name == nullptr || *name == '\0' || value == nullptr || kel3::Own(hwnd) == nullptr) {
    SetLastError(kel3::Own(hwnd) == nullptr ? ERROR_INVALID_WINDOW_HANDLE
                                            : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  kel3::display::DisplayDriver& driver = kel3::display::Driver();
  if (!driver.Ready() || !driver.SetWindowProperty(hwnd, name, value)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetWindowTextPropertyA(HWND hwnd, LPCSTR name, LPSTR buffer, DWORD size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  if (hwnd == nullptr || name == nullptr || *name == '\0' || buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  kel3::display::DisplayDriver& driver = kel3::display::Driver();
  std::string value;
  if (!driver.Ready() || !driver.WindowProperty(hwnd, name, &value)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // Text with a zero byte inside, or too long for the buffer, is no text
  // this layer wrote: refused, never cut.
  if (value.size() >= size || value.find('\0') != std::string::npos) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return static_cast<DWORD>(value.size());
}

BOOL CloseOnTerminationSignals(HWND hwnd) {
  if (kel3::Own(hwnd) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!kel3::LoopReady()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  S().signalTarget = hwnd;
  kel3::g_signalWakeFd.store(S().wake.writeFd());
  struct sigaction action {};
  action.sa_handler = kel3::OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in poll() ends at once (EINTR) and the loop looks.
  action.sa_flags = 0;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (kel3::Sys().sigaction(signal, &action, nullptr) != 0) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
  }
  return TRUE;
}
