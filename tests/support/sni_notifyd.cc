// A small desktop-notification server for tests: owns
// org.freedesktop.Notifications on the session bus the environment names
// and writes one line per Notify to a record file, so a test sees exactly
// what a program sent:
//   NOTIFY <id> <TAB> summary <TAB> body <TAB> action labels joined by '|'
// The first line, "READY", is written once the name is owned.
//   kel3_test_notifyd RECORD [--no-actions]
// --no-actions answers GetCapabilities without "actions", as servers that
// show no buttons do. A line "INVOKE <id> <key>" appended to RECORD.in
// makes it emit ActionInvoked(id, key), as a click on a button would.
// Ends on SIGTERM.
#include <signal.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string g_record;
bool g_actions = true;
uint32_t g_next = 1;
volatile sig_atomic_t g_quit = 0;

void Append(const std::string& line) {
  std::ofstream(g_record, std::ios::app) << line << "\n";
}

int GetCapabilities(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  if (g_actions) return sd_bus_reply_method_return(m, "as", 2, "body", "actions");
  return sd_bus_reply_method_return(m, "as", 1, "body");
}

int GetServerInformation(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, "ssss", "kel3-test-notifyd", "kel3", "1", "1.2");
}

int Notify(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  const char* app = nullptr;
  uint32_t replaces = 0;
  const char* icon = nullptr;
  const char* summary = nullptr;
  const char* body = nullptr;
  int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
  if (r < 0) return r;
  std::string labels;
  r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  const char* word = nullptr;
  for (int i = 0; sd_bus_message_read(m, "s", &word) > 0; ++i) {
    if (i % 2 == 1) labels += (labels.empty() ? "" : "|") + std::string(word);
  }
  sd_bus_message_exit_container(m);
  const uint32_t id = g_next++;
  Append("NOTIFY " + std::to_string(id) + "\t" + summary + "\t" + body + "\t" + labels);
  return sd_bus_reply_method_return(m, "u", id);
}

int CloseNotification(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, "");
}

// clang-format off
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCapabilities", "", "as", GetCapabilities, 0),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", GetServerInformation, 0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Notify, 0),
    SD_BUS_METHOD("CloseNotification", "u", "", CloseNotification, 0),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END};
// clang-format on

// Lines the test appended to RECORD.in since the last look.
void Commands(sd_bus* bus, size_t* done) {
  std::ifstream in(g_record + ".in");
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    if (n++ < *done) continue;
    unsigned id = 0;
    char key[64] = {};
    if (std::sscanf(line.c_str(), "INVOKE %u %63s", &id, key) == 2) {
      sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "ActionInvoked", "us", id, key);
    }
  }
  *done = n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kel3_test_notifyd RECORD [--no-actions]\n");
    return 2;
  }
  g_record = argv[1];
  g_actions = !(argc > 2 && std::strcmp(argv[2], "--no-actions") == 0);
  signal(SIGTERM, [](int) { g_quit = 1; });
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", kVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) {
    std::fprintf(stderr, "kel3_test_notifyd: cannot own org.freedesktop.Notifications\n");
    return 1;
  }
  Append("READY");
  size_t done = 0;
  while (!g_quit) {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    Commands(bus, &done);
    sd_bus_wait(bus, 100 * 1000);
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
  return 0;
}
