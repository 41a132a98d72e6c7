// The two GTK windows of kel3-status: the printer's status window and its
// monitoring preferences. Each is a top-level window of its own, built
// unshown for one request; the program registers it in the instance table
// before showing it.
#pragma once

#include <gtk/gtk.h>

#include "suite/status/status_request.h"

// The window the request asks for (/E: the preferences), not yet shown.
// The request must outlive it.
GtkWidget* BuildWindow(StatusRequest* request);

// Reads again what the window shows (a later start's refresh message).
void RefreshWindow(GtkWidget* window);
