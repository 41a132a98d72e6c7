// The CUPS backend's jobs: Print-Job, Get-Jobs, Cancel-, Hold- and
// Release-Job, and Pause- and Resume-Printer for the queue (cups_jobs.h).
// What the scheduler refuses for want of rights (another user's job, a
// queue only its administrators may stop) is ERROR_ACCESS_DENIED with the
// scheduler's words; the scheduler acts on one job or queue per request,
// so a refusal leaves everything as it was.
#include "platform/spooler/cups_jobs.h"

#include <algorithm>
#include <cstring>

namespace kel3::spooler {
namespace {

// A job's list and its document may be long: as long as administration.
constexpr int kJobBudgetMs = kAdminBudgetMs;

// The scheduler's job-state (RFC 8011) as the spooler's.
SpoolerJobState JobState(int ippState) {
  switch (ippState) {
    case IPP_JSTATE_HELD:
      return SpoolerJobState::kHeld;
    case IPP_JSTATE_PROCESSING:
      return SpoolerJobState::kPrinting;
    case IPP_JSTATE_STOPPED:
      return SpoolerJobState::kStopped;
    case IPP_JSTATE_CANCELED:
      return SpoolerJobState::kCanceled;
    case IPP_JSTATE_ABORTED:
      return SpoolerJobState::kAborted;
    case IPP_JSTATE_COMPLETED:
      return SpoolerJobState::kCompleted;
    default:
      return SpoolerJobState::kPending;
  }
}

// A job operation's status: "not found" there names the job, not the
// printer (the printer was found before asking).
DWORD JobStatus(IppClient& client, ipp_t* answer) {
  if (Cups().ippGetStatusCode(answer) == IPP_STATUS_ERROR_NOT_FOUND) {
    client.StatusOf(answer);  // keeps the scheduler's words
    return ERROR_FILE_NOT_FOUND;
  }
  return client.StatusOf(answer);
}

// One job's attribute into the record being read.
void ReadJobAttribute(ipp_attribute_t* attr, const char* name, SpoolerJob* job) {
  if (std::strcmp(name, "job-id") == 0) {
    job->id = static_cast<DWORD>(std::max(0, Cups().ippGetInteger(attr, 0)));
  } else if (std::strcmp(name, "job-name") == 0) {
    job->document = TextOf(attr).value_or("");
  } else if (std::strcmp(name, "job-originating-user-name") == 0) {
    job->owner = TextOf(attr).value_or("");
  } else if (std::strcmp(name, "job-k-octets") == 0) {
    job->size = static_cast<size_t>(std::max(0, Cups().ippGetInteger(attr, 0))) * 1024;
  } else if (std::strcmp(name, "job-state") == 0) {
    job->state = JobState(Cups().ippGetInteger(attr, 0));
  } else if (std::strcmp(name, "time-at-creation") == 0) {
    job->submitted = Cups().ippGetInteger(attr, 0);
  } else if (std::strcmp(name, "document-format") == 0 ||
             std::strcmp(name, "document-format-supplied") == 0) {
    job->datatype = TextOf(attr).value_or("");
  }
}

}  // namespace

std::string DocumentFormat(const std::string& datatype, const std::string& data) {
  if (data.compare(0, 5, "%PDF-") == 0) return "application/pdf";
  if (datatype == "TEXT") return "text/plain";
  if (datatype == "RAW") return "application/vnd.cups-raw";
  // Anything else the scheduler types from the bytes, as lp does.
  return "application/octet-stream";
}

DWORD CupsSubmitJob(IppClient& client, const std::string& queue, const std::string& document,
                    const std::string& datatype, const std::string& data, DWORD* id) {
  Ipp request = IppClient::Request(IPP_OP_PRINT_JOB, queue);
  Cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                      document.c_str());
  const std::string format = DocumentFormat(datatype, data);
  Cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format",
                      nullptr, format.c_str());
  Ipp answer = client.Exchange(std::move(request), kQueryResource, kJobBudgetMs, data);
  if (answer == nullptr) {
    return client.denied() ? ERROR_ACCESS_DENIED : RPC_S_SERVER_UNAVAILABLE;
  }
  if (Cups().ippGetStatusCode(answer.get()) == IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED) {
    client.StatusOf(answer.get());
    client.set_failure("the queue takes no " + format + " documents (" + client.failure() + ")");
    return ERROR_INVALID_PARAMETER;
  }
  const DWORD status = client.StatusOf(answer.get());
  if (status != ERROR_SUCCESS) return status;
  const int job = FindInteger(answer.get(), "job-id", IPP_TAG_INTEGER);
  if (job <= 0) {
    client.set_failure("the scheduler took the job without naming it");
    return RPC_S_SERVER_UNAVAILABLE;
  }
  *id = static_cast<DWORD>(job);
  return ERROR_SUCCESS;
}

DWORD CupsListJobs(IppClient& client, const std::string& queue, std::vector<SpoolerJob>* jobs) {
  jobs->clear();
  Ipp request = IppClient::Request(IPP_OP_GET_JOBS, queue);
  IppClient::AskFor(request.get(),
                    {"job-id", "job-name", "job-originating-user-name", "job-k-octets", "job-state",
                     "time-at-creation", "document-format-supplied", "document-format"});
  Ipp answer = client.Exchange(std::move(request), kQueryResource, kJobBudgetMs);
  if (answer == nullptr) return RPC_S_SERVER_UNAVAILABLE;
  const DWORD status = client.StatusOf(answer.get());
  if (status != ERROR_SUCCESS) return status;
  // One job group per job, each ended by a separator (an attribute without
  // a name) or by a group of another kind.
  SpoolerJob current;
  auto finish = [&]() {
    if (current.id != 0) jobs->push_back(current);
    current = SpoolerJob();
  };
  for (ipp_attribute_t* attr = Cups().ippFirstAttribute(answer.get()); attr != nullptr;
       attr = Cups().ippNextAttribute(answer.get())) {
    const char* name = Cups().ippGetName(attr);
    if (Cups().ippGetGroupTag(attr) != IPP_TAG_JOB || name == nullptr) {
      finish();
    } else if (Cups().ippGetCount(attr) >= 1) {
      ReadJobAttribute(attr, name, &current);
    }
  }
  finish();
  std::sort(jobs->begin(), jobs->end(),
            [](const SpoolerJob& a, const SpoolerJob& b) { return a.id < b.id; });
  return ERROR_SUCCESS;
}

DWORD CupsControlJob(IppClient& client, const std::string& queue, DWORD id,
                     SpoolerJobAction action) {
  ipp_op_t operation = IPP_OP_CANCEL_JOB;
  if (action == SpoolerJobAction::kHold) operation = IPP_OP_HOLD_JOB;
  if (action == SpoolerJobAction::kRelease) operation = IPP_OP_RELEASE_JOB;
  if (id > 0x7FFFFFFFu) return ERROR_FILE_NOT_FOUND;
  Ipp request = IppClient::Request(operation, queue);
  Cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id",
                       static_cast<int>(id));
  Ipp answer = client.Exchange(std::move(request), kJobsResource, kJobBudgetMs);
  if (answer == nullptr) {
    return client.denied() ? ERROR_ACCESS_DENIED : RPC_S_SERVER_UNAVAILABLE;
  }
  return JobStatus(client, answer.get());
}

DWORD CupsSetPaused(IppClient& client, const std::string& queue, bool paused) {
  return client.Perform(
      IppClient::Request(paused ? IPP_OP_PAUSE_PRINTER : IPP_OP_RESUME_PRINTER, queue),
      kAdminResource, kAdminBudgetMs);
}

}  // namespace kel3::spooler
