// The printer's state as one value: the reasons' keywords and texts, the
// condition the facts make, the words for people, and the reads and writes
// through the backend in force.
#include "platform/spooler/printer_status.h"

#include <algorithm>

#include "platform/spooler/backend.h"

namespace kel3 {
namespace {

// The texts of the reasons a scheduler reports (RFC 8011's keywords and the
// scheduler's own); any other keyword is shown as it stands.
struct ReasonRow {
  // The reason keyword without its severity suffix, matched exactly and case-sensitively by
  // PrinterReasonText.
  const char* keyword;
  const char* text;
};
// Looked up by a linear scan in PrinterReasonText; order does not matter because keywords are
// compared whole, not by prefix.
constexpr ReasonRow kReasonTexts[] = {
    {"media-empty", "Out of paper"},
    {"media-needed", "Load paper"},
    {"media-low", "Paper low"},
    {"media-jam", "Paper jam"},
    {"toner-low", "Toner low"},
    {"toner-empty", "Out of toner"},
    {"marker-supply-low", "Ink or toner low"},
    {"marker-supply-empty", "Out of ink or toner"},
    {"marker-waste-almost-full", "Waste container almost full"},
    {"marker-waste-full", "Waste container full"},
    {"door-open", "A door is open"},
    {"cover-open", "The cover is open"},
    {"interlock-open", "An interlock is open"},
    {"input-tray-missing", "A paper tray is missing"},
    {"output-tray-missing", "The output tray is missing"},
    {"output-area-almost-full", "Output tray almost full"},
    {"output-area-full", "Output tray full"},
    {"offline", "Offline"},
    {"connecting-to-device", "Connecting to the printer"},
    {"timed-out", "The printer does not answer"},
    {"shutdown", "Shutting down"},
    {"stopping", "Stopping"},
    {"moving-to-paused", "Pausing"},
    {"spool-area-full", "The spooler's disk is full"},
    {"developer-low", "Developer low"},
    {"developer-empty", "Out of developer"},
    {"fuser-over-temp", "The fuser is too hot"},
    {"fuser-under-temp", "The fuser is warming up"},
    {"opc-near-eol", "Drum near its end"},
    {"opc-life-over", "Drum worn out"},
    {"other", "Needs attention"},
    {"cups-missing-filter", "A filter the queue needs is missing"},
    {"cups-insecure-filter", "A filter the queue needs is unsafe"},
    {"cups-waiting-for-job-completed", "Finishing a job"},
};

// Maps a trailing severity suffix to its severity; a value with none of these suffixes keeps
// PrinterReason's default, kError.
struct SuffixRow {
  const char* suffix;
  ReasonSeverity severity;
};
constexpr SuffixRow kSuffixes[] = {
    {"-error", ReasonSeverity::kError},
    {"-warning", ReasonSeverity::kWarning},
    {"-report", ReasonSeverity::kReport},
};

// Longest reason kept; a scheduler's keywords are far shorter.
constexpr size_t kMaxReasonBytes = 255;

// The only bytes SetSpoolerPrinterReasons accepts, so "Media-Empty" is refused for its capitals
// while "media-empty-error" passes.
bool ReasonByteOk(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The size must be strictly greater, so a value that is only a suffix, such as "-error" (6 of 6
// bytes), does not match and never leaves an empty keyword.
bool EndsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  return text.size() > s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

// Takes the first suffix that matches, strips it and sets the severity, then looks up the text.
// Example: "toner-low-warning" loses "-warning" (8 bytes) and becomes keyword "toner-low",
// kWarning, "Toner low"; "com.vendor-thing" has no suffix and stays whole, kError, with itself as
// text.
PrinterReason ParsePrinterReason(const std::string& value) {
  PrinterReason reason;
  reason.keyword = value;
  for (const SuffixRow& row : kSuffixes) {
    if (EndsWith(value, row.suffix)) {
      reason.keyword = value.substr(0, value.size() - std::string(row.suffix).size());
      reason.severity = row.severity;
      break;
    }
  }
  reason.text = PrinterReasonText(reason.keyword);
  return reason;
}

// Returns the keyword unchanged when no row matches, so an unknown reason still shows something
// readable.
std::string PrinterReasonText(const std::string& keyword) {
  for (const ReasonRow& row : kReasonTexts) {
    if (keyword == row.keyword) return row.text;
  }
  return keyword;
}

// Any warning or error outranks pause, refusal and printing; only report reasons are ignored.
// Example: paused with "toner-low-warning" gives kNeedsAttention. It never yields kUnreachable,
// which only the readers set on failure.
PrinterCondition ConditionOf(const PrinterStatus& status) {
  for (const PrinterReason& reason : status.reasons) {
    if (reason.severity != ReasonSeverity::kReport) return PrinterCondition::kNeedsAttention;
  }
  if (status.paused) return PrinterCondition::kPaused;
  if (!status.accepting) return PrinterCondition::kNotAccepting;
  if (status.printing) return PrinterCondition::kPrinting;
  return PrinterCondition::kReady;
}

// kReady, kPrinting and kUnreachable fall to the default and answer false.
bool PrinterNeedsPerson(const PrinterStatus& status) {
  switch (status.condition) {
    case PrinterCondition::kPaused:
    case PrinterCondition::kNeedsAttention:
    case PrinterCondition::kNotAccepting:
      return true;
    default:
      return false;
  }
}

// The return after the switch covers a value outside the named enumerators.
const char* PrinterConditionWords(PrinterCondition condition) {
  switch (condition) {
    case PrinterCondition::kReady:
      return "Ready";
    case PrinterCondition::kPrinting:
      return "Printing";
    case PrinterCondition::kPaused:
      return "Paused";
    case PrinterCondition::kNeedsAttention:
      return "Needs attention";
    case PrinterCondition::kNotAccepting:
      return "Not accepting jobs";
    case PrinterCondition::kUnreachable:
      return "Print server unreachable";
  }
  return "Unknown";
}

// Example: kNeedsAttention with "media-empty-error", "door-open-warning" and "offline-report"
// gives "Needs attention: Out of paper, A door is open", since reports are skipped. A paused
// printer with the message "Out of paper" gives "Paused: Out of paper"; a ready printer never
// shows the message.
std::string PrinterStatusLine(const PrinterStatus& status) {
  std::string line = PrinterConditionWords(status.condition);
  std::string why;
  if (status.condition == PrinterCondition::kNeedsAttention) {
    for (const PrinterReason& reason : status.reasons) {
      if (reason.severity == ReasonSeverity::kReport) continue;
      if (!why.empty()) why += ", ";
      why += reason.text;
    }
  }
  // The spooler's words say why a person paused it ("Out of paper" given
  // to cupsdisable -r); for a scheduler's reasons they add little.
  if (why.empty() && status.condition != PrinterCondition::kReady) why = status.message;
  if (!why.empty()) line += ": " + why;
  return line;
}

// Zero gives an empty string so callers can leave the count out entirely.
std::string JobCountWords(DWORD jobs) {
  if (jobs == 0) return "";
  return std::to_string(jobs) + (jobs == 1 ? " job" : " jobs");
}

namespace spooler {

// Resets *status first so nothing from an earlier read survives. OwnJobIds is asked only when the
// queue holds jobs; its ERROR_NOT_SUPPORTED is not a failure and leaves ownJobIds empty and
// ownJobs zero.
DWORD DescribeWithStatus(Backend& backend, const std::string& canonical, PrinterRecord* record,
                         PrinterStatus* status) {
  *status = PrinterStatus{};
  DWORD result = backend.Describe(canonical, record);
  if (result == ERROR_SUCCESS && record->jobs > 0) {
    // Whose jobs they are needs a second question; an empty queue has none
    // of this user's, and most ticks find the queue empty.
    std::vector<DWORD> ids;
    const DWORD own = backend.OwnJobIds(canonical, &ids);
    if (own == ERROR_SUCCESS) {
      // Sorted so two reads of the same jobs compare equal under PrinterStatus's operator==,
      // whatever order the backend returned them in.
      std::sort(ids.begin(), ids.end());
      status->ownJobIds = std::move(ids);
    } else if (own != ERROR_NOT_SUPPORTED) {
      result = own;
    }
  }
  // Every failure other than an unknown printer is reported as RPC_S_SERVER_UNAVAILABLE with
  // kUnreachable; the status is cleared again so any partly filled value is dropped.
  if (result != ERROR_SUCCESS) {
    *status = PrinterStatus{};
    if (result != ERROR_INVALID_PRINTER_NAME) {
      result = RPC_S_SERVER_UNAVAILABLE;
      status->condition = PrinterCondition::kUnreachable;
    }
    return result;
  }
  status->paused = (record->status & PRINTER_STATUS_PAUSED) != 0;
  status->printing = (record->status & PRINTER_STATUS_PRINTING) != 0;
  status->accepting = record->accepting;
  status->message = record->stateMessage;
  status->jobsWaiting = record->jobs;
  status->ownJobs = static_cast<DWORD>(status->ownJobIds.size());
  // Empty values and "none" carry no state and are skipped; a "paused" reason sets the pause flag
  // instead of entering the reasons.
  for (const std::string& value : record->reasons) {
    if (value.empty() || value == "none") continue;
    const PrinterReason reason = ParsePrinterReason(value);
    // "paused" is the pause itself (the record says so), not a trouble.
    if (reason.keyword == "paused") {
      status->paused = true;
      continue;
    }
    status->reasons.push_back(reason);
  }
  // Set last, once paused and the reasons are final, because ConditionOf reads both.
  status->condition = ConditionOf(*status);
  return ERROR_SUCCESS;
}

}  // namespace spooler

// An empty name is refused as ERROR_INVALID_PRINTER_NAME without asking the backend; any other
// Find failure is shown as an unreachable server.
DWORD ReadPrinterStatus(const std::string& printer, PrinterStatus* status) {
  *status = PrinterStatus{};
  spooler::Backend& backend = spooler::ActiveBackend();
  std::string canonical;
  const DWORD found = printer.empty()
                          ? ERROR_INVALID_PRINTER_NAME
                          : backend.Find(printer, spooler::NameMatch::kAsciiCase, &canonical);
  if (found == ERROR_INVALID_PRINTER_NAME) return found;
  if (found != ERROR_SUCCESS) {
    status->condition = PrinterCondition::kUnreachable;
    return RPC_S_SERVER_UNAVAILABLE;
  }
  spooler::PrinterRecord record;
  return spooler::DescribeWithStatus(backend, canonical, &record, status);
}

// Unlike ReadPrinterStatus, Find's error is returned as it stands and *outcome is left untouched
// on failure.
DWORD ReadSpoolerJobOutcome(const std::string& printer, DWORD id, JobOutcome* outcome) {
  spooler::Backend& backend = spooler::ActiveBackend();
  std::string canonical;
  const DWORD result = backend.Find(printer, spooler::NameMatch::kAsciiCase, &canonical);
  if (result != ERROR_SUCCESS) return result;
  return backend.ReadJobOutcome(canonical, id, outcome);
}

DWORD SetSpoolerPrinterPaused(const std::string& printer, bool paused, const std::string& message) {
  spooler::Backend& backend = spooler::ActiveBackend();
  std::string canonical;
  const DWORD result = backend.Find(printer, spooler::NameMatch::kAsciiCase, &canonical);
  if (result != ERROR_SUCCESS) return result;
  return backend.SetPaused(canonical, paused, message);
}

DWORD SetSpoolerPrinterReasons(const std::string& printer,
                               const std::vector<std::string>& reasons) {
  // Every value is checked before the backend is touched, so one bad reason rejects the whole list
  // and changes nothing; an empty list passes the check and goes to SetReasons.
  for (const std::string& reason : reasons) {
    if (reason.empty() || reason.size() > kMaxReasonBytes ||
        !std::all_of(reason.begin(), reason.end(), ReasonByteOk)) {
      return ERROR_INVALID_PARAMETER;
    }
  }
  spooler::Backend& backend = spooler::ActiveBackend();
  std::string canonical;
  const DWORD result = backend.Find(printer, spooler::NameMatch::kAsciiCase, &canonical);
  if (result != ERROR_SUCCESS) return result;
  return backend.SetReasons(canonical, reasons);
}

}  // namespace kel3
