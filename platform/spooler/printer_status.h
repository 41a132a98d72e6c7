// A printer's state as the whole suite shows it: one value, made by the
// spooler layer from what either backend knows (the embedded spooler's
// hive values, a scheduler's printer-state, printer-state-reasons,
// printer-state-message, printer-is-accepting-jobs and queued-job-count),
// read by the tray icon, its tip, the desktop notifications and the status
// window alike, so they never disagree on what the printer is doing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/win32.h"

namespace kel3 {

// What the printer is doing. When several hold, ConditionOf takes the most
// pressing: a server that cannot be reached hides everything else, then a
// reason that needs a person, a pause, a refusal of jobs, printing, ready.
enum class PrinterCondition : uint8_t {
  kReady,           // idle and taking jobs
  kPrinting,        // working on a job
  kPaused,          // stopped by a person (cupsdisable, kel3-admin printer pause)
  kNeedsAttention,  // a reason a person must see to: out of paper, door open, offline...
  kNotAccepting,    // refuses new jobs (cupsreject)
  kUnreachable,     // the spooler cannot be asked: no scheduler, no answer
};

// One of the spooler's reasons for the state, as a scheduler names them
// in printer-state-reasons ("media-empty-error" is the keyword
// "media-empty" with the severity "error"; a reason with no suffix counts
// as an error, as the scheduler's own reasons come without one).
enum class ReasonSeverity : uint8_t { kError, kWarning, kReport };

struct PrinterReason {
  std::string keyword;  // without its severity suffix: "media-empty"
  ReasonSeverity severity = ReasonSeverity::kError;
  std::string text;  // for people: "Out of paper"; the keyword when not known
  bool operator==(const PrinterReason& other) const {
    return keyword == other.keyword && severity == other.severity;
  }
};

struct PrinterStatus {
  PrinterCondition condition = PrinterCondition::kReady;
  bool paused = false;    // stopped by a person, whatever else holds
  bool accepting = true;  // takes new jobs
  bool printing = false;  // working on a job
  // The reasons that are more than "none" and "paused", in the spooler's
  // order; the warnings and errors among them make the printer need a person.
  std::vector<PrinterReason> reasons;
  std::string message;    // the spooler's own words on the state, or ""
  DWORD jobsWaiting = 0;  // every user's jobs not yet done
  DWORD ownJobs = 0;      // this user's among them
  // Ids of this user's jobs not yet done, ascending, so a watcher can tell
  // which ended between two reads (ReadSpoolerJobOutcome says how).
  std::vector<DWORD> ownJobIds;

  // Equal when nothing a person is shown differs (jobs included).
  bool operator==(const PrinterStatus& other) const {
    return condition == other.condition && paused == other.paused && accepting == other.accepting &&
           printing == other.printing && reasons == other.reasons && message == other.message &&
           jobsWaiting == other.jobsWaiting && ownJobs == other.ownJobs &&
           ownJobIds == other.ownJobIds;
  }
  bool operator!=(const PrinterStatus& other) const { return !(*this == other); }
};

// Reads the printer's state now (matched as OpenPrinterA matches).
// ERROR_SUCCESS; ERROR_INVALID_PRINTER_NAME; RPC_S_SERVER_UNAVAILABLE, with
// *status set to kUnreachable (and nothing else known), so a caller can
// show it as it stands. One exchange with a scheduler, two when the queue
// holds jobs (whose they are).
DWORD ReadPrinterStatus(const std::string& printer, PrinterStatus* status);

// The condition the facts make (the order of PrinterCondition); used by the
// backends' readers, and by a test that builds a value by hand.
PrinterCondition ConditionOf(const PrinterStatus& status);

// A reason as a scheduler sends it ("media-empty-error", "toner-low-warning",
// "offline-report", "com.vendor-thing"): the keyword, severity and text.
PrinterReason ParsePrinterReason(const std::string& value);

// The text people read for a keyword ("media-empty": "Out of paper"); the
// keyword itself for one this suite does not know.
std::string PrinterReasonText(const std::string& keyword);

// Whether the printer is waiting for a person: paused, a warning or error
// among its reasons, or refusing jobs. (A server that cannot be reached is
// not the printer's fault and is shown without asking for attention.)
bool PrinterNeedsPerson(const PrinterStatus& status);

// Words for the condition, with a capital: "Ready", "Printing", "Paused",
// "Needs attention", "Not accepting jobs", "Print server unreachable".
const char* PrinterConditionWords(PrinterCondition condition);

// One line for people: the condition, and after a colon why: the reasons'
// texts (for kNeedsAttention), else the spooler's message.
// "Paused: Out of paper", "Needs attention: Out of paper, Door open",
// "Ready".
std::string PrinterStatusLine(const PrinterStatus& status);

// "1 job", "2 jobs"; "" for none.
std::string JobCountWords(DWORD jobs);

// How one of the user's jobs ended, once it is no longer waiting.
enum class JobOutcome : uint8_t {
  kPending,    // still waiting or printing
  kCompleted,  // printed
  kAborted,    // the printer or a filter gave up on it
  kCanceled,   // someone cancelled it
  kUnknown,    // the spooler no longer knows it
};

// How the job `id` of the printer stands. ERROR_SUCCESS with *outcome;
// ERROR_NOT_SUPPORTED for a spooler that keeps no such history (the
// embedded one, whose jobs stay until removed); RPC_S_SERVER_UNAVAILABLE.
DWORD ReadSpoolerJobOutcome(const std::string& printer, DWORD id, JobOutcome* outcome);

// ---- Setting the state (the embedded spooler; kel3-admin printer) ------------
// A scheduler's queues are paused with its own tools (cupsdisable); these
// answer ERROR_NOT_SUPPORTED there.

// Pauses (with the message people are shown, may be empty) or resumes the
// printer. ERROR_SUCCESS, ERROR_INVALID_PRINTER_NAME, ERROR_NOT_SUPPORTED,
// RPC_S_SERVER_UNAVAILABLE.
DWORD SetSpoolerPrinterPaused(const std::string& printer, bool paused, const std::string& message);

// Replaces the printer's reasons (as a scheduler sends them:
// "media-empty-error"); none clears them. ERROR_INVALID_PARAMETER for a
// value that is empty, longer than 255 bytes or holds anything but
// lower-case letters, digits, '-' and '.'.
DWORD SetSpoolerPrinterReasons(const std::string& printer, const std::vector<std::string>& reasons);

}  // namespace kel3
