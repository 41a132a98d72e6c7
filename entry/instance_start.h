// The program's spine: the entry turns the raw command line into names and
// flags, decides whether this start serves a printer or only cleans up
// after one that is gone, runs the message loop while the frame's window
// lives, and ends with the exit code of the run's noted end
// (frame/exit_reason.h): 0 for an icon that was shown and for the designed
// ends, the cause's own code for a failure.
#pragma once

#include "platform/base/win32.h"

class CMainFrame;

// The entry, given the raw command line (the text after the program's
// name). Returns the process exit code; the line that says why stays noted
// (NotedExitLine) for the caller to write.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

// 1 when the message loop is to run, 0 when the program ends at once.
int InitInstance(LPSTR commandLine, CMainFrame* frame, HINSTANCE instance);

// Removes the program's start-up value from the per-user Run key: the one
// named after the printer, or, for an empty printer name, the first whose
// command line passes the parameter file with /A (not one whose data merely
// contains the text: that could be another program's entry).
void DeleteStartupReg(LPCSTR printerName, LPCSTR paramFile);

// The wait before the start decision, in milliseconds per step; tests
// shorten it (0 restores the real waits).
namespace kel3 {
void SetStartDelayScaleForTests(int divisor);
}
