// The line a person at a shell gets when kel3-tray names no printer: a hint
// naming the right switch for text that looks like a mistyped one ("-P",
// "--printer", a bare printer name), else a short usage.
#pragma once

#include <cstddef>

// Writes the line (without a line feed) into out, cut to size bytes.
// argv as main received it; arguments that are switches (a leading slash)
// and the values that follow them are skipped, and the first other
// argument is the one the hint speaks of.
void UsageLine(int argc, const char* const* argv, char* out, size_t size);
