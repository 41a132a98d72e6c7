// The CUPS backend: printers are the queues of a scheduler (the local one or
// a print server), asked over IPP with libcups (loaded when the backend is
// first made, cups_library.h).
//
//   printer name   = queue name (CUPS compares names ignoring ASCII case)
//   port           = the queue's device-uri
//   driver         = the registered driver key (a sub-key of
//                    HKLM\software\ORMEL\KEL3\Driver) whose name is the
//                    queue's printer-make-and-model, ignoring case; else the
//                    suite's generic driver
//   print processor= "cups"
//   driver data    = the queue's "<value>-default" option, which an
//                    administrator sets with lpadmin -p Q -o KELSetting-default=1
//
// Every exchange is one connection, made and closed within a deadline
// (about a second for what the tray program asks, a few seconds for
// administration), so a server that accepts and never answers holds the
// caller no longer than that, and nothing stays open between calls: an idle
// program has no socket to wake it. A definite "no such printer" is only an
// IPP answer client-error-not-found to a request that named the queue;
// everything else (no connection, an HTTP error, silence, a garbled answer)
// is an unreachable spooler.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/base/ascii_case.h"
#include "platform/base/syscalls.h"
#include "platform/registry/registry.h"
#include "platform/spooler/backend.h"
#include "platform/spooler/cups_library.h"
#include "platform/text/text.h"

namespace kel3::spooler {
namespace {

const HKEY kMachine = HKEY_LOCAL_MACHINE;  // NOLINT(performance-no-int-to-ptr)

constexpr char kDriversKey[] = "software\\ORMEL\\KEL3\\Driver";
constexpr char kProcessorName[] = "cups";
constexpr char kQueryResource[] = "/";
constexpr char kAdminResource[] = "/admin/";
constexpr char kDefaultSuffix[] = "-default";

// What a tray program asks (is the printer there, is monitoring off) must
// not hold its message loop longer than about a second.
constexpr int kQueryBudgetMs = 1000;
// Adding or removing a queue makes the scheduler write its files.
constexpr int kAdminBudgetMs = 5000;
// Each wait inside libcups lasts at most this long before the deadline is
// looked at again.
constexpr double kWaitSliceSeconds = 0.1;
// Rounds of one exchange: a request, then again after an authentication
// challenge or a demand for encryption.
constexpr int kMaxRounds = 3;
// The scheduler keeps queue names of up to 127 bytes.
constexpr size_t kMaxQueueName = 127;
// Longest option name asked for (the value name without "-default").
constexpr size_t kMaxValueName = 200;
// IPP status codes below this one are successes.
constexpr int kFirstFailureStatus = 0x0100;
// Longest client.conf read when telling where the server name came from.
constexpr size_t kMaxClientConf = 64 * 1024;

// The library's calls; made only once LoadCups succeeded (MakeCupsBackend).
const CupsCalls& Cups() {
  std::string unused;
  return *LoadCups(&unused);
}

// ---- Time -----------------------------------------------------------------

long long NowMs() {
  timespec now{};
  Sys().clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class Deadline {
 public:
  explicit Deadline(int budgetMs) : end_(NowMs() + budgetMs) {}
  bool Passed() const { return NowMs() >= end_; }
  int RemainingMs() const {
    const long long left = end_ - NowMs();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  long long end_;
};

// libcups asks this after each wait slice with nothing to read: 1 waits on.
int WaitOn(http_t* /*http*/, void* data) {
  return static_cast<const Deadline*>(data)->Passed() ? 0 : 1;
}

// Never a password prompt: the tray program has no terminal, and an
// administrator who needs a password runs lpadmin.
const char* NoPassword(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                       const char* /*resource*/, void* /*data*/) {
  return nullptr;
}

// ---- Owners ---------------------------------------------------------------

struct HttpCloser {
  void operator()(http_t* http) const { Cups().httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { Cups().ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// ---- Names ----------------------------------------------------------------

// Why no queue can bear this name (a byte the scheduler refuses), or "".
std::string ForbiddenByte(const std::string& name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return "a CUPS queue name must not contain blanks";
    if (std::strchr("/\\?'\"#", c) != nullptr) {
      return std::string("a CUPS queue name must not contain '") + c + "'";
    }
  }
  return "";
}

// Why the scheduler would refuse a queue name, or "".
std::string QueueNameProblem(const std::string& name) {
  if (name.size() > kMaxQueueName) {
    return "a CUPS queue name must not be longer than " + std::to_string(kMaxQueueName) + " bytes";
  }
  return ForbiddenByte(name);
}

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

// The queue's URI; every byte that is not plainly safe is percent-encoded,
// so a name never adds a path segment or a query.
std::string PrinterUri(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "ipp://localhost/printers/";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0F];
    }
  }
  return uri;
}

bool SameIgnoringUnicodeCase(const std::string& a, const std::string& b) {
  std::u32string x;
  std::u32string y;
  return Utf8ToUtf32(a, &x) && Utf8ToUtf32(b, &y) && EqualsIgnoringCase(x, y);
}

// ---- Answers --------------------------------------------------------------

bool IsText(ipp_tag_t tag) {
  switch (tag) {
    case IPP_TAG_TEXT:
    case IPP_TAG_NAME:
    case IPP_TAG_KEYWORD:
    case IPP_TAG_URI:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAMELANG:
      return true;
    default:
      return false;
  }
}

// The first value of a text attribute.
std::optional<std::string> TextOf(ipp_attribute_t* attr) {
  if (attr == nullptr || Cups().ippGetCount(attr) < 1 || !IsText(Cups().ippGetValueTag(attr))) {
    return std::nullopt;
  }
  const char* text = Cups().ippGetString(attr, 0, nullptr);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Every value of a text or keyword attribute, in order.
std::vector<std::string> AllTexts(ipp_attribute_t* attr) {
  std::vector<std::string> texts;
  if (attr == nullptr || !IsText(Cups().ippGetValueTag(attr))) return texts;
  const int count = Cups().ippGetCount(attr);
  for (int i = 0; i < count; ++i) {
    if (const char* text = Cups().ippGetString(attr, i, nullptr)) texts.emplace_back(text);
  }
  return texts;
}

std::optional<std::string> FindText(ipp_t* answer, const char* name) {
  return TextOf(Cups().ippFindAttribute(answer, name, IPP_TAG_ZERO));
}

// The first value of an integer or enum attribute, or 0.
int FindInteger(ipp_t* answer, const char* name, ipp_tag_t tag) {
  ipp_attribute_t* attr = Cups().ippFindAttribute(answer, name, tag);
  if (attr == nullptr || Cups().ippGetCount(attr) < 1) return 0;
  return Cups().ippGetInteger(attr, 0);
}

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

// ---- Where the server comes from ------------------------------------------

// The server a client.conf names (its "ServerName" line), or "".
std::string ServerNamedIn(const std::string& path) {
  const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  while (text.size() < kMaxClientConf) {
    const ssize_t got = Sys().read(fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  Sys().close(fd);
  static const char kKey[] = "servername";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t i = start;
    while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t k = 0;
    while (kKey[k] != '\0' && i + k < end && AsciiLower(text[i + k]) == kKey[k]) ++k;
    i += k;
    if (kKey[k] == '\0' && i < end && (text[i] == ' ' || text[i] == '\t')) {
      while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
      size_t last = end;
      while (last > i &&
             (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r')) {
        --last;
      }
      if (last > i) return text.substr(i, last - i);
    }
    start = end + 1;
  }
  return "";
}

// The server client.conf names, as libcups reads the files (the user's
// over the system's); *path gets the file. libcups reads them once per
// process, so the backend reads them itself each time it is made.
std::string ClientConfServer(std::string* path) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    *path = std::string(home) + "/.cups/client.conf";
    std::string server = ServerNamedIn(*path);
    if (!server.empty()) return server;
  }
  const char* root = std::getenv("CUPS_SERVERROOT");
  *path = std::string(root != nullptr && root[0] != '\0' ? root : "/etc/cups") + "/client.conf";
  return ServerNamedIn(*path);
}

bool IsLocalHost(const std::string& host) {
  return host.empty() || host[0] == '/' || host == "localhost" || host == "::1" ||
         host == "[::1]" || host.rfind("127.", 0) == 0;
}

// ---- The backend ----------------------------------------------------------

struct Server {
  std::string host;  // a name, an address, or a socket path
  int port = 631;
  http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED;
  std::string source;  // what named it, for people
};

Server ResolveServer(const std::string& hiveServer) {
  Server server;
  // libcups keeps the server it read per thread; start again from the
  // environment and the files as they are now.
  Cups().cupsSetServer(nullptr);
  const char* environment = std::getenv("CUPS_SERVER");
  if (environment != nullptr && environment[0] != '\0') {
    server.source = "from CUPS_SERVER";
  } else if (!hiveServer.empty()) {
    Cups().cupsSetServer(hiveServer.c_str());
    server.source = "from HKLM\\software\\ORMEL\\KEL3\\Spooler\\CupsServer";
  } else {
    std::string conf;
    const std::string named = ClientConfServer(&conf);
    if (!named.empty()) {
      Cups().cupsSetServer(named.c_str());
      server.source = "from " + conf;
    } else {
      server.source = "the default";
    }
  }
  server.host = Cups().cupsServer();
  server.port = Cups().ippPort();
  server.encryption = Cups().cupsEncryption();
  return server;
}

class CupsBackend : public Backend {
 public:
  explicit CupsBackend(Server server) : server_(std::move(server)) {}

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
    status = DriverKeys(&drivers);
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
    Ipp request(Request(IPP_OP_GET_JOBS, canonical));
    Cups().ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 1);
    Cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                        "not-completed");
    AskFor(request.get(), {"job-id"});
    Ipp answer = Exchange(std::move(request), kQueryResource, kQueryBudgetMs);
    if (answer == nullptr) return RPC_S_SERVER_UNAVAILABLE;
    const DWORD status = StatusOf(answer.get());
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
    Ipp request(Request(IPP_OP_GET_JOB_ATTRIBUTES, canonical));
    Cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id",
                         static_cast<int>(id));
    AskFor(request.get(), {"job-state"});
    Ipp answer = Exchange(std::move(request), kQueryResource, kQueryBudgetMs);
    if (answer == nullptr) return RPC_S_SERVER_UNAVAILABLE;
    const DWORD status = StatusOf(answer.get());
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
    status = DriverKeys(&drivers);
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
    if (!SameIgnoringUnicodeCase(printer.driver, kGenericDriverName)) {
      failure_ = "the CUPS backend gives a new queue the driver \"" +
                 std::string(kGenericDriverName) +
                 "\"; a vendor driver comes from the queue's make and model (lpadmin -m or -P)";
      return ERROR_NOT_SUPPORTED;
    }
    std::string existing;
    const DWORD found = Find(printer.name, NameMatch::kUnicodeCase, &existing);
    if (found == ERROR_SUCCESS) return ERROR_ALREADY_EXISTS;
    if (found != ERROR_INVALID_PRINTER_NAME) return found;
    Ipp request(Request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, printer.name));
    Cups().ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
                        printer.port.c_str());
    Cups().ippAddBoolean(request.get(), IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    Cups().ippAddInteger(request.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state",
                         IPP_PSTATE_IDLE);
    return Administer(std::move(request));
  }

  DWORD Remove(const std::string& canonical) override {
    return Administer(Ipp(Request(IPP_OP_CUPS_DELETE_PRINTER, canonical)));
  }

  DWORD WriteDriverData(const std::string& canonical, const std::string& valueName, DWORD type,
                        const std::string& bytes) override {
    if (type != REG_DWORD || bytes.size() != 4 || !GoodValueName(valueName)) {
      failure_ =
          "the CUPS backend stores only numbers, under option names of letters, digits, "
          "'-', '_' and '.'";
      return ERROR_INVALID_PARAMETER;
    }
    DWORD number = 0;
    for (int k = 3; k >= 0; --k) number = (number << 8) | static_cast<unsigned char>(bytes[k]);
    const std::string option = valueName + kDefaultSuffix;
    const std::string text = std::to_string(number);
    // As lpadmin -o NAME-default=VALUE sends it: the scheduler keeps the
    // text among the queue's defaults.
    Ipp request(Request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, canonical));
    Cups().ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, option.c_str(), nullptr,
                        text.c_str());
    return Administer(std::move(request));
  }

  std::string CheckName(const std::string& name) const override { return QueueNameProblem(name); }

  std::string Where() const override {
    std::string where;
    if (IsLocalHost(server_.host)) {
      where = "the local scheduler (" + HostAndPort() + ")";
    } else {
      where = "the print server " + HostAndPort();
    }
    return where + ", " + server_.source;
  }

  // The local scheduler is one whether it is reached through its socket or
  // the loopback address.
  std::string Identity() const override {
    return IsLocalHost(server_.host) ? "cups:local" : "cups:" + HostAndPort();
  }

  std::string LastFailure() const override { return failure_; }

 private:
  struct Queue {
    std::string name;
    std::optional<std::string> deviceUri;
    std::optional<std::string> makeAndModel;
  };

  std::string HostAndPort() const {
    if (!server_.host.empty() && server_.host[0] == '/') return server_.host;
    return server_.host + ":" + std::to_string(server_.port);
  }

  static ipp_t* Request(ipp_op_t operation, const std::string& queue) {
    ipp_t* request = Cups().ippNewRequest(operation);
    if (!queue.empty()) {
      Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                          PrinterUri(queue).c_str());
    }
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                        Cups().cupsUser());
    return request;
  }

  static void AskFor(ipp_t* request, std::initializer_list<const char*> attributes) {
    std::vector<const char*> names(attributes);
    Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                         static_cast<int>(names.size()), nullptr, names.data());
  }

  // One request and its answer, on a connection of its own, all within
  // budgetMs. Null when the server could not be reached, did not answer in
  // time, answered with an HTTP error or with bytes that are not IPP
  // (failure_ then says which).
  Ipp Exchange(Ipp request, const char* resource, int budgetMs) {
    Deadline deadline(budgetMs);
    denied_ = false;
    Cups().cupsSetPasswordCB2(NoPassword, nullptr);
    // Made unconnected, so the wait limit is in force before the first
    // byte, also for an encryption handshake.
    Http http(Cups().httpConnect2(server_.host.c_str(), server_.port, nullptr, AF_UNSPEC,
                                  server_.encryption, 1, 0, nullptr));
    if (http == nullptr) {
      failure_ = "cannot find the server " + HostAndPort();
      return nullptr;
    }
    Cups().httpSetTimeout(http.get(), kWaitSliceSeconds, WaitOn, &deadline);
    if (Cups().httpReconnect2(http.get(), deadline.RemainingMs(), nullptr) != 0) {
      failure_ = "cannot connect to " + HostAndPort();
      return nullptr;
    }
    for (int round = 0; round < kMaxRounds && !deadline.Passed(); ++round) {
      Cups().httpClearFields(http.get());
      Cups().httpSetField(http.get(), HTTP_FIELD_CONTENT_TYPE, "application/ipp");
      Cups().httpSetField(http.get(), HTTP_FIELD_AUTHORIZATION,
                          Cups().httpGetAuthString(http.get()));
      Cups().httpSetLength(http.get(), Cups().ippLength(request.get()));
      if (Cups().httpPost(http.get(), resource) != 0) break;
      Cups().ippSetState(request.get(), IPP_STATE_IDLE);
      ipp_state_t state;
      while ((state = Cups().ippWrite(http.get(), request.get())) != IPP_STATE_DATA) {
        if (state == IPP_STATE_ERROR || deadline.Passed()) break;
      }
      if (state != IPP_STATE_DATA) break;
      http_status_t status;
      while ((status = Cups().httpUpdate(http.get())) == HTTP_STATUS_CONTINUE &&
             !deadline.Passed()) {
      }
      if (status == HTTP_STATUS_OK) return ReadAnswer(http.get(), deadline);
      Cups().httpFlush(http.get());
      if (status == HTTP_STATUS_UNAUTHORIZED) {
        if (Cups().cupsDoAuthentication(http.get(), "POST", resource) != 0) {
          failure_ = "the scheduler wants a password (ask as root or a member of its admin group)";
          denied_ = true;
          return nullptr;
        }
      } else if (status == HTTP_STATUS_UPGRADE_REQUIRED) {
        if (Cups().httpReconnect2(http.get(), deadline.RemainingMs(), nullptr) != 0 ||
            Cups().httpEncryption(http.get(), HTTP_ENCRYPTION_REQUIRED) != 0) {
          break;
        }
        continue;
      } else if (deadline.Passed() || static_cast<int>(status) < HTTP_STATUS_CONTINUE) {
        // No status line came (the wait ran out, or the connection failed):
        // there is no HTTP answer to name ("HTTP Success" was said for a
        // server that never answered).
        break;
      } else {
        failure_ = std::string("the server answered HTTP ") + Cups().httpStatus(status);
        return nullptr;
      }
      if (Cups().httpReconnect2(http.get(), deadline.RemainingMs(), nullptr) != 0) break;
    }
    failure_ = deadline.Passed() ? "no answer from " + HostAndPort() + " in time"
                                 : "the exchange with " + HostAndPort() + " broke off";
    return nullptr;
  }

  Ipp ReadAnswer(http_t* http, const Deadline& deadline) {
    Ipp answer(Cups().ippNew());
    ipp_state_t state;
    while ((state = Cups().ippRead(http, answer.get())) != IPP_STATE_DATA) {
      if (state == IPP_STATE_ERROR || deadline.Passed()) {
        failure_ = "the answer from " + HostAndPort() + " is not IPP or came too slowly";
        return nullptr;
      }
    }
    return answer;
  }

  // The IPP status of an answer as the spooler's status: not-found is the
  // one definite "no such printer".
  DWORD StatusOf(ipp_t* answer) {
    const ipp_status_t status = Cups().ippGetStatusCode(answer);
    if (status < kFirstFailureStatus) return ERROR_SUCCESS;
    failure_ = Cups().ippErrorString(status);
    if (ipp_attribute_t* message =
            Cups().ippFindAttribute(answer, "status-message", IPP_TAG_TEXT)) {
      if (const char* text = Cups().ippGetString(message, 0, nullptr)) failure_ = text;
    }
    switch (status) {
      case IPP_STATUS_ERROR_NOT_FOUND:
        return ERROR_INVALID_PRINTER_NAME;
      case IPP_STATUS_ERROR_FORBIDDEN:
      case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
      case IPP_STATUS_ERROR_NOT_AUTHORIZED:
        return ERROR_ACCESS_DENIED;
      case IPP_STATUS_ERROR_BAD_REQUEST:
      case IPP_STATUS_ERROR_NOT_POSSIBLE:
      case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES:
        return ERROR_INVALID_PARAMETER;
      default:
        return RPC_S_SERVER_UNAVAILABLE;
    }
  }

  // Get-Printer-Attributes for one queue.
  DWORD AskPrinter(const std::string& queue, std::initializer_list<const char*> attributes,
                   Ipp* answer) {
    if (!QueueNameProblem(queue).empty()) return ERROR_INVALID_PRINTER_NAME;
    Ipp request(Request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue));
    AskFor(request.get(), attributes);
    *answer = Exchange(std::move(request), kQueryResource, kQueryBudgetMs);
    if (*answer == nullptr) return RPC_S_SERVER_UNAVAILABLE;
    return StatusOf(answer->get());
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
    Ipp request(Request(IPP_OP_CUPS_GET_PRINTERS, ""));
    AskFor(request.get(), attributes);
    Ipp answer = Exchange(std::move(request), kQueryResource, kQueryBudgetMs);
    if (answer == nullptr) return RPC_S_SERVER_UNAVAILABLE;
    const DWORD status = StatusOf(answer.get());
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

  DWORD Administer(Ipp request) {
    Ipp answer = Exchange(std::move(request), kAdminResource, kAdminBudgetMs);
    if (answer == nullptr) return denied_ ? ERROR_ACCESS_DENIED : RPC_S_SERVER_UNAVAILABLE;
    return StatusOf(answer.get());
  }

  // The registered drivers' names, as the machine hive keeps them.
  static DWORD DriverKeys(std::vector<std::string>* names) {
    names->clear();
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExA(kMachine, kDriversKey, 0, KEY_READ, &key);
    if (opened == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (opened != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
    DWORD status = ERROR_SUCCESS;
    for (DWORD index = 0;; ++index) {
      char name[256];
      DWORD length = sizeof(name);
      const LSTATUS result =
          RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result == ERROR_MORE_DATA) continue;  // longer than any driver name
      if (result != ERROR_SUCCESS) {
        status = RPC_S_SERVER_UNAVAILABLE;
        break;
      }
      names->emplace_back(name, strnlen(name, length < sizeof(name) ? length : sizeof(name)));
    }
    RegCloseKey(key);
    return status;
  }

  static std::string DriverFor(const std::optional<std::string>& makeAndModel,
                               const std::vector<std::string>& drivers) {
    if (makeAndModel && !makeAndModel->empty()) {
      for (const std::string& driver : drivers) {
        if (SameIgnoringUnicodeCase(driver, *makeAndModel)) return driver;
      }
    }
    return kGenericDriverName;
  }

  Server server_;
  std::string failure_;
  bool denied_ = false;  // the last exchange ended at an authentication challenge
};

}  // namespace

std::unique_ptr<Backend> MakeCupsBackend(const std::string& hiveServer) {
  std::string why;
  if (LoadCups(&why) == nullptr) return MakeUnusableBackend(why);
  return std::make_unique<CupsBackend>(ResolveServer(hiveServer));
}

}  // namespace kel3::spooler
