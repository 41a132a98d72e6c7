// Layer-internal: the CUPS backend's jobs and the pause of its queues
// (cups_jobs.cc), over one IppClient.
#pragma once

#include <string>
#include <vector>

#include "platform/spooler/cups_ipp.h"
#include "platform/spooler/spooler.h"

namespace kel3::spooler {

// Print-Job: the document as one job of the queue; its MIME type from the
// datatype ("TEXT": text/plain) or the bytes (a PDF), else the scheduler's
// own typing.
DWORD CupsSubmitJob(IppClient& client, const std::string& queue, const std::string& document,
                    const std::string& datatype, const std::string& data, DWORD* id);

// Get-Jobs: the queue's jobs not yet finished, in the order of their ids.
DWORD CupsListJobs(IppClient& client, const std::string& queue, std::vector<SpoolerJob>* jobs);

// Cancel-Job, Hold-Job, Release-Job on one job of the queue.
DWORD CupsControlJob(IppClient& client, const std::string& queue, DWORD id,
                     SpoolerJobAction action);

// Pause-Printer or Resume-Printer.
DWORD CupsSetPaused(IppClient& client, const std::string& queue, bool paused);

// The MIME type a job's document is sent as (the datatype, else the bytes).
std::string DocumentFormat(const std::string& datatype, const std::string& data);

}  // namespace kel3::spooler
