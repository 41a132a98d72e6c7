// Waiting, reading files and the programs a test started.
#include "tests/support/programs.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/xvfb.h"

namespace kel3::test {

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

StartedPrograms::~StartedPrograms() {
  EndAll();
}

void StartedPrograms::EndAll() {
  for (pid_t pid : pids_) {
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

int StartedPrograms::Exit(pid_t pid, int ms) {
  const int code = WaitProgram(pid, ms);
  pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
  return code;
}

bool StartedPrograms::Running(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == 0;
}

}  // namespace kel3::test
