// The CUPS backend: printers are the queues of a scheduler (the local one or
// a print server), asked over IPP with libcups (loaded when the backend is
// first made, cups_library.h).
//
//   printer name   = queue name (CUPS compares names ignoring ASCII case)
//   port           = the queue's device-uri
//   driver         = the program's installed driver (its DriverResolver,
//                    spooler.h) whose name is the queue's
//                    printer-make-and-model, ignoring case; else the
//                    program's generic driver
//   print processor= "cups"
//   driver data    = the queue's "<value>-default" option, which an
//                    administrator sets with lpadmin -p Q -o KELSetting-default=1
//
// Every exchange is one connection, made and closed within a deadline
// (about a second for what the tray program asks, a few seconds for
// administration), so a server that accepts and never answers holds the
// caller no longer than that, and nothing stays open between calls. The one
// exception is the watch on the printer a program asks about
// (cups_watch.cc), whose thread holds the change subscription and wakes
// when the scheduler answers. A definite "no such printer" is only an
// IPP answer client-error-not-found to a request that named the queue;
// everything else (no connection, an HTTP error, silence, a garbled answer)
// is an unreachable spooler.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/base/ascii_case.h"
#include "platform/base/syscalls.h"
#include "platform/registry/registry.h"  // the value types of driver data
#include "platform/spooler/backend.h"
#include "platform/spooler/cups_ipp.h"
#include "platform/spooler/cups_jobs.h"
#include "platform/spooler/cups_watch.h"
#include "platform/text/text.h"

namespace kel3::spooler {
namespace {

constexpr char kProcessorName[] = "cups";
constexpr char kDefaultSuffix[] = "-default";

// Longest option name asked for (the value name without "-default").
constexpr size_t kMaxValueName = 200;
// ---- Names ----------------------------------------------------------------

// An option name the scheduler can hold: letters, digits, '-', '_', '.'.
bool GoodValueName(const std::string& name) {
  if (name.empty() || name.size() > kMaxValueName) return false;
  for (char c : name) {
    const bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    if (!good) return false;
  }
  return true;
}

bool SameIgnoringUnicodeCase(const std::string& a, const std::string& b) {
  std::u32string x;
  std::u32string y;
  return Utf8ToUtf32(a, &x) && Utf8ToUtf32(b, &y) && EqualsIgnoringCase(x, y);
}

// ---- Answers --------------------------------------------------------------

// The scheduler's printer-state (3 idle, 4 processing, 5 stopped) as the
// level-2 record's status bits.
DWORD StatusBits(int printerState) {
  switch (printerState) {
    case 4:
      return PRINTER_STATUS_PRINTING;
    case 5:
      return PRINTER_STATUS_PAUSED;
    default:
      return 0;
  }
}

// A number as the platform stores a REG_DWORD: four bytes, little-endian.
std::string DwordBytes(uint32_t number) {
  std::string bytes(4, '\0');
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((number >> (8 * k)) & 0xFF);
  return bytes;
}

// The scheduler keeps what lpadmin -o gave as text: "1" is a number, "1 ",
// "+1" or "0x1" are not.
bool DecimalDword(const std::string& text, uint32_t* number) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value > 0xFFFFFFFFull) return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

// A driver-data value from an option's value: numbers as REG_DWORD, other
// text as REG_SZ with its terminator.
bool OptionValue(ipp_attribute_t* attr, DWORD* type, std::string* bytes) {
  if (attr == nullptr || Cups().ippGetCount(attr) < 1) return false;
  uint32_t number = 0;
  switch (Cups().ippGetValueTag(attr)) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
      number = static_cast<uint32_t>(Cups().ippGetInteger(attr, 0));
      break;
    case IPP_TAG_BOOLEAN:
      number = Cups().ippGetBoolean(attr, 0) ? 1 : 0;
      break;
    default: {
      const std::optional<std::string> text = TextOf(attr);
      if (!text) return false;
      if (!DecimalDword(*text, &number)) {
        *type = REG_SZ;
        bytes->assign(text->c_str(), text->size() + 1);
        return true;
      }
    }
  }
  *type = REG_DWORD;
  *bytes = DwordBytes(number);
  return true;
}

// ---- The backend ----------------------------------------------------------

class CupsBackend : public Backend {
 public:
  explicit CupsBackend(Server server) : client_(std::move(server)) {}

  DWORD Find(const std::string& nameUtf8, NameMatch match, std::string* canonical) override {
    // No queue can bear a blank or a '#': a definite answer without asking.
    if (!ForbiddenByte(nameUtf8).empty()) return ERROR_INVALID_PRINTER_NAME;
    if (nameUtf8.size() <= kMaxQueueName) {
      const DWORD status = Lookup(nameUtf8, canonical);
      if (status != ERROR_INVALID_PRINTER_NAME || match == NameMatch::kAsciiCase) return status;
    } else if (match == NameMatch::kAsciiCase) {
      return ERROR_INVALID_PRINTER_NAME;
    }
    // The scheduler ignores only ASCII case; "ÄRGER" for "ärger" needs the
    // whole list (and folding may change a name's length).
    std::u32string wanted;
    if (!Utf8ToUtf32(nameUtf8, &wanted)) return ERROR_INVALID_PRINTER_NAME;
    std::vector<Queue> queues;
    const DWORD status = Queues(&queues, {"printer-name"});
    if (status != ERROR_SUCCESS) return status;
    for (const Queue& queue : queues) {
      if (SameIgnoringUnicodeCase(queue.name, nameUtf8)) {
        *canonical = queue.name;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_INVALID_PRINTER_NAME;
  }

  DWORD Describe(const std::string& canonical, PrinterRecord* record) override {
    Ipp answer;
    DWORD status = AskPrinter(canonical,
                              {"printer-name", "device-uri", "printer-make-and-model",
                               "printer-state", "printer-state-message", "queued-job-count",
                               "printer-state-reasons", "printer-is-accepting-jobs"},
                              &answer);
    if (status != ERROR_SUCCESS) return status;
    std::vector<std::string> drivers;
    status = InstalledDrivers(&drivers);
    if (status != ERROR_SUCCESS) return status;
    record->name = FindText(answer.get(), "printer-name").value_or(canonical);
    record->port = FindText(answer.get(), "device-uri");
    record->driver = DriverFor(FindText(answer.get(), "printer-make-and-model"), drivers);
    record->processor = kProcessorName;
    record->status = StatusBits(FindInteger(answer.get(), "printer-state", IPP_TAG_ENUM));
    record->jobs = static_cast<DWORD>(
        std::max(0, FindInteger(answer.get(), "queued-job-count", IPP_TAG_INTEGER)));
    record->stateMessage = FindText(answer.get(), "printer-state-message").value_or("");
    record->reasons =
        AllTexts(Cups().ippFindAttribute(answer.get(), "printer-state-reasons", IPP_TAG_ZERO));
    if (ipp_attribute_t* accepting =
            Cups().ippFindAttribute(answer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
      record->accepting = Cups().ippGetBoolean(accepting, 0) != 0;
    }
    return ERROR_SUCCESS;
  }

  // Get-Jobs for the queue, the requesting user's only, not yet done.
  DWORD OwnJobIds(const std::string& canonical, std::vector<DWORD>* ids) override {
    ids->clear();
    if (!QueueNameProblem(canonical).empty()) return ERROR_INVALID_PRINTER_NAME;
    Ipp request(IppClient::Request(IPP_OP_GET_JOBS, canonical));
    Cups().ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 1);
    Cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                        "not-completed");
    IppClient::AskFor(request.get(), {"job-id"});
    Ipp answer = client_.Exchange(std::move(request), kQueryResource, kQueryBudgetMs);
    if (answer == nullptr) return RPC_S_SERVER_UNAVAILABLE;
    const DWORD status = client_.StatusOf(answer.get());
    if (status != ERROR_SUCCESS) return status;
    for (ipp_attribute_t* attr = Cups().ippFirstAttribute(answer.get()); attr != nullptr;
         attr = Cups().ippNextAttribute(answer.get())) {
      const char* name = Cups().ippGetName(attr);
      if (name != nullptr && std::strcmp(name, "job-id") == 0 &&
          Cups().ippGetValueTag(attr) == IPP_TAG_INTEGER && Cups().ippGetInteger(attr, 0) > 0) {
        ids->push_back(static_cast<DWORD>(Cups().ippGetInteger(attr, 0)));
      }
    }
    return ERROR_SUCCESS;
  }

  // Get-Job-Attributes: job-state 7 canceled, 8 aborted, 9 completed.
  DWORD ReadJobOutcome(const std::string& canonical, DWORD id, JobOutcome* outcome) override {
    if (!QueueNameProblem(canonical).empty()) return ERROR_INVALID_PRINTER_NAME;
    Ipp request(IppClient::Request(IPP_OP_GET_JOB_ATTRIBUTES, canonical));
    Cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id",
                         static_cast<int>(id));
    IppClient::AskFor(request.get(), {"job-state"});
    Ipp answer = client_.Exchange(std::move(request), kQueryResource, kQueryBudgetMs);
    if (answer == nullptr) return RPC_S_SERVER_UNAVAILABLE;
    const DWORD status = client_.StatusOf(answer.get());
    // A job the scheduler forgot (its history is kept only so long).
    if (status == ERROR_INVALID_PRINTER_NAME) {
      *outcome = JobOutcome::kUnknown;
      return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) return status;
    switch (FindInteger(answer.get(), "job-state", IPP_TAG_ENUM)) {
      case IPP_JSTATE_CANCELED:
        *outcome = JobOutcome::kCanceled;
        break;
      case IPP_JSTATE_ABORTED:
        *outcome = JobOutcome::kAborted;
        break;
      case IPP_JSTATE_COMPLETED:
        *outcome = JobOutcome::kCompleted;
        break;
      case 0:
        *outcome = JobOutcome::kUnknown;
        break;
      default:
        *outcome = JobOutcome::kPending;
    }
    return ERROR_SUCCESS;
  }

  DWORD ReadDriverData(const std::string& canonical, const std::string& valueName, DWORD* type,
                       std::string* bytes) override {
    if (!GoodValueName(valueName)) return ERROR_FILE_NOT_FOUND;
    const std::string option = valueName + kDefaultSuffix;
    Ipp answer;
    const DWORD status = AskPrinter(canonical, {option.c_str()}, &answer);
    if (status != ERROR_SUCCESS) return status;
    DWORD found = 0;
    if (!OptionValue(Cups().ippFindAttribute(answer.get(), option.c_str(), IPP_TAG_ZERO), &found,
                     bytes)) {
      return ERROR_FILE_NOT_FOUND;
    }
    if (type != nullptr) *type = found;
    return ERROR_SUCCESS;
  }

  DWORD List(std::vector<PrinterSettings>* printers) override {
    printers->clear();
    std::vector<Queue> queues;
    DWORD status = Queues(&queues, {"printer-name", "device-uri", "printer-make-and-model"});
    if (status != ERROR_SUCCESS) return status;
    std::vector<std::string> drivers;
    status = InstalledDrivers(&drivers);
    if (status != ERROR_SUCCESS) return status;
    for (const Queue& queue : queues) {
      printers->push_back(PrinterSettings{queue.name, queue.deviceUri.value_or(""),
                                          DriverFor(queue.makeAndModel, drivers), kProcessorName});
    }
    return ERROR_SUCCESS;
  }

  DWORD Add(const PrinterSettings& printer) override {
    if (!QueueNameProblem(printer.name).empty()) return ERROR_INVALID_PRINTER_NAME;
    // A queue's driver is what its make and model says; this backend makes
    // raw queues, whose driver is the generic one.
    const DriverResolver* resolver = CurrentDriverResolver();
    if (resolver == nullptr) return NoResolver();
    if (!SameIgnoringUnicodeCase(printer.driver, resolver->genericDriver)) {
      client_.set_failure(
          "the CUPS backend gives a new queue the driver \"" +
          std::string(resolver->genericDriver) +
          "\"; a vendor driver comes from the queue's make and model (lpadmin -m or -P)");
      return ERROR_NOT_SUPPORTED;
    }
    std::string existing;
    const DWORD found = Find(printer.name, NameMatch::kUnicodeCase, &existing);
    if (found == ERROR_SUCCESS) return ERROR_ALREADY_EXISTS;
    if (found != ERROR_INVALID_PRINTER_NAME) return found;
    Ipp request = IppClient::Request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, printer.name);
    Cups().ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
                        printer.port.c_str());
    Cups().ippAddBoolean(request.get(), IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    Cups().ippAddInteger(request.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state",
                         IPP_PSTATE_IDLE);
    return client_.Perform(std::move(request), kAdminResource, kAdminBudgetMs);
  }

  DWORD Remove(const std::string& canonical) override {
    return client_.Perform(IppClient::Request(IPP_OP_CUPS_DELETE_PRINTER, canonical),
                           kAdminResource, kAdminBudgetMs);
  }

  DWORD WriteDriverData(const std::string& canonical, const std::string& valueName, DWORD type,
                        const std::string& bytes) override {
    if (type != REG_DWORD || bytes.size() != 4 || !GoodValueName(valueName)) {
      client_.set_failure(
          "the CUPS backend stores only numbers, under option names of letters, digits, "
          "'-', '_' and '.'");
      return ERROR_INVALID_PARAMETER;
    }
    DWORD number = 0;
    for (int k = 3; k >= 0; --k) number = (number << 8) | static_cast<unsigned char>(bytes[k]);
    const std::string option = valueName + kDefaultSuffix;
    const std::string text = std::to_string(number);
    // As lpadmin -o NAME-default=VALUE sends it: the scheduler keeps the
    // text among the queue's defaults.
    Ipp request = IppClient::Request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, canonical);
    Cups().ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, option.c_str(), nullptr,
                        text.c_str());
    return client_.Perform(std::move(request), kAdminResource, kAdminBudgetMs);
  }

  std::string CheckName(const std::string& name) const override { return QueueNameProblem(name); }

  std::string Where() const override {
    std::string where;
    if (IsLocalHost(client_.server().host)) {
      where = "the local scheduler (" + client_.HostAndPort() + ")";
    } else {
      where = "the print server " + client_.HostAndPort();
    }
    return where + ", " + client_.server().source;
  }

  // The local scheduler is one whether it is reached through its socket or
  // the loopback address.
  std::string Identity() const override {
    return IsLocalHost(client_.server().host) ? "cups:local" : "cups:" + client_.HostAndPort();
  }

  std::string LastFailure() const override { return client_.failure(); }

  DWORD SubmitJob(const std::string& canonical, const std::string& document,
                  const std::string& datatype, const std::string& data, DWORD* id) override {
    return CupsSubmitJob(client_, canonical, document, datatype, data, id);
  }

  DWORD ListJobs(const std::string& canonical, std::vector<SpoolerJob>* jobs) override {
    return CupsListJobs(client_, canonical, jobs);
  }

  DWORD ControlJob(const std::string& canonical, DWORD id, SpoolerJobAction action) override {
    return CupsControlJob(client_, canonical, id, action);
  }

  // The queue's own message stays the scheduler's (cupsdisable -r sets it).
  DWORD SetPaused(const std::string& canonical, bool paused,
                  const std::string& /*message*/) override {
    return CupsSetPaused(client_, canonical, paused);
  }

  // One watch per program, on the printer it asks about: asking about
  // another printer moves the watch there.
  bool PrinterChangeMark(const std::string& name, uint64_t* mark) override {
    if (!QueueNameProblem(name).empty()) return false;
    if (watch_ == nullptr || !AsciiEqualsIgnoringCase(watch_->queue(), name)) {
      watch_.reset();
      watch_ = std::make_unique<CupsWatch>(client_.server(), name);
    }
    return watch_->Mark(mark);
  }

  std::string WatchNote() override { return watch_ != nullptr ? watch_->Note() : ""; }

 private:
  struct Queue {
    std::string name;
    std::optional<std::string> deviceUri;
    std::optional<std::string> makeAndModel;
  };

  // Get-Printer-Attributes for one queue.
  DWORD AskPrinter(const std::string& queue, std::initializer_list<const char*> attributes,
                   Ipp* answer) {
    if (!QueueNameProblem(queue).empty()) return ERROR_INVALID_PRINTER_NAME;
    Ipp request = IppClient::Request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    IppClient::AskFor(request.get(), attributes);
    *answer = client_.Exchange(std::move(request), kQueryResource, kQueryBudgetMs);
    if (*answer == nullptr) return RPC_S_SERVER_UNAVAILABLE;
    return client_.StatusOf(answer->get());
  }

  DWORD Lookup(const std::string& name, std::string* canonical) {
    Ipp answer;
    const DWORD status = AskPrinter(name, {"printer-name"}, &answer);
    if (status != ERROR_SUCCESS) return status;
    *canonical = FindText(answer.get(), "printer-name").value_or(name);
    return ERROR_SUCCESS;
  }

  // Every queue of the scheduler (CUPS-Get-Printers), in its order.
  DWORD Queues(std::vector<Queue>* queues, std::initializer_list<const char*> attributes) {
    queues->clear();
    Ipp request = IppClient::Request(IPP_OP_CUPS_GET_PRINTERS, "");
    IppClient::AskFor(request.get(), attributes);
    Ipp answer = client_.Exchange(std::move(request), kQueryResource, kQueryBudgetMs);
    if (answer == nullptr) return RPC_S_SERVER_UNAVAILABLE;
    const DWORD status = client_.StatusOf(answer.get());
    // A scheduler without queues answers not-found to the list.
    if (status == ERROR_INVALID_PRINTER_NAME) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    // One printer group per queue, each ended by a separator (an attribute
    // without a name) or by a group of another kind.
    Queue current;
    auto finish = [&]() {
      if (!current.name.empty()) queues->push_back(current);
      current = Queue();
    };
    for (ipp_attribute_t* attr = Cups().ippFirstAttribute(answer.get()); attr != nullptr;
         attr = Cups().ippNextAttribute(answer.get())) {
      const char* name = Cups().ippGetName(attr);
      if (Cups().ippGetGroupTag(attr) != IPP_TAG_PRINTER || name == nullptr) {
        finish();
      } else if (std::strcmp(name, "printer-name") == 0) {
        current.name = TextOf(attr).value_or("");
      } else if (std::strcmp(name, "device-uri") == 0) {
        current.deviceUri = TextOf(attr);
      } else if (std::strcmp(name, "printer-make-and-model") == 0) {
        current.makeAndModel = TextOf(attr);
      }
    }
    finish();
    return ERROR_SUCCESS;
  }

  DWORD NoResolver() {
    client_.set_failure("the program named no drivers for the CUPS queues (no driver resolver)");
    return RPC_S_SERVER_UNAVAILABLE;
  }

  // The program's installed drivers, as its resolver names them.
  DWORD InstalledDrivers(std::vector<std::string>* names) {
    names->clear();
    const DriverResolver* resolver = CurrentDriverResolver();
    if (resolver == nullptr) return NoResolver();
    const DWORD status = resolver->installedDrivers(names);
    if (status != ERROR_SUCCESS)
      client_.set_failure("the program's list of drivers cannot be read");
    return status;
  }

  // A queue's driver: the installed one its make and model names (the
  // name as the program keeps it), else the generic one.
  static std::string DriverFor(const std::optional<std::string>& makeAndModel,
                               const std::vector<std::string>& drivers) {
    if (makeAndModel && !makeAndModel->empty()) {
      for (const std::string& driver : drivers) {
        if (SameIgnoringUnicodeCase(driver, *makeAndModel)) return driver;
      }
    }
    const DriverResolver* resolver = CurrentDriverResolver();
    return resolver != nullptr ? resolver->genericDriver : "";
  }

  IppClient client_;
  std::unique_ptr<CupsWatch> watch_;
};

}  // namespace

std::unique_ptr<Backend> MakeCupsBackend(const std::string& hiveServer) {
  std::string why;
  if (LoadCups(&why) == nullptr) return MakeUnusableBackend(why);
  return std::make_unique<CupsBackend>(ResolveServer(hiveServer));
}

}  // namespace kel3::spooler
