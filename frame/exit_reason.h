// Why a run of kel3-tray ended, for the person who started it: the exit
// code (one named set, listed in kel3-tray --help) and one line for standard
// error. The trace log is the program's own record and is not touched here.
//
// The step that finds the cause notes it; the first note of a run wins,
// because later steps fail as a consequence of it (no display, then no
// tray icon). The entry writes the line and returns the code when the run
// ends.
#pragma once

#include "platform/base/win32.h"

enum class ExitCode : int {
  kOk = 0,                      // an icon was shown, or a designed end: hand-over to the running
                                // copy, /R, a removal start, monitoring or the icon switched off
  kUsage = 2,                   // no printer or port named; a mistyped switch
  kNoSuchPrinter = 3,           // the spooler has no printer of that name
  kSpoolerUnreachable = 4,      // the spooler cannot be asked
  kDriverNotInstalled = 5,      // the driver has no key, no model or no profile
  kLibraryUnusable = 6,         // the language library is missing or unusable
  kNoDisplay = 7,               // no X display, or its connection was lost
  kNoTrayHost = 8,              // no system tray appeared in time
  kPrefixUnusable = 9,          // the prefix or a registry hive cannot be used
  kInstanceTableUnusable = 10,  // the shared instance table cannot be used
  kParameterFile = 11,          // the parameter file is refused: not the user's own regular file
};

// Notes why the run ends, unless a cause is noted already. The line is
// formatted as printf does and cut at 1023 bytes.
void NoteExit(ExitCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same without a line, for a cause the platform has already written to
// standard error (a missing display, no tray host).
void NoteExitCode(ExitCode code);

// Adds to the noted line (when there is one and it was noted by this run),
// for what the program did on its way out: "; removed its start-up entry".
void AppendExitDetail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the noted line to standard error now, before something that may
// keep the run waiting (a message box a person must dismiss), so the user
// learns the cause at once; the entry then does not write it again.
void SayExitLineNow();
bool ExitLineSaid();

// One line on standard error now, for what the user should know while the
// run goes on (a start that waits for its spooler): formatted as printf
// does, a line break added.
void SayNow(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a cause is noted, the code and the line ("" when none).
bool ExitNoted();
ExitCode NotedExitCode();
const char* NotedExitLine();

// Forgets the note (tests run several starts in one process).
void ClearExitNote();
