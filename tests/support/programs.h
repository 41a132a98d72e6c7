// What the tests that run the suite's real programs share: waiting for a
// condition with a deadline, reading a file whole, and the set of programs a
// test started, which are all killed when the test ends whatever it asserted.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kel3::test {

// Polls pred every 50 ms for up to ms milliseconds; its last answer.
bool WaitFor(const std::function<bool()>& pred, int ms);

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Waits up to ms for the record the status-window program writes
// (KEL3_STATUS_RECORD) to be whole, its "-- end" line written; *text is
// the record as last read.
bool WaitForStatusRecord(const std::string& path, std::string* text, int ms = 8000);

// How a test starts a program apart from its own environment: entries
// "NAME=value" in `set` replace or add, names in `unset` go; standard
// output (with `errorToo` standard error as well) is appended to `output`
// when named.
struct SpawnOptions {
  std::vector<std::string> set;
  std::vector<std::string> unset;
  std::string output;
  bool errorToo = false;
};

// Runs body in a forked copy of this process, as another program of the
// suite would (its own connections and locks, after a fork as the layer
// sees one); whether it returned true and the copy ended cleanly.
bool InAnotherProcess(const std::function<bool()>& body);

// Starts argv (argv[0] searched on PATH when it has no slash); its pid, or
// -1.
pid_t SpawnWith(const std::vector<std::string>& argv, const SpawnOptions& options);

class StartedPrograms {
 public:
  StartedPrograms() = default;
  StartedPrograms(const StartedPrograms&) = delete;
  StartedPrograms& operator=(const StartedPrograms&) = delete;
  // Kills and reaps every program still running.
  ~StartedPrograms();
  void EndAll();

  // Starts path with args (SpawnProgram); its pid.
  pid_t Start(const std::string& path, const std::vector<std::string>& args);
  // Starts argv as SpawnWith does; its pid, or -1.
  pid_t Start(const std::vector<std::string>& argv, const SpawnOptions& options);
  // Waits for one of them to end: its exit status, or -1 (then it is killed).
  int Exit(pid_t pid, int ms);
  // Whether it still runs.
  static bool Running(pid_t pid);

 private:
  std::vector<pid_t> pids_;
};

// Starts a program (path and arguments) with DISPLAY as set now; returns
// its pid. Standard output and error go to the test's.
pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& args);
// Waits for a child; returns its exit status, or -1 when it did not end
// within timeoutMs (then it is killed).
int WaitProgram(pid_t pid, int timeoutMs);

}  // namespace kel3::test
