// The print spooler as the program sees it: open a printer by 8-bit or
// wide name, read its level-2 record and one value of its driver data,
// close it. Behind these calls stands a backend (backend.h): the embedded
// one keeps printers in the machine hive, the CUPS one asks a scheduler;
// the program does not notice which answers.
//
// Failures set the last error so that a caller can tell a definite answer
// from an unreachable spooler:
//   ERROR_INVALID_PRINTER_NAME (1801)  no printer of that name;
//   RPC_S_SERVER_UNAVAILABLE (1722)    the spooler cannot be reached (for
//                                      the embedded backend: the machine
//                                      hive cannot be read; for CUPS: no
//                                      scheduler, refused, or no answer
//                                      within about a second).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/win32.h"
#include "platform/spooler/printer_status.h"

typedef HANDLE* LPHANDLE;
typedef DWORD ACCESS_MASK;
typedef struct _devicemodeA* LPDEVMODEA;
typedef struct _devicemodeW* LPDEVMODEW;

#define PRINTER_ACCESS_ADMINISTER 0x00000004
#define PRINTER_ACCESS_USE 0x00000008
#define PRINTER_ALL_ACCESS 0x000F000C

#define PRINTER_ATTRIBUTE_LOCAL 0x00000040

// The level-2 record's Status bits that the backends report (0: idle).
#define PRINTER_STATUS_PAUSED 0x00000001
#define PRINTER_STATUS_ERROR 0x00000002
#define PRINTER_STATUS_PRINTING 0x00000400

// Longest printer name the spooler keeps, in bytes of UTF-8 (without the
// terminator); the program's 260-byte buffers hold it with room to spare.
#define MAX_PRINTER_NAME 220

typedef struct _PRINTER_DEFAULTSA {
  LPSTR pDatatype;
  LPDEVMODEA pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSA, *LPPRINTER_DEFAULTSA;

typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

// The level-2 record. GetPrinterA writes it at the start of the caller's
// block and the texts after it; every text pointer points into that block
// or is null when the spooler has no such text.
typedef struct _PRINTER_INFO_2A {
  LPSTR pServerName;          // null: a local printer
  LPSTR pPrinterName;         // the printer's name as the spooler keeps it
  LPSTR pShareName;           // null
  LPSTR pPortName;            // the port, or null
  LPSTR pDriverName;          // the driver's name, or null
  LPSTR pComment;             // null
  LPSTR pLocation;            // null
  LPDEVMODEA pDevMode;        // null
  LPSTR pSepFile;             // null
  LPSTR pPrintProcessor;      // the print processor, or null
  LPSTR pDatatype;            // "RAW"
  LPSTR pParameters;          // null
  void* pSecurityDescriptor;  // null
  DWORD Attributes;           // PRINTER_ATTRIBUTE_LOCAL
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;  // PRINTER_STATUS_* bits, 0 when idle
  DWORD cJobs;   // jobs waiting
  DWORD AveragePPM;
} PRINTER_INFO_2A, *LPPRINTER_INFO_2A;

// Opens the printer named pPrinterName (UTF-8, the ANSI code page). Names
// match byte for byte, except that ASCII letters match either case.
// pDefault may be null; its access wish is accepted and not enforced (every
// user may read every printer). On success returns TRUE and stores a handle
// the caller closes with ClosePrinter. On failure returns FALSE, leaves
// *phPrinter unchanged and sets the last error: ERROR_INVALID_PARAMETER for
// a null phPrinter, ERROR_INVALID_PRINTER_NAME for a null, empty or unknown
// name, RPC_S_SERVER_UNAVAILABLE when the spooler cannot be reached.
BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault);

// As OpenPrinterA for a UTF-16 name; names match as Unicode text without
// regard to letter case (simple case folding), so "ÄRGER" opens "ärger".
// A name that is not valid UTF-16 is an unknown name.
BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);

// Level 2 only. With pPrinter null or cbBuf too small: FALSE,
// ERROR_INSUFFICIENT_BUFFER and *pcbNeeded set to the block's size. With
// room: TRUE, the record at pPrinter, *pcbNeeded set. Other failures:
// ERROR_INVALID_HANDLE (unknown handle), ERROR_INVALID_LEVEL (not 2),
// ERROR_INVALID_PARAMETER (null pcbNeeded), ERROR_INVALID_PRINTER_NAME
// (the printer was deleted since the open), RPC_S_SERVER_UNAVAILABLE.
BOOL GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);

// Reads the driver-data value pValueName of the printer. Returns the
// status (and does not touch the last error): ERROR_SUCCESS with the raw
// bytes in pData, *pType (when not null) set to the value's registry type
// and *pcbNeeded to its size; ERROR_MORE_DATA with *pcbNeeded set when the
// value does not fit in nSize bytes (pData untouched); ERROR_FILE_NOT_FOUND
// when there is no such value; ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER
// (null name or pcbNeeded, null pData with a size), RPC_S_SERVER_UNAVAILABLE.
DWORD GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                      LPDWORD pcbNeeded);

// Closes a handle from OpenPrinterA/W. FALSE with ERROR_INVALID_HANDLE for
// a null, closed or unknown handle.
BOOL ClosePrinter(HANDLE hPrinter);

#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif

namespace kel3 {

// ---- The program's drivers ------------------------------------------------
// Which driver serves a printer is the program's rule, not the spooler's. A
// spooler that knows a queue only by its make and model (CUPS) gives it the
// program's driver of that name (ignoring case), else the program's generic
// driver, which is also the one driver a queue it makes itself can have.
// The program hands its resolver over once, before its first spooler call;
// without one such a spooler answers every call that names a driver as
// "cannot be reached" (SpoolerFailureDetail says why), never with a driver
// made up.
struct DriverResolver {
  // The names of the program's installed drivers: ERROR_SUCCESS, or
  // RPC_S_SERVER_UNAVAILABLE when they cannot be read.
  DWORD (*installedDrivers)(std::vector<std::string>* names);
  // The driver for a queue that no installed driver's name claims.
  const char* genericDriver;
};
void SetDriverResolver(const DriverResolver* resolver);
const DriverResolver* CurrentDriverResolver();

// ---- Which spooler answers ------------------------------------------------
// The backend is chosen when a spooler call first needs it, per prefix:
//   KEL3_SPOOLER (environment), else the machine-hive value
//   HKLM\software\ORMEL\KEL3\Spooler  Backend  (REG_SZ), else "embedded".
// Words: "embedded" (printers kept in the machine hive) and "cups" (the
// local scheduler or a print server, see docs/operations.md). Any other
// word, or a hive that cannot be read, makes every call fail with
// RPC_S_SERVER_UNAVAILABLE: a misspelt setting must never read as "no such
// printer", which would make the program remove its start-up entries.

// One line for people: the backend, where it answers from and what chose
// it, e.g. "cups: the print server print.example.com:631 (from
// CUPS_SERVER); chosen by KEL3_SPOOLER".
std::string DescribeSpooler();

// Which spooler answers, as start-up entries and settings keys record it:
// "embedded", "cups:local" (the local scheduler, by socket or loopback),
// "cups:HOST:PORT" (a print server); "" when no usable spooler is chosen or
// it cannot tell. See Backend::Identity.
std::string SpoolerIdentity();

// The spooler's own words for the last failed call of this process (a
// scheduler's status message), or an empty text.
std::string SpoolerFailureDetail();

// ---- Administration of the spooler (kel3-admin printer) --------------------

struct PrinterSettings {
  std::string name;
  std::string port;
  std::string driver;
  std::string processor;  // "winprint" when left empty by AddPrinter's caller
};

// Checks a printer name: not empty, at most MAX_PRINTER_NAME bytes, valid
// UTF-8, no backslash (it would name a sub-key), no comma (the platform's
// separator in printer connection strings), no control characters, and
// whatever else the backend in force refuses (a CUPS queue name has at most
// 127 bytes and no blanks, '/', '#', '?' or quotes). Returns an empty text
// when good, else what is wrong.
std::string CheckPrinterName(const std::string& name);

// Adds a printer. Returns ERROR_SUCCESS; ERROR_INVALID_PRINTER_NAME for a
// bad name (see CheckPrinterName); ERROR_INVALID_PARAMETER for an empty
// port or driver, or a port the spooler refuses; ERROR_ALREADY_EXISTS when
// a printer of that name exists (compared as OpenPrinterW compares);
// ERROR_NOT_SUPPORTED when the backend cannot give the printer that driver
// (CUPS: only the resolver's generic driver, see docs/operations.md);
// ERROR_ACCESS_DENIED when the spooler refuses the caller;
// RPC_S_SERVER_UNAVAILABLE.
DWORD AddSpoolerPrinter(const PrinterSettings& printer);

// Removes a printer (matched as OpenPrinterA matches) with its driver data.
// ERROR_SUCCESS, ERROR_INVALID_PRINTER_NAME, ERROR_ACCESS_DENIED,
// RPC_S_SERVER_UNAVAILABLE.
DWORD RemoveSpoolerPrinter(const std::string& name);

// All printers, in the spooler's order. ERROR_SUCCESS or
// RPC_S_SERVER_UNAVAILABLE.
DWORD ListSpoolerPrinters(std::vector<PrinterSettings>* printers);

// Stores a REG_DWORD driver-data value (such as "KELSetting") for a printer.
// ERROR_SUCCESS, ERROR_INVALID_PRINTER_NAME, ERROR_INVALID_PARAMETER (empty
// value name, or one the backend cannot store), ERROR_ACCESS_DENIED,
// RPC_S_SERVER_UNAVAILABLE.
DWORD SetSpoolerPrinterDword(const std::string& name, const std::string& valueName, DWORD value);

// What the spooler knows of a printer's state now (for the status window):
// the level-2 record's status bits and jobs, and the spooler's own words on
// the state (a scheduler's printer-state-message; "" when it has none).
struct SpoolerPrinterState {
  std::string name;  // as the spooler keeps it
  std::string port;
  std::string driver;
  DWORD status = 0;
  DWORD jobs = 0;
  std::string message;
  PrinterStatus live;  // the same facts as the suite's one value (printer_status.h)
};

// The printer (matched as OpenPrinterA matches). ERROR_SUCCESS,
// ERROR_INVALID_PRINTER_NAME, RPC_S_SERVER_UNAVAILABLE.
DWORD ReadSpoolerPrinterState(const std::string& printer, SpoolerPrinterState* state);

// A number that moves whenever a printer, its record or its driver data
// may have changed. A caller that asks the same question every few seconds
// keeps its answer with the mark taken before asking, and gives it again
// while the mark stands. False when the spooler in force cannot tell (a
// CUPS scheduler answers only when asked; a test's stand-in): ask again.
bool SpoolerChangeMark(uint64_t* mark);

// As SpoolerChangeMark, for the one printer a tray program watches: a CUPS
// scheduler tells of that printer's changes through a change subscription
// (made by the first call; one per program), so the mark stands while no
// event came. False whenever the answer must be asked for (no subscription
// yet, lost, refused, or the server unreachable).
bool SpoolerPrinterChangeMark(const std::string& printer, uint64_t* mark);

// How the printer is watched, for a trace line: "" while nothing is worth
// saying; else one line (such as the scheduler refusing a subscription, so
// every check asks), which changes only when the way of watching changes.
std::string SpoolerWatchNote();

// ---- Jobs ------------------------------------------------------------------
// The embedded spooler prints nothing: it keeps each job in the machine
// hive under its printer's key (Jobs\<8-digit id>, values Document,
// Datatype and Data), where kel3-admin printer jobs lists them.

// Where a job stands. The embedded spooler prints nothing, so its jobs
// stay kPending; a scheduler reports all of them.
enum class SpoolerJobState {
  kPending,
  kHeld,
  kPrinting,
  kStopped,
  kCanceled,
  kAborted,
  kCompleted
};

// The state's word for people and lists ("pending", "held", "printing", ...).
const char* SpoolerJobStateName(SpoolerJobState state);

struct SpoolerJob {
  DWORD id = 0;
  std::string document;  // the job's title
  std::string datatype;  // "TEXT", "RAW", a scheduler's MIME type, or ""
  size_t size = 0;       // bytes of data (a scheduler counts whole KiB)
  std::string owner;     // the user who sent it ("" when the spooler keeps none)
  SpoolerJobState state = SpoolerJobState::kPending;
  int64_t submitted = 0;  // seconds since 1970 (UTC) when sent, 0 when not kept
};

// Longest job the embedded spooler keeps, in bytes.
inline constexpr size_t kMaxJobBytes = 16u << 20;

// Sends one document to the printer (matched as OpenPrinterA matches).
// ERROR_SUCCESS with *jobId set (ids grow per printer, from 1);
// ERROR_INVALID_PRINTER_NAME; ERROR_INVALID_PARAMETER (null jobId, empty
// document name); ERROR_NOT_ENOUGH_MEMORY for data over kMaxJobBytes;
// ERROR_NOT_SUPPORTED when the spooler in force takes no jobs;
// RPC_S_SERVER_UNAVAILABLE.
DWORD SubmitSpoolerJob(const std::string& printer, const std::string& document,
                       const std::string& datatype, const std::string& data, DWORD* jobId);

// The printer's jobs in the order of their ids. ERROR_SUCCESS,
// ERROR_INVALID_PRINTER_NAME, ERROR_NOT_SUPPORTED, RPC_S_SERVER_UNAVAILABLE.
DWORD ListSpoolerJobs(const std::string& printer, std::vector<SpoolerJob>* jobs);

// What may be done to one job: the user's own, or any job for the
// spooler's administrators.
enum class SpoolerJobAction { kCancel, kHold, kRelease };

// Acts on the job jobId of the printer. ERROR_SUCCESS;
// ERROR_INVALID_PRINTER_NAME; ERROR_FILE_NOT_FOUND (no such job);
// ERROR_ACCESS_DENIED (another user's job, and the caller may not act for
// others: nothing was done); ERROR_INVALID_PARAMETER (the job's state does
// not allow it: already finished, or released while not held);
// ERROR_NOT_SUPPORTED; RPC_S_SERVER_UNAVAILABLE. SpoolerFailureDetail()
// has the spooler's words.
DWORD ControlSpoolerJob(const std::string& printer, DWORD jobId, SpoolerJobAction action);

// Pausing and resuming a printer: SetSpoolerPrinterPaused (printer_status.h).

// ---- Test seam ----------------------------------------------------------------
// A spooler may report success without giving a handle, which no backend of
// ours does; the printer helpers must survive it. A test replaces the two
// open calls for a scope (and may forward to RealOpenPrinterA/W, e.g. to
// count calls).
using OpenPrinterAFn = BOOL (*)(LPSTR, LPHANDLE, LPPRINTER_DEFAULTSA);
using OpenPrinterWFn = BOOL (*)(LPWSTR, LPHANDLE, LPPRINTER_DEFAULTSW);

BOOL RealOpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault);
BOOL RealOpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);

class ScopedOpenPrinterOverride {
 public:
  ScopedOpenPrinterOverride(OpenPrinterAFn openA, OpenPrinterWFn openW);
  ~ScopedOpenPrinterOverride();
  ScopedOpenPrinterOverride(const ScopedOpenPrinterOverride&) = delete;
  ScopedOpenPrinterOverride& operator=(const ScopedOpenPrinterOverride&) = delete;

 private:
  OpenPrinterAFn savedA_;
  OpenPrinterWFn savedW_;
};

}  // namespace kel3
