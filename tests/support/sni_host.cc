// The private session bus and the StatusNotifierWatcher-and-host fixture.
#include "tests/support/sni_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

// Passed to posix_spawnp so the daemon inherits the current environment.
extern char** environ;

namespace kel3::test {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// No <servicedir>: the bus starts nothing on its own.
const char kConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@DIR@/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// SIGTERM, then a blocking wait. Setting the pid to -1 makes a second call, such as Stop followed
// by the destructor, do nothing.
void Reap(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

// An item as the watcher lists it: its bus name and object path.
std::pair<std::string, std::string> Split(const std::string& item) {
  // A bus name never contains '/', so the first slash starts the path. For example,
  // ":1.42/Tray/Item" gives {":1.42", "/Tray/Item"}, and a bare name gets "/StatusNotifierItem".
  const size_t slash = item.find('/');
  if (slash == std::string::npos) return {item, "/StatusNotifierItem"};
  return {item.substr(0, slash), item.substr(slash)};
}

}  // namespace

// ---- SessionBus -----------------------------------------------------------------

namespace {
// A single bus for the whole test program, made by the gtest environment and shared by every test
// through bus() and ready().
SessionBus* g_environmentBus = nullptr;
bool g_environmentBusReady = false;
}  // namespace

void SessionBusEnvironment::SetUp() {
  g_environmentBus = new SessionBus();
  // ready() reports whether Start succeeded; bus() is non-null even when it did not.
  g_environmentBusReady = g_environmentBus->Start(otherUsers_);
}

void SessionBusEnvironment::TearDown() {
  // The destructor stops the daemon and removes its folder.
  delete g_environmentBus;
  g_environmentBus = nullptr;
  g_environmentBusReady = false;
}

SessionBus* SessionBusEnvironment::bus() {
  return g_environmentBus;
}
bool SessionBusEnvironment::ready() {
  return g_environmentBusReady;
}

SessionBus::~SessionBus() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool SessionBus::Start(bool otherUsers) {
  // mkdtemp replaces XXXXXX in place with a unique suffix and creates the folder with mode 0700.
  char dir[] = "/tmp/kel3-bus-XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  dir_ = dir;
  std::string config = kConfig;
  // 5 is the length of "@DIR@"; the daemon's socket becomes <dir>/bus.
  config.replace(config.find("@DIR@"), 5, dir_);
  if (otherUsers) {
    // The socket itself is open to all; the folder must let them reach it.
    config.replace(config.find("<allow own=\"*\"/>"), 0, "<allow user=\"*\"/>\n    ");
    // mkdtemp made the folder 0700; other users need search permission to reach the socket in it.
    chmod(dir, 0755);
  }
  // The temporary stream is flushed and closed at the end of this statement, before the daemon
  // reads the file.
  std::ofstream(dir_ + "/session.conf") << config;
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string configArg = "--config-file=" + dir_ + "/session.conf";
  // The daemon inherits the pipe's write end, which pipe() leaves without close-on-exec, and
  // writes its address to it followed by a newline.
  const std::string printArg = "--print-address=" + std::to_string(fds[1]);
  std::vector<std::string> args{"dbus-daemon", configArg, "--nofork", printArg};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the parent reads. The parent's own copy of the write end is closed below, so a daemon
  // that dies yields end of file rather than a wait.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Run as root it says it cannot raise its descriptor limit: noise.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closed whether or not the spawn worked; from here on only the daemon holds the write end.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    std::fprintf(stderr, "test: dbus-daemon cannot be started\n");
    pid_ = -1;
    return false;
  }
  std::string address;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reads one byte at a time up to the newline, for at most 10 s. poll's 200 ms timeout lets the
  // deadline be checked when nothing arrives, and a poll error ends the loop.
  while (std::chrono::steady_clock::now() < deadline && poll(&p, 1, 200) >= 0) {
    // POLLHUP is taken too, so that read returns 0 and ends the loop once the daemon closes the
    // pipe.
    if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
    char c;
    if (read(fds[0], &c, 1) <= 0 || c == '\n') break;
    address += c;
  }
  close(fds[0]);
  if (address.empty()) {
    std::fprintf(stderr, "test: dbus-daemon did not say its address\n");
    Reap(&pid_);
    return false;
  }
  address_ = address;
  // Replaces any inherited address, so sd_bus_open_user and the programs spawned later in this
  // process use this private bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  return true;
}

void SessionBus::Stop() {
  Reap(&pid_);
}

// ---- SniWatcher -----------------------------------------------------------------

struct SniWatcher::State {
  // Guards commands, quit, and the fields marked as shared below.
  std::mutex mutex;
  std::deque<std::function<void()>> commands;
  // Wakes the fixture thread's poll when a command is posted or quit is set. It is nonblocking, so
  // the read after poll returns at once when the bus alone woke it.
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool quit = false;
  std::thread thread;

  // Only the fixture's thread touches these.
  sd_bus* bus = nullptr;
  // Slots for the exported watcher object and the NameOwnerChanged match; releasing a slot removes
  // what it holds.
  sd_bus_slot* object = nullptr;
  sd_bus_slot* owners = nullptr;
  // A match on an item's signals knows the item it was made for (the
  // signal itself carries the item's unique name only).
  struct ItemMatch {
    // An ItemMatch's address is the match's userdata, so it lives behind a unique_ptr that keeps
    // its place when Listening is moved into the map.
    State* state;
    std::string item;
  };
  struct Listening {
    sd_bus_slot* slot;
    std::unique_ptr<ItemMatch> match;
  };
  // Keyed by the item string as listed; an entry lives exactly as long as the item's registration.
  std::map<std::string, Listening> itemSignals;

  // Shared with the test's thread, under the mutex.
  std::vector<std::string> items;
  std::vector<std::string> events;
  bool host = false;

  // Events are text lines such as "registered :1.5/Item" that tests read through Events().
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }

  // Runs fn on the fixture's thread.
  void Post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      commands.push_back(std::move(fn));
    }
    // The eventfd counter adds up writes and one read clears it, so several posts before a wake
    // are all handled in one pass.
    const uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
  }

  // Each pass takes the queued commands under the lock, runs them without it (they may lock on
  // their own), drains sd-bus, then sleeps in poll on the eventfd and the bus descriptor.
  void Run() {
    for (;;) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // quit is checked before commands run, so commands still queued at that point are never
        // run.
        if (quit) break;
        todo.swap(commands);
      }
      for (auto& fn : todo) fn();
      if (bus != nullptr) {
        int r;
        // sd_bus_process handles one message per call and returns more than 0 while work may
        // remain, so it is called until it returns 0.
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        // A negative result means the connection failed. Disconnect clears bus, so later commands
        // answer -ENOTCONN.
        if (r < 0) Disconnect();  // the bus ended
      }
      std::vector<pollfd> fds{{wake, POLLIN, 0}};
      int timeout = -1;
      if (bus != nullptr) {
        fds.push_back({sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0});
        uint64_t at = 0;
        // at is an absolute time in microseconds, and UINT64_MAX means none. Rather than
        // converting it, poll wakes every 10 ms while a timeout is pending.
        if (sd_bus_get_timeout(bus, &at) > 0 && at != UINT64_MAX) timeout = 10;
      }
      // Blocks with no timeout when there is no bus, until Post or the destructor writes the
      // eventfd.
      poll(fds.data(), fds.size(), timeout);
      uint64_t count;
      (void)!read(wake, &count, sizeof count);
    }
    // After quit, the connection is closed on the thread that owns it.
    Disconnect();
  }

  void Disconnect() {
    // Slots are released before the bus is closed. items and host are then reset under the lock
    // because the test's thread reads them.
    for (auto& [item, listening] : itemSignals) sd_bus_slot_unref(listening.slot);
    itemSignals.clear();
    if (object != nullptr) object = sd_bus_slot_unref(object);
    if (owners != nullptr) owners = sd_bus_slot_unref(owners);
    // Queued outgoing messages are sent before closing; the call returns null, which clears bus.
    if (bus != nullptr) bus = sd_bus_flush_close_unref(bus);
    std::lock_guard<std::mutex> lock(mutex);
    items.clear();
    host = false;
  }

  void Emit(const char* signal, const std::string* item) {
    // Before Start or after Stop, nothing is emitted.
    if (bus == nullptr) return;
    if (item != nullptr) {
      sd_bus_emit_signal(bus, kWatcherPath, kWatcher, signal, "s", item->c_str());
    } else {
      sd_bus_emit_signal(bus, kWatcherPath, kWatcher, signal, nullptr);
    }
  }

  // ---- the watcher's interface
  static int RegisterItem(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* s = static_cast<State*>(userdata);
    const char* service = nullptr;
    // -EINVAL makes sd-bus send the caller an error reply.
    if (sd_bus_message_read(m, "s", &service) < 0) return -EINVAL;
    // As the desktops' watchers do: an object path names an item on the
    // caller's connection.
    std::string item = service;
    // A caller ":1.7" registering "/Item" is listed as ":1.7/Item"; a bus name is kept as given.
    if (!item.empty() && item[0] == '/') item = std::string(sd_bus_message_get_sender(m)) + item;
    bool fresh = false;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      // A repeated registration is still answered, but it makes no event, match or signal.
      if (std::find(s->items.begin(), s->items.end(), item) == s->items.end()) {
        s->items.push_back(item);
        fresh = true;
      }
    }
    if (fresh) {
      s->Note("registered " + item);
      // The item's signals and its menu's (LayoutUpdated).
      const std::string rule = "type='signal',sender='" + Split(item).first + "'";
      auto match = std::make_unique<ItemMatch>(ItemMatch{s, item});
      sd_bus_slot* slot = nullptr;
      sd_bus_add_match(s->bus, &slot, rule.c_str(), ItemSignal, match.get());
      // match.get() stays valid after the move, because only the unique_ptr moves.
      s->itemSignals[item] = Listening{slot, std::move(match)};
      // Emitted after the match exists, so signals the item sends in reply are caught.
      s->Emit("StatusNotifierItemRegistered", &item);
    }
    return sd_bus_reply_method_return(m, nullptr);
  }

  static int RegisterHost(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    // The host name sent is not read; any registration sets host.
    static_cast<State*>(userdata)->SetHost(true);
    return sd_bus_reply_method_return(m, nullptr);
  }

  static int GetItems(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                      const char* /*property*/, sd_bus_message* reply, void* userdata,
                      sd_bus_error* /*error*/) {
    auto* s = static_cast<State*>(userdata);
    std::vector<std::string> items;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      // Copied under the lock; the reply is built outside it.
      items = s->items;
    }
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& item : items) {
      // Appending stops at the first failure, and the negative result is returned to sd-bus.
      if (r >= 0) r = sd_bus_message_append(reply, "s", item.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
  }

  static int GetHost(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                     const char* /*property*/, sd_bus_message* reply, void* userdata,
                     sd_bus_error* /*error*/) {
    auto* s = static_cast<State*>(userdata);
    std::lock_guard<std::mutex> lock(s->mutex);
    return sd_bus_message_append(reply, "b", s->host ? 1 : 0);
  }

  static int GetVersion(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                        const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                        sd_bus_error* /*error*/) {
    // Always reports version 0.
    return sd_bus_message_append(reply, "i", 0);
  }

  // An item whose name leaves the bus is dropped at once.
  static int OwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* s = static_cast<State*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    // The arguments are (name, old owner, new owner). A non-empty new owner means the name
    // appeared or moved rather than left, so it is ignored.
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || *after != '\0') return 0;
    std::vector<std::string> gone;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      for (auto it = s->items.begin(); it != s->items.end();) {
        // Compares the bus-name part, so every item of a vanished connection goes: ":1.7/A" and
        // ":1.7/B" both go when ":1.7" leaves.
        if (Split(*it).first == name) {
          gone.push_back(*it);
          it = s->items.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Matches and signals are handled after the lock is released, since itemSignals and Emit
    // belong to this thread alone.
    for (const std::string& item : gone) {
      auto listening = s->itemSignals.find(item);
      if (listening != s->itemSignals.end()) {
        sd_bus_slot_unref(listening->second.slot);
        s->itemSignals.erase(listening);
      }
      s->Note("unregistered " + item);
      s->Emit("StatusNotifierItemUnregistered", &item);
    }
    return 0;
  }

  static int ItemSignal(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    // The ItemMatch supplies the full item string, which the signal's sender alone does not give.
    auto* match = static_cast<ItemMatch*>(userdata);
    const char* interface = sd_bus_message_get_interface(m);
    // Other interfaces from the same sender, such as property-change signals, are not recorded.
    if (interface == nullptr || (std::string(interface) != kItemInterface &&
                                 std::string(interface) != "com.canonical.dbusmenu")) {
      return 0;
    }
    // For example, "signal :1.7/Item NewIcon".
    match->state->Note("signal " + match->item + " " + sd_bus_message_get_member(m));
    return 0;
  }

  void SetHost(bool registered) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // No change means no event and no signal, so a second host registration is silent.
      if (host == registered) return;
      host = registered;
    }
    // Note takes the lock itself, so it is called after the block above releases it.
    Note(registered ? "host registered" : "host unregistered");
    Emit(registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
  }

  static const sd_bus_vtable kVtable[];
};

// clang-format off
const sd_bus_vtable SniWatcher::State::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", State::RegisterItem, 0),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", State::RegisterHost, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", State::GetItems, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", State::GetHost, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", State::GetVersion, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
    SD_BUS_VTABLE_END};
// clang-format on

SniWatcher::SniWatcher() : s_(std::make_unique<State>()) {
  // The thread gets the raw State pointer; State outlives the thread because the destructor joins
  // before s_ is freed.
  s_->thread = std::thread([s = s_.get()] { s->Run(); });
}

SniWatcher::~SniWatcher() {
  {
    std::lock_guard<std::mutex> lock(s_->mutex);
    // quit is set under the mutex that Run checks, and the write below wakes its poll.
    s_->quit = true;
  }
  const uint64_t one = 1;
  (void)!write(s_->wake, &one, sizeof one);
  s_->thread.join();
  // Closed only after the join, once nothing can use it.
  close(s_->wake);
}

bool SniWatcher::Start(bool host) {
  // Held in a shared_ptr because the std::function that stores the lambda must be copyable, and a
  // promise is move-only.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  State* s = s_.get();
  s->Post([s, host, done] {
    // Dropping any earlier connection first lets Start be called again to reconnect.
    s->Disconnect();
    // Each step runs only if the previous one succeeded. The watcher name is requested last, after
    // the object and the owner match exist.
    bool ok = sd_bus_open_user(&s->bus) >= 0 &&
              sd_bus_add_object_vtable(s->bus, &s->object, kWatcherPath, kWatcher, State::kVtable,
                                       s) >= 0 &&
              sd_bus_add_match(s->bus, &s->owners,
                               "type='signal',sender='org.freedesktop.DBus',"
                               "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
                               State::OwnerChanged, s) >= 0 &&
              sd_bus_request_name(s->bus, kWatcher, 0) >= 0;
    // The host is registered only on success, and it emits HostRegistered on the new connection.
    if (ok && host) s->SetHost(true);
    done->set_value(ok);
  });
  // Waits at most 5 s; a timeout counts as failure even though the command may still run later.
  return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get();
}

void SniWatcher::Stop() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  State* s = s_.get();
  s->Post([s, done] {
    s->Disconnect();
    done->set_value();
  });
  // Returns after 5 s even if the fixture thread has not yet run the command.
  finished.wait_for(std::chrono::seconds(5));
}

void SniWatcher::SetHost(bool registered) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  State* s = s_.get();
  s->Post([s, registered, done] {
    s->SetHost(registered);
    done->set_value();
  });
  finished.wait_for(std::chrono::seconds(5));
}

std::vector<std::string> SniWatcher::Items() {
  std::lock_guard<std::mutex> lock(s_->mutex);
  // A copy taken under the lock; the watcher may change it right after.
  return s_->items;
}

std::vector<std::string> SniWatcher::Events() {
  std::lock_guard<std::mutex> lock(s_->mutex);
  return s_->events;
}

void SniWatcher::ClearEvents() {
  std::lock_guard<std::mutex> lock(s_->mutex);
  s_->events.clear();
}

namespace {

// Reads one property's variant into the view.
int ReadProperty(sd_bus_message* m, const std::string& name, ItemView* view) {
  const char* text = nullptr;
  std::string* target = nullptr;
  // The chained ifs pick the string field; a name matches at most one of them.
  if (name == "Id") target = &view->id;
  if (name == "Category") target = &view->category;
  if (name == "Status") target = &view->status;
  if (name == "Title") target = &view->title;
  if (target != nullptr) {
    // text points into the message and is copied into the string before the message is freed.
    const int r = sd_bus_message_read(m, "v", "s", &text);
    if (r >= 0) *target = text;
    return r;
  }
  if (name == "ItemIsMenu") {
    // If the read fails, b stays 1, so itemIsMenu becomes true while the error is still returned.
    int b = 1;
    const int r = sd_bus_message_read(m, "v", "b", &b);
    view->itemIsMenu = b != 0;
    return r;
  }
  if (name == "ToolTip") {
    const char* icon = nullptr;
    const char* title = nullptr;
    const char* description = nullptr;
    // A tool tip is (icon name, pixmaps, title, description). The pixmaps are skipped, only the
    // title is kept, and both containers are left so the caller's dict walk goes on.
    int r = sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)");
    if (r >= 0) r = sd_bus_message_enter_container(m, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_read(m, "s", &icon);
    if (r >= 0) r = sd_bus_message_skip(m, "a(iiay)");
    if (r >= 0) r = sd_bus_message_read(m, "ss", &title, &description);
    if (r >= 0) view->toolTipTitle = title;
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
  }
  if (name == "IconPixmap" || name == "AttentionIconPixmap") {
    // The reference picks which vector is filled.
    auto& pixmaps = name == "IconPixmap" ? view->pixmaps : view->attentionPixmaps;
    int r = sd_bus_message_enter_container(m, 'v', "a(iiay)");
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(iiay)");
    // Entering returns 0 at the end of the array, which ends the loop with r == 0 so the exits
    // below still run.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "iiay")) > 0) {
      ItemView::Pixmap p;
      const void* bytes = nullptr;
      size_t size = 0;
      r = sd_bus_message_read(m, "ii", &p.width, &p.height);
      // The array is a pointer into the message, so its bytes are copied.
      if (r >= 0) r = sd_bus_message_read_array(m, 'y', &bytes, &size);
      if (r >= 0) {
        const auto* b = static_cast<const uint8_t*>(bytes);
        p.bytes.assign(b, b + size);
        pixmaps.push_back(std::move(p));
        r = sd_bus_message_exit_container(m);
      }
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
  }
  // Any other property is skipped whole so the walk goes on to the next entry.
  return sd_bus_message_skip(m, "v");
}

}  // namespace

std::future<ItemView> SniWatcher::Read(const std::string& item) {
  auto done = std::make_shared<std::promise<ItemView>>();
  std::future<ItemView> result = done->get_future();
  State* s = s_.get();
  s->Post([s, item, done] {
    ItemView view;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const auto [name, path] = Split(item);
    // Without a connection, r is -ENOTCONN, so the view has no properties and ok is false.
    int r = s->bus == nullptr ? -ENOTCONN
                              : sd_bus_call_method(s->bus, name.c_str(), path.c_str(),
                                                   "org.freedesktop.DBus.Properties", "GetAll",
                                                   &error, &reply, "s", kItemInterface);
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    // Each entry's name is recorded before its value is decoded, so properties lists names up to a
    // failing one.
    while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
      const char* property = nullptr;
      r = sd_bus_message_read(reply, "s", &property);
      if (r >= 0) {
        view.properties.emplace_back(property);
        r = ReadProperty(reply, property, &view);
      }
      if (r >= 0) r = sd_bus_message_exit_container(reply);
    }
    // A clean end of the array leaves r at 0; any failed step leaves it negative.
    view.ok = r >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    done->set_value(std::move(view));
  });
  // The caller waits on the future, while the call itself runs on the fixture thread, which owns
  // bus.
  return result;
}

std::future<bool> SniWatcher::Call(const std::string& item, const std::string& method, int x,
                                   int y) {
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  State* s = s_.get();
  s->Post([s, item, method, x, y, done] {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const auto [name, path] = Split(item);
    // Any method name is sent with two int32 arguments, x then y.
    const int r = s->bus == nullptr
                      ? -ENOTCONN
                      : sd_bus_call_method(s->bus, name.c_str(), path.c_str(), kItemInterface,
                                           method.c_str(), &error, nullptr, "ii", x, y);
    sd_bus_error_free(&error);
    // Only success or failure is kept; the error's text is dropped.
    done->set_value(r >= 0);
  });
  return result;
}

namespace {

// One entry of a dbusmenu layout: (ia{sv}av), its children left out (the
// tray's menu has none).
int ReadMenuEntry(sd_bus_message* m, MenuView::Entry* entry) {
  // An entry is a struct of (id, properties, children).
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r < 0) return r;
  if ((r = sd_bus_message_read(m, "i", &entry->id)) < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
    const std::string key = name;
    const char* text = nullptr;
    int flag = 0;
    // label, type and children-display are strings; enabled and visible are booleans; icon-data is
    // a byte array; any other property is skipped.
    if (key == "label" || key == "type" || key == "children-display") {
      if ((r = sd_bus_message_read(m, "v", "s", &text)) < 0) return r;
      (key == "label" ? entry->label : key == "type" ? entry->type : entry->childrenDisplay) = text;
    } else if (key == "enabled" || key == "visible") {
      if ((r = sd_bus_message_read(m, "v", "b", &flag)) < 0) return r;
      (key == "enabled" ? entry->enabled : entry->visible) = flag != 0;
    } else if (key == "icon-data") {
      const void* bytes = nullptr;
      size_t size = 0;
      if ((r = sd_bus_message_enter_container(m, 'v', "ay")) < 0) return r;
      if ((r = sd_bus_message_read_array(m, 'y', &bytes, &size)) < 0) return r;
      const auto* b = static_cast<const uint8_t*>(bytes);
      entry->iconData.assign(b, b + size);
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    } else {
      if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  // Only the property array is closed. The struct stays open at its children array, which the
  // caller reads or skips and then closes.
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  // The children: entries of their own, read by the caller for the root.
  return 0;
}

// Reads the item's menu over `bus` as a host does: the item's Menu names
// the object, GetLayout of the root with every level and every property.
MenuView ReadMenuOver(sd_bus* bus, const std::string& item) {
  MenuView view;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  sd_bus_message* property = nullptr;
  const auto [name, path] = Split(item);
  const char* menuPath = nullptr;
  // The item's Menu property holds the object path of its menu.
  int r = bus == nullptr ? -ENOTCONN
                         : sd_bus_get_property(bus, name.c_str(), path.c_str(), kItemInterface,
                                               "Menu", &error, &property, "o");
  // menuPath points into property and is copied into view.path before it is used.
  if (r >= 0) r = sd_bus_message_read(property, "o", &menuPath);
  if (r >= 0) {
    view.path = menuPath;
    // The error is emptied before it is handed to the second call.
    sd_bus_error_free(&error);
    // Parent id 0 is the root, depth -1 asks for every level, and a null property list asks for
    // every property.
    r = sd_bus_call_method(bus, name.c_str(), view.path.c_str(), "com.canonical.dbusmenu",
                           "GetLayout", &error, &reply, "iias", 0, -1,
                           static_cast<char**>(nullptr));
  }
  // The reply is (revision, root entry).
  if (r >= 0) r = sd_bus_message_read(reply, "u", &view.revision);
  MenuView::Entry root;
  // The root's struct is left open at its children array, which the loop below walks.
  if (r >= 0) r = ReadMenuEntry(reply, &root);
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "v");
  // Each child is a variant holding an entry. Its own children are skipped, then its struct and
  // the variant are closed.
  while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)")) > 0) {
    MenuView::Entry entry;
    r = ReadMenuEntry(reply, &entry);
    if (r >= 0) r = sd_bus_message_skip(reply, "av");
    if (r >= 0) r = sd_bus_message_exit_container(reply);  // the entry's struct
    if (r >= 0) r = sd_bus_message_exit_container(reply);  // the variant
    if (r >= 0) view.entries.push_back(std::move(entry));
  }
  if (r >= 0) r = sd_bus_message_exit_container(reply);
  // Of the root, only children-display is kept, such as "submenu".
  view.rootChildrenDisplay = root.childrenDisplay;
  view.ok = r >= 0;
  // The bus's error message when there is one; otherwise the negative code as text, such as "-22".
  if (!view.ok) view.error = error.message != nullptr ? error.message : std::to_string(r);
  sd_bus_error_free(&error);
  sd_bus_message_unref(property);
  sd_bus_message_unref(reply);
  return view;
}

std::string MenuEventOver(sd_bus* bus, const std::string& item, const std::string& menu, int32_t id,
                          const std::string& event) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const std::string name = Split(item).first;
  // Event takes (id, event name, data variant, timestamp); the data is an empty-string variant and
  // the timestamp is 0.
  const int r =
      bus == nullptr
          ? -ENOTCONN
          : sd_bus_call_method(bus, name.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                               &error, nullptr, "isvu", id, event.c_str(), "s", "", 0U);
  // An empty string means success; otherwise the D-Bus error name, or "failed" when no name was
  // set, as when there is no connection.
  const std::string answer = r >= 0 ? "" : error.name != nullptr ? error.name : "failed";
  sd_bus_error_free(&error);
  return answer;
}

}  // namespace

std::future<MenuView> SniWatcher::ReadMenu(const std::string& item) {
  auto done = std::make_shared<std::promise<MenuView>>();
  std::future<MenuView> result = done->get_future();
  State* s = s_.get();
  // Runs on the fixture thread, so it uses the fixture's own connection.
  s->Post([s, item, done] { done->set_value(ReadMenuOver(s->bus, item)); });
  return result;
}

std::future<std::string> SniWatcher::MenuEvent(const std::string& item, const std::string& menu,
                                               int32_t id, const std::string& event) {
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = done->get_future();
  State* s = s_.get();
  s->Post([s, item, menu, id, event, done] {
    done->set_value(MenuEventOver(s->bus, item, menu, id, event));
  });
  return result;
}

namespace {

// A fresh connection per question: these helpers run rarely, in processes
// that keep no bus of their own.
struct OneShotBus {
  sd_bus* bus = nullptr;
  OneShotBus() {
    // A failed open leaves bus null, which every helper checks first.
    if (sd_bus_open_user(&bus) < 0) bus = nullptr;
  }
  ~OneShotBus() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
};

}  // namespace

std::vector<std::string> WatcherItems() {
  std::vector<std::string> items;
  OneShotBus b;
  if (b.bus == nullptr) return items;
  char** names = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The strv reply is an allocated array of allocated strings; each string is freed after it is
  // copied, then the array is freed.
  if (sd_bus_get_property_strv(b.bus, kWatcher, kWatcherPath, kWatcher,
                               "RegisteredStatusNotifierItems", &error, &names) >= 0 &&
      names != nullptr) {
    for (char** n = names; *n != nullptr; ++n) {
      items.emplace_back(*n);
      free(*n);
    }
    free(names);
  }
  sd_bus_error_free(&error);
  return items;
}

bool WatcherHasHost() {
  OneShotBus b;
  if (b.bus == nullptr) return false;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int registered = 0;
  // On any failure, registered stays 0, so the answer is false.
  if (sd_bus_get_property(b.bus, kWatcher, kWatcherPath, kWatcher, "IsStatusNotifierHostRegistered",
                          &error, &reply, "b") >= 0) {
    sd_bus_message_read(reply, "b", &registered);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return registered != 0;
}

std::string ItemTitle(const std::string& item) {
  OneShotBus b;
  if (b.bus == nullptr) return "";
  const auto [name, path] = Split(item);
  char* title = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string out;
  // title is allocated by sd-bus and freed below even when the copy is skipped.
  if (sd_bus_get_property_string(b.bus, name.c_str(), path.c_str(), kItemInterface, "Title", &error,
                                 &title) >= 0 &&
      title != nullptr) {
    out = title;
  }
  free(title);
  sd_bus_error_free(&error);
  return out;
}

std::string ItemToolTipTitle(const std::string& item) {
  OneShotBus b;
  if (b.bus == nullptr) return "";
  const auto [name, path] = Split(item);
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string out;
  const char* icon = nullptr;
  const char* title = nullptr;
  // Reads only the icon name and the title; the pixmaps are skipped and the description is left
  // unread.
  if (sd_bus_get_property(b.bus, name.c_str(), path.c_str(), kItemInterface, "ToolTip", &error,
                          &reply, "(sa(iiay)ss)") >= 0 &&
      sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 &&
      sd_bus_message_read(reply, "s", &icon) >= 0 && sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
      sd_bus_message_read(reply, "s", &title) >= 0) {
    out = title;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return out;
}

MenuView ItemMenu(const std::string& item) {
  OneShotBus b;
  // With no connection, ReadMenuOver returns a view with ok false and the error code as text.
  return ReadMenuOver(b.bus, item);
}

std::string SendMenuEvent(const std::string& item, const std::string& menu, int32_t id,
                          const std::string& event) {
  OneShotBus b;
  return MenuEventOver(b.bus, item, menu, id, event);
}

// ---- FakePortal

struct FakePortal::State {
  sd_bus* bus = nullptr;
  sd_bus_slot* object = nullptr;
  // The color-scheme value given for every read.
  uint32_t scheme = 0;
  // Atomic because the destructor sets it on the test's thread while the serving thread polls it.
  std::atomic<bool> quit{false};
  std::thread thread;

  static int Answer(sd_bus_message* m, void* userdata, bool wrapped) {
    auto* s = static_cast<State*>(userdata);
    const char* ns = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "ss", &ns, &key) < 0) return -EINVAL;
    // Only the appearance namespace's color-scheme key is known; any other pair gets a NotFound
    // error reply.
    if (std::strcmp(ns, "org.freedesktop.appearance") != 0 ||
        std::strcmp(key, "color-scheme") != 0) {
      return sd_bus_reply_method_errorf(m, "org.freedesktop.portal.Error.NotFound",
                                        "no such setting");
    }
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    // Read nests the value one variant deeper than ReadOne. With scheme 1, Read answers <<uint32
    // 1>> and ReadOne answers <uint32 1>.
    const int r = wrapped ? sd_bus_message_append(reply, "v", "v", "u", s->scheme)
                          : sd_bus_message_append(reply, "v", "u", s->scheme);
    // A null bus sends on the message's own connection; a result of 0 or more tells sd-bus the
    // reply is done.
    const int sent = r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return sent;
  }
  static int ReadOne(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return Answer(m, userdata, false);
  }
  static int Read(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return Answer(m, userdata, true);
  }
  static const sd_bus_vtable kNewer[];
  static const sd_bus_vtable kOlder[];
};

// clang-format off
const sd_bus_vtable FakePortal::State::kNewer[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ReadOne", "ss", "v", State::ReadOne, 0),
    SD_BUS_METHOD("Read", "ss", "v", State::Read, 0),
    SD_BUS_VTABLE_END};
// Exports only Read, so a ReadOne call gets an unknown-method error from sd-bus.
const sd_bus_vtable FakePortal::State::kOlder[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Read", "ss", "v", State::Read, 0),
    SD_BUS_VTABLE_END};
// clang-format on

FakePortal::FakePortal() = default;

FakePortal::~FakePortal() {
  // Start was never called, so there is nothing to release.
  if (!s_) return;
  s_->quit = true;
  // Not joinable when Start failed before making the thread; the slot and bus are still released.
  if (s_->thread.joinable()) s_->thread.join();
  sd_bus_slot_unref(s_->object);
  sd_bus_flush_close_unref(s_->bus);
}

bool FakePortal::Start(uint32_t colorScheme, bool readOne) {
  s_ = std::make_unique<State>();
  s_->scheme = colorScheme;
  // Registered on the bus named by DBUS_SESSION_BUS_ADDRESS, which SessionBus::Start sets.
  if (sd_bus_open_user(&s_->bus) < 0 ||
      sd_bus_add_object_vtable(s_->bus, &s_->object, "/org/freedesktop/portal/desktop",
                               "org.freedesktop.portal.Settings",
                               readOne ? State::kNewer : State::kOlder, s_.get()) < 0 ||
      sd_bus_request_name(s_->bus, "org.freedesktop.portal.Desktop", 0) < 0) {
    return false;
  }
  State* s = s_.get();
  s->thread = std::thread([s] {
    while (!s->quit) {
      // Processes messages while work remains; otherwise waits up to 50 ms (50000 µs), so quit is
      // seen within about that time.
      if (sd_bus_process(s->bus, nullptr) > 0) continue;
      sd_bus_wait(s->bus, 50000);
    }
  });
  return true;
}

}  // namespace kel3::test
