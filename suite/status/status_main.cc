// kel3-status: the suite's status window and monitoring preferences, as GTK
// windows. The tray program starts it with the printer's names, directly
// or through a parameter file (/F, read and then deleted); /E asks for the
// preferences.
//
// One window per printer and mode: the window registers its X window in the
// printer's record of the instance table (the status window in slot 1,
// kind 1; the preferences in slot 2, kind 0), marked as the tray program
// marks its own (_KEL3_INSTANCE "KIND:KEY"), so a look-up counts it only
// while it is that window. A later start for the same printer and mode
// finds it there, posts it the refresh message (1224, as the suite's
// programs post to each other), and ends; the open window takes the post
// out of the X events GTK hands it, reads again and comes to the front.
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/driver_key.h"
#include "instances/instance_table.h"
#include "platform/base/version.h"
#include "platform/cmdline/cmdline.h"
#include "platform/prefix/prefix.h"
#include "platform/windowing/windowing.h"
#include "suite/status/status_request.h"
#include "suite/status/status_windows.h"

namespace {

const char kHelp[] =
    "usage: kel3-status /F \"PARAMETER FILE\"\n"
    "       kel3-status /P \"PRINTER\" [/O \"PORT\"] [/M \"MODEL\"] [/E]\n"
    "       kel3-status /P<n> \"PRINTER\" /O<n> \"PORT\" /M<n> \"MODEL\" [/E]\n"
    "       kel3-status --help | --version\n"
    "Shows a printer's status window, or with /E its monitoring preferences.\n"
    "A second start for the same printer and window brings the open one to the front.\n"
    "Exit codes: 0 shown and closed, or the open window raised; 2 no printer named;\n"
    "3 no such printer; 4 the parameter file is missing, unreadable, refused or names\n"
    "no printer; 7 no display; 9 the prefix cannot be used; 10 the instance table\n"
    "cannot be used.\n";

struct Running {
  GtkWidget* window = nullptr;
  HWND self = nullptr;  // the window's X id, as the instance table holds it
  GMainLoop* loop = nullptr;
  guint prefixWatch = 0;
  bool closing = false;  // a termination signal has closed the window
};

// GTK hands every X event of its connection here first: a later start's
// refresh message for this window is taken out of them.
gboolean OnXEvent(GdkX11Display* /*display*/, gpointer xevent, gpointer data) {
  auto* running = static_cast<Running*>(data);
  MSG post;
  if (!kel3::ReadPostedMessageOfNativeEvent(xevent, &post) || post.hwnd != running->self) {
    return FALSE;
  }
  if (post.message == kRefreshMessage) {
    RefreshWindow(running->window);
    gtk_window_present(GTK_WINDOW(running->window));
  }
  return TRUE;
}

// The printer's whole world lives in the prefix: once that folder has
// gone (its user removed it), the window has nothing left to show or
// change, and asking the hives again would start making a new prefix.
gboolean CheckPrefixStays(gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (kel3::LookAtPrefix() == kel3::PrefixPresence::kFolder) return G_SOURCE_CONTINUE;
  std::fprintf(stderr, "kel3-status: the prefix '%s' has gone; the window closes\n",
               kel3::PrefixDir().c_str());
  running->prefixWatch = 0;
  running->closing = true;
  gtk_window_destroy(GTK_WINDOW(running->window));
  return G_SOURCE_REMOVE;
}

void OnDestroy(GtkWidget* /*window*/, gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
}

// SIGTERM, SIGINT and SIGHUP (a log-out, kill, Ctrl+C in a terminal) close
// the window its own way, so that its slot in the instance table is
// cleared: a window killed by the signal left its X id there, and the next
// status window for the printer, given the same id range by the X server,
// found it "live". GLib notes the signal and runs this in the main loop.
gboolean OnTerminationSignal(gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (!running->closing) {
    running->closing = true;
    gtk_window_destroy(GTK_WINDOW(running->window));
  }
  return G_SOURCE_CONTINUE;
}

int Fail(StatusExit code, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return static_cast<int>(code);
}

std::string NoDisplayLine() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return "kel3-status: no display for the window (DISPLAY is not set)";
  }
  return std::string("kel3-status: the display '") + display + "' cannot be opened";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kel3-status " KEL3_VERSION "\n");
    return 0;
  }
  if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
    return Fail(StatusExit::kUsage, std::string("kel3-status: unknown option '") + argv[1] +
                                        "'; see kel3-status --help");
  }
  kel3::InitCommandLine(argc, argv);
  UseSuiteDrivers();
  std::string line;
  StatusExit code = CheckPrefix(&line);
  StatusRequest request;
  if (code == StatusExit::kOk) code = ReadStatusRequest(kel3::CommandLineTail(), &request, &line);
  if (code != StatusExit::kOk) return Fail(code, line);

  // The instance table names windows by their X ids: on a Wayland desktop
  // the window goes through XWayland, as the tray program does.
  gdk_set_allowed_backends("x11,*");
  // The windows' class (WM_CLASS), by which desktops and tests know them.
  g_set_prgname("kel3-status");
  if (!gtk_init_check()) return Fail(StatusExit::kNoDisplay, NoDisplayLine());

  Running running;
  // Before the window is registered: a signal from then on ends the
  // program through the close path below, which clears the slot.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, OnTerminationSignal, &running);
  }
  running.window = BuildWindow(&request);
  gtk_widget_realize(running.window);
  const CommandLineInfo& info = *request.info;
  const int kind = request.preferences ? kPreferencesKind : kStatusWindowKind;
  HANDLE mapping = nullptr;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(running.window));
  if (GDK_IS_X11_SURFACE(surface)) {
    char label[kInstanceLabelSize];
    FormatInstanceLabel(request.key.c_str(), kind, label, sizeof label);
    // Marked before it is stored, so that no look-up finds it unmarked.
    gdk_x11_surface_set_utf8_property(surface, kInstanceProperty, label);
    gdk_display_sync(gdk_surface_get_display(surface));
    const auto xid = static_cast<DWORD>(gdk_x11_surface_get_xid(surface));
    running.self = reinterpret_cast<HWND>(static_cast<UINT_PTR>(xid));
    // Whether another window serves the printer is asked over the layer's
    // own connection to the display, not GTK's. When that connection cannot
    // be had (an X server at its client limit, with many starts at once),
    // every window would read as gone and be registered over: one window
    // each. Its own window must be visible through it first.
    if (!IsWindow(running.self)) {
      gtk_window_destroy(GTK_WINDOW(running.window));
      return Fail(StatusExit::kNoDisplay,
                  "kel3-status: the display cannot be asked whether a window for '" + request.key +
                      "' is open already (a second connection to it failed): none is shown");
    }
    HWND open = nullptr;
    switch (
        MultiExecuteCheck(info.m_szPrinterName, info.m_szPortName, kind, xid, &open, &mapping)) {
      case kMultiExecuteRegistered:
        break;
      case kMultiExecuteRunning:
        CloseHandle(mapping);
        gtk_window_destroy(GTK_WINDOW(running.window));
        PostMessageA(open, kRefreshMessage, 0, 0);
        std::fprintf(stderr, "kel3-status: the %s window for '%s' is open already: raised it\n",
                     request.preferences ? "preferences" : "status", request.key.c_str());
        return static_cast<int>(StatusExit::kOk);
      default:
        gtk_window_destroy(GTK_WINDOW(running.window));
        return Fail(StatusExit::kInstanceTableUnusable,
                    std::string("kel3-status: the instance table cannot be used: ") +
                        InstanceTableTrouble());
    }
    g_signal_connect(gdk_surface_get_display(surface), "xevent", G_CALLBACK(OnXEvent), &running);
  }

  running.loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(running.window, "destroy", G_CALLBACK(OnDestroy), running.loop);
  running.prefixWatch = g_timeout_add_seconds(2, CheckPrefixStays, &running);
  gtk_window_present(GTK_WINDOW(running.window));
  g_main_loop_run(running.loop);
  if (running.prefixWatch != 0) g_source_remove(running.prefixWatch);
  g_main_loop_unref(running.loop);
  if (mapping != nullptr) {
    ClearInstanceSlot(mapping, info.m_szPrinterName, info.m_szPortName, kind,
                      info.m_szPrinterName[0] == '\0');
    CloseHandle(mapping);
  }
  return static_cast<int>(StatusExit::kOk);
}
