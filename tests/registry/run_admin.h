// Runs kel3-admin from the build folder on a prefix, for tests that check
// what an administrator sees: the exit status, and standard output and
// error together.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_prefix.h"

namespace kel3::test {

inline int RunAdmin(const std::string& prefix, const std::string& args, std::string* out) {
  const std::string file = prefix + ".admin-out";
  const int status = RunShell(BuildDir() + "/suite/admin/kel3-admin --prefix '" + prefix + "' " +
                              args + " >'" + file + "' 2>&1");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  *out = text.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole of a file ("" when it cannot be read).
inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kel3::test
