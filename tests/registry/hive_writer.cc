// A program that writes to a hive of $KEL3_PREFIX through the registry and
// then ends the way the test asks, so tests can see what reaches the hive
// files when a real process ends:
//   hive_writer HKLM|HKCU KEY COUNT exit|crash|hold
// writes COUNT string values v0, v1, ... ("value 0", ...) under KEY, each
// in a transaction of its own, then
//   exit   returns from main, as a program that is done does;
//   crash  is killed by SIGKILL, nothing of it running after the writes;
//   hold   writes "ready\n" to standard output and keeps the hive open
//          until its standard input ends.
// Exit status 0, or 1 with the failing call's error code on standard error.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry/registry.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: hive_writer HKLM|HKCU KEY COUNT exit|crash|hold\n");
    return 2;
  }
  const HKEY root = std::strcmp(argv[1], "HKLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const long count = std::strtol(argv[3], nullptr, 10);
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExA(root, argv[2], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  for (long i = 0; status == ERROR_SUCCESS && i < count; ++i) {
    const std::string name = "v" + std::to_string(i);
    const std::string text = "value " + std::to_string(i);
    status =
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
  }
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "hive_writer: error %ld\n", static_cast<long>(status));
    return 1;
  }
  if (std::strcmp(argv[4], "crash") == 0) kill(getpid(), SIGKILL);
  if (std::strcmp(argv[4], "hold") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
  }
  RegCloseKey(key);
  return 0;
}
