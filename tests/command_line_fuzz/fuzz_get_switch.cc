// Fuzz target: any bytes as a command line, every switch looked up.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "command_line/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CommandLineInfo info;
  // Copies at most one byte less than the buffer holds, so the terminator written below always
  // fits; longer input is cut, not rejected.
  const size_t n =
      size < sizeof(info.m_szCommandLine) - 1 ? size : sizeof(info.m_szCommandLine) - 1;
  std::memcpy(info.m_szCommandLine, data, n);
  info.m_szCommandLine[n] = '\0';
  for (int index = 0; index < 300; ++index) {
    char name[260] = {};
    char value[260] = {};
    const int result = info.GetSwitch(index, name, value);
    if (result == -1) break;
    // The abort turns any name longer than 79 characters, or any value longer than 259, into a
    // crash the fuzzer reports.
    if (strnlen(name, sizeof(name)) > 79 || strnlen(value, sizeof(value)) > 259) std::abort();
    info.ApplySwitch(name, value);
  }
  return 0;
}
