// Running the platform's message loop in a test until a condition holds.
#pragma once

#include <chrono>
#include <functional>

#include "platform/windowing/windowing.h"

namespace kel3::test {

// Runs the loop (GetMessageA, DispatchMessageA) until pred holds or ms
// pass; a timer on `window` every tickMs makes the loop look again while
// nothing else arrives. Returns pred's last answer; *ended, when given,
// says whether the loop itself ended (GetMessageA gave 0 or -1).
inline bool PumpUntil(HWND window, const std::function<bool()>& pred, int ms = 8000,
                      UINT tickMs = 20, bool* ended = nullptr) {
  constexpr UINT_PTR kLookAgain = 77;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  SetTimer(window, kLookAgain, tickMs, nullptr);
  MSG msg;
  if (ended != nullptr) *ended = false;
  while (!pred() && std::chrono::steady_clock::now() < end) {
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
      if (ended != nullptr) *ended = true;
      break;
    }
    DispatchMessageA(&msg);
  }
  KillTimer(window, kLookAgain);
  return pred();
}

}  // namespace kel3::test
