// One IPP exchange with a scheduler, and what every part of the CUPS
// backend reads in requests and answers (cups_ipp.h).
#include "platform/spooler/cups_ipp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/ascii_case.h"
#include "platform/base/syscalls.h"

namespace kel3::spooler {
namespace {

// Each wait inside libcups lasts at most this long before the deadline is
// looked at again.
constexpr double kWaitSliceSeconds = 0.1;
// Rounds of one exchange: a request, then again after an authentication
// challenge or a demand for encryption.
constexpr int kMaxRounds = 3;
// Longest client.conf read when telling where the server name came from.
constexpr size_t kMaxClientConf = 64 * 1024;
// Document bytes written per call, so the deadline is looked at between.
constexpr size_t kDocumentChunk = 64 * 1024;

// What libcups's wait callback looks at.
struct Wait {
  const Deadline* deadline;
  bool (*stop)(void*);
  void* stopData;
};

// libcups asks this after each wait slice with nothing to read: 1 waits on.
int WaitOn(http_t* /*http*/, void* data) {
  const auto* wait = static_cast<const Wait*>(data);
  if (wait->deadline->Passed()) return 0;
  return wait->stop != nullptr && wait->stop(wait->stopData) ? 0 : 1;
}

// Never a password prompt: the tray program has no terminal, and an
// administrator who needs a password runs lpadmin.
const char* NoPassword(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                       const char* /*resource*/, void* /*data*/) {
  return nullptr;
}

struct HttpCloser {
  void operator()(http_t* http) const { Cups().httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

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

// The document after the request, in pieces so a server that stops
// reading holds the caller no longer than the deadline.
bool WriteDocument(http_t* http, const std::string& document, const Deadline& deadline) {
  size_t sent = 0;
  while (sent < document.size()) {
    if (deadline.Passed()) return false;
    const size_t piece = std::min(kDocumentChunk, document.size() - sent);
    const ssize_t wrote = Cups().httpWrite2(http, document.data() + sent, piece);
    if (wrote <= 0) return false;
    sent += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

const CupsCalls& Cups() {
  std::string unused;
  return *LoadCups(&unused);
}

long long NowMs() {
  timespec now{};
  Sys().clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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

std::string QueueNameProblem(const std::string& name) {
  if (name.size() > kMaxQueueName) {
    return "a CUPS queue name must not be longer than " + std::to_string(kMaxQueueName) + " bytes";
  }
  return ForbiddenByte(name);
}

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

// The first value of a text attribute.
std::optional<std::string> TextOf(ipp_attribute_t* attr) {
  if (attr == nullptr || Cups().ippGetCount(attr) < 1 || !IsText(Cups().ippGetValueTag(attr))) {
    return std::nullopt;
  }
  const char* text = Cups().ippGetString(attr, 0, nullptr);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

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

bool IsLocalHost(const std::string& host) {
  return host.empty() || host[0] == '/' || host == "localhost" || host == "::1" ||
         host == "[::1]" || host.rfind("127.", 0) == 0;
}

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

std::string IppClient::HostAndPort() const {
  if (!server_.host.empty() && server_.host[0] == '/') return server_.host;
  return server_.host + ":" + std::to_string(server_.port);
}

Ipp IppClient::Request(ipp_op_t operation, const std::string& queue) {
  Ipp request(Cups().ippNewRequest(operation));
  if (!queue.empty()) {
    Cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                        PrinterUri(queue).c_str());
  }
  Cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                      nullptr, Cups().cupsUser());
  return request;
}

void IppClient::AskFor(ipp_t* request, std::initializer_list<const char*> attributes) {
  std::vector<const char*> names(attributes);
  Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(names.size()), nullptr, names.data());
}

Ipp IppClient::Exchange(Ipp request, const char* resource, int budgetMs,
                        const std::string& document, bool (*stop)(void*), void* stopData) {
  Deadline deadline(budgetMs);
  Wait wait{&deadline, stop, stopData};
  denied_ = false;
  forbidden_ = false;
  Cups().cupsSetPasswordCB2(NoPassword, nullptr);
  // Made unconnected, so the wait limit is in force before the first
  // byte, also for an encryption handshake.
  Http http(Cups().httpConnect2(server_.host.c_str(), server_.port, nullptr, AF_UNSPEC,
                                server_.encryption, 1, 0, nullptr));
  if (http == nullptr) {
    failure_ = "cannot find the server " + HostAndPort();
    return nullptr;
  }
  Cups().httpSetTimeout(http.get(), kWaitSliceSeconds, WaitOn, &wait);
  // A caller that may be told to stop (the watch's long wait for events)
  // connects within the questions' budget: a server whose packets vanish
  // would otherwise hold the connect, which looks at nothing else, for the
  // whole wait.
  const int connectMs =
      stop != nullptr ? std::min(deadline.RemainingMs(), kQueryBudgetMs) : deadline.RemainingMs();
  if (Cups().httpReconnect2(http.get(), connectMs, nullptr) != 0) {
    failure_ = "cannot connect to " + HostAndPort();
    return nullptr;
  }
  for (int round = 0; round < kMaxRounds && !deadline.Passed(); ++round) {
    Cups().httpClearFields(http.get());
    Cups().httpSetField(http.get(), HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    Cups().httpSetField(http.get(), HTTP_FIELD_AUTHORIZATION, Cups().httpGetAuthString(http.get()));
    Cups().httpSetLength(http.get(), Cups().ippLength(request.get()) + document.size());
    if (Cups().httpPost(http.get(), resource) != 0) break;
    Cups().ippSetState(request.get(), IPP_STATE_IDLE);
    ipp_state_t state;
    while ((state = Cups().ippWrite(http.get(), request.get())) != IPP_STATE_DATA) {
      if (state == IPP_STATE_ERROR || deadline.Passed()) break;
    }
    if (state != IPP_STATE_DATA || !WriteDocument(http.get(), document, deadline)) break;
    http_status_t status;
    while ((status = Cups().httpUpdate(http.get())) == HTTP_STATUS_CONTINUE && !deadline.Passed()) {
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
      forbidden_ = status == HTTP_STATUS_FORBIDDEN;
      return nullptr;
    }
    if (Cups().httpReconnect2(http.get(), deadline.RemainingMs(), nullptr) != 0) break;
  }
  failure_ = deadline.Passed() ? "no answer from " + HostAndPort() + " in time"
                               : "the exchange with " + HostAndPort() + " broke off";
  return nullptr;
}

Ipp IppClient::ReadAnswer(http_t* http, const Deadline& deadline) {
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
DWORD IppClient::StatusOf(ipp_t* answer) {
  const ipp_status_t status = Cups().ippGetStatusCode(answer);
  if (status < kFirstFailureStatus) return ERROR_SUCCESS;
  failure_ = Cups().ippErrorString(status);
  if (ipp_attribute_t* message = Cups().ippFindAttribute(answer, "status-message", IPP_TAG_TEXT)) {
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

DWORD IppClient::Perform(Ipp request, const char* resource, int budgetMs) {
  Ipp answer = Exchange(std::move(request), resource, budgetMs);
  if (answer == nullptr) return denied_ ? ERROR_ACCESS_DENIED : RPC_S_SERVER_UNAVAILABLE;
  return StatusOf(answer.get());
}

}  // namespace kel3::spooler
