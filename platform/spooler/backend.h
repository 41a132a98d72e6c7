// Layer-internal: the spooler's backend boundary. The calls of
// spooler.h find a printer and read its record and driver data through the
// active backend; a backend knows how printers are stored or reached and
// nothing about handles or Win32 records.
//
// Every operation returns a Win32 status: ERROR_SUCCESS, or
// ERROR_INVALID_PRINTER_NAME when the printer does not exist (a definite
// answer), or RPC_S_SERVER_UNAVAILABLE when the backend cannot tell (its
// store or server cannot be reached), or what the operation lists.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/spooler/printer_status.h"
#include "platform/spooler/spooler.h"

namespace kel3::spooler {

enum class NameMatch {
  kAsciiCase,    // byte for byte, ASCII letters in either case (8-bit open)
  kUnicodeCase,  // code points after simple case folding (wide open)
};

struct PrinterRecord {
  std::string name;  // as the backend keeps it
  std::optional<std::string> port;
  std::optional<std::string> driver;
  std::optional<std::string> processor;
  // What the printer does now (spooler.h's PRINTER_STATUS_* bits, 0 for
  // idle), the jobs waiting and the spooler's own words on its state ("" when
  // it has none).
  DWORD status = 0;
  DWORD jobs = 0;
  std::string stateMessage;
  // The state's finer facts (printer_status.h): the reasons as a scheduler
  // sends them ("media-empty-error"), and whether new jobs are taken.
  std::vector<std::string> reasons;
  bool accepting = true;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Finds the printer whose name matches nameUtf8; *canonical gets the name
  // as kept. A name that is not valid UTF-8 matches only under kAsciiCase.
  virtual DWORD Find(const std::string& nameUtf8, NameMatch match, std::string* canonical) = 0;

  // The printer's record, by its canonical name.
  virtual DWORD Describe(const std::string& canonical, PrinterRecord* record) = 0;

  // One driver-data value: its registry type and raw bytes.
  // ERROR_FILE_NOT_FOUND when the printer has no such value.
  virtual DWORD ReadDriverData(const std::string& canonical, const std::string& valueName,
                               DWORD* type, std::string* bytes) = 0;

  // Administration. Add: ERROR_ALREADY_EXISTS for a name that Find under
  // kUnicodeCase would match.
  virtual DWORD List(std::vector<PrinterSettings>* printers) = 0;
  virtual DWORD Add(const PrinterSettings& printer) = 0;
  virtual DWORD Remove(const std::string& canonical) = 0;
  virtual DWORD WriteDriverData(const std::string& canonical, const std::string& valueName,
                                DWORD type, const std::string& bytes) = 0;

  // What, beyond CheckPrinterName's own rules, this backend refuses in a
  // name it is asked to add; empty when the name is good.
  virtual std::string CheckName(const std::string& /*name*/) const { return ""; }

  // Where the answers come from, for people ("the machine hive", "the local
  // scheduler (/run/cups/cups.sock)").
  virtual std::string Where() const = 0;

  // Which spooler this is, as a start-up entry or settings key records it
  // ("embedded", "cups:local", "cups:HOST:PORT"): a "no such printer" from
  // another spooler than the recorded one says nothing about the printer.
  // "" when it cannot tell (test stand-ins), which matches any record.
  virtual std::string Identity() const { return ""; }

  // The spooler's own words for the last failed call, or "".
  virtual std::string LastFailure() const { return ""; }
  // Jobs (see spooler.h). A backend that takes none keeps these.
  virtual DWORD SubmitJob(const std::string& /*canonical*/, const std::string& /*document*/,
                          const std::string& /*datatype*/, const std::string& /*data*/,
                          DWORD* /*id*/) {
    return ERROR_NOT_SUPPORTED;
  }
  virtual DWORD ListJobs(const std::string& /*canonical*/, std::vector<SpoolerJob>* /*jobs*/) {
    return ERROR_NOT_SUPPORTED;
  }

  virtual DWORD ControlJob(const std::string& /*canonical*/, DWORD /*id*/,
                           SpoolerJobAction /*action*/) {
    return ERROR_NOT_SUPPORTED;
  }
  // The state (printer_status.h). A backend that keeps no owners or
  // history keeps these defaults.
  // Ids of the calling user's jobs not yet done, ascending.
  virtual DWORD OwnJobIds(const std::string& /*canonical*/, std::vector<DWORD>* /*ids*/) {
    return ERROR_NOT_SUPPORTED;
  }
  virtual DWORD ReadJobOutcome(const std::string& /*canonical*/, DWORD /*id*/,
                               JobOutcome* /*outcome*/) {
    return ERROR_NOT_SUPPORTED;
  }
  virtual DWORD SetPaused(const std::string& /*canonical*/, bool /*paused*/,
                          const std::string& /*message*/) {
    return ERROR_NOT_SUPPORTED;
  }
  virtual DWORD SetReasons(const std::string& /*canonical*/,
                           const std::vector<std::string>& /*reasons*/) {
    return ERROR_NOT_SUPPORTED;
  }

  // A number that moves whenever what this backend answers may have
  // changed; false when it cannot tell (a scheduler answers only when
  // asked).
  virtual bool ChangeMark(uint64_t* /*mark*/) { return false; }

  // The same for one printer, by the name the caller gave (it may not
  // exist). By default the backend's whole mark.
  virtual bool PrinterChangeMark(const std::string& /*name*/, uint64_t* mark) {
    return ChangeMark(mark);
  }
  // See SpoolerWatchNote.
  virtual std::string WatchNote() { return ""; }

  // False for the stand-in that answers every call with
  // RPC_S_SERVER_UNAVAILABLE (an unknown backend, libcups missing).
  virtual bool Usable() const { return true; }
};

struct BackendChoice;

// One spooler backend, a row of the table in backend_choice.cc. A new
// backend is a Backend in a file (or folder) of its own and a row there,
// which the configured word, KEL3_SPOOLER and the messages that list the
// backends all read.
struct BackendRow {
  const char* name;  // the word that chooses it ("embedded", "cups")
  // Whether the rest of the configuration lets it be made; false with
  // *why (a setting of its own that cannot be read).
  bool (*available)(const BackendChoice& choice, std::string* why);
  std::unique_ptr<Backend> (*make)(const BackendChoice& choice);
};

// What the configuration asks for (spooler.h tells the rules).
struct BackendChoice {
  // The backend's row; null when nothing usable is named (an unknown word,
  // a hive that cannot be read, a setting of the backend's that cannot).
  const BackendRow* row = nullptr;
  std::string word;                   // as configured; "embedded" for the default
  std::string chosenBy;               // "KEL3_SPOOLER", the hive value's path, or ""
  std::string cupsServer;             // the hive's CupsServer value, or ""
  bool cupsServerUnreadable = false;  // CupsServer there but not a text
  std::string problem;                // without a row: why
};

// The printer's record and its state as one value (printer_status.h): one
// Describe, and the user's jobs asked only when the queue holds any.
// Failures as ReadPrinterStatus's, the status then set as it says.
DWORD DescribeWithStatus(Backend& backend, const std::string& canonical, PrinterRecord* record,
                         PrinterStatus* status);

// The backends' words, in the table's order ("embedded, cups").
std::string BackendNames();

// Reads the environment and the machine hive now.
BackendChoice ChooseBackend();

// The backend a choice asks for.
std::unique_ptr<Backend> MakeBackend(const BackendChoice& choice);

// The backend printers in the machine hive (embedded_backend.cc).
std::unique_ptr<Backend> MakeEmbeddedBackend();

// The CUPS backend (cups_backend.cc): the scheduler named by CUPS_SERVER,
// else by hiveServer when not empty, else by client.conf, else the local
// one; resolved once, when made.
std::unique_ptr<Backend> MakeCupsBackend(const std::string& hiveServer);

// A backend that answers every call with RPC_S_SERVER_UNAVAILABLE.
std::unique_ptr<Backend> MakeUnusableBackend(const std::string& why);

// The backend in force: the one a test put in, else the configured one,
// chosen anew when the prefix, KEL3_SPOOLER or CUPS_SERVER changed, and at
// every call while it is not usable (so mending a misspelt setting, or
// installing libcups, needs no restart).
Backend& ActiveBackend();

// Puts a backend in force for the guard's lifetime (tests).
class ScopedBackend {
 public:
  explicit ScopedBackend(std::unique_ptr<Backend> backend);
  ~ScopedBackend();
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  std::unique_ptr<Backend> backend_;
  Backend* saved_;
};

}  // namespace kel3::spooler
