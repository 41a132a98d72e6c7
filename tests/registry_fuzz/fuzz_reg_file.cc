// Fuzz target: any bytes as a .reg file. The parser refuses with a line
// number or gives operations whose names fit the registry's limits and
// hold no NUL byte, and never applies anything.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<kel3::RegOperation> operations;
  std::string error;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!kel3::ParseRegFile(text, &operations, &error)) {
    if (error.rfind("line ", 0) != 0) __builtin_trap();
    return 0;
  }
  for (const kel3::RegOperation& op : operations) {
    if (op.name.size() > VALUE_NAME_LIMIT || op.name.find('\0') != std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
