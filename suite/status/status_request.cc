// Reading a start's command line and parameter file, with the checks that
// end a start before any window: no printer, an unknown printer, a
// parameter file that cannot be read or must not be trusted.
#include "suite/status/status_request.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/printer_access.h"
#include "platform/files/files.h"
#include "platform/prefix/prefix.h"
#include "platform/spooler/spooler.h"
#include "platform/system/system.h"

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The parameter file a command line names: A (read and kept) wins over F
// (read and deleted), as the reader itself decides.
struct NamedFile {
  std::string name;
  bool keep = false;
};

NamedFile FileOf(const char* tail) {
  CommandLineBase scan;
  std::snprintf(scan.m_szCommandLine, sizeof scan.m_szCommandLine, "%s", tail);
  NamedFile f;
  std::string deleted;
  for (int i = 0;; ++i) {
    char name[kCmdTextSize] = {};
    char value[kCmdTextSize] = {};
    if (scan.GetSwitch(i, name, value) < 0) break;
    if (lstrcmpiA(name, "A") == 0) f.name = value;
    if (lstrcmpiA(name, "F") == 0) deleted = value;
  }
  if (!f.name.empty()) {
    f.keep = true;
  } else {
    f.name = deleted;
  }
  return f;
}

// Where the reader will find the file: as named, else in the temporary
// folder. "" when it is in neither place.
std::string Locate(const std::string& name) {
  OFSTRUCT found{};
  if (OpenFile(name.c_str(), &found, OF_EXIST) != HFILE_ERROR) return name;
  char temp[MAX_PATH] = {};
  if (GetTempPathA(sizeof temp, temp) == 0) std::strcpy(temp, ".\\");
  std::string inTemp = std::string(temp) + name;
  if (inTemp.size() < MAX_PATH && OpenFile(inTemp.c_str(), &found, OF_EXIST) != HFILE_ERROR) {
    return inTemp;
  }
  return "";
}

bool ReadText(const std::string& path, std::string* text) {
  FILE* f = nullptr;
  if (fopen_s(&f, path.c_str(), "rt") != 0 || f == nullptr) return false;
  char line[kCmdLineBufferSize];
  while (std::fgets(line, sizeof line, f) != nullptr) *text += line;
  std::fclose(f);
  return true;
}

// For the suite's end-to-end tests and for diagnosing a launch: the
// printer's name as read, what the program was given, before the reader
// deletes an F file.
void Record(const char* tail, const std::string& fileText, const char* printer = "") {
  const char* record = std::getenv("KEL3_STATUS_RECORD");
  if (record == nullptr || *record == '\0') return;
  if (FILE* out = std::fopen(record, "a")) {
    std::fprintf(out, "printer read: %s\ncommand line: %s\nparameter file:\n%s-- end\n", printer,
                 tail, fileText.c_str());
    std::fclose(out);
  }
}

}  // namespace

void RecordShown(const std::string& state) {
  const char* record = std::getenv("KEL3_STATUS_RECORD");
  if (record == nullptr || *record == '\0') return;
  if (FILE* out = std::fopen(record, "a")) {
    std::fprintf(out, "state shown: %s\n", state.c_str());
    std::fclose(out);
  }
}

StatusExit ReadStatusRequest(const char* tail, StatusRequest* request, std::string* line) {
  const NamedFile file = FileOf(tail);
  std::string fileText;
  if (!file.name.empty()) {
    const std::string path = Locate(file.name);
    if (path.empty()) {
      Record(tail, "");
      *line = Format(
          "kel3-status: the parameter file '%s' cannot be read: there is no such file (looked "
          "for as named and in the temporary folder)",
          file.name.c_str());
      return StatusExit::kParameterFile;
    }
    // Another local user could have planted the file, or could change it
    // while it is read: it is not this user's word on what to open.
    const std::string untrusted = kel3::FileTrustProblem(path.c_str());
    if (!untrusted.empty()) {
      Record(tail, "");
      *line = Format("kel3-status: the parameter file '%s' is refused: %s", file.name.c_str(),
                     untrusted.c_str());
      return StatusExit::kParameterFile;
    }
    if (!ReadText(path, &fileText)) {
      Record(tail, "");
      CommandLineInfo remover;
      if (!file.keep) remover.DeleteParameterFile(file.name.c_str());
      *line = Format("kel3-status: the parameter file '%s' cannot be read: %s", file.name.c_str(),
                     std::strerror(errno));
      return StatusExit::kParameterFile;
    }
  }
  request->info = std::make_unique<CommandLineInfo>(tail);
  Record(tail, fileText, request->info->m_szPrinterName);
  CommandLineInfo& info = *request->info;
  request->preferences = info.m_fPreferences != 0;
  request->key = info.m_szPrinterName[0] != '\0' ? info.m_szPrinterName : info.m_szPortName;
  if (request->key.empty()) {
    if (!file.name.empty()) {
      *line = Format("kel3-status: the parameter file '%s' names no printer and no port (/P, /O)",
                     file.name.c_str());
      return StatusExit::kParameterFile;
    }
    *line =
        "kel3-status: no printer named: give /P \"PRINTER\" (or a parameter file with /F); see "
        "kel3-status --help";
    return StatusExit::kUsage;
  }
  if (info.m_szPrinterName[0] != '\0') {
    HANDLE printer = nullptr;
    if (OM_OpenPrinter(info.m_szPrinterName, &printer, nullptr) == 1) {
      ClosePrinter(printer);
    } else if (GetLastError() == ERROR_INVALID_PRINTER_NAME) {
      *line = Format("kel3-status: the spooler has no printer '%s' (%s)", info.m_szPrinterName,
                     kel3::DescribeSpooler().c_str());
      return StatusExit::kNoSuchPrinter;
    }
    // A spooler that cannot be reached now is no answer: the window opens
    // and says so, and asks again at every refresh.
  }
  return StatusExit::kOk;
}

StatusExit CheckPrefix(std::string* line) {
  const std::string dir = kel3::PrefixDir();
  switch (kel3::LookAtPrefix()) {
    case kel3::PrefixPresence::kFolder:
      break;
    case kel3::PrefixPresence::kNotAFolder:
      *line = Format("kel3-status: the prefix '%s' is not a folder", dir.c_str());
      return StatusExit::kPrefixUnusable;
    case kel3::PrefixPresence::kNoHome:
      *line = "kel3-status: " + kel3::PrefixDirError();
      return StatusExit::kPrefixUnusable;
    case kel3::PrefixPresence::kMissing:
    case kel3::PrefixPresence::kParentMissing:
      *line = Format(
          "kel3-status: the prefix folder '%s' does not exist (KEL3_PREFIX); kel3-admin makes it "
          "when it adds a printer",
          dir.c_str());
      return StatusExit::kPrefixUnusable;
  }
  std::string error;
  if (!kel3::EnsurePrefix(&error)) {
    *line = Format("kel3-status: the prefix '%s' cannot be used: %s", dir.c_str(), error.c_str());
    return StatusExit::kPrefixUnusable;
  }
  return StatusExit::kOk;
}
