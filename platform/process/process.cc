// CreateProcessA over posix_spawn, with the command-line hand-over and a
// reaper per child.
#include "platform/process/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/handles.h"
#include "platform/base/syscalls.h"
#include "platform/cmdline/cmdline.h"
#include "platform/files/paths.h"

extern char** environ;

namespace kel3 {
namespace {

class ProcessObject : public KernelObject {
 public:
  explicit ProcessObject(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

class ThreadObject : public KernelObject {};

bool IsExecutableFile(const std::string& host) {
  struct stat st;
  return !host.empty() && Sys().stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         Sys().access(host.c_str(), X_OK) == 0;
}

// The platform's environment for the child: ours, less any hand-over of our
// own parent's, plus this line's.
std::vector<std::string> ChildEnvironment(const std::string& entry) {
  std::vector<std::string> env;
  const std::string prefix = std::string(kCommandLineVariable) + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(entry);
  return env;
}

}  // namespace

namespace {

// The host path of the program the line starts with, and in *end where its
// text ends in the line (after the closing quote of a quoted one).
std::string FindProgram(const std::string& line, size_t* end) {
  *end = 0;
  if (line.empty()) return "";
  if (line[0] == '"') {
    const size_t close = line.find('"', 1);
    const std::string program =
        line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    std::string host = HostPath(program.c_str());
    if (!IsExecutableFile(host)) return "";
    *end = close == std::string::npos ? line.size() : close + 1;
    return host;
  }
  // "C:\Program Files\ORMEL\tool.exe /P x": try "C:\Program", then
  // "C:\Program Files\ORMEL\tool.exe", and so on, as the platform does.
  size_t at = 0;
  for (;;) {
    at = line.find_first_of(" \t", at);
    const std::string candidate = line.substr(0, at);
    if (!candidate.empty()) {
      std::string host = HostPath(candidate.c_str());
      if (IsExecutableFile(host)) {
        *end = at == std::string::npos ? line.size() : at;
        return host;
      }
    }
    if (at == std::string::npos) return "";
    ++at;
  }
}

}  // namespace

std::string FindProgramForCommandLine(const std::string& line) {
  size_t end = 0;
  return FindProgram(line, &end);
}

}  // namespace kel3

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPVOID /*processAttributes*/,
                    LPVOID /*threadAttributes*/, BOOL /*inheritHandles*/, DWORD /*creationFlags*/,
                    LPVOID /*environment*/, LPCSTR currentDirectory, LPSTARTUPINFOA /*startupInfo*/,
                    LPPROCESS_INFORMATION info) {
  if (applicationName != nullptr || commandLine == nullptr || info == nullptr ||
      currentDirectory != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(info, 0, sizeof *info);
  const std::string line = commandLine;
  // A line too long for the platform, or one whose program's name is empty
  // (it starts with a blank, or with "").
  if (line.size() > kel3::kMaxCommandLine || line.empty() || line[0] == ' ' || line[0] == '\t' ||
      line.compare(0, 2, "\"\"") == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t programEnd = 0;
  const std::string program = kel3::FindProgram(line, &programEnd);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The child's arguments: the program found, then the rest of the line
  // after it, so a tool under a folder with blanks in its name gets its own
  // arguments first and not the rest of its path.
  kel3::ChildCommandLine child;
  if (!kel3::PrepareChildCommandLine(line, program, programEnd, &child)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<char*> argv;
  argv.reserve(child.argv.size() + 1);
  for (std::string& a : child.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = kel3::ChildEnvironment(child.environmentEntry);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child starts with default signal dispositions and an empty mask,
  // whatever this program or its libraries set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = kel3::Sys().posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(),
                                         envp.data());
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND
                              : (rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY));
    return FALSE;
  }
  // Nobody in the program waits for the child; a reaper does, so it never
  // lingers as a zombie, and no SIGCHLD handling of ours is involved.
  std::thread([pid] {
    int status = 0;
    while (kel3::Sys().waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  info->hProcess = kel3::IssueHandle(new kel3::ProcessObject(pid));
  info->hThread = kel3::IssueHandle(new kel3::ThreadObject());
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}
