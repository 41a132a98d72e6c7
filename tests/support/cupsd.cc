// The private CUPS scheduler for tests.
#include "tests/support/cupsd.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// Passed to posix_spawn so that cupsd inherits this process's whole environment.
extern char** environ;

namespace kel3::test {
namespace {

constexpr char kCupsd[] = "/usr/sbin/cupsd";

// A port nobody listens on right now (the kernel's choice for port 0).
int FreePort() {
  // Returns 0 when no socket can be made or bound, which Prepare treats as failure. The socket is
  // closed before returning so the scheduler can bind the port, which leaves a window in which
  // another process may take it; Start checks the scheduler's log for that case and retries.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// A successful connect means something listens on that path. A missing socket file or one left
// without a listener gives false, so Start uses this as its sign that the scheduler is up.
bool Answers(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// A file that cannot be opened reads as the empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates or truncates the file; a failed write is not reported.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// The scheduler is stopped before its folder is removed. The error_code overload keeps remove_all
// from throwing out of the destructor.
PrivateCupsd::~PrivateCupsd() {
  Stop();
  if (!dir_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }
}

// Only checks that the fixed path is executable by this user.
bool PrivateCupsd::Installed() {
  return access(kCupsd, X_OK) == 0;
}

// Folders 0755: the scheduler runs its helper programs as the user lp,
// which must reach them.
bool PrivateCupsd::Prepare() {
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp fills in the XXXXXX in place, hence the
  // writable data() buffer.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kel3-cupsd-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  dir_ = pattern;
  // Explicit chmod because mkdtemp creates the folder 0700 and mkdir's mode is reduced by the
  // umask.
  chmod(dir_.c_str(), 0755);
  for (const char* sub : {"root", "spool", "tmp", "cache", "state", "log", "client", "home"}) {
    const std::string path = dir_ + "/" + sub;
    if (mkdir(path.c_str(), 0755) != 0) return false;
    chmod(path.c_str(), 0755);
  }
  // The port must be known before cupsd.conf is written, since it goes into the Listen line.
  port_ = FreePort();
  if (port_ == 0) return false;
  // extra_ comes after the defaults. The file is written only here, and Start calls Prepare only
  // while dir_ is empty, so Configure after the first Start changes nothing.
  Write(dir_ + "/root/cupsd.conf",
        "Listen 127.0.0.1:" + std::to_string(port_) + "\nListen " + SocketServer() +
            "\nBrowsing Off\nDefaultAuthType None\nLogLevel warn\n"
            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" +
            extra_);
  // Every path the scheduler writes lies under dir_. FileDevice Yes is what allows file: device
  // URIs.
  Write(dir_ + "/root/cups-files.conf",
        "ServerRoot " + dir_ + "/root\nRequestRoot " + dir_ + "/spool\nTempDir " + dir_ +
            "/tmp\nCacheDir " + dir_ + "/cache\nStateDir " + dir_ + "/state\nAccessLog " + dir_ +
            "/log/access_log\nErrorLog " + dir_ + "/log/error_log\nPageLog " + dir_ +
            "/log/page_log\nFileDevice Yes\n");
  return true;
}

bool PrivateCupsd::Start() {
  // Already running: returns at once, without waiting for an answer again.
  if (running()) return true;
  if (dir_.empty() && !Prepare()) {
    std::fprintf(stderr, "test: cannot make the scheduler's folders\n");
    return false;
  }
  // Each extra attempt runs on a new port chosen at the bottom of the loop.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Frees the socket path of a previous run's file for the new scheduler.
    unlink(SocketServer().c_str());
    // Emptied so the check below sees only this attempt's messages.
    Write(dir_ + "/log/error_log", "");
    const std::string conf = dir_ + "/root/cupsd.conf";
    const std::string files = dir_ + "/root/cups-files.conf";
    // -f keeps cupsd in the foreground, so pid_ is the scheduler itself and Stop's kill and
    // waitpid reach it.
    std::vector<std::string> args = {kCupsd, "-f", "-c", conf, "-s", files};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A failed spawn ends Start at once, without another attempt.
    if (posix_spawn(&pid_, kCupsd, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      std::fprintf(stderr, "test: cannot start %s\n", kCupsd);
      return false;
    }
    // Polls every 20 ms, about 750 looks within the 15 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool up = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // The child already exited: it is reaped here, and the loop ends with up still false.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (Answers(SocketServer())) {
        up = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The scheduler keeps running when its port was taken meanwhile: it
    // says so in its log. Then again on another port.
    const std::string log = ReadAll(dir_ + "/log/error_log");
    if (up && log.find("Unable to open listen") == std::string::npos) return true;
    // Stopped both when it did not come up and when it came up without its TCP port.
    Stop();
    if (!up) {
      std::fprintf(stderr, "test: the private cupsd did not come up:\n%s\n", log.c_str());
      return false;
    }
    const int old = port_;
    port_ = FreePort();
    std::string text = ReadAll(dir_ + "/root/cupsd.conf");
    const std::string from = "127.0.0.1:" + std::to_string(old);
    text.replace(text.find(from), from.size(), "127.0.0.1:" + std::to_string(port_));
    Write(dir_ + "/root/cupsd.conf", text);
  }
  // All five attempts found their port taken.
  std::fprintf(stderr, "test: no free port for the private cupsd\n");
  return false;
}

void PrivateCupsd::Stop() {
  // pid_ is -1 after a stop, a failed start or a reaped child.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 250 looks at 20 ms give the 5 s grace after SIGTERM.
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A blocking wait after SIGKILL reaps the child so no zombie stays.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int PrivateCupsd::Client(const std::string& commandLine) const {
  // The variables are set for this one shell command only. The paths are single-quoted, and
  // commandLine reaches the shell unquoted, so its own quoting applies.
  const std::string command = "CUPS_SERVER='" + SocketServer() + "' CUPS_SERVERROOT='" + dir_ +
                              "/client' HOME='" + dir_ + "/home' " + commandLine;
  // A command ended by a signal, or a shell that could not run, gives -1.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The three names are fixed here, in the same order the destructor restores them.
ScopedCupsClient::ScopedCupsClient(const PrivateCupsd& cupsd, const std::string& server)
    : saved_{{"CUPS_SERVER", false, ""}, {"CUPS_SERVERROOT", false, ""}, {"HOME", false, ""}} {
  // Remembers whether each variable was set at all, so an unset one is unset again rather than
  // left empty.
  for (Saved& saved : saved_) {
    if (const char* value = std::getenv(saved.name)) {
      saved.had = true;
      saved.value = value;
    }
  }
  // server is either SocketServer() or TcpServer() of the scheduler.
  setenv("CUPS_SERVER", server.c_str(), 1);
  setenv("CUPS_SERVERROOT", (cupsd.dir() + "/client").c_str(), 1);
  setenv("HOME", (cupsd.dir() + "/home").c_str(), 1);
}

ScopedCupsClient::~ScopedCupsClient() {
  // Runs whether or not the values were changed in between.
  for (const Saved& saved : saved_) {
    if (saved.had) {
      setenv(saved.name, saved.value.c_str(), 1);
    } else {
      unsetenv(saved.name);
    }
  }
}

}  // namespace kel3::test
