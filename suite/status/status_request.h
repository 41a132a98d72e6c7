// What one start of kel3-status asks for: its command line (and the
// parameter file it names) read with the suite's own switch reader, checked
// before anything is shown. The exit codes of the program are here too, as
// kel3-status --help and its manual page list them.
#pragma once

#include <memory>
#include <string>

#include "command_line/command_line.h"

enum class StatusExit : int {
  kOk = 0,                      // the window was shown and closed, or the open one was raised
  kUsage = 2,                   // no printer or port named; an unknown option
  kNoSuchPrinter = 3,           // the spooler has no printer of that name
  kParameterFile = 4,           // the parameter file is missing, unreadable, refused or empty
  kNoDisplay = 7,               // no display for the window
  kPrefixUnusable = 9,          // the prefix cannot be used
  kInstanceTableUnusable = 10,  // the shared instance table cannot be used
};

// The slots of the instance table the two windows use, per printer: the
// status window kind 1 (slot 1) and the preferences kind 0 (slot 2), so one
// of each may be open for a printer, beside its tray program (kind 3).
inline constexpr int kStatusWindowKind = 1;
inline constexpr int kPreferencesKind = 0;

// The message a later start posts to the open window for the same printer
// and mode (and the preferences to the tray program): read again, and come
// to the front.
inline constexpr unsigned kRefreshMessage = 1224;

struct StatusRequest {
  std::unique_ptr<CommandLineInfo> info;  // the switches, completed from the spooler
  std::string key;                        // the printer's name, or its port
  bool preferences = false;               // /E
};

// Reads the command-line tail. kOk with *request filled; otherwise the exit
// code and, in *line, the one line for standard error. An F file is read
// and deleted, an A file read and kept; a file that another user owns or
// others may write is refused (and left alone). With KEL3_STATUS_RECORD set,
// the printer's name as read, the command line and the file's lines are
// appended to that file first.
StatusExit ReadStatusRequest(const char* tail, StatusRequest* request, std::string* line);

// The prefix, checked (and completed) before the first registry or table
// call: kOk, or kPrefixUnusable with the line.
StatusExit CheckPrefix(std::string* line);

// With KEL3_STATUS_RECORD set, notes there each state the status window
// shows ("state shown: waiting for the print server"), so a test sees when
// the window said what.
void RecordShown(const std::string& state);
