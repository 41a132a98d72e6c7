// Layer-internal: one IPP exchange with a scheduler, shared by the CUPS
// backend's parts (cups_backend.cc: printers; cups_jobs.cc: jobs and the
// queue's pause; cups_watch.cc: the change subscription). Owners of
// libcups's objects, the deadline every exchange keeps, and the readers of
// answers live here so each part only builds requests and reads answers.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/win32.h"
#include "platform/spooler/cups_library.h"

namespace kel3::spooler {

// The library's calls; made only once LoadCups succeeded (MakeCupsBackend).
const CupsCalls& Cups();

// What a tray program asks (is the printer there, is monitoring off) must
// not hold its message loop longer than about a second.
inline constexpr int kQueryBudgetMs = 1000;
// Adding or removing a queue makes the scheduler write its files; a job's
// document is sent within the same limit.
inline constexpr int kAdminBudgetMs = 5000;
// IPP status codes below this one are successes.
inline constexpr int kFirstFailureStatus = 0x0100;
// The scheduler keeps queue names of up to 127 bytes.
inline constexpr size_t kMaxQueueName = 127;

inline constexpr char kQueryResource[] = "/";
inline constexpr char kAdminResource[] = "/admin/";
inline constexpr char kJobsResource[] = "/jobs/";

long long NowMs();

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

struct IppDeleter {
  void operator()(ipp_t* ipp) const { Cups().ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// ---- Names ----------------------------------------------------------------

// Why no queue can bear this name (a byte the scheduler refuses), or "".
std::string ForbiddenByte(const std::string& name);
// Why the scheduler would refuse a queue name, or "".
std::string QueueNameProblem(const std::string& name);
// The queue's URI; every byte that is not plainly safe is percent-encoded,
// so a name never adds a path segment or a query.
std::string PrinterUri(const std::string& name);

// ---- Answers --------------------------------------------------------------

// The first value of a text attribute.
std::optional<std::string> TextOf(ipp_attribute_t* attr);
std::optional<std::string> FindText(ipp_t* answer, const char* name);
// Every value of a text or keyword attribute, in order.
std::vector<std::string> AllTexts(ipp_attribute_t* attr);
// The first value of an integer or enum attribute, or 0.
int FindInteger(ipp_t* answer, const char* name, ipp_tag_t tag);

// ---- The server and the exchange ------------------------------------------

struct Server {
  std::string host;  // a name, an address, or a socket path
  int port = 631;
  http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED;
  std::string source;  // what named it, for people
};

// CUPS_SERVER, else hiveServer when not empty, else client.conf, else the
// local scheduler.
Server ResolveServer(const std::string& hiveServer);
bool IsLocalHost(const std::string& host);

// Exchanges with one scheduler. Not shared between threads: each keeps the
// words of its own last failure.
class IppClient {
 public:
  explicit IppClient(Server server) : server_(std::move(server)) {}

  const Server& server() const { return server_; }
  std::string HostAndPort() const;

  // A request for the operation on the queue ("" for none) as this user.
  static Ipp Request(ipp_op_t operation, const std::string& queue);
  static void AskFor(ipp_t* request, std::initializer_list<const char*> attributes);

  // One request (followed by document bytes, when not empty) and its
  // answer, on a connection of its own, all within budgetMs. Null when the
  // server could not be reached, did not answer in time, answered with an
  // HTTP error or with bytes that are not IPP (failure() then says which).
  // stop, when given, ends the wait early once it answers true.
  Ipp Exchange(Ipp request, const char* resource, int budgetMs, const std::string& document = "",
               bool (*stop)(void*) = nullptr, void* stopData = nullptr);

  // The IPP status of an answer as the spooler's status: not-found is the
  // one definite "no such printer".
  DWORD StatusOf(ipp_t* answer);

  // An exchange whose answer only says whether it was done: the status,
  // with ERROR_ACCESS_DENIED when the scheduler wanted a password.
  DWORD Perform(Ipp request, const char* resource, int budgetMs);

  const std::string& failure() const { return failure_; }
  void set_failure(std::string failure) { failure_ = std::move(failure); }
  // The last exchange ended at an authentication challenge.
  bool denied() const { return denied_; }
  // The last exchange was refused outright (HTTP 403: the scheduler's
  // policy denies the operation).
  bool forbidden() const { return forbidden_; }

 private:
  Ipp ReadAnswer(http_t* http, const Deadline& deadline);

  Server server_;
  std::string failure_;
  bool denied_ = false;
  bool forbidden_ = false;
};

}  // namespace kel3::spooler
