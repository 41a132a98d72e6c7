// CommandLineInfo: the switch scanner, the parameter-file reader and
// writer, and the completion of driver, port and model.
#include "command_line/command_line.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/printer_access.h"
#include "config/settings.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/system/system.h"

namespace {

constexpr char kParamFilePrefix[] = "Q_R";
// A level-2 record larger than this is not taken (the spooler's texts are
// short; a bigger size is a damaged answer, not a printer).
constexpr DWORD kMaxRecordBytes = 1024 * 1024;

bool IsNameEnder(char c) {
  return (c >= '0' && c <= '9') || c == '"' || c == '/' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n';
}

// Copies src into a 260-byte member, cut at 259 bytes.
void CopyText(char* dst, const char* src) {
  const size_t n = strnlen(src, kCmdTextSize - 1);
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// ---- CommandLineBase ---------------------------------------------------------

CommandLineBase::CommandLineBase() {
  std::memset(m_szCommandLine, 0, sizeof(m_szCommandLine));
  std::memset(m_szTempPath, 0, sizeof(m_szTempPath));
}

CommandLineBase::~CommandLineBase() = default;

void CommandLineBase::FillTempPath() {
  const DWORD n = GetTempPathA(kCmdTextSize, m_szTempPath);
  if (n == 0 || n >= static_cast<DWORD>(kCmdTextSize)) std::strcpy(m_szTempPath, ".\\");
}

int CommandLineBase::ReadValueLength(LPCSTR pszText, int* pnPos) {
  long long number = 0;
  bool overflow = false;
  int looked = 0;
  // pszText points into the 260-byte raw command line, whose last byte is
  // always NUL, so the scan cannot leave it.
  while (pszText[looked] != '\0' && pszText[looked] != '\n' && pszText[looked] != '"' &&
         pszText[looked] != '/') {
    const char c = pszText[looked];
    if (c >= '0' && c <= '9' && !overflow) {
      number = number * 10 + (c - '0');
      if (number > INT_MAX) overflow = true;
    }
    ++looked;
  }
  if (looked > 0) *pnPos += looked - 1;
  return overflow ? -1 : static_cast<int>(number);
}

namespace {

// A switch the scan stopped at: its name, the position of the last
// character of its length digits (or of its name), and its declared length
// (0 when it has none).
struct FoundSwitch {
  char name[kCmdNameSize];
  long long pos;
  long long declared;
};

// Reads the name after a slash (text[*p] is its first character), cut at
// 79 bytes, and leaves *p on the character that ended it.
void ReadSwitchName(const char* text, long long length, long long* p, char* name) {
  int nameLength = 0;
  while (*p < length && !IsNameEnder(text[*p])) {
    if (nameLength < kCmdNameSize - 1) name[nameLength++] = text[*p];
    ++*p;
  }
  name[nameLength] = '\0';
}

// A length-counted switch's value: the declared number of bytes after the
// next double quote, cut at the text's end and at 259 bytes. When the text
// ends within the declared length, the value stays empty.
int CountedValue(const char* text, long long length, const FoundSwitch& found, LPSTR pszName,
                 LPSTR pszValue) {
  const long long n = found.declared;
  if (found.pos + n + 1 >= length) {
    std::strcpy(pszName, found.name);
    return static_cast<int>(n);
  }
  const char* quote = std::strchr(text + found.pos, '"');
  if (quote == nullptr) return -1;
  const long long start = (quote - text) + 1;
  long long take = std::min(n, length - start);
  take = std::min<long long>(take, kCmdTextSize - 1);
  std::memcpy(pszValue, text + start, static_cast<size_t>(take));
  pszValue[take] = '\0';
  std::strcpy(pszName, found.name);
  return static_cast<int>(n);
}

// A plain switch's value: the first quoted run at or after the switch, on
// its line and before the next slash. A run that reaches the text's end
// counts but is not copied.
int QuotedValue(const char* text, long long length, const FoundSwitch& found, LPSTR pszName,
                LPSTR pszValue) {
  int runLength = 0;
  long long firstQuote = -1;
  for (long long s = found.pos; s < length; ++s) {
    const char c = text[s];
    if (c == '\n') break;
    if (firstQuote < 0) {
      if (c == '/') break;
      if (c == '"') firstQuote = s;
    } else {
      if (c == '"') break;
      ++runLength;
    }
  }
  std::strcpy(pszName, found.name);
  if (runLength == 0) return 0;
  if (found.pos + runLength + 1 >= length) return runLength;
  std::memcpy(pszValue, text + firstQuote + 1, static_cast<size_t>(runLength));
  pszValue[runLength] = '\0';
  return runLength;
}

// Finds the switch with the given index in the raw command line. The scan
// walks the text once: a slash outside quotes starts a switch; a
// length-counted switch's bytes are skipped unseen; quotes toggle "inside"
// only while the last switch was not length-counted. False when there is no
// such switch or its declared length overflows.
bool FindSwitch(CommandLineBase* line, int nIndex, FoundSwitch* found) {
  const char* text = line->m_szCommandLine;
  const long long length = static_cast<long long>(std::strlen(text));
  long long p = 0;
  bool inside = false;
  int counter = 0;
  long long n = 0;  // keeps its value from one switch to the next
  found->name[0] = '\0';
  while (p < length) {
    if (!inside && text[p] == '/') {
      ++p;
      ReadSwitchName(text, length, &p, found->name);
      int pos = static_cast<int>(p);
      const int declared = line->ReadValueLength(text + p, &pos);
      p = pos;
      // An overflowing length refuses this switch, and skips past the text
      // if it is not the one asked for.
      n = declared < 0 ? static_cast<long long>(INT_MAX) + 1 : declared;
      if (counter == nIndex) {
        found->pos = p;
        found->declared = n;
        return declared >= 0;
      }
      ++counter;
      if (n > 0) p += n + 1;
    }
    if (p < length && n == 0 && text[p] == '"') inside = !inside;
    ++p;
  }
  return false;
}

}  // namespace

int CommandLineBase::GetSwitch(int nIndex, LPSTR pszName, LPSTR pszValue) {
  m_szCommandLine[kCmdTextSize - 1] = '\0';
  FoundSwitch found;
  if (!FindSwitch(this, nIndex, &found)) return -1;
  const long long length = static_cast<long long>(std::strlen(m_szCommandLine));
  return found.declared > 0 ? CountedValue(m_szCommandLine, length, found, pszName, pszValue)
                            : QuotedValue(m_szCommandLine, length, found, pszName, pszValue);
}

// ---- CommandLineInfo ---------------------------------------------------------

CommandLineInfo::CommandLineInfo() {
  ResetMembers();
}

CommandLineInfo::CommandLineInfo(LPCSTR pszCommandLine) {
  ResetMembers();
  if (pszCommandLine != nullptr) CopyText(m_szCommandLine, pszCommandLine);
  ParseCommandLine();
}

CommandLineInfo::~CommandLineInfo() = default;

void CommandLineInfo::ResetMembers() {
  m_szModelID[0] = '\0';
  m_szPortName[0] = '\0';
  m_szDriverName[0] = '\0';
  m_szPrinterName[0] = '\0';
  m_szParamFile[0] = '\0';
  m_szTempPath[0] = '\0';
  m_szKeepParamFile[0] = '\0';
  m_szParamFileProblem[0] = '\0';
  m_szOptJ[0] = '\0';
  m_szOptBH[0] = '\0';
  m_szOptBU[0] = '\0';
  m_szOptBD[0] = '\0';
  m_szOptBI[0] = '\0';
  m_szOptBN[0] = '\0';
  m_szOptOMM[0] = '\0';
  m_fOptBE = 0;
  m_fOptC = 0;
  m_fOptU = 0;
  m_fRemove = 0;
  m_fOptS = 0;
  m_fPreferences = 0;
  m_fIconInstall = 0;
  m_bFrom = 0;
  m_fKeepFile = 0;
}

namespace {

using C = CommandLineInfo;

// In the order a parameter file lists them.
const SwitchRow kSwitches[] = {
    {"P", &C::m_szPrinterName, nullptr, false}, {"D", &C::m_szDriverName, nullptr, false},
    {"O", &C::m_szPortName, nullptr, false},    {"M", &C::m_szModelID, nullptr, false},
    {"J", &C::m_szOptJ, nullptr, false},        {"S", nullptr, &C::m_fOptS, false},
    {"R", nullptr, &C::m_fRemove, false},       {"E", nullptr, &C::m_fPreferences, false},
    {"U", nullptr, &C::m_fOptU, false},         {"C", nullptr, &C::m_fOptC, false},
    {"BE", nullptr, &C::m_fOptBE, false},       {"BH", &C::m_szOptBH, nullptr, false},
    {"BU", &C::m_szOptBU, nullptr, false},      {"BD", &C::m_szOptBD, nullptr, false},
    {"BI", &C::m_szOptBI, nullptr, false},      {"BN", &C::m_szOptBN, nullptr, false},
    {"OMM", &C::m_szOptOMM, nullptr, false},    {"I", nullptr, &C::m_fIconInstall, false},
    {"F", &C::m_szParamFile, nullptr, true},    {"A", &C::m_szKeepParamFile, nullptr, true},
};

}  // namespace

const SwitchRow* Switches(size_t* count) {
  *count = sizeof kSwitches / sizeof kSwitches[0];
  return kSwitches;
}

const SwitchRow* SwitchNamed(const char* name) {
  if (name == nullptr) return nullptr;
  for (const SwitchRow& row : kSwitches) {
    if (lstrcmpiA(name, row.name) == 0) return &row;
  }
  return nullptr;
}

bool AppendSwitch(std::string* line, const char* name, const char* value, SwitchForm form) {
  const SwitchRow* row = SwitchNamed(name);
  if (row == nullptr) return false;
  std::string text = std::string(line->empty() ? "/" : " /") + row->name;
  if (row->text != nullptr) {
    const char* v = value != nullptr ? value : "";
    // A double quote would end a quoted value early and turn the rest of
    // it into switches of the started program.
    if (form == SwitchForm::kQuoted && std::strchr(v, '"') != nullptr) return false;
    if (form == SwitchForm::kCounted) text += std::to_string(std::strlen(v));
    text += std::string(" \"") + v + "\"";
  }
  if (line->size() + text.size() > static_cast<size_t>(kCmdLineLimit)) return false;
  *line += text;
  return true;
}

void CommandLineInfo::ApplySwitch(LPCSTR pszName, LPCSTR pszValue) {
  if (pszName == nullptr) return;
  if (pszValue == nullptr) pszValue = "";
  if (const SwitchRow* row = SwitchNamed(pszName)) {
    if (row->namesParameterFile) return;
    if (row->text != nullptr) {
      CopyText(this->*(row->text), pszValue);
    } else {
      this->*(row->flag) = 1;
    }
    return;
  }
  if (lstrcmpiA(pszName, "EF") == 0 && lstrcmpiA(pszValue, "HKCU") == 0) m_bFrom = 1;
}

int CommandLineInfo::ParseCommandLine() {
  for (int index = 0;; ++index) {
    char name[kCmdTextSize];
    char value[kCmdTextSize];
    std::memset(name, 0, sizeof(name));
    std::memset(value, 0, sizeof(value));
    if (GetSwitch(index, name, value) == -1) break;
    ApplySwitch(name, value);
    const SwitchRow* row = SwitchNamed(name);
    if (row != nullptr && row->namesParameterFile) {
      CopyText(this->*(row->text), value);
      // A start-up entry's start: A names the file it keeps.
      if (row->text == &CommandLineInfo::m_szKeepParamFile && value[0] != '\0') m_fKeepFile = 1;
    }
  }

  if (m_szKeepParamFile[0] != '\0') {
    CopyText(m_szParamFile, m_szKeepParamFile);
    m_szKeepParamFile[0] = '\0';
    ReadParameterFile();
  } else if (m_szParamFile[0] != '\0') {
    ReadParameterFile();
    if (m_szParamFileProblem[0] == '\0') DeleteParameterFile(m_szParamFile);
  }

  if (m_szOptBH[0] == '\0' || m_szOptBU[0] == '\0' || m_szOptBD[0] == '\0' || m_szOptBI[0] == '\0')
    m_fOptBE = 0;

  ResolvePrinterPorts();
  LookUpModelId();
  return 1;
}

namespace {

// Opens a parameter file for reading unless it is refused (see
// ReadParameterFile); problem (260 bytes) says why, else stays as it is.
FILE* OpenParameterFile(LPCSTR path, LPSTR problem) {
  const std::string untrusted = kel3::FileTrustProblem(path);
  if (!untrusted.empty()) {
    CopyText(problem, untrusted.c_str());
    return nullptr;
  }
  FILE* file = nullptr;
  return fopen_s(&file, path, "rt") == 0 ? file : nullptr;
}

}  // namespace

int CommandLineInfo::ReadParameterFile() {
  if (m_szParamFile[0] == '\0') return 0;
  FILE* file = OpenParameterFile(m_szParamFile, m_szParamFileProblem);
  if (file == nullptr && m_szParamFileProblem[0] == '\0') {
    FillTempPath();
    char path[kCmdTextSize];
    const int n = std::snprintf(path, sizeof(path), "%s%s", m_szTempPath, m_szParamFile);
    if (n < 0 || n >= static_cast<int>(sizeof(path))) return 0;
    file = OpenParameterFile(path, m_szParamFileProblem);
  }
  if (file == nullptr) return 0;
  char* line = static_cast<char*>(std::malloc(kCmdLineBufferSize));
  if (line == nullptr) {
    std::fclose(file);
    return 0;
  }
  // fgets reads at most 1299 bytes: a longer line arrives in pieces, each
  // handled as a line of its own.
  while (std::fgets(line, kCmdLineBufferSize, file) != nullptr) {
    char name[kCmdNameSize];
    std::memset(name, 0, sizeof(name));
    SplitParameterLine(line, name, line);
    ApplySwitch(name, line);
    if (lstrcmpiA(name, "A") == 0) CopyText(m_szKeepParamFile, line);
  }
  std::fclose(file);
  std::free(line);
  return 1;
}

int CommandLineInfo::SplitParameterLine(LPCSTR pszLine, LPSTR pszName, LPSTR pszValue) {
  const char* slash = std::strchr(pszLine, '/');
  if (slash == nullptr) return 0;
  const char* s = slash + 1;
  int nameLength = 0;
  while (*s != '\0' && !IsNameEnder(*s)) {
    if (nameLength < kCmdNameSize - 1) pszName[nameLength++] = *s;
    ++s;
  }
  pszName[nameLength] = '\0';
  const char* quote = std::strchr(s, '"');
  if (quote == nullptr) return 0;
  const char* start = quote + 1;
  const char* last = std::strrchr(start, '"');
  const size_t length = last != nullptr ? static_cast<size_t>(last - start) : std::strlen(start);
  // The value may be written over the line it comes from.
  std::memmove(pszValue, start, length);
  pszValue[length] = '\0';
  return 1;
}

int CommandLineInfo::ResolvePrinterPorts() {
  if (m_szPrinterName[0] == '\0') return 0;
  HANDLE printer = nullptr;
  if (OM_OpenPrinter(m_szPrinterName, &printer, nullptr) == 0) return 0;
  DWORD needed = 0;
  if (GetPrinterA(printer, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed < sizeof(PRINTER_INFO_2A) || needed > kMaxRecordBytes) {
    ClosePrinter(printer);
    return 0;
  }
  BYTE* record = static_cast<BYTE*>(std::calloc(needed, 1));
  if (record == nullptr) {
    ClosePrinter(printer);
    return 0;
  }
  if (!GetPrinterA(printer, 2, record, needed, &needed)) {
    std::free(record);
    ClosePrinter(printer);
    return 0;
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(record);
  if (m_szDriverName[0] == '\0' && info->pDriverName != nullptr)
    CopyText(m_szDriverName, info->pDriverName);
  if (m_szPortName[0] == '\0' && info->pPortName != nullptr)
    CopyText(m_szPortName, info->pPortName);
  std::free(record);
  ClosePrinter(printer);
  return 1;
}

int CommandLineInfo::LookUpModelId() {
  if (m_szDriverName[0] == '\0') return 0;
  if (m_szModelID[0] != '\0') return 1;
  // Read into a buffer of our own: a failed read must leave the member as
  // it was.
  char model[kCmdTextSize] = {};
  const HKEY machine = HKEY_LOCAL_MACHINE;  // NOLINT(performance-no-int-to-ptr)
  if (ReadSettingText(machine, m_szDriverName, SettingId::kModelId, model, sizeof model) !=
      SettingRead::kRead) {
    return 0;
  }
  CopyText(m_szModelID, model);
  return m_szModelID[0] != '\0' ? 1 : 0;
}

int CommandLineInfo::CreateParameterFileName() {
  FillTempPath();
  char full[kCmdTextSize];
  std::memset(full, 0, sizeof(full));
  if (GetTempFileNameA(m_szTempPath, kParamFilePrefix, 0, full) == 0) {
    m_szKeepParamFile[0] = '\0';
    return 0;
  }
  full[kCmdTextSize - 1] = '\0';
  const size_t folderLength = std::strlen(m_szTempPath);
  const char* bare = full;
  if (std::strncmp(full, m_szTempPath, folderLength) == 0) {
    bare = full + folderLength;
  } else if (const char* backslash = std::strrchr(full, '\\'); backslash != nullptr) {
    bare = backslash + 1;
  }
  CopyText(m_szKeepParamFile, bare);
  return 1;
}

int CommandLineInfo::PrepareParameterFile(LPCSTR pszPrinter, LPCSTR pszPort, LPCSTR pszModel) {
  CreateParameterFileName();
  if (m_szKeepParamFile[0] == '\0') return 0;
  CopyText(m_szPrinterName, pszPrinter != nullptr ? pszPrinter : "");
  CopyText(m_szPortName, pszPort != nullptr ? pszPort : "");
  CopyText(m_szModelID, pszModel != nullptr ? pszModel : "");
  if (WriteParameterFile()) return 1;
  DeleteParameterFile(m_szKeepParamFile);
  return 0;
}

int CommandLineInfo::WriteParameterFile() {
  char path[kCmdTextSize];
  const int n = std::snprintf(path, sizeof(path), "%s%s", m_szTempPath, m_szKeepParamFile);
  if (n < 0 || n >= static_cast<int>(sizeof(path))) return 0;
  FILE* file = nullptr;
  if (fopen_s(&file, path, "wt") != 0 || file == nullptr) return 0;

  // A line per text switch that has a value and per flag that is set.
  // Every write and the close are checked: on a full disk the status-window
  // program would otherwise get an empty or cut file and the caller would
  // not fall back to the direct form.
  bool written = true;
  for (const SwitchRow& row : kSwitches) {
    if (row.namesParameterFile) continue;
    if (row.text != nullptr) {
      const char* text = this->*(row.text);
      if (text[0] != '\0' && std::fprintf(file, "/%s \"%s\"\n", row.name, text) < 0) {
        written = false;
      }
    } else if (this->*(row.flag) == 1 && std::fprintf(file, "/%s\n", row.name) < 0) {
      written = false;
    }
  }
  if (std::fflush(file) != 0 || std::ferror(file) != 0) written = false;
  if (std::fclose(file) != 0) written = false;
  return written ? 1 : 0;
}

int CommandLineInfo::DeleteParameterFile(LPCSTR pszFileName) {
  if (m_szTempPath[0] == '\0') FillTempPath();
  if (pszFileName == nullptr || pszFileName[0] == '\0') return 0;
  OFSTRUCT found;
  std::memset(&found, 0, sizeof(found));
  if (OpenFile(pszFileName, &found, OF_EXIST) != HFILE_ERROR) return DeleteFileA(pszFileName);
  char path[kCmdTextSize];
  const int n = std::snprintf(path, sizeof(path), "%s%s", m_szTempPath, pszFileName);
  if (n < 0 || n >= static_cast<int>(sizeof(path))) return 0;
  if (OpenFile(path, &found, OF_EXIST) != HFILE_ERROR) return DeleteFileA(path);
  return 0;
}
