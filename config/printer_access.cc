// Printer access helpers over the spooler.
#include "config/printer_access.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "platform/system/system.h"
#include "platform/text/text.h"
#include "trace_log/trace_log.h"

int OM_OpenPrinter(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
  const BOOL first = OpenPrinterA(pPrinterName, phPrinter, pDefault);
  if (first && phPrinter != nullptr && *phPrinter != nullptr) return first;
  // Whatever the steps below do to the last error, a caller that gets the
  // first result back must see the first open's reason.
  const DWORD firstError = GetLastError();
  auto keepFirst = [first, firstError]() {
    SetLastError(firstError);
    return static_cast<int>(first);
  };

  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  GetVersionExA(&version);
  if (version.dwPlatformId < VER_PLATFORM_WIN32_NT) return keepFirst();
  if (pPrinterName == nullptr) return keepFirst();
  // After a failed open, only a spooler that answered "no such printer" is
  // asked again: one that could not be reached (a print server that does
  // not answer) would make the second open wait out its whole deadline too,
  // at every check and every right-click. And the wide open differs from
  // the first only in matching the name without regard to case beyond ASCII
  // ("BÜRO" finds "büro"): for a name of ASCII alone it would ask the same
  // question again.
  if (!first) {
    if (firstError != ERROR_INVALID_PRINTER_NAME) return keepFirst();
    if (kel3::IsAscii(pPrinterName)) return keepFirst();
  }

  const size_t length = std::strlen(pPrinterName);
  // One wide character per byte of the name, and the terminator.
  auto* wide = static_cast<LPWSTR>(std::calloc(length + 1, sizeof(WCHAR)));
  if (wide == nullptr) return keepFirst();
  const int converted = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS,
                                            pPrinterName, -1, wide, static_cast<int>(length + 1));
  if (converted == 0 || GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
    std::free(wide);
    return keepFirst();
  }
  PRINTER_DEFAULTSW wideDefaults;
  PRINTER_DEFAULTSW* pWideDefaults = nullptr;
  if (pDefault != nullptr) {
    wideDefaults.pDatatype = nullptr;
    wideDefaults.pDevMode = nullptr;
    wideDefaults.DesiredAccess = pDefault->DesiredAccess;
    pWideDefaults = &wideDefaults;
  }
  const BOOL second = OpenPrinterW(wide, phPrinter, pWideDefaults);
  const DWORD secondError = GetLastError();
  std::free(wide);
  SetLastError(secondError);
  return second;
}

namespace {

// The check's answer, and whether the spooler gave it: an answer made up
// for a spooler that could not be reached is not kept.
struct KelAnswer {
  int invalid = 0;
  bool definite = true;
};

// The check itself, for a non-empty name.
KelAnswer CheckKelSetting(LPCSTR pszPrinterName) {
  TraceMessage("CCtrlSetReg::IsKelInvalid : start");
  TraceString("PrinterName", pszPrinterName);

  HANDLE hPrinter = nullptr;
  TraceMessage("Enter : OM_OpenPrinter");
  const int opened = OM_OpenPrinter(const_cast<LPSTR>(pszPrinterName), &hPrinter, nullptr);
  const DWORD openError = GetLastError();
  TraceMessage("Exit : OM_OpenPrinter");

  KelAnswer answer{1, true};
  if (hPrinter == nullptr) {
    // A spooler that cannot be reached has not said the printer is gone:
    // monitoring stays on and the next tick asks again.
    if (opened == 0 && openError == RPC_S_SERVER_UNAVAILABLE) answer = KelAnswer{0, false};
  } else {
    TraceMessage("Enter : GetPrinterData");
    DWORD value = 0;
    DWORD needed = 0;
    char valueName[] = "KELSetting";
    const DWORD status = GetPrinterDataA(hPrinter, valueName, nullptr,
                                         reinterpret_cast<LPBYTE>(&value), sizeof(value), &needed);
    TraceMessage("Exit : GetPrinterData");
    TraceNumber("result", static_cast<int>(status));
    TraceNumber("value", static_cast<int>(value));
    // The 4 bytes as the spooler stored them, little-endian.
    const BYTE* b = reinterpret_cast<const BYTE*>(&value);
    const DWORD number = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
    if (!(status == ERROR_SUCCESS && number == 1)) answer.invalid = 0;
    answer.definite = status != RPC_S_SERVER_UNAVAILABLE && status != ERROR_BUSY;

    TraceMessage("Enter : ClosePrinter");
    ClosePrinter(hPrinter);
    TraceMessage("Exit : ClosePrinter");
  }

  TraceMessage("CCtrlSetReg::IsKelInvalid : exit");
  return answer;
}

KelAnswer AskKelSetting(LPCSTR pszPrinterName) {
  // The whole check reads one snapshot of the machine hive, where the
  // embedded spooler keeps its printers: one read transaction for the open
  // and the driver data instead of one each. A hive that cannot be read
  // gives no snapshot; the check then runs as it is, and finds the spooler
  // unreachable.
  struct Check {
    LPCSTR name;
    KelAnswer answer;
    bool ran;
  } check{pszPrinterName, {}, false};
  kel3::RegReadInSnapshot(
      HKEY_LOCAL_MACHINE,  // NOLINT(performance-no-int-to-ptr)
      [](void* context) {
        auto* c = static_cast<Check*>(context);
        c->answer = CheckKelSetting(c->name);
        c->ran = true;
        return true;
      },
      &check);
  return check.ran ? check.answer : CheckKelSetting(pszPrinterName);
}

}  // namespace

int CCtrlSetReg::IsKelInvalid(LPCSTR pszPrinterName) {
  if (pszPrinterName == nullptr || pszPrinterName[0] == '\0') return 0;
  // The tray program asks this every 3000 ms for its whole session, and
  // nearly always nothing changed: while the spooler's mark for the printer
  // stands, the last answer for the same printer is still the answer (a
  // tick then costs a read of the hive folder's change events, or on a
  // CUPS scheduler nothing at all: its change subscription tells). The mark
  // is taken before asking, so a change made while the question runs moves
  // it. With tracing on, every check is made and traced.
  struct Kept {
    std::string printer;
    uint64_t mark;
    int invalid;
  };
  static std::optional<Kept> kept;
  uint64_t mark = 0;
  const bool marked = kel3::SpoolerPrinterChangeMark(pszPrinterName, &mark) && !TraceEnabled();
  // Why the spooler cannot tell (a scheduler that refused the
  // subscription): said once, not at every tick.
  static std::string said;
  const std::string note = kel3::SpoolerWatchNote();
  if (note != said) {
    said = note;
    if (!note.empty()) TraceMessage(("CCtrlSetReg::IsKelInvalid : " + note).c_str());
  }
  if (marked && kept && kept->mark == mark && kept->printer == pszPrinterName) {
    return kept->invalid;
  }
  kept.reset();
  const KelAnswer answer = AskKelSetting(pszPrinterName);
  if (marked && answer.definite) kept = Kept{pszPrinterName, mark, answer.invalid};
  return answer.invalid;
}

namespace {

// The printer's level-2 record, in a block *record the caller frees.
bool ReadPrinterRecord(HANDLE printer, BYTE** record) {
  DWORD needed = 0;
  GetPrinterA(printer, 2, nullptr, 0, &needed);
  if (needed == 0) return false;
  *record = static_cast<BYTE*>(std::calloc(needed, 1));
  return *record != nullptr && GetPrinterA(printer, 2, *record, needed, &needed);
}

}  // namespace

int GetPrinterDriverName(LPCSTR pszPrinterName, LPSTR szDriverName) {
  if (szDriverName == nullptr) return 0;
  if (pszPrinterName == nullptr || pszPrinterName[0] == '\0') {
    szDriverName[0] = '\0';
    return 0;
  }
  // A private copy: OpenPrinterA takes a non-const name.
  const size_t length = std::strlen(pszPrinterName);
  char* name = static_cast<char*>(std::malloc(length + 1));
  if (name == nullptr) {
    szDriverName[0] = '\0';
    return 0;
  }
  std::memcpy(name, pszPrinterName, length + 1);

  HANDLE hPrinter = nullptr;
  BYTE* record = nullptr;
  // Each step returns rather than throws: every start asks (through the
  // instance table's look-up), and an exception costs the unwinder's
  // search of every library.
  const bool read = OM_OpenPrinter(name, &hPrinter, nullptr) != 0 &&
                    ReadPrinterRecord(hPrinter, &record) &&
                    reinterpret_cast<const PRINTER_INFO_2A*>(record)->pDriverName != nullptr;
  int result = 0;
  szDriverName[0] = '\0';
  if (read) {
    const char* driver = reinterpret_cast<const PRINTER_INFO_2A*>(record)->pDriverName;
    const size_t driverLength = strnlen(driver, MAX_PATH - 1);
    std::memcpy(szDriverName, driver, driverLength);
    szDriverName[driverLength] = '\0';
    result = 1;
  }
  std::free(name);
  if (hPrinter != nullptr) ClosePrinter(hPrinter);
  std::free(record);
  return result;
}
