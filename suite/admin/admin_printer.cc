// "kel3-admin printer": manage the printers of the spooler in force (the
// embedded one or a CUPS scheduler): add, remove, list, set a driver-data
// value such as KELSetting, show the state, pause, resume and give reasons.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/driver_key.h"
#include "platform/prefix/prefix.h"
#include "platform/spooler/printer_status.h"
#include "platform/spooler/spooler.h"
#include "suite/admin/admin.h"

namespace kel3::admin {
namespace {

// Printed after "usage: kel3-admin printer COMMAND ..." for --help and handed to the registration
// at the end. Every line starts with two blanks, and each command's line starts with the group's
// word, as admin.h asks of a usage text.
constexpr char kUsage[] =
    "  printer add NAME --port PORT [--driver DRIVER] [--processor PROC]\n"
    "                              add a printer (driver default \"KEL3 Generic\", the\n"
    "                              suite's generic driver; print processor default winprint)\n"
    "  printer remove NAME         remove a printer and its driver data\n"
    "  printer list                list the printers: name, port, driver, processor\n"
    "                              (which spooler answers: on standard error)\n"
    "  printer set-data NAME VALUE --dword N\n"
    "                              store a number in the printer's driver data\n"
    "                              (e.g. KELSetting 1 switches monitoring off)\n"
    "  printer jobs NAME           list the printer's jobs: id, document, datatype, bytes,\n"
    "                              owner, state\n"
    "  printer cancel|hold|release NAME JOB\n"
    "                              cancel, hold or release one job (the user's own, or any\n"
    "                              for the spooler's administrators)\n"
    "  printer state NAME          the printer's state as the tray shows it, its reasons\n"
    "                              and its jobs\n"
    "  printer pause NAME [--message TEXT]\n"
    "                              pause the printer, TEXT saying why (a scheduler keeps\n"
    "                              its own message: cupsdisable -r)\n"
    "  printer resume NAME         resume it; the message goes with the pause\n"
    "  printer set-reason NAME REASON...\n"
    "                              set the printer's reasons (embedded spooler), as a\n"
    "                              scheduler names them: media-empty-error,\n"
    "                              toner-low-warning, door-open, offline ...; none clears\n";

// Reads "--option VALUE" pairs after the positional arguments.
bool TakeOptions(const std::vector<std::string>& args, size_t first,
                 const std::vector<std::string>& known, std::vector<std::string>* values,
                 std::string* error) {
  // values gets one empty string per known option, in the order of known. An option that is not
  // given stays "", so callers test values[k].empty() for "missing", and an explicit empty value
  // such as --port '' reads the same way.
  values->assign(known.size(), std::string());
  std::vector<bool> seen(known.size(), false);
  // Options come in pairs, and i is moved past the value inside the loop. Example: args
  // {"add","P","--port","usb","--driver","D"} with first 2: i=2 matches k=0 and takes "usb", and i
  // ends at 4; i=4 matches k=1 and takes "D".
  for (size_t i = first; i < args.size(); ++i) {
    size_t k = 0;
    while (k < known.size() && known[k] != args[i]) ++k;
    if (k == known.size()) {
      *error = "unexpected argument '" + args[i] + "'";
      return false;
    }
    // A known option as the last argument has no value. This test comes before the repeat test, so
    // "--port a --port" is reported as needing a value, not as given twice.
    if (i + 1 >= args.size()) {
      *error = known[k] + " needs a value";
      return false;
    }
    // seen is kept apart from values because an empty value cannot show a repeat: "--port ''
    // --port x" is still caught here.
    if (seen[k]) {
      *error = known[k] + " given twice";
      return false;
    }
    seen[k] = true;
    (*values)[k] = args[++i];
  }
  return true;
}

// The spooler takes any driver name, but kel3-tray can show a printer only
// when its driver has a key: say so now rather than at the first start.
void WarnIfNotInstalled(const std::string& driver) {
  // Nonzero means the driver's key exists. The printer is already added when this runs, so a
  // missing driver only warns and the exit code stays 0.
  if (DriverKeyExists(driver.c_str()) != 0) return;
  // The generic driver missing points to the seed.reg in the suite folder, with a placeholder in
  // the text when SuiteDir() is empty.
  if (driver == kGenericDriverName) {
    const std::string suite = SuiteDir();
    std::fprintf(stderr,
                 "kel3-admin: warning: the generic driver \"%s\" is not installed in this prefix "
                 "(made before the suite shipped it); install it with: kel3-admin reg import "
                 "'%s/seed.reg'\n",
                 kGenericDriverName, suite.empty() ? "<suite folder>" : suite.c_str());
    return;
  }
  std::fprintf(stderr,
               "kel3-admin: warning: the driver '%s' is not installed (no key HKLM\\%s), so "
               "kel3-tray cannot show this printer; install the driver, or add the printer with "
               "--driver \"%s\", the suite's generic driver\n",
               driver.c_str(), DriverKeyPath(driver.c_str()).c_str(), kGenericDriverName);
}

int Add(const std::vector<std::string>& args) {
  // args[0] is "add" itself: the name is args[1], and options start at index 2.
  if (args.size() < 2) return UsageError("printer", "printer add needs a name");
  std::vector<std::string> values;
  std::string error;
  // Options are parsed before the name is checked, so a bad option gives exit 2 ahead of any name
  // trouble.
  if (!TakeOptions(args, 2, {"--port", "--driver", "--processor"}, &values, &error))
    return UsageError("printer", error);
  const std::string& name = args[1];
  if (const std::string bad = CheckPrinterName(name); !bad.empty()) return Fail(bad);
  if (values[0].empty()) return UsageError("printer", "printer add needs --port");
  // An empty or absent --driver becomes the generic driver. The processor in values[2] is passed
  // on as given, possibly empty.
  const std::string driver = values[1].empty() ? kGenericDriverName : values[1];
  // kel3-tray hands the name, port and driver to the status window and the
  // tools between double quotes ("/P \"%s\""): a double quote inside one
  // would end it early and make the rest switches of the started program.
  const struct {
    // The array holds references to the three strings and lives only for the loop below. The
    // processor is not checked, since it is not among what kel3-tray passes between quotes.
    const char* what;
    const std::string& text;
  } quoted[] = {{"a printer name", name}, {"a port", values[0]}, {"a driver name", driver}};
  for (const auto& q : quoted) {
    if (q.text.find('"') != std::string::npos) {
      return Fail(std::string(q.what) + " must not contain a double quote ('" + q.text +
                  "'): kel3-tray passes it to other programs between double quotes");
    }
  }
  // Every check above runs before the spooler is asked, so a rejected name, port or driver adds
  // nothing.
  const DWORD status = AddSpoolerPrinter(PrinterSettings{name, values[0], driver, values[2]});
  if (status != ERROR_SUCCESS) return Fail(DescribeSpoolerStatus(status, name));
  // Said back, so a user who took the defaults knows which driver it got.
  std::printf(
      "added the printer '%s' (port %s, driver \"%s\"); show its icon with: kel3-tray /P "
      "\"%s\"\n",
      name.c_str(), values[0].c_str(), driver.c_str(), name.c_str());
  // The warning goes to standard error after the success line.
  WarnIfNotInstalled(driver);
  return 0;
}

int Remove(const std::vector<std::string>& args) {
  // Exactly the word and a name; the name travels to DescribeSpoolerStatus so a missing printer
  // reads "no printer named 'NAME'".
  if (args.size() != 2) return UsageError("printer", "printer remove takes one name");
  const DWORD status = RemoveSpoolerPrinter(args[1]);
  if (status != ERROR_SUCCESS) return Fail(DescribeSpoolerStatus(status, args[1]));
  return 0;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("printer", "printer list takes no arguments");
  // Which spooler answers, on standard error so that the list itself stays
  // one printer a line.
  std::fprintf(stderr, "spooler: %s\n", DescribeSpooler().c_str());
  std::vector<PrinterSettings> printers;
  const DWORD status = ListSpoolerPrinters(&printers);
  // No printer is concerned, so the name passed is empty.
  if (status != ERROR_SUCCESS) return Fail(DescribeSpoolerStatus(status, ""));
  // Tab-separated, one printer a line; an empty list prints nothing and still exits 0.
  for (const PrinterSettings& printer : printers) {
    std::printf("%s\tport=%s\tdriver=%s\tprocessor=%s\n", printer.name.c_str(),
                printer.port.c_str(), printer.driver.c_str(), printer.processor.c_str());
  }
  return 0;
}

// A DWORD in decimal or 0x hexadecimal, nothing else.
bool ParseDword(const std::string& text, DWORD* value) {
  // A sign or a leading blank is refused here, since strtoull would skip blanks and take "-1" as a
  // wrapped huge number.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  // errno catches overflow of unsigned long long, end == start catches no digits, *end catches
  // trailing text such as "12abc", and the bound keeps it to 32 bits. Example: "0x10" gives 16,
  // and "4294967296" is refused.
  if (errno != 0 || end == text.c_str() || *end != '\0' || number > 0xFFFFFFFFull) return false;
  *value = static_cast<DWORD>(number);
  return true;
}

// Layout: set-data NAME VALUE --dword N, so the name is args[1], the value's name args[2], and
// options start at 3.
int SetData(const std::vector<std::string>& args) {
  if (args.size() < 3)
    return UsageError("printer", "printer set-data needs a name and a value name");
  std::vector<std::string> values;
  std::string error;
  if (!TakeOptions(args, 3, {"--dword"}, &values, &error)) return UsageError("printer", error);
  if (values[0].empty()) return UsageError("printer", "printer set-data needs --dword N");
  DWORD number = 0;
  if (!ParseDword(values[0], &number))
    return UsageError("printer",
                      "--dword takes a number from 0 to 4294967295, not '" + values[0] + "'");
  // The value's name is checked after the number, so a bad number is reported first.
  if (args[2].empty()) return UsageError("printer", "the value name must not be empty");
  const DWORD status = SetSpoolerPrinterDword(args[1], args[2], number);
  if (status != ERROR_SUCCESS) return Fail(DescribeSpoolerStatus(status, args[1]));
  return 0;
}

int Jobs(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("printer", "printer jobs takes one name");
  std::vector<SpoolerJob> jobs;
  const DWORD status = ListSpoolerJobs(args[1], &jobs);
  // ERROR_NOT_SUPPORTED gets its own message before the general mapping, which would only say "the
  // spooler refuses it".
  if (status == ERROR_NOT_SUPPORTED) return Fail("the spooler in force keeps no jobs");
  if (status != ERROR_SUCCESS) return Fail(DescribeSpoolerStatus(status, args[1]));
  for (const SpoolerJob& job : jobs) {
    // Six tab-separated fields a job. An empty owner prints "-" so the owner column is never
    // empty.
    std::printf("%lu\t%s\t%s\t%zu\t%s\t%s\n", static_cast<unsigned long>(job.id),
                job.document.c_str(), job.datatype.c_str(), job.size,
                job.owner.empty() ? "-" : job.owner.c_str(), SpoolerJobStateName(job.state));
  }
  return 0;
}

int ControlJob(const std::vector<std::string>& args, SpoolerJobAction action) {
  if (args.size() != 3) {
    // args[0] is cancel, hold or release and is reused in the messages.
    return UsageError("printer", "printer " + args[0] + " takes a name and a job id");
  }
  const std::string& text = args[2];
  char* end = nullptr;
  errno = 0;
  // Base 10 only. The first character must be a digit because strtoull would skip blanks and
  // accept a sign. "12x" fails on *end, and "0" fails on id == 0.
  const unsigned long long id = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || id == 0 ||
      id > 0xFFFFFFFFull) {
    return UsageError("printer",
                      "the job id must be a number from 1, such as 'printer jobs' lists");
  }
  // The narrowing to DWORD cannot lose digits after the range test above.
  const DWORD status = ControlSpoolerJob(args[1], static_cast<DWORD>(id), action);
  switch (status) {
    case ERROR_SUCCESS:
      return 0;
    // This status is reported as the printer having no job of that id.
    case ERROR_FILE_NOT_FOUND:
      return Fail("'" + args[1] + "' has no job " + text);
    case ERROR_NOT_SUPPORTED:
      return Fail("the spooler in force cannot " + args[0] + " jobs");
    // The verb follows the action, and SpoolerFailureDetail() is appended for the spooler's
    // reason.
    case ERROR_INVALID_PARAMETER:
      return Fail("job " + text + " cannot be " +
                  (action == SpoolerJobAction::kCancel ? "cancelled"
                   : action == SpoolerJobAction::kHold ? "held"
                                                       : "released") +
                  " now: " + SpoolerFailureDetail());
    default:
      return Fail(DescribeSpoolerStatus(status, args[1]));
  }
}

// A scheduler's queues are stopped and started with its own tools; say
// which instead of a bare refusal.
int FailState(DWORD status, const std::string& name) {
  // Shared by Pause, Resume and SetReason: ERROR_NOT_SUPPORTED names the scheduler's own tools for
  // this printer, and any other status goes to the general mapping.
  if (status == ERROR_NOT_SUPPORTED) {
    return Fail("the spooler in force (" + SpoolerIdentity() +
                ") keeps its printers' state itself: use its own tools (cupsdisable -r REASON " +
                name + ", cupsenable " + name + ")");
  }
  return Fail(DescribeSpoolerStatus(status, name));
}

int Pause(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError("printer", "printer pause needs a name");
  std::vector<std::string> values;
  std::string error;
  if (!TakeOptions(args, 2, {"--message"}, &values, &error)) return UsageError("printer", error);
  // Without --message, values[0] is "" and the pause carries no message.
  const DWORD status = SetSpoolerPrinterPaused(args[1], true, values[0]);
  // Handled before FailState, whose mapping would call this status a plain refusal.
  if (status == ERROR_INVALID_PARAMETER) {
    return Fail("the message is longer than 1023 bytes; nothing was changed");
  }
  return status == ERROR_SUCCESS ? 0 : FailState(status, args[1]);
}

int Resume(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("printer", "printer resume takes one name");
  // The message is cleared with an empty string.
  const DWORD status = SetSpoolerPrinterPaused(args[1], false, "");
  return status == ERROR_SUCCESS ? 0 : FailState(status, args[1]);
}

int SetReason(const std::vector<std::string>& args) {
  if (args.size() < 3) {
    return UsageError("printer", "printer set-reason needs a name and a reason (none clears)");
  }
  // Every argument after the name is a reason, passed as given, including the word none.
  const std::vector<std::string> reasons(args.begin() + 2, args.end());
  const DWORD status = SetSpoolerPrinterReasons(args[1], reasons);
  // Here this status is bad usage (exit 2), unlike in Pause where the same status is a failure
  // (exit 1).
  if (status == ERROR_INVALID_PARAMETER) {
    return UsageError("printer",
                      "a reason is a keyword of lower-case letters, digits, '-' and '.' "
                      "(media-empty-error), and all of them together at most 1023 bytes; "
                      "nothing was changed");
  }
  return status == ERROR_SUCCESS ? 0 : FailState(status, args[1]);
}

int State(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError("printer", "printer state takes one name");
  PrinterStatus state;
  const DWORD status = ReadPrinterStatus(args[1], &state);
  if (status != ERROR_SUCCESS) return Fail(DescribeSpoolerStatus(status, args[1]));
  // Output order: the tray's one-line status, one tab-separated "reason" line per reason, then the
  // "jobs" and "yours" counts.
  std::printf("%s\n", PrinterStatusLine(state).c_str());
  for (const PrinterReason& reason : state.reasons) {
    // Indexed by the severity's numeric value, so that value must be 0, 1 or 2, in the order
    // error, warning, report.
    static const char* const kSeverity[] = {"error", "warning", "report"};
    std::printf("reason\t%s\t%s\t%s\n", reason.keyword.c_str(),
                kSeverity[static_cast<int>(reason.severity)], reason.text.c_str());
  }
  std::printf("jobs\t%lu\nyours\t%lu\n", static_cast<unsigned long>(state.jobsWaiting),
              static_cast<unsigned long>(state.ownJobs));
  return 0;
}

int RunPrinter(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("printer", "printer needs a command");
  // Help is looked for among all arguments before dispatch, so it wins over any command.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: kel3-admin printer COMMAND ...\n%s", kUsage);
      return 0;
    }
  }
  // Each handler gets the whole args, command word included, which is why their names sit at
  // args[1].
  const std::string& command = args[0];
  if (command == "state") return State(args);
  if (command == "pause") return Pause(args);
  if (command == "resume") return Resume(args);
  if (command == "set-reason") return SetReason(args);
  if (command == "add") return Add(args);
  if (command == "remove") return Remove(args);
  if (command == "list") return List(args);
  if (command == "set-data") return SetData(args);
  if (command == "jobs") return Jobs(args);
  if (command == "cancel") return ControlJob(args, SpoolerJobAction::kCancel);
  if (command == "hold") return ControlJob(args, SpoolerJobAction::kHold);
  if (command == "release") return ControlJob(args, SpoolerJobAction::kRelease);
  return UsageError("printer", "unknown printer command '" + command + "'");
}

// A static object, so the group registers itself when the program starts, before main runs.
const AdminCommandRegistration kPrinter("printer", kUsage, RunPrinter);

}  // namespace

// Outside the anonymous namespace because admin.h declares it for the other groups; admin_install
// uses it for its printer check.
std::string DescribeSpoolerStatus(DWORD status, const std::string& name) {
  // The spooler's detail is read once and appended after ": " only when it is not empty.
  const std::string detail = SpoolerFailureDetail();
  const std::string because = detail.empty() ? "" : ": " + detail;
  switch (status) {
    case ERROR_INVALID_PRINTER_NAME:
      return "no printer named '" + name + "'";
    case ERROR_ALREADY_EXISTS:
      return "a printer named '" + name + "' already exists";
    case RPC_S_SERVER_UNAVAILABLE:
      // DescribeSpooler() names which spooler could not be reached.
      return "the spooler cannot be reached (" + DescribeSpooler() + ")" + because;
    case ERROR_ACCESS_DENIED:
      return "the spooler refuses this user" + because;
    case ERROR_NOT_SUPPORTED:
    // Both statuses share one text; callers that need to tell them apart test for them before
    // calling this.
    case ERROR_INVALID_PARAMETER:
      return "the spooler refuses it" + because;
    default:
      // Any other status is shown by its number.
      return "spooler error " + std::to_string(status) + because;
  }
}

}  // namespace kel3::admin
