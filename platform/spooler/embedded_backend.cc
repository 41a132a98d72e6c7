// The embedded spooler: printers kept in the machine hive, one key per
// printer under SYSTEM\CurrentControlSet\Control\Print\Printers, named by
// the printer, with the string values "Port", "Printer Driver" and
// "Print Processor", the sub-key "PrinterDriverData" for driver data, and
// the sub-key "Jobs" with one key per job (8 decimal digits, so the
// hive's name order is the order of the ids).
//
// A hive that cannot be read is an unreachable spooler, never "no such
// printer": the registry tells a missing key (ERROR_FILE_NOT_FOUND) from an
// unreadable or damaged hive, and only the former is a definite answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/ascii_case.h"
#include "platform/registry/registry.h"
#include "platform/spooler/backend.h"
#include "platform/text/text.h"

namespace kel3::spooler {
namespace {

// The machine root, once: its handle is the platform's fixed value.
const HKEY kMachine = HKEY_LOCAL_MACHINE;  // NOLINT(performance-no-int-to-ptr)

constexpr char kPrintersKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
constexpr char kDriverDataKey[] = "PrinterDriverData";
constexpr char kPortValue[] = "Port";
constexpr char kDriverValue[] = "Printer Driver";
constexpr char kProcessorValue[] = "Print Processor";
constexpr char kJobsKey[] = "Jobs";
constexpr char kDocumentValue[] = "Document";
constexpr char kDatatypeValue[] = "Datatype";
constexpr char kDataValue[] = "Data";
// The state a person gave it (kel3-admin printer pause|resume|set-reason):
// it prints nothing, so nothing else changes its state.
constexpr char kPausedValue[] = "Paused";               // REG_DWORD 1 while paused
constexpr char kStateMessageValue[] = "State Message";  // REG_SZ, why it was paused
constexpr char kStateReasonsValue[] = "State Reasons";  // REG_SZ, keywords split by blanks

// Longest string value read for a record field; a longer value is taken
// as absent rather than cut.
constexpr DWORD kMaxFieldBytes = 1024;
// Longest driver-data value read.
constexpr DWORD kMaxDataBytes = 64 * 1024;

DWORD Unreachable(LSTATUS status) {
  return status == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PRINTER_NAME : RPC_S_SERVER_UNAVAILABLE;
}

// Owner of an open key.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::string PrinterPath(const std::string& canonical) {
  return std::string(kPrintersKey) + "\\" + canonical;
}

// Reads a string value; nullopt when missing, not a string, or too long.
// Sets *status to a failure only when the hive could not be read.
std::optional<std::string> ReadString(HKEY key, const char* name, DWORD* status) {
  char buffer[kMaxFieldBytes + 1];
  DWORD type = 0;
  DWORD size = kMaxFieldBytes;
  const LSTATUS result =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  if (result == ERROR_FILE_NOT_FOUND || result == ERROR_MORE_DATA) return std::nullopt;
  if (result != ERROR_SUCCESS) {
    *status = RPC_S_SERVER_UNAVAILABLE;
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  if (size > kMaxFieldBytes) size = kMaxFieldBytes;
  buffer[size] = '\0';
  return std::string(buffer, strnlen(buffer, size));
}

// Runs a read of the printers in one snapshot of the machine hive: one read
// transaction instead of one per registry call (a mask-check tick made six,
// each taking and dropping the log's read lock and looking at the file).
// The read's own answer is what body returns; a hive that cannot be read
// at all is an unreachable spooler.
template <typename Body>
DWORD InSnapshot(Body body) {
  struct Run {
    Body* body;
    DWORD answer;
  } run{&body, ERROR_SUCCESS};
  const LSTATUS status = RegReadInSnapshot(
      kMachine,
      [](void* context) {
        auto* r = static_cast<Run*>(context);
        r->answer = (*r->body)();
        return true;
      },
      &run);
  return status == ERROR_SUCCESS ? run.answer : RPC_S_SERVER_UNAVAILABLE;
}

class EmbeddedBackend : public Backend {
 public:
  DWORD Find(const std::string& nameUtf8, NameMatch match, std::string* canonical) override {
    return InSnapshot([&] { return FindInSnapshot(nameUtf8, match, canonical); });
  }

  // The printers live in the machine hive: its mark is theirs.
  bool ChangeMark(uint64_t* mark) override {
    return RegChangeMark(kMachine, mark) == ERROR_SUCCESS;
  }

  DWORD Describe(const std::string& canonical, PrinterRecord* record) override {
    return InSnapshot([&] { return DescribeInSnapshot(canonical, record); });
  }

  DWORD ReadDriverData(const std::string& canonical, const std::string& valueName, DWORD* type,
                       std::string* bytes) override {
    return InSnapshot([&] { return ReadDriverDataInSnapshot(canonical, valueName, type, bytes); });
  }

 private:
  static DWORD FindInSnapshot(const std::string& nameUtf8, NameMatch match,
                              std::string* canonical) {
    // The hive finds a key through its index on the names folded in
    // Unicode case: one look-up, however many printers there are. An open
    // that ignores ASCII case only (the narrow functions) takes the
    // printer only when the names are equal so: "Ä" does not open "ä".
    Key printers;
    const LSTATUS opened = RegOpenKeyExA(kMachine, kPrintersKey, 0, KEY_READ, printers.out());
    if (opened == ERROR_FILE_NOT_FOUND) return ERROR_INVALID_PRINTER_NAME;
    if (opened != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
    const LSTATUS found = RegSubKeyStoredName(printers.get(), nameUtf8, canonical);
    if (found == ERROR_FILE_NOT_FOUND) return ERROR_INVALID_PRINTER_NAME;
    if (found != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
    if (match == NameMatch::kAsciiCase && !AsciiEqualsIgnoringCase(*canonical, nameUtf8)) {
      canonical->clear();
      return ERROR_INVALID_PRINTER_NAME;
    }
    return ERROR_SUCCESS;
  }

  static DWORD DescribeInSnapshot(const std::string& canonical, PrinterRecord* record) {
    Key key;
    const LSTATUS opened =
        RegOpenKeyExA(kMachine, PrinterPath(canonical).c_str(), 0, KEY_READ, key.out());
    if (opened != ERROR_SUCCESS) return Unreachable(opened);
    DWORD status = ERROR_SUCCESS;
    record->name = canonical;
    record->port = ReadString(key.get(), kPortValue, &status);
    record->driver = ReadString(key.get(), kDriverValue, &status);
    record->processor = ReadString(key.get(), kProcessorValue, &status);
    // It prints nothing, so it is idle unless a person paused it or gave
    // it reasons; its jobs stay until removed.
    DWORD paused = 0;
    DWORD size = sizeof paused;
    DWORD type = 0;
    if (status == ERROR_SUCCESS &&
        RegQueryValueExA(key.get(), kPausedValue, nullptr, &type, reinterpret_cast<LPBYTE>(&paused),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD && paused == 1) {
      record->status |= PRINTER_STATUS_PAUSED;
    }
    record->stateMessage = ReadString(key.get(), kStateMessageValue, &status).value_or("");
    const std::string reasons = ReadString(key.get(), kStateReasonsValue, &status).value_or("");
    for (size_t start = 0; start < reasons.size();) {
      size_t end = reasons.find(' ', start);
      if (end == std::string::npos) end = reasons.size();
      if (end > start) record->reasons.push_back(reasons.substr(start, end - start));
      start = end + 1;
    }
    Key list;
    if (status == ERROR_SUCCESS &&
        RegOpenKeyExA(key.get(), kJobsKey, 0, KEY_READ, list.out()) == ERROR_SUCCESS) {
      std::vector<SpoolerJob> jobs;
      if (ReadJobs(list.get(), false, &jobs) == ERROR_SUCCESS) {
        record->jobs = static_cast<DWORD>(jobs.size());
      }
    }
    return status;
  }

  static DWORD ReadDriverDataInSnapshot(const std::string& canonical, const std::string& valueName,
                                        DWORD* type, std::string* bytes) {
    Key data;
    const DWORD opened = OpenPrinterSubkey(canonical, kDriverDataKey, KEY_READ, &data);
    if (opened != ERROR_SUCCESS) return opened;
    DWORD size = 0;
    LSTATUS result = RegQueryValueExA(data.get(), valueName.c_str(), nullptr, type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return RPC_S_SERVER_UNAVAILABLE;
    if (size > kMaxDataBytes) return ERROR_NOT_ENOUGH_MEMORY;
    bytes->assign(size, '\0');
    DWORD got = size;
    result = RegQueryValueExA(data.get(), valueName.c_str(), nullptr, type,
                              size == 0 ? nullptr : reinterpret_cast<LPBYTE>(bytes->data()), &got);
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    // Changed between the two reads: report it busy rather than cut it.
    if (result == ERROR_MORE_DATA) return ERROR_BUSY;
    if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
    bytes->resize(got < size ? got : size);
    return ERROR_SUCCESS;
  }

 public:
  DWORD List(std::vector<PrinterSettings>* printers) override {
    printers->clear();
    std::vector<std::string> names;
    DWORD status = Names(&names);
    if (status != ERROR_SUCCESS) return status;
    for (const std::string& name : names) {
      PrinterRecord record;
      status = Describe(name, &record);
      if (status == ERROR_INVALID_PRINTER_NAME) continue;  // removed meanwhile
      if (status != ERROR_SUCCESS) return status;
      printers->push_back(PrinterSettings{record.name, record.port.value_or(""),
                                          record.driver.value_or(""),
                                          record.processor.value_or("")});
    }
    return ERROR_SUCCESS;
  }

  DWORD Add(const PrinterSettings& printer) override {
    std::string existing;
    const DWORD found = Find(printer.name, NameMatch::kUnicodeCase, &existing);
    if (found == ERROR_SUCCESS) return ERROR_ALREADY_EXISTS;
    if (found != ERROR_INVALID_PRINTER_NAME) return found;
    Key key;
    DWORD disposition = 0;
    LSTATUS result =
        RegCreateKeyExA(kMachine, PrinterPath(printer.name).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), &disposition);
    if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
    // Another administrator may have added the same name meanwhile: the
    // registry tells only the creator that the key is new.
    if (disposition != REG_CREATED_NEW_KEY) return ERROR_ALREADY_EXISTS;
    const std::pair<const char*, const std::string*> values[] = {
        {kPortValue, &printer.port},
        {kDriverValue, &printer.driver},
        {kProcessorValue, &printer.processor}};
    for (const auto& [name, text] : values) {
      result =
          RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                         static_cast<DWORD>(text->size() + 1));
      if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
    }
    Key data;
    result = RegCreateKeyExA(key.get(), kDriverDataKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, data.out(), nullptr);
    return result == ERROR_SUCCESS ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
  }

  DWORD Remove(const std::string& canonical) override {
    Key printers;
    const LSTATUS result = RegOpenKeyExA(kMachine, kPrintersKey, 0, KEY_ALL_ACCESS, printers.out());
    if (result != ERROR_SUCCESS) return Unreachable(result);
    return DeleteTree(printers.get(), canonical);
  }

  DWORD WriteDriverData(const std::string& canonical, const std::string& valueName, DWORD type,
                        const std::string& bytes) override {
    Key printer;
    LSTATUS result =
        RegOpenKeyExA(kMachine, PrinterPath(canonical).c_str(), 0, KEY_ALL_ACCESS, printer.out());
    if (result != ERROR_SUCCESS) return Unreachable(result);
    Key data;
    result = RegCreateKeyExA(printer.get(), kDriverDataKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, data.out(), nullptr);
    if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
    result = RegSetValueExA(data.get(), valueName.c_str(), 0, type,
                            reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size()));
    return result == ERROR_SUCCESS ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
  }

  // Every job in this prefix is its user's.
  DWORD OwnJobIds(const std::string& canonical, std::vector<DWORD>* ids) override {
    ids->clear();
    std::vector<SpoolerJob> jobs;
    const DWORD status = InSnapshot([&] {
      Key printer;
      LSTATUS result =
          RegOpenKeyExA(kMachine, PrinterPath(canonical).c_str(), 0, KEY_READ, printer.out());
      if (result != ERROR_SUCCESS) return Unreachable(result);
      Key list;
      result = RegOpenKeyExA(printer.get(), kJobsKey, 0, KEY_READ, list.out());
      if (result == ERROR_FILE_NOT_FOUND) return static_cast<DWORD>(ERROR_SUCCESS);
      if (result != ERROR_SUCCESS) return static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE);
      return ReadJobs(list.get(), false, &jobs);
    });
    for (const SpoolerJob& job : jobs) ids->push_back(job.id);
    return status;
  }

  DWORD SetPaused(const std::string& canonical, bool paused, const std::string& message) override {
    if (message.size() > kMaxFieldBytes - 1 || message.find('\0') != std::string::npos) {
      return ERROR_INVALID_PARAMETER;
    }
    Key printer;
    const LSTATUS result =
        RegOpenKeyExA(kMachine, PrinterPath(canonical).c_str(), 0, KEY_ALL_ACCESS, printer.out());
    if (result != ERROR_SUCCESS) return Unreachable(result);
    const DWORD flag = paused ? 1 : 0;
    if (RegSetValueExA(printer.get(), kPausedValue, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&flag), sizeof flag) != ERROR_SUCCESS) {
      return RPC_S_SERVER_UNAVAILABLE;
    }
    // A resume forgets why it was paused, as a scheduler's does.
    return WriteText(printer.get(), kStateMessageValue, paused ? message : "");
  }

  DWORD SetReasons(const std::string& canonical, const std::vector<std::string>& reasons) override {
    std::string joined;
    for (const std::string& reason : reasons) {
      if (reason == "none") continue;
      if (!joined.empty()) joined += ' ';
      joined += reason;
    }
    if (joined.size() > kMaxFieldBytes - 1) return ERROR_INVALID_PARAMETER;
    Key printer;
    const LSTATUS result =
        RegOpenKeyExA(kMachine, PrinterPath(canonical).c_str(), 0, KEY_ALL_ACCESS, printer.out());
    if (result != ERROR_SUCCESS) return Unreachable(result);
    return WriteText(printer.get(), kStateReasonsValue, joined);
  }

  std::string Where() const override { return "printers kept in the machine hive"; }
  std::string Identity() const override { return "embedded"; }
  DWORD SubmitJob(const std::string& canonical, const std::string& document,
                  const std::string& datatype, const std::string& data, DWORD* id) override {
    // Opened first, so a printer removed meanwhile is not made again.
    Key printer;
    LSTATUS result =
        RegOpenKeyExA(kMachine, PrinterPath(canonical).c_str(), 0, KEY_ALL_ACCESS, printer.out());
    if (result != ERROR_SUCCESS) return Unreachable(result);
    Key jobs;
    result = RegCreateKeyExA(printer.get(), kJobsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, jobs.out(), nullptr);
    if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
    std::vector<SpoolerJob> existing;
    DWORD status = ReadJobs(jobs.get(), false, &existing);
    if (status != ERROR_SUCCESS) return status;
    DWORD next = existing.empty() ? 1 : existing.back().id + 1;
    // Two submitters may pick the same id: the registry tells only the
    // creator that the key is new, and the other takes the next one.
    for (int attempt = 0; attempt < 1000; ++attempt, ++next) {
      if (next > 99999999) return ERROR_NOT_ENOUGH_MEMORY;
      char name[16];
      std::snprintf(name, sizeof name, "%08lu", static_cast<unsigned long>(next));
      Key job;
      DWORD disposition = 0;
      result = RegCreateKeyExA(jobs.get(), name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, job.out(), &disposition);
      if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
      if (disposition != REG_CREATED_NEW_KEY) continue;
      const std::pair<const char*, const std::string*> texts[] = {{kDocumentValue, &document},
                                                                  {kDatatypeValue, &datatype}};
      for (const auto& [value, text] : texts) {
        result = RegSetValueExA(job.get(), value, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text->c_str()),
                                static_cast<DWORD>(text->size() + 1));
        if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
      }
      result = RegSetValueExA(job.get(), kDataValue, 0, REG_BINARY,
                              reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size()));
      if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
      *id = next;
      return ERROR_SUCCESS;
    }
    return ERROR_BUSY;
  }

  DWORD ListJobs(const std::string& canonical, std::vector<SpoolerJob>* jobs) override {
    Key list;
    const DWORD opened = OpenPrinterSubkey(canonical, kJobsKey, KEY_READ, &list);
    if (opened == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // never printed to
    if (opened != ERROR_SUCCESS) return opened;
    return ReadJobs(list.get(), true, jobs);
  }

  // The embedded spooler prints nothing, so its jobs wait until cancelled:
  // holding or releasing one would change nothing a user could see.
  DWORD ControlJob(const std::string& canonical, DWORD id, SpoolerJobAction action) override {
    if (action != SpoolerJobAction::kCancel) return ERROR_NOT_SUPPORTED;
    Key list;
    const DWORD opened = OpenPrinterSubkey(canonical, kJobsKey, KEY_ALL_ACCESS, &list);
    if (opened != ERROR_SUCCESS) return opened;
    if (id > 99999999) return ERROR_FILE_NOT_FOUND;
    char name[16];
    std::snprintf(name, sizeof name, "%08lu", static_cast<unsigned long>(id));
    const LSTATUS result = RegDeleteKeyA(list.get(), name);
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    return result == ERROR_SUCCESS ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
  }

 private:
  // Opens one of the printer's own sub-keys (its driver data, its jobs):
  // ERROR_INVALID_PRINTER_NAME for no such printer, ERROR_FILE_NOT_FOUND for
  // no such sub-key, RPC_S_SERVER_UNAVAILABLE for a hive that fails.
  static DWORD OpenPrinterSubkey(const std::string& canonical, const char* sub, REGSAM access,
                                 Key* out) {
    Key printer;
    LSTATUS result =
        RegOpenKeyExA(kMachine, PrinterPath(canonical).c_str(), 0, access, printer.out());
    if (result != ERROR_SUCCESS) return Unreachable(result);
    result = RegOpenKeyExA(printer.get(), sub, 0, access, out->out());
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    return result == ERROR_SUCCESS ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
  }

  // The jobs below an open Jobs key, by id; keys whose names are no id are
  // passed over. With details, the document, datatype and size of each.
  static DWORD ReadJobs(HKEY list, bool details, std::vector<SpoolerJob>* jobs) {
    jobs->clear();
    for (DWORD index = 0;; ++index) {
      char name[256];
      DWORD length = sizeof(name);
      const LSTATUS result =
          RegEnumKeyExA(list, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result == ERROR_MORE_DATA) continue;
      if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
      if (length != 8 || std::strspn(name, "0123456789") != 8) continue;
      SpoolerJob job;
      job.id = static_cast<DWORD>(std::strtoul(name, nullptr, 10));
      if (details) {
        Key key;
        if (RegOpenKeyExA(list, name, 0, KEY_READ, key.out()) != ERROR_SUCCESS) continue;
        DWORD status = ERROR_SUCCESS;
        job.document = ReadString(key.get(), kDocumentValue, &status).value_or("");
        job.datatype = ReadString(key.get(), kDatatypeValue, &status).value_or("");
        DWORD size = 0;
        if (RegQueryValueExA(key.get(), kDataValue, nullptr, nullptr, nullptr, &size) ==
            ERROR_SUCCESS) {
          job.size = size;
        }
        if (status != ERROR_SUCCESS) return status;
      }
      jobs->push_back(job);
    }
    return ERROR_SUCCESS;
  }

  static DWORD WriteText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS
               ? ERROR_SUCCESS
               : RPC_S_SERVER_UNAVAILABLE;
  }

  // The printers' key names, in the hive's order. No Printers key at all
  // means no printers.
  static DWORD Names(std::vector<std::string>* names) {
    names->clear();
    Key printers;
    const LSTATUS opened = RegOpenKeyExA(kMachine, kPrintersKey, 0, KEY_READ, printers.out());
    if (opened == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (opened != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
    for (DWORD index = 0;; ++index) {
      char name[256];
      DWORD length = sizeof(name);
      const LSTATUS result =
          RegEnumKeyExA(printers.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result == ERROR_MORE_DATA) continue;  // longer than any printer name
      if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
      names->emplace_back(name, strnlen(name, length < sizeof(name) ? length : sizeof(name)));
    }
    return ERROR_SUCCESS;
  }

  // Deletes parent\name with everything below it (the registry deletes
  // only keys without sub-keys).
  static DWORD DeleteTree(HKEY parent, const std::string& name) {
    {
      Key key;
      LSTATUS result = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.out());
      if (result != ERROR_SUCCESS) return Unreachable(result);
      // Bounded: a key holds few sub-keys; each pass deletes the first.
      for (int guard = 0; guard < 10000; ++guard) {
        char child[256];
        DWORD length = sizeof(child);
        result = RegEnumKeyExA(key.get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) return RPC_S_SERVER_UNAVAILABLE;
        const DWORD status = DeleteTree(key.get(), std::string(child, strnlen(child, length)));
        if (status != ERROR_SUCCESS) return status;
      }
    }
    const LSTATUS result = RegDeleteKeyA(parent, name.c_str());
    if (result == ERROR_SUCCESS) return ERROR_SUCCESS;
    return Unreachable(result);
  }
};

}  // namespace

std::unique_ptr<Backend> MakeEmbeddedBackend() {
  return std::make_unique<EmbeddedBackend>();
}

}  // namespace kel3::spooler
