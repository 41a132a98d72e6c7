// The wait for a spooler that cannot be reached when a start asks about
// its printer (a log-in before the print server or the network is up): the
// start keeps asking, at growing intervals, up to a limit the prefix sets,
// instead of ending without an icon for the whole session. While it waits
// it is registered in the instance table with its window, so a close
// request (/R) or a second start for the printer finds it.
#pragma once

#include "platform/base/win32.h"

class CMainFrame;
class CommandLineInfo;

// How long a start waits, at most: the machine hive's value
//   HKLM\software\ORMEL\KEL3\Spooler  WaitSeconds  (REG_DWORD, 0 to 86400)
// else 600 s (SettingId::kSpoolerWaitSeconds). 0 means no wait.
DWORD SpoolerWaitSeconds();

enum class SpoolerWait {
  kNotWaited,   // no wait (the limit is 0, or no window can be made)
  kAnswered,    // the printer is there: the start goes on (its names completed)
  kGone,        // the spooler answered "no such printer"
  kGaveUp,      // the limit passed without an answer
  kClosed,      // a close request ended the wait (the frame is torn down)
  kHandedOver,  // another copy serves or waits for the printer
};

// Waits for the spooler to answer about info's printer; the frame's window
// is made for it when there is none. The frame's instance-table
// registration of the wait is undone before it returns (except on
// kClosed, where the close already did). Says once on standard error that
// it waits, and traces every attempt.
SpoolerWait WaitForSpooler(CommandLineInfo* info, CMainFrame* frame, HINSTANCE instance);
