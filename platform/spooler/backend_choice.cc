// The spooler backends, one row each (a new backend is its Backend and a
// row here); which one answers: KEL3_SPOOLER, else the machine hive's
// software\ORMEL\KEL3\Spooler "Backend", else the first row (embedded);
// and the backend that stands in when the choice names nothing usable.
#include <cstdlib>

#include "platform/base/ascii_case.h"
#include "platform/registry/registry.h"
#include "platform/spooler/backend.h"

namespace kel3::spooler {
namespace {

const HKEY kMachine = HKEY_LOCAL_MACHINE;  // NOLINT(performance-no-int-to-ptr)

constexpr char kEnvironmentName[] = "KEL3_SPOOLER";
constexpr char kSpoolerKey[] = "software\\ORMEL\\KEL3\\Spooler";
constexpr char kBackendValue[] = "Backend";
constexpr char kServerValue[] = "CupsServer";
// Longest configured word or server name read; a longer value is a mistake.
constexpr DWORD kMaxSettingBytes = 1024;

std::string ValuePath(const char* value) {
  return std::string("HKLM\\") + kSpoolerKey + "\\" + value;
}

bool AlwaysAvailable(const BackendChoice& /*choice*/, std::string* /*why*/) {
  return true;
}

// A CupsServer value that is there but no text was meant as a setting and
// cannot be honoured.
bool CupsServerReadable(const BackendChoice& choice, std::string* why) {
  if (!choice.cupsServerUnreadable) return true;
  *why = ValuePath(kServerValue) + " is not a readable text";
  return false;
}

std::unique_ptr<Backend> MakeEmbedded(const BackendChoice& /*choice*/) {
  return MakeEmbeddedBackend();
}

std::unique_ptr<Backend> MakeCups(const BackendChoice& choice) {
  return MakeCupsBackend(choice.cupsServer);
}

// The backends; the first is the default.
const BackendRow kBackends[] = {
    {"embedded", AlwaysAvailable, MakeEmbedded},
    {"cups", CupsServerReadable, MakeCups},
};

enum class Setting { kAbsent, kPresent, kUnreadable };

// A string value of the spooler key. A value of another type, or too long,
// is unreadable: it was meant as a setting and cannot be honoured.
Setting ReadSetting(HKEY key, const char* name, std::string* text) {
  char buffer[kMaxSettingBytes + 1];
  DWORD type = 0;
  DWORD size = kMaxSettingBytes;
  const LSTATUS result =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  if (result == ERROR_FILE_NOT_FOUND) return Setting::kAbsent;
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return Setting::kUnreadable;
  }
  if (size > kMaxSettingBytes) size = kMaxSettingBytes;
  buffer[size] = '\0';
  text->assign(buffer);
  return Setting::kPresent;
}

// The row a word names, if the rest of the configuration lets it be
// made; no row (with the reason) for any other word.
void Classify(BackendChoice* choice) {
  for (const BackendRow& row : kBackends) {
    if (AsciiEqualsIgnoringCase(choice->word, row.name)) {
      choice->word = row.name;
      if (row.available(*choice, &choice->problem)) choice->row = &row;
      return;
    }
  }
  choice->problem = "'" + choice->word + "' is not a spooler backend (" + BackendNames() + ")";
}

class UnusableBackend : public Backend {
 public:
  explicit UnusableBackend(std::string why) : why_(std::move(why)) {}
  DWORD Find(const std::string&, NameMatch, std::string*) override { return Refuse(); }
  DWORD Describe(const std::string&, PrinterRecord*) override { return Refuse(); }
  DWORD ReadDriverData(const std::string&, const std::string&, DWORD*, std::string*) override {
    return Refuse();
  }
  DWORD List(std::vector<PrinterSettings>*) override { return Refuse(); }
  DWORD Add(const PrinterSettings&) override { return Refuse(); }
  DWORD Remove(const std::string&) override { return Refuse(); }
  DWORD WriteDriverData(const std::string&, const std::string&, DWORD,
                        const std::string&) override {
    return Refuse();
  }
  std::string Where() const override { return "no spooler: " + why_; }
  std::string LastFailure() const override { return why_; }
  bool Usable() const override { return false; }

 private:
  static DWORD Refuse() { return RPC_S_SERVER_UNAVAILABLE; }
  std::string why_;
};

}  // namespace

std::string BackendNames() {
  std::string names;
  for (const BackendRow& row : kBackends)
    names += (names.empty() ? "" : ", ") + std::string(row.name);
  return names;
}

BackendChoice ChooseBackend() {
  BackendChoice choice;
  choice.word = kBackends[0].name;

  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExA(kMachine, kSpoolerKey, 0, KEY_READ, &key);
  if (opened != ERROR_SUCCESS && opened != ERROR_FILE_NOT_FOUND) {
    choice.chosenBy = ValuePath(kBackendValue);
    choice.problem = "the machine hive cannot be read";
    return choice;
  }
  std::string hiveWord;
  Setting backend = Setting::kAbsent;
  Setting server = Setting::kAbsent;
  if (key != nullptr) {
    backend = ReadSetting(key, kBackendValue, &hiveWord);
    server = ReadSetting(key, kServerValue, &choice.cupsServer);
    RegCloseKey(key);
  }

  const char* environment = std::getenv(kEnvironmentName);
  if (environment != nullptr && environment[0] != '\0') {
    choice.word = environment;
    choice.chosenBy = kEnvironmentName;
  } else if (backend == Setting::kUnreadable) {
    choice.chosenBy = ValuePath(kBackendValue);
    choice.problem = ValuePath(kBackendValue) + " is not a readable text";
    return choice;
  } else if (backend == Setting::kPresent && !hiveWord.empty()) {
    choice.word = hiveWord;
    choice.chosenBy = ValuePath(kBackendValue);
  }
  choice.cupsServerUnreadable = server == Setting::kUnreadable;
  Classify(&choice);
  return choice;
}

std::unique_ptr<Backend> MakeBackend(const BackendChoice& choice) {
  if (choice.row == nullptr) return MakeUnusableBackend(choice.problem);
  return choice.row->make(choice);
}

std::unique_ptr<Backend> MakeUnusableBackend(const std::string& why) {
  return std::make_unique<UnusableBackend>(why);
}

}  // namespace kel3::spooler
