// Which spooler backend answers: KEL3_SPOOLER, else the machine hive's
// software\ORMEL\KEL3\Spooler "Backend", else the embedded one; and the
// backend that stands in when the choice names nothing usable.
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

struct KnownBackend {
  const char* word;
  BackendKind kind;
};
constexpr KnownBackend kKnownBackends[] = {
    {"embedded", BackendKind::kEmbedded},
    {"cups", BackendKind::kCups},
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

std::string ValuePath(const char* value) {
  return std::string("HKLM\\") + kSpoolerKey + "\\" + value;
}

// The kind a word names; kUnusable (with the reason) for any other word.
void Classify(BackendChoice* choice) {
  for (const KnownBackend& known : kKnownBackends) {
    if (AsciiEqualsIgnoringCase(choice->word, known.word)) {
      choice->kind = known.kind;
      choice->word = known.word;
      return;
    }
  }
  choice->kind = BackendKind::kUnusable;
  choice->problem = "'" + choice->word + "' is not a spooler backend (embedded, cups)";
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

BackendChoice ChooseBackend() {
  BackendChoice choice;
  choice.word = "embedded";

  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExA(kMachine, kSpoolerKey, 0, KEY_READ, &key);
  if (opened != ERROR_SUCCESS && opened != ERROR_FILE_NOT_FOUND) {
    choice.kind = BackendKind::kUnusable;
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
    choice.kind = BackendKind::kUnusable;
    choice.chosenBy = ValuePath(kBackendValue);
    choice.problem = ValuePath(kBackendValue) + " is not a readable text";
    return choice;
  } else if (backend == Setting::kPresent && !hiveWord.empty()) {
    choice.word = hiveWord;
    choice.chosenBy = ValuePath(kBackendValue);
  }
  Classify(&choice);
  if (choice.kind == BackendKind::kCups && server == Setting::kUnreadable) {
    choice.kind = BackendKind::kUnusable;
    choice.problem = ValuePath(kServerValue) + " is not a readable text";
  }
  return choice;
}

std::unique_ptr<Backend> MakeBackend(const BackendChoice& choice) {
  switch (choice.kind) {
    case BackendKind::kEmbedded:
      return MakeEmbeddedBackend();
    case BackendKind::kCups:
      return MakeCupsBackend(choice.cupsServer);
    case BackendKind::kUnusable:
      break;
  }
  return MakeUnusableBackend(choice.problem);
}

std::unique_ptr<Backend> MakeUnusableBackend(const std::string& why) {
  return std::make_unique<UnusableBackend>(why);
}

}  // namespace kel3::spooler
