// Millisecond counter, platform family, user language, sleep, string helpers.
#include "platform/system/system.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/base/ascii_case.h"
#include "platform/base/syscalls.h"
#include "platform/text/text.h"

namespace kel3 {
namespace {
// Zero means no override, so GetVersionExA falls back to VER_PLATFORM_WIN32_NT; any other value is
// reported as it stands.
DWORD g_platformOverride = 0;
}
void OverridePlatformId(DWORD platformId) {
  g_platformOverride = platformId;
}
}  // namespace kel3

DWORD GetTickCount() {
  // The monotonic clock never jumps when the wall clock is set, as the
  // platform's counter does not; the cast keeps the low 32 bits (the wrap).
  struct timespec now = {0, 0};
  // A failed clock read yields 0 rather than a stale or partial value.
  if (kel3::Sys().clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  // Done in 64 bits so the product cannot overflow; e.g. tv_sec 5, tv_nsec 250000000 gives 5250.
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  // A record whose size field is below the full struct (148 bytes) is refused before any field is
  // written.
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 0;
  info->dwPlatformId =
      kel3::g_platformOverride != 0 ? kel3::g_platformOverride : VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

LANGID GetUserDefaultLangID() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // Only the first set, non-empty variable decides, and only its first five bytes are compared,
    // so LANG "ja_JP.eucJP" gives 0x0411.
    return std::strncmp(value, "ja_JP", 5) == 0 ? 0x0411 : 0x0409;
  }
  return 0x0409;
}

void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  // Two nulls compare equal; a single null sorts first.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return kel3::CompareIgnoringCase(a, b);
}

LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int max) {
  if (dst == nullptr || src == nullptr) return nullptr;
  if (max <= 0) return dst;
  int i = 0;
  // With max 4 and src "hello", this copies "hel" and writes the terminator at dst[3].
  for (; i < max - 1 && src[i] != '\0'; ++i) dst[i] = src[i];
  dst[i] = '\0';
  return dst;
}

int lstrlenA(LPCSTR text) {
  return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}
