// The status window (what the spooler knows of the printer, monitoring, the
// tray program; read again every two seconds while open) and the
// preferences (icon shown or not, which of the three, monitoring,
// notifications), both usable from the keyboard: Tab moves, Space
// switches, Enter confirms, Escape closes.
#include "suite/status/status_windows.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/prefix/prefix.h"
#include "suite/status/printer_state.h"
#include "suite/status/status_request.h"

namespace {

constexpr guint kRefreshSeconds = 2;

void AddEscapeCloses(GtkWidget* window) {
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, static_cast<GdkModifierType>(0)),
                       gtk_named_action_new("window.close")));
  gtk_widget_add_controller(window, keys);
}

// Enter confirms wherever the focus is, as in any dialog: a check button
// would otherwise take Enter for Space and switch itself. On a push button
// (Cancel, OK) Enter presses that button.
gboolean EnterActivatesDefault(GtkWidget* window, GVariant* /*args*/, gpointer /*data*/) {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  if (focus != nullptr && GTK_IS_BUTTON(focus)) return FALSE;
  GtkWidget* button = gtk_window_get_default_widget(GTK_WINDOW(window));
  if (button == nullptr || !gtk_widget_is_sensitive(button)) return FALSE;
  return gtk_widget_activate(button);
}

void AddEnterConfirms(GtkWidget* window) {
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  for (guint key : {GDK_KEY_Return, GDK_KEY_KP_Enter, GDK_KEY_ISO_Enter}) {
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(key, static_cast<GdkModifierType>(0)),
                         gtk_callback_action_new(EnterActivatesDefault, nullptr, nullptr)));
  }
  gtk_widget_add_controller(window, keys);
}

GtkWidget* Padded(GtkWidget* widget) {
  gtk_widget_set_margin_top(widget, 12);
  gtk_widget_set_margin_bottom(widget, 12);
  gtk_widget_set_margin_start(widget, 12);
  gtk_widget_set_margin_end(widget, 12);
  return widget;
}

void CloseWindowOf(GtkButton* button, gpointer /*data*/) {
  gtk_window_close(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(button))));
}

// ---- Status window ---------------------------------------------------------

enum Row { kName, kPort, kDriver, kModel, kState, kMessage, kJobs, kMonitoring, kTray, kRows };
const char* const kRowLabels[kRows] = {"Printer",      "Port",       "Driver",
                                       "Model",        "State",      "State message",
                                       "Jobs waiting", "Monitoring", "Tray program"};

struct StatusUi {
  StatusRequest* request = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* values[kRows] = {};
  guint timer = 0;
  bool asking = false;  // a read of the spooler runs off this thread
  bool closed = false;  // the window was destroyed; an answer is dropped
};

// Said in the state row while the spooler's answer has not come: a print
// server that does not answer (stopped, or its network gone) holds the
// read for its deadline, and the window must paint and close meanwhile.
constexpr char kWaitingWords[] = "waiting for the print server";

void SetRow(StatusUi* ui, int row, const std::string& text) {
  if (std::string(gtk_label_get_text(GTK_LABEL(ui->values[row]))) != text) {
    gtk_label_set_text(GTK_LABEL(ui->values[row]), text.c_str());
  }
}

void ShowFacts(StatusUi* ui, const PrinterFacts& f) {
  const std::string texts[kRows] = {f.name,
                                    f.port,
                                    f.driver,
                                    f.model,
                                    f.state,
                                    f.message.empty() ? "-" : f.message,
                                    f.jobs.empty() ? "-" : f.jobs,
                                    f.monitoring ? "on" : "switched off",
                                    f.trayRunning ? "running: the icon is shown" : "not running"};
  for (int i = 0; i < kRows; ++i) SetRow(ui, i, texts[i]);
}

// The names the window was started with, until the spooler answers.
void ShowWaiting(StatusUi* ui) {
  const CommandLineInfo& info = *ui->request->info;
  PrinterFacts facts;
  facts.name = info.m_szPrinterName;
  facts.port = info.m_szPortName;
  facts.driver = info.m_szDriverName;
  facts.model = info.m_szModelID;
  facts.state = kWaitingWords;
  ShowFacts(ui, facts);
  // Not known yet: whether a tray program serves the printer is also
  // asked of the spooler (the instance table looks up the printer's driver).
  SetRow(ui, kMonitoring, "-");
  SetRow(ui, kTray, "-");
  RecordShown(kWaitingWords);
}

// All of it off the window's thread, the instance table's look-up too:
// while the window's loop runs, only this read uses the spooler and the
// platform's own display connection, one read at a time.
void ReadOffThread(GTask* task, gpointer /*source*/, gpointer data, GCancellable* /*cancel*/) {
  auto* facts = new PrinterFacts(ReadPrinterFacts(*static_cast<const CommandLineInfo*>(data)));
  g_task_return_pointer(task, facts, [](gpointer p) { delete static_cast<PrinterFacts*>(p); });
}

// Back on the window's thread. The task holds the window, so its ui is
// still there even when the window was closed meanwhile.
void Answered(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  auto* ui = static_cast<StatusUi*>(data);
  ui->asking = false;
  std::unique_ptr<PrinterFacts> facts(
      static_cast<PrinterFacts*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
  if (ui->closed || facts == nullptr) return;
  ShowFacts(ui, *facts);
  RecordShown(facts->state);
}

// Asks the spooler off the window's thread; a read still running is not
// asked again, and its row says the window waits for the server.
void AskFacts(StatusUi* ui) {
  if (ui->asking) {
    SetRow(ui, kState, kWaitingWords);
    return;
  }
  ui->asking = true;
  GTask* task = g_task_new(ui->window, nullptr, Answered, ui);
  g_task_set_task_data(task, ui->request->info.get(), nullptr);
  g_task_run_in_thread(task, ReadOffThread);
  g_object_unref(task);
}

// The first read, once the window's loop runs: the program registers the
// window (over the platform's display connection) before that.
gboolean FirstAsk(gpointer data) {
  auto* ui = static_cast<StatusUi*>(
      g_object_get_data(G_OBJECT(static_cast<GtkWidget*>(data)), "kel3-status"));
  if (ui != nullptr && !ui->closed) AskFacts(ui);
  return G_SOURCE_REMOVE;
}

gboolean RefreshTick(gpointer data) {
  // A prefix that has gone ends the window (status_main.cc); until then
  // nothing asks the hives, which would start making a new one.
  if (kel3::LookAtPrefix() != kel3::PrefixPresence::kFolder) return G_SOURCE_CONTINUE;
  AskFacts(static_cast<StatusUi*>(data));
  return G_SOURCE_CONTINUE;
}

void StatusClosed(GtkWidget* /*window*/, gpointer data) {
  auto* ui = static_cast<StatusUi*>(data);
  ui->closed = true;
  if (ui->timer != 0) g_source_remove(ui->timer);
  ui->timer = 0;
}

void FreeStatusUi(gpointer data) {
  auto* ui = static_cast<StatusUi*>(data);
  if (ui->timer != 0) g_source_remove(ui->timer);
  delete ui;
}

GtkWidget* BuildStatus(StatusRequest* request) {
  auto* ui = new StatusUi;
  ui->request = request;
  GtkWidget* window = gtk_window_new();
  ui->window = window;
  gtk_window_set_title(GTK_WINDOW(window), request->key.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 420, -1);

  GtkWidget* box = Padded(gtk_box_new(GTK_ORIENTATION_VERTICAL, 12));
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  for (int i = 0; i < kRows; ++i) {
    GtkWidget* label = gtk_label_new(kRowLabels[i]);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_add_css_class(label, "dim-label");
    GtkWidget* value = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(value), 0);
    gtk_label_set_wrap(GTK_LABEL(value), TRUE);
    gtk_label_set_selectable(GTK_LABEL(value), TRUE);
    gtk_widget_set_hexpand(value, TRUE);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(value), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   label, nullptr, -1);
    gtk_grid_attach(GTK_GRID(grid), label, 0, i, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), value, 1, i, 1, 1);
    ui->values[i] = value;
  }
  gtk_box_append(GTK_BOX(box), grid);

  GtkWidget* close = gtk_button_new_with_mnemonic("_Close");
  gtk_widget_set_halign(close, GTK_ALIGN_END);
  g_signal_connect(close, "clicked", G_CALLBACK(CloseWindowOf), nullptr);
  gtk_box_append(GTK_BOX(box), close);
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_set_default_widget(GTK_WINDOW(window), close);
  gtk_window_set_focus(GTK_WINDOW(window), close);
  AddEscapeCloses(window);

  ShowWaiting(ui);
  ui->timer = g_timeout_add_seconds(kRefreshSeconds, RefreshTick, ui);
  g_object_set_data_full(G_OBJECT(window), "kel3-status", ui, FreeStatusUi);
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, FirstAsk, g_object_ref(window), g_object_unref);
  g_signal_connect(window, "destroy", G_CALLBACK(StatusClosed), ui);
  return window;
}

// ---- Preferences -------------------------------------------------------------

struct PreferencesUi {
  StatusRequest* request = nullptr;
  GtkWidget* show = nullptr;
  GtkWidget* icons[3] = {};
  GtkWidget* monitoring = nullptr;
  GtkWidget* notifications = nullptr;
  // The preferences as they were read: OK writes only what differs.
  MonitoringPreferences loaded;
  GtkWidget* problem = nullptr;
  GtkWidget* ok = nullptr;
};

void ShowProblem(PreferencesUi* ui, const std::string& text) {
  std::fprintf(stderr, "kel3-status: %s\n", text.c_str());
  gtk_label_set_text(GTK_LABEL(ui->problem), text.c_str());
  gtk_widget_set_visible(ui->problem, TRUE);
}

void IconsFollowShow(GtkCheckButton* show, gpointer data) {
  auto* ui = static_cast<PreferencesUi*>(data);
  const gboolean on = gtk_check_button_get_active(show);
  for (GtkWidget* icon : ui->icons) gtk_widget_set_sensitive(icon, on);
}

void LoadPreferences(PreferencesUi* ui) {
  MonitoringPreferences prefs;
  std::string error;
  if (!ReadPreferences(*ui->request->info, &prefs, &error)) {
    ShowProblem(ui, error);
    gtk_widget_set_sensitive(ui->ok, FALSE);
    return;
  }
  gtk_check_button_set_active(GTK_CHECK_BUTTON(ui->show), prefs.showIcon);
  gtk_check_button_set_active(GTK_CHECK_BUTTON(ui->icons[prefs.icon]), TRUE);
  gtk_check_button_set_active(GTK_CHECK_BUTTON(ui->monitoring), prefs.monitoring);
  gtk_check_button_set_active(GTK_CHECK_BUTTON(ui->notifications), prefs.notifications);
  ui->loaded = prefs;
  // The switch lives in a printer's driver data: a printer known only by
  // its port has none to keep it in.
  if (ui->request->info->m_szPrinterName[0] == '\0') {
    gtk_widget_set_sensitive(ui->monitoring, FALSE);
  }
  IconsFollowShow(GTK_CHECK_BUTTON(ui->show), ui);
}

void Confirm(GtkButton* button, gpointer data) {
  auto* ui = static_cast<PreferencesUi*>(data);
  MonitoringPreferences prefs;
  prefs.showIcon = gtk_check_button_get_active(GTK_CHECK_BUTTON(ui->show)) != FALSE;
  for (uint32_t i = 0; i < 3; ++i) {
    if (gtk_check_button_get_active(GTK_CHECK_BUTTON(ui->icons[i]))) prefs.icon = i;
  }
  prefs.monitoring = gtk_check_button_get_active(GTK_CHECK_BUTTON(ui->monitoring)) != FALSE;
  prefs.notifications = gtk_check_button_get_active(GTK_CHECK_BUTTON(ui->notifications)) != FALSE;
  const std::string problem = ApplyPreferences(*ui->request->info, ui->loaded, prefs);
  if (!problem.empty()) {
    ShowProblem(ui, problem);
    return;
  }
  CloseWindowOf(button, nullptr);
}

GtkWidget* IconChoice(const TrayIconImage& image) {
  const std::string& name = image.name;
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  if (!image.argb.empty()) {
    // ARGB words in memory order are B, G, R, A on this little-endian
    // machine, not premultiplied.
    GBytes* bytes = g_bytes_new(image.argb.data(), image.argb.size() * sizeof(uint32_t));
    GdkTexture* texture = gdk_memory_texture_new(image.width, image.height, GDK_MEMORY_B8G8R8A8,
                                                 bytes, static_cast<gsize>(image.width) * 4);
    g_bytes_unref(bytes);
    GtkWidget* picture = gtk_image_new_from_paintable(GDK_PAINTABLE(texture));
    g_object_unref(texture);
    gtk_image_set_pixel_size(GTK_IMAGE(picture), image.width);
    gtk_box_append(GTK_BOX(content), picture);
  }
  gtk_box_append(GTK_BOX(content), gtk_label_new(name.c_str()));
  GtkWidget* choice = gtk_check_button_new();
  gtk_check_button_set_child(GTK_CHECK_BUTTON(choice), content);
  gtk_accessible_update_property(GTK_ACCESSIBLE(choice), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
  return choice;
}

GtkWidget* BuildPreferences(StatusRequest* request) {
  auto* ui = new PreferencesUi;
  ui->request = request;
  GtkWidget* window = gtk_window_new();
  const std::string title = "Monitoring Preferences: " + request->key;
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);

  GtkWidget* box = Padded(gtk_box_new(GTK_ORIENTATION_VERTICAL, 12));
  ui->show =
      gtk_check_button_new_with_mnemonic("_Show the printer's icon in the notification area");
  gtk_box_append(GTK_BOX(box), ui->show);

  std::string iconError;
  const std::vector<TrayIconImage> images = LoadTrayIcons(*request->info, 32, &iconError);
  GtkWidget* icons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 18);
  gtk_widget_set_margin_start(icons, 24);
  for (int i = 0; i < 3; ++i) {
    ui->icons[i] = IconChoice(images[i]);
    if (i > 0)
      gtk_check_button_set_group(GTK_CHECK_BUTTON(ui->icons[i]), GTK_CHECK_BUTTON(ui->icons[0]));
    gtk_box_append(GTK_BOX(icons), ui->icons[i]);
  }
  gtk_box_append(GTK_BOX(box), icons);

  ui->monitoring = gtk_check_button_new_with_mnemonic("_Monitor this printer");
  gtk_box_append(GTK_BOX(box), ui->monitoring);
  if (MonitoringSwitchIsShared()) {
    GtkWidget* shared = gtk_label_new(
        "This switch is kept by the print server: it turns monitoring on or off for every "
        "desktop that uses this printer.");
    gtk_label_set_wrap(GTK_LABEL(shared), TRUE);
    gtk_label_set_xalign(GTK_LABEL(shared), 0);
    gtk_widget_add_css_class(shared, "dim-label");
    gtk_box_append(GTK_BOX(box), shared);
  }

  ui->notifications = gtk_check_button_new_with_mnemonic(
      "_Tell me when the printer stops, needs attention or finishes my jobs");
  gtk_box_append(GTK_BOX(box), ui->notifications);

  ui->problem = gtk_label_new("");
  gtk_label_set_wrap(GTK_LABEL(ui->problem), TRUE);
  gtk_label_set_xalign(GTK_LABEL(ui->problem), 0);
  gtk_widget_add_css_class(ui->problem, "error");
  gtk_widget_set_visible(ui->problem, FALSE);
  gtk_box_append(GTK_BOX(box), ui->problem);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* cancel = gtk_button_new_with_mnemonic("_Cancel");
  g_signal_connect(cancel, "clicked", G_CALLBACK(CloseWindowOf), nullptr);
  ui->ok = gtk_button_new_with_mnemonic("_OK");
  gtk_widget_add_css_class(ui->ok, "suggested-action");
  g_signal_connect(ui->ok, "clicked", G_CALLBACK(Confirm), ui);
  gtk_box_append(GTK_BOX(buttons), cancel);
  gtk_box_append(GTK_BOX(buttons), ui->ok);
  gtk_box_append(GTK_BOX(box), buttons);

  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_set_default_widget(GTK_WINDOW(window), ui->ok);
  gtk_window_set_focus(GTK_WINDOW(window), ui->show);
  AddEscapeCloses(window);
  AddEnterConfirms(window);

  g_signal_connect(ui->show, "toggled", G_CALLBACK(IconsFollowShow), ui);
  LoadPreferences(ui);
  if (!iconError.empty()) ShowProblem(ui, "the icons cannot be shown: " + iconError);
  g_object_set_data_full(G_OBJECT(window), "kel3-preferences", ui,
                         [](gpointer data) { delete static_cast<PreferencesUi*>(data); });
  return window;
}

}  // namespace

GtkWidget* BuildWindow(StatusRequest* request) {
  return request->preferences ? BuildPreferences(request) : BuildStatus(request);
}

void RefreshWindow(GtkWidget* window) {
  if (auto* ui = static_cast<StatusUi*>(g_object_get_data(G_OBJECT(window), "kel3-status"))) {
    AskFacts(ui);
  }
}
