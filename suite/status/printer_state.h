// What the windows show and change for one printer, without any toolkit:
// the spooler's facts, the monitoring switch and whether a tray program
// serves it (read for the status window at every refresh), and the user's
// monitoring preferences (read when the preferences open, written by OK,
// which then tells the printer's tray program).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "platform/spooler/printer_status.h"

struct PrinterFacts {
  std::string name;
  std::string port;
  std::string driver;
  std::string model;
  kel3::PrinterStatus status;  // the state as the whole suite shows it
  std::string state;           // its line ("Paused: Out of paper"), or why it is not known
  std::string message;         // the spooler's words on the state, or ""
  std::string jobs;            // the number waiting, or "" when not known
  bool monitoring = true;
  bool trayRunning = false;
};

// Asks the spooler, the printer's driver data and the instance table now.
PrinterFacts ReadPrinterFacts(const CommandLineInfo& info);

// The spooler's and the driver data's part alone (trayRunning false).
PrinterFacts ReadSpoolerFacts(const CommandLineInfo& info);

// Whether a tray program serves the printer (the instance table, which
// asks the spooler for the printer's driver).
bool TrayProgramRunning(const CommandLineInfo& info);

struct MonitoringPreferences {
  bool showIcon = true;       // TrayIconEnable
  uint32_t icon = 0;          // TrayIconSelected: 0, 1 or 2
  bool monitoring = true;     // KELSetting is not 1
  bool notifications = true;  // TrayNotifications is not 0: tell the printer's changes
};

// The preferences as they stand: the user's target key (found, or made
// with the driver library's defaults, under the suite's settings lock) and
// the printer's driver data. False with *error when the key cannot be had.
bool ReadPreferences(const CommandLineInfo& info, MonitoringPreferences* prefs, std::string* error);

// Writes what changed from `was` (as ReadPreferences gave it) to `now`:
// the monitoring switch (KELSetting in the printer's driver data) first,
// since the spooler may refuse it (a print server's queue needs its
// administrator) and a refusal must come before anything else is written;
// then the user's values in the target key (looked up again under the
// lock). Then tells the tray program: refresh its icon (1224 with the icon
// in lParam), or close when the icon or monitoring is switched off; with
// both on and no tray program running, starts one. "" when all went well,
// else what failed.
std::string ApplyPreferences(const CommandLineInfo& info, const MonitoringPreferences& was,
                             const MonitoringPreferences& now);

// Whether the monitoring switch is kept by a spooler other desktops share
// (a print server's queue): switching it changes every desktop's icon.
bool MonitoringSwitchIsShared();

// The three tray icons of the printer's language library (icons 700 to
// 702) at size x size, as ARGB pixels; an icon that cannot be loaded is
// empty. *error says why none could.
struct TrayIconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
  std::string name;  // what the icon means, in the library's language
};
std::vector<TrayIconImage> LoadTrayIcons(const CommandLineInfo& info, int size, std::string* error);

// The command line that starts the printer's tray program: the start-up
// entry the suite's installer wrote for it (HKCU, then HKLM Run value named
// after the printer), else the suite's own kel3-tray with the printer's
// names. "" when there is none.
std::string TrayProgramCommandLine(const CommandLineInfo& info);
