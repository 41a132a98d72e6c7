// The spooler calls: handles, the level-2 record block and the driver-data
// read, over the active backend.
#include "platform/spooler/spooler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/handles.h"
#include "platform/prefix/prefix.h"
#include "platform/spooler/backend.h"
#include "platform/text/text.h"

namespace kel3::spooler {
namespace {

// What an open printer handle stands for: the printer's name as the
// backend keeps it. Every query asks the backend afresh, so a printer
// deleted after the open is reported as such.
class PrinterHandle : public KernelObject {
 public:
  explicit PrinterHandle(std::string canonical) : canonical_(std::move(canonical)) {}
  const std::string& canonical() const { return canonical_; }

 private:
  std::string canonical_;
};

// Slot for a backend that a ScopedBackend puts in. While it is non-null, ActiveBackend and
// DescribeSpooler use it instead of the configured backend. It starts null.
Backend*& ActiveSlot() {
  static Backend* active = nullptr;
  return active;
}

// The configured backend and what it was chosen for. A test points
// KEL3_PREFIX (and the environment) somewhere else between cases; a
// running program keeps its backend for life.
struct Configured {
  // The ChoiceKey value at the time the backend was built. When ChoiceKey gives a different text,
  // CurrentConfigured builds a new backend.
  std::string key;
  BackendChoice choice;
  std::unique_ptr<Backend> backend;
};

Configured& ConfiguredSlot() {
  static Configured configured;
  return configured;
}

// Joins the prefix directory and the two variables, with a newline before each value. An unset
// variable and an empty one give the same key. Example: prefix "/p", KEL3_SPOOLER "cups",
// CUPS_SERVER unset gives "/p\ncups\n".
std::string ChoiceKey() {
  std::string key = PrefixDir();
  for (const char* name : {"KEL3_SPOOLER", "CUPS_SERVER"}) {
    const char* value = std::getenv(name);
    key += '\n';
    if (value != nullptr) key += value;
  }
  return key;
}

// Rebuilds when there is no backend yet, when the key changed, or when the backend is not Usable,
// so an unusable backend is chosen again on every call. The key is stored after the backend is
// built.
Configured& CurrentConfigured() {
  Configured& configured = ConfiguredSlot();
  const std::string key = ChoiceKey();
  // Replacing configured.backend destroys the old backend, so a reference from ActiveBackend lasts
  // only until the next rebuild.
  if (configured.backend == nullptr || configured.key != key || !configured.backend->Usable()) {
    configured.choice = ChooseBackend();
    configured.backend = MakeBackend(configured.choice);
    configured.key = key;
  }
  return configured;
}

// A null phPrinter is checked before an empty name. Find's status goes straight to the last error.
// *phPrinter is written only on success.
BOOL OpenByName(const std::string& nameUtf8, NameMatch match, LPHANDLE phPrinter) {
  if (phPrinter == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (nameUtf8.empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  std::string canonical;
  const DWORD status = ActiveBackend().Find(nameUtf8, match, &canonical);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return FALSE;
  }
  *phPrinter = IssueHandle(new PrinterHandle(std::move(canonical)));
  return TRUE;
}

}  // namespace

// A backend put in by a test wins; otherwise the configured backend, which may be rebuilt by this
// call.
Backend& ActiveBackend() {
  Backend* active = ActiveSlot();
  return active != nullptr ? *active : *CurrentConfigured().backend;
}

// Saves the slot's previous value and restores it in the destructor, so scopes nest if destroyed
// in reverse order. The object owns the backend it installs.
ScopedBackend::ScopedBackend(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)), saved_(ActiveSlot()) {
  ActiveSlot() = backend_.get();
}

ScopedBackend::~ScopedBackend() {
  ActiveSlot() = saved_;
}

}  // namespace kel3::spooler

namespace kel3 {
namespace {

// OpenPrinterA calls through this slot. It holds the real function unless a
// ScopedOpenPrinterOverride is alive.
OpenPrinterAFn& OpenA() {
  static OpenPrinterAFn fn = RealOpenPrinterA;
  return fn;
}

OpenPrinterWFn& OpenW() {
  static OpenPrinterWFn fn = RealOpenPrinterW;
  return fn;
}

// Only the pointer is kept, so the caller must keep the DriverResolver alive for as long as it is
// set.
const DriverResolver*& ResolverSlot() {
  static const DriverResolver* resolver = nullptr;
  return resolver;
}

}  // namespace

void SetDriverResolver(const DriverResolver* resolver) {
  ResolverSlot() = resolver;
}

const DriverResolver* CurrentDriverResolver() {
  return ResolverSlot();
}

// A null phPrinter is reported as ERROR_INVALID_PARAMETER even when the name is also null, as the
// header promises. pDefault is ignored.
BOOL RealOpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA /*pDefault*/) {
  if (pPrinterName == nullptr) {
    SetLastError(phPrinter == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  // Bounded: no printer name is longer than MAX_PRINTER_NAME, so a longer
  // text is not looked at in full.
  const size_t length = strnlen(pPrinterName, MAX_PRINTER_NAME + 1);
  // strnlen stops at 221. A name of exactly 220 bytes passes; any longer name yields 221 and
  // fails.
  if (length > MAX_PRINTER_NAME) {
    SetLastError(phPrinter == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  return spooler::OpenByName(std::string(pPrinterName, length), spooler::NameMatch::kAsciiCase,
                             phPrinter);
}

// Counts UTF-16 units and stops at 221, so a name over 220 units fails without being read in full.
// Text that Utf16ToUtf32 rejects counts as an unknown name.
BOOL RealOpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW /*pDefault*/) {
  if (pPrinterName == nullptr || phPrinter == nullptr) {
    SetLastError(phPrinter == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  size_t length = 0;
  while (length <= MAX_PRINTER_NAME && pPrinterName[length] != 0) ++length;
  std::u32string points;
  if (length > MAX_PRINTER_NAME ||
      !Utf16ToUtf32(std::u16string_view(pPrinterName, length), &points)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  // Converted to UTF-8 so the backend sees one encoding; Unicode case folding applies here, not
  // the ASCII-only rule.
  return spooler::OpenByName(Utf32ToUtf8(points), spooler::NameMatch::kUnicodeCase, phPrinter);
}

// A null argument means the real function, so a test can replace just one of the two. The previous
// pointers are saved so overrides nest.
ScopedOpenPrinterOverride::ScopedOpenPrinterOverride(OpenPrinterAFn openA, OpenPrinterWFn openW)
    : savedA_(OpenA()), savedW_(OpenW()) {
  OpenA() = openA != nullptr ? openA : RealOpenPrinterA;
  OpenW() = openW != nullptr ? openW : RealOpenPrinterW;
}

ScopedOpenPrinterOverride::~ScopedOpenPrinterOverride() {
  OpenA() = savedA_;
  OpenW() = savedW_;
}

// A test backend is described without a choice. Otherwise the line has the form "word: where;
// chosen by X". The word is "none" when the backend is not Usable, and the last part is "the
// default" when chosenBy is empty.
std::string DescribeSpooler() {
  if (spooler::ActiveSlot() != nullptr) {
    return "a backend put in by a test: " + spooler::ActiveSlot()->Where();
  }
  const spooler::Configured& configured = spooler::CurrentConfigured();
  std::string line = configured.backend->Usable() ? configured.choice.word : std::string("none");
  line += ": " + configured.backend->Where() + "; ";
  line += configured.choice.chosenBy.empty() ? std::string("the default")
                                             : "chosen by " + configured.choice.chosenBy;
  return line;
}

std::string SpoolerIdentity() {
  return spooler::ActiveBackend().Identity();
}

std::string SpoolerFailureDetail() {
  return spooler::ActiveBackend().LastFailure();
}

// The checks run in order and the first failure's message is returned. The size limit counts
// bytes. Bytes from 0x80 up pass the control check and are judged by the UTF-8 check. The
// backend's own rules are asked only after all common rules pass.
std::string CheckPrinterName(const std::string& name) {
  if (name.empty()) return "a printer name must not be empty";
  if (name.size() > MAX_PRINTER_NAME)
    return "a printer name must not be longer than " + std::to_string(MAX_PRINTER_NAME) + " bytes";
  if (name.find('\\') != std::string::npos) return "a printer name must not contain '\\'";
  if (name.find(',') != std::string::npos) return "a printer name must not contain ','";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return "a printer name must not contain control characters";
  }
  std::u32string points;
  if (!Utf8ToUtf32(name, &points)) return "a printer name must be valid UTF-8";
  return spooler::ActiveBackend().CheckName(name);
}

// Any name problem becomes ERROR_INVALID_PRINTER_NAME and the message is dropped. The default
// processor is set on a copy, leaving the caller's settings untouched.
DWORD AddSpoolerPrinter(const PrinterSettings& printer) {
  if (!CheckPrinterName(printer.name).empty()) return ERROR_INVALID_PRINTER_NAME;
  if (printer.port.empty() || printer.driver.empty()) return ERROR_INVALID_PARAMETER;
  PrinterSettings settings = printer;
  if (settings.processor.empty()) settings.processor = "winprint";
  return spooler::ActiveBackend().Add(settings);
}

// Find resolves the name under the ASCII-case rule, so Remove always receives the backend's own
// spelling.
DWORD RemoveSpoolerPrinter(const std::string& name) {
  if (name.empty()) return ERROR_INVALID_PRINTER_NAME;
  std::string canonical;
  const DWORD status =
      spooler::ActiveBackend().Find(name, spooler::NameMatch::kAsciiCase, &canonical);
  if (status != ERROR_SUCCESS) return status;
  return spooler::ActiveBackend().Remove(canonical);
}

DWORD ListSpoolerPrinters(std::vector<PrinterSettings>* printers) {
  return spooler::ActiveBackend().List(printers);
}

// The value name is checked before the printer name. Example: 0x12345678 becomes the bytes 78 56
// 34 12.
DWORD SetSpoolerPrinterDword(const std::string& name, const std::string& valueName, DWORD value) {
  if (valueName.empty()) return ERROR_INVALID_PARAMETER;
  if (name.empty()) return ERROR_INVALID_PRINTER_NAME;
  std::string canonical;
  const DWORD status =
      spooler::ActiveBackend().Find(name, spooler::NameMatch::kAsciiCase, &canonical);
  if (status != ERROR_SUCCESS) return status;
  // Little-endian, as the platform stores a REG_DWORD.
  std::string bytes(4, '\0');
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((value >> (8 * k)) & 0xFF);
  return spooler::ActiveBackend().WriteDriverData(canonical, valueName, 4 /* REG_DWORD */, bytes);
}

// The size limit is checked before Find, so data over 16 MiB fails without asking the backend.
// Exactly kMaxJobBytes (16777216) passes.
DWORD SubmitSpoolerJob(const std::string& printer, const std::string& document,
                       const std::string& datatype, const std::string& data, DWORD* jobId) {
  if (jobId == nullptr || document.empty()) return ERROR_INVALID_PARAMETER;
  if (printer.empty()) return ERROR_INVALID_PRINTER_NAME;
  if (data.size() > kMaxJobBytes) return ERROR_NOT_ENOUGH_MEMORY;
  std::string canonical;
  const DWORD status =
      spooler::ActiveBackend().Find(printer, spooler::NameMatch::kAsciiCase, &canonical);
  if (status != ERROR_SUCCESS) return status;
  return spooler::ActiveBackend().SubmitJob(canonical, document, datatype, data, jobId);
}

DWORD ListSpoolerJobs(const std::string& printer, std::vector<SpoolerJob>* jobs) {
  // Cleared first, so every failure leaves an empty list. jobs must not be null.
  jobs->clear();
  if (printer.empty()) return ERROR_INVALID_PRINTER_NAME;
  std::string canonical;
  const DWORD status =
      spooler::ActiveBackend().Find(printer, spooler::NameMatch::kAsciiCase, &canonical);
  if (status != ERROR_SUCCESS) return status;
  return spooler::ActiveBackend().ListJobs(canonical, jobs);
}

// A value outside the listed states, such as one made by a cast, falls through to "pending".
const char* SpoolerJobStateName(SpoolerJobState state) {
  switch (state) {
    case SpoolerJobState::kPending:
      return "pending";
    case SpoolerJobState::kHeld:
      return "held";
    case SpoolerJobState::kPrinting:
      return "printing";
    case SpoolerJobState::kStopped:
      return "stopped";
    case SpoolerJobState::kCanceled:
      return "canceled";
    case SpoolerJobState::kAborted:
      return "aborted";
    case SpoolerJobState::kCompleted:
      return "completed";
  }
  return "pending";
}

DWORD ControlSpoolerJob(const std::string& printer, DWORD jobId, SpoolerJobAction action) {
  if (printer.empty()) return ERROR_INVALID_PRINTER_NAME;
  // Job id 0 is treated as no such job without asking the backend.
  if (jobId == 0) return ERROR_FILE_NOT_FOUND;
  std::string canonical;
  const DWORD status =
      spooler::ActiveBackend().Find(printer, spooler::NameMatch::kAsciiCase, &canonical);
  if (status != ERROR_SUCCESS) return status;
  return spooler::ActiveBackend().ControlJob(canonical, jobId, action);
}

// Unlike the other calls, the printer name goes to the backend as given, without Find. An
// overridden open call makes the answer false, as in SpoolerChangeMark.
bool SpoolerPrinterChangeMark(const std::string& printer, uint64_t* mark) {
  if (mark == nullptr || printer.empty()) return false;
  if (OpenA() != RealOpenPrinterA || OpenW() != RealOpenPrinterW) return false;
  return spooler::ActiveBackend().PrinterChangeMark(printer, mark);
}

std::string SpoolerWatchNote() {
  return spooler::ActiveBackend().WatchNote();
}

bool SpoolerChangeMark(uint64_t* mark) {
  if (mark == nullptr) return false;
  // An open replaced for a test answers what the test says, not the store.
  if (OpenA() != RealOpenPrinterA || OpenW() != RealOpenPrinterW) return false;
  return spooler::ActiveBackend().ChangeMark(mark);
}

// Reset first, so any failure leaves default fields. A missing port or driver becomes an empty
// text. DescribeWithStatus also fills live.
DWORD ReadSpoolerPrinterState(const std::string& printer, SpoolerPrinterState* state) {
  *state = SpoolerPrinterState{};
  if (printer.empty()) return ERROR_INVALID_PRINTER_NAME;
  std::string canonical;
  DWORD status = spooler::ActiveBackend().Find(printer, spooler::NameMatch::kAsciiCase, &canonical);
  if (status != ERROR_SUCCESS) return status;
  spooler::PrinterRecord record;
  status = spooler::DescribeWithStatus(spooler::ActiveBackend(), canonical, &record, &state->live);
  if (status != ERROR_SUCCESS) return status;
  state->name = record.name;
  state->port = record.port.value_or("");
  state->driver = record.driver.value_or("");
  state->status = record.status;
  state->jobs = record.jobs;
  state->message = record.stateMessage;
  return ERROR_SUCCESS;
}

}  // namespace kel3

// Goes through the slot, so a test override sees every call made by the program.
BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
  return kel3::OpenA()(pPrinterName, phPrinter, pDefault);
}

BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
  return kel3::OpenW()(pPrinterName, phPrinter, pDefault);
}

// Checks run in order: handle, level, then pcbNeeded. Describe asks the backend on every call, so
// a printer deleted since the open fails here.
BOOL GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  auto* printer = kel3::LookUpHandleAs<kel3::spooler::PrinterHandle>(hPrinter);
  if (printer == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (pcbNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  kel3::spooler::PrinterRecord record;
  const DWORD status = kel3::spooler::ActiveBackend().Describe(printer->canonical(), &record);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return FALSE;
  }

  // The block: the record, then each text with its terminator.
  static const char kDatatype[] = "RAW";
  const std::string* texts[] = {&record.name, record.port ? &*record.port : nullptr,
                                record.driver ? &*record.driver : nullptr,
                                record.processor ? &*record.processor : nullptr};
  // Each text present adds its length plus a terminator; absent texts add nothing. Example: name
  // "Office", port "LPT1:", no driver, processor "winprint": the record size plus 4 for "RAW",
  // then 7, 6 and 9, so the record size plus 26.
  size_t needed = sizeof(PRINTER_INFO_2A) + sizeof(kDatatype);
  for (const std::string* text : texts) {
    if (text != nullptr) needed += text->size() + 1;
  }
  // A size that does not fit in a DWORD cannot be reported, so it fails before *pcbNeeded is
  // written.
  if (needed > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *pcbNeeded = static_cast<DWORD>(needed);
  if (pPrinter == nullptr || cbBuf < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }

  PRINTER_INFO_2A info;
  // Zeroing makes every field not set below null or 0. The record is built aside and copied in
  // last.
  std::memset(&info, 0, sizeof(info));
  // Texts follow the record in the order name, port, driver, processor, datatype. The pointers are
  // absolute addresses in the caller's block, so a copy of the block still points into the
  // original.
  char* cursor = reinterpret_cast<char*>(pPrinter) + sizeof(PRINTER_INFO_2A);
  auto place = [&cursor](const std::string* text) -> LPSTR {
    if (text == nullptr) return nullptr;
    char* start = cursor;
    std::memcpy(cursor, text->c_str(), text->size() + 1);
    cursor += text->size() + 1;
    return start;
  };
  info.pPrinterName = place(texts[0]);
  info.pPortName = place(texts[1]);
  info.pDriverName = place(texts[2]);
  info.pPrintProcessor = place(texts[3]);
  const std::string datatype(kDatatype);
  info.pDatatype = place(&datatype);
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  info.Priority = 1;
  info.DefaultPriority = 1;
  info.Status = record.status;
  info.cJobs = record.jobs;
  std::memcpy(pPrinter, &info, sizeof(info));
  return TRUE;
}

// Returns the status and leaves the last error alone. A null pData is allowed only with nSize 0,
// as a size query.
DWORD GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                      LPDWORD pcbNeeded) {
  auto* printer = kel3::LookUpHandleAs<kel3::spooler::PrinterHandle>(hPrinter);
  if (printer == nullptr) return ERROR_INVALID_HANDLE;
  if (pValueName == nullptr || pcbNeeded == nullptr || (pData == nullptr && nSize != 0))
    return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  std::string bytes;
  const DWORD status = kel3::spooler::ActiveBackend().ReadDriverData(printer->canonical(),
                                                                     pValueName, &type, &bytes);
  if (status != ERROR_SUCCESS) return status;
  *pcbNeeded = static_cast<DWORD>(bytes.size());
  if (pType != nullptr) *pType = type;
  if (bytes.size() > nSize) return ERROR_MORE_DATA;
  if (pData != nullptr) std::copy(bytes.begin(), bytes.end(), pData);
  return ERROR_SUCCESS;
}

BOOL ClosePrinter(HANDLE hPrinter) {
  // Only handles made by OpenPrinterA/W are closed here. Any other kind of handle is refused
  // rather than passed to CloseHandle.
  if (kel3::LookUpHandleAs<kel3::spooler::PrinterHandle>(hPrinter) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(hPrinter);
}
