// The X11 driver's connection: the display owner, the handling of X errors
// and of a lost connection, the loop's sleep in poll() on the connection
// and the wake-up pipe, and the routing of events to the driver's own
// windows, to the loop's queue and to listeners.
#include "platform/display/x11/connection.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/base/syscalls.h"

namespace kel3::display::x11 {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d != nullptr) XCloseDisplay(d);
  }
};

struct Connection {
  std::unique_ptr<Display, DisplayCloser> display;
  bool gaveUp = false;  // no display could be opened, and that was reported
  bool broken = false;  // the server went away; the Display is kept, unusable
  // The request number the socket was last read empty at (PumpEvents): while
  // no request went out since, nothing can have been read from the socket
  // into a queue behind Xlib's, so the socket's readiness alone tells
  // whether events wait.
  unsigned long drainedAt = 0;
  // The loop's last sleep ended without a byte on the socket (a timer's
  // time came), and the socket has not been read since.
  bool sleptQuietly = false;
  Atoms atoms;
  std::map<Window, std::function<void(XEvent&)>> handlers;
  std::map<int, std::function<void(XEvent&)>> listeners;
  int nextListener = 1;
};

Connection& C() {
  static auto* c = new Connection();
  return *c;
}

// Errors no trap claimed: a peer's window vanished between our check and
// our call. Worth a line on standard error, never an exit.
int UntrappedError(Display* display, XErrorEvent* event) {
  char text[128] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "kel3: X error ignored: %s (request %d)\n", text, event->request_code);
  return 0;
}

// The connection broke (the X server ended or the socket failed). Xlib
// calls this from inside whichever call noticed; returning from it (and
// from the exit handler below) lets that call unwind with a failure
// instead of ending the process.
int ConnectionLost(Display* display) {
  Connection& c = C();
  if (!c.broken) {
    std::fprintf(stderr, "kel3: lost the connection to the X display '%s'\n",
                 DisplayString(display));
  }
  c.broken = true;
  return 0;
}

void ConnectionLostExit(Display* /*display*/, void* /*data*/) {
  C().broken = true;
}

void Route(LoopHost& loop, XEvent& event) {
  Connection& c = C();
  auto handler = c.handlers.find(event.xany.window);
  if (handler != c.handlers.end()) {
    // Copy: the handler may remove itself.
    auto fn = handler->second;
    fn(event);
    return;
  }
  if (RouteToLoop(loop, event, c.atoms)) return;
  // Listeners may add or remove listeners while they run.
  std::vector<std::function<void(XEvent&)>> listeners;
  for (auto& [id, fn] : c.listeners) listeners.push_back(fn);
  for (auto& fn : listeners) fn(event);
}

}  // namespace

bool ReadPost(const XEvent& event, const Atoms& atoms, MSG* post) {
  if (event.type != ClientMessage) return false;
  const XClientMessageEvent& message = event.xclient;
  // Any X client can send this to our windows: it is another process's
  // post, whatever it claims, and its parameters are numbers of that
  // process. They travel as 32-bit values (format 32; a message in another
  // format carries no post of ours).
  if (message.message_type != atoms.kel3Message || atoms.kel3Message == None ||
      message.format != 32) {
    return false;
  }
  *post = MSG{};
  post->hwnd = ToHwnd(message.window);
  post->message = static_cast<UINT>(message.data.l[0]);
  post->wParam = static_cast<WPARAM>(static_cast<uint32_t>(message.data.l[1]));
  post->lParam = static_cast<LPARAM>(static_cast<int32_t>(message.data.l[2]));
  return true;
}

bool RouteToLoop(LoopHost& loop, const XEvent& event, const Atoms& atoms) {
  if (event.type != ClientMessage) return false;
  const XClientMessageEvent& message = event.xclient;
  if (message.message_type == atoms.kel3Message && atoms.kel3Message != None) {
    MSG post;
    if (!ReadPost(event, atoms, &post)) return true;  // another format: no post of ours
    loop.QueueFromOtherProcess(post.hwnd, post.message, post.wParam, post.lParam);
    return true;
  }
  if (message.message_type == atoms.wmProtocols && atoms.wmProtocols != None &&
      message.format == 32 && static_cast<Atom>(message.data.l[0]) == atoms.wmDelete) {
    loop.Queue(ToHwnd(message.window), WM_CLOSE, 0, 0);
    return true;
  }
  return false;
}

bool ConnectionBroken() {
  return C().broken;
}

const Atoms& GetAtoms() {
  return C().atoms;
}

namespace {

// The connection's set-up once XOpenDisplay gave one: its handlers, its
// atoms and the root window's events.
Display* AdoptDisplay(Display* d) {
  Connection& c = C();
  c.display.reset(d);
  XSetErrorHandler(UntrappedError);
  XSetIOErrorHandler(ConnectionLost);
  XSetIOErrorExitHandler(d, ConnectionLostExit, nullptr);
  // One round trip for all of them, not one each: every start makes them,
  // and a server busy with many starting programs answers each round trip
  // late.
  char* names[] = {const_cast<char*>("_KEL3_MESSAGE"), const_cast<char*>("WM_PROTOCOLS"),
                   const_cast<char*>("WM_DELETE_WINDOW"), const_cast<char*>("_NET_WM_NAME"),
                   const_cast<char*>("UTF8_STRING")};
  Atom atoms[5] = {None, None, None, None, None};
  XInternAtoms(d, names, 5, False, atoms);
  c.atoms.kel3Message = atoms[0];
  c.atoms.wmProtocols = atoms[1];
  c.atoms.wmDelete = atoms[2];
  c.atoms.netWmName = atoms[3];
  c.atoms.utf8 = atoms[4];
  // Root-window client messages (a tray manager announcing itself) reach
  // the listeners.
  XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
  return d;
}

// The connection, opened on the first call that gets one. A display that
// cannot be opened is given up and reported once, unless asked quietly:
// then the next call tries it again.
Display* OpenDisplay(bool quietly) {
  Connection& c = C();
  if (c.display) return c.display.get();
  if (c.gaveUp) return nullptr;
  Display* d = XOpenDisplay(nullptr);
  if (d != nullptr) return AdoptDisplay(d);
  if (quietly) return nullptr;
  c.gaveUp = true;
  // (A Wayland session without XWayland never gets here: driver.cc gives
  // it the session-bus driver.)
  const char* name = std::getenv("DISPLAY");
  std::fprintf(stderr,
               "kel3: cannot open the X display %s%s%s: windows, the tray icon and menus "
               "are unavailable\n",
               name ? "'" : "(DISPLAY is not set", name ? name : ")", name ? "'" : "");
  return nullptr;
}

}  // namespace

Display* GetDisplay() {
  return OpenDisplay(false);
}

void OpenDisplayQuietly() {
  OpenDisplay(true);
}

void AddEventHandler(Window window, std::function<void(XEvent&)> handler) {
  C().handlers[window] = std::move(handler);
}

void RemoveEventHandler(Window window) {
  C().handlers.erase(window);
}

int AddListener(std::function<void(XEvent&)> listener) {
  const int id = C().nextListener++;
  C().listeners[id] = std::move(listener);
  return id;
}

void RemoveListener(int id) {
  C().listeners.erase(id);
}

namespace {

// Reads and routes every event the server has sent, flushing the output.
bool ReadPendingEvents(LoopHost& loop, Display* d) {
  C().sleptQuietly = false;
  // XPending flushes the output first (and with Xlib over xcb an XFlush
  // reads the socket too: two empty reads more on every pass).
  while (!C().broken && XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    Route(loop, event);
  }
  C().drainedAt = NextRequest(d);
  return !C().broken;
}

// Whether the socket was read empty and nothing went out since, and no
// event waits in Xlib's queue.
bool Drained(Display* d) {
  return C().drainedAt == NextRequest(d) && XEventsQueued(d, QueuedAlready) == 0;
}

}  // namespace

bool PumpEvents(LoopHost& loop) {
  Display* d = GetDisplay();
  if (d == nullptr) return false;
  // An idle tick: the sleep ran out with nothing on the socket, the
  // timer's message was handled and sent nothing. Whatever arrived
  // meanwhile makes the next sleep's poll() return at once; reading the
  // socket here read it empty twice on every tick. Only once per sleep:
  // a loop whose timers are always due never sleeps, and must read.
  if (C().sleptQuietly && Drained(d)) {
    C().sleptQuietly = false;
    return !C().broken;
  }
  return ReadPendingEvents(loop, d);
}

bool WaitForEvents(LoopHost& loop, int timeoutMs, int wakeFd,
                   const std::vector<HostDescriptor>& extra) {
  Display* d = GetDisplay();
  if (d == nullptr) return false;
  // The loop pumps right before it sleeps: when no request went out since,
  // nothing waits to be sent, the socket was read empty then and only
  // events already queued count; flushing and asking XPending again would
  // read the socket for nothing (each idle tick made a dozen such reads).
  const bool drained = Drained(d);
  if ((drained || XPending(d) == 0) && timeoutMs != 0) {
    std::vector<pollfd> fds;
    fds.push_back({ConnectionNumber(d), POLLIN, 0});
    if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
    for (const HostDescriptor& h : extra) {
      fds.push_back({h.fd, static_cast<short>(POLLIN | (h.write ? POLLOUT : 0)), 0});
    }
    const int rc = Sys().poll(fds.data(), fds.size(), timeoutMs);
    if (rc < 0 && errno != EINTR) {
      std::fprintf(stderr, "kel3: waiting for X events failed: %s\n", std::strerror(errno));
      return false;
    }
    if (rc > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      // Empty the pipe: the posts it announced are in the loop's inbox.
      char bytes[64];
      while (Sys().read(wakeFd, bytes, sizeof bytes) > 0) {
      }
    }
    // A hang-up on the X socket is left to XPending below, which reads
    // the end of the stream and reports it through ConnectionLost.
    // Nothing came on the socket (the sleep ran out for a timer, or the
    // pipe or a tray host's descriptor woke it): nothing to read there.
    if (rc >= 0 && fds[0].revents == 0) {
      C().drainedAt = NextRequest(d);
      C().sleptQuietly = rc == 0;
      return !C().broken;
    }
  }
  return ReadPendingEvents(loop, d);
}

}  // namespace kel3::display::x11
