// The program's start-up entries: values of the Run key under
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, named after the printer (or its
// port when the printer has no name), whose data is the command line that
// starts the tray program at log-in, usually with the A switch naming the
// parameter file to read and keep ("... /A \"C:\windows\temp\Q_R1.tmp\"").
// This program never writes them; it removes them when their printer has
// gone, and with them the parameter file they pass, and nothing else.
#pragma once

#include <string>

#include "config/settings.h"
#include "platform/base/win32.h"

inline constexpr char kStartupRunKey[] = "software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Beside the Run key, under the same root: for each start-up entry the
// suite writes, a value named as the entry holding the spooler it was made
// for (SpoolerIdentity: "embedded", "cups:local", "cups:HOST:PORT"). The
// Run value itself stays as other programs expect it.
inline const char* const kStartupSpoolerKey = SettingKeyOf(SettingKey::kStartupSpooler).path;

// Records the spooler in force for the entry valueName under root. False
// when it cannot be written (or no spooler can tell which it is).
bool RecordStartupSpooler(HKEY root, LPCSTR valueName);

// Whether the entry valueName under root was made for another spooler than
// the one in force; *recorded (may be null) gets that spooler's identity.
// An entry without a record, or a spooler that cannot tell, counts as this
// spooler's.
bool StartupEntryOfOtherSpooler(HKEY root, LPCSTR valueName, std::string* recorded);

// Removes the record of the entry valueName under root (with its entry).
void ForgetStartupSpooler(HKEY root, LPCSTR valueName);

// The parameter file that a start-up entry's command line passes with the
// A switch, read with the program's own switch grammar (the same reading a
// start from that entry makes), into out (260 bytes). 1 with the file; 0
// with out empty when the line passes none (a value that is just a quoted
// program path, say).
int StartupParameterFile(LPCSTR data, LPSTR out);

// Whether two names of a parameter file name the same file: equal without
// regard to case once a bare name is taken as one in the temporary folder
// (where the reader looks for it).
bool SameParameterFile(LPCSTR a, LPCSTR b);

// The printer-gone clean-up of one Run key: deletes the parameter file the
// value's data passes with the A switch (a value without one deletes no
// file), then the value. False when the key does not open.
bool RemoveStartupValue(HKEY root, LPCSTR valueName);

// The removal start's clean-up of the per-user Run key: the value named
// after the printer; with no printer name (a printer known by its port, or
// none at all), the first value whose A-switch parameter file is paramFile
// (an empty paramFile picks none). A name or path that merely appears inside another program's data
// never picks its value. *removed (260 bytes) gets the deleted value's name,
// or "" when none was deleted.
void RemoveOwnStartupEntry(LPCSTR printerName, LPCSTR paramFile, LPSTR removed);
