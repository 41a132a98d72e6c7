// Waiting, reading files and the programs a test started.
#include "tests/support/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kel3::test {

// Sleeps 50 ms between tries. pred is asked once more after the deadline, so a condition that
// turns true during the last sleep still counts, and ms of 0 gives a single check.
bool WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitForStatusRecord(const std::string& path, std::string* text, int ms) {
  return WaitFor(
      [&] {
        *text = ReadFile(path);
        // The whole file is reread on each try because the writer may still be mid-record; the
        // answer is true only once the "-- end" marker is present.
        return text->find("-- end") != std::string::npos;
      },
      ms);
}

namespace {

// The name part of "NAME=value" (or of a bare "NAME").
std::string NameOf(const std::string& entry) {
  // With no '=', find gives npos and substr keeps the whole entry.
  return entry.substr(0, entry.find('='));
}

}  // namespace

bool InAnotherProcess(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child < 0) return false;
  // The child leaves by _exit, which skips atexit handlers and stdio flushing in this copy of the
  // test process.
  if (child == 0) _exit(body() ? 0 : 1);
  int status = -1;
  // A child killed by a signal, or one that exited non-zero, gives false.
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t SpawnWith(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string name = NameOf(*e);
    auto named = [&](const std::string& entry) { return NameOf(entry) == name; };
    // Keeps each inherited entry whose name appears in neither list. set entries are appended
    // after, so set {"DISPLAY=:9"} replaces any DISPLAY, and unset {"HOME"} drops HOME.
    if (std::none_of(options.set.begin(), options.set.end(), named) &&
        std::none_of(options.unset.begin(), options.unset.end(), named)) {
      env.emplace_back(*e);
    }
  }
  env.insert(env.end(), options.set.begin(), options.set.end());
  std::vector<char*> envp;
  // envp and argp point into env and the copied args, which must outlive posix_spawnp; the copy of
  // argv gives writable buffers for char*.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.output.empty()) {
    // Descriptor 1 is opened in the child in append mode, so several programs can share one log;
    // with errorToo, 2 becomes a copy of 1.
    posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (options.errorToo) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  // posix_spawnp returns an error number rather than setting errno; any failure becomes -1.
  if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

StartedPrograms::~StartedPrograms() {
  EndAll();
}

void StartedPrograms::EndAll() {
  for (pid_t pid : pids_) {
    // SIGKILL followed by a blocking waitpid, so no zombie is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pids_.clear();
}

pid_t StartedPrograms::Start(const std::string& path, const std::vector<std::string>& args) {
  const pid_t pid = SpawnProgram(path, args);
  pids_.push_back(pid);
  return pid;
}

pid_t StartedPrograms::Start(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const pid_t pid = SpawnWith(argv, options);
  if (pid > 0) pids_.push_back(pid);
  return pid;
}

int StartedPrograms::Exit(pid_t pid, int ms) {
  const int code = WaitProgram(pid, ms);
  // For a positive pid, WaitProgram has reaped it in both outcomes, so it is dropped from the set.
  pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
  return code;
}

bool StartedPrograms::Running(pid_t pid) {
  // WNOHANG gives 0 only while the child still runs. If it has ended, this call reaps it, and a
  // later waitpid for it fails.
  return waitpid(pid, nullptr, WNOHANG) == 0;
}

pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // environ is passed as it is now, so the child sees variables the test set with setenv, such as
  // DISPLAY or a bus address.
  if (posix_spawnp(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int WaitProgram(pid_t pid, int timeoutMs) {
  // A start that failed (-1): waiting would reap any child, and the kill
  // after the time allowed would signal every process the test may signal.
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // A signal death maps to 128 plus the signal, as shells report it; SIGKILL (9) gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After the deadline the child is killed and reaped so it does not outlive the test.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace kel3::test
