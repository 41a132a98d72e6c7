// The line for a start that names no printer: a hint naming the right
// switch for what looks like a mistyped one, else a short usage.
#include "entry/usage_hint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts the program name in front as argv[0], so each case lists only the words typed after it.
// Returns what UsageLine wrote into a 512-byte buffer, read up to its first NUL; every expected
// line is well under that size.
std::string Line(std::vector<const char*> args) {
  args.insert(args.begin(), "kel3-tray");
  char out[512];
  UsageLine(static_cast<int>(args.size()), args.data(), out, sizeof out);
  return out;
}

// Each case pairs arguments with the whole expected line. A dash form of a known letter or long
// name is rewritten with a slash, taking the next word or the text after '=' as its value, else a
// placeholder such as PRINTER. Only the first odd word is named, as "-r" before "-P" shows. An
// unknown long switch gets general slash advice, a bare word is offered as the printer name, and
// "/P12" followed by a word still counts as naming no printer.
TEST(UsageHint, NamesTheRightSwitchForWhatLooksLikeAMistypedOne) {
  const struct {
    std::vector<const char*> args;
    const char* line;
  } cases[] = {
      {{},
       "kel3-tray: no printer named: start it with /P \"PRINTER\" (or /O \"PORT\"); see "
       "kel3-tray --help"},
      {{"-P", "Office Laser"},
       "kel3-tray: '-P' is not a switch: write /P \"Office Laser\" (switches start with a slash); "
       "see kel3-tray --help"},
      {{"--printer=Office Laser"},
       "kel3-tray: '--printer' is not a switch: write /P \"Office Laser\" (switches start with a "
       "slash); see kel3-tray --help"},
      {{"--PORT", "LPT1:"},
       "kel3-tray: '--PORT' is not a switch: write /O \"LPT1:\" (switches start with a slash); "
       "see kel3-tray --help"},
      {{"-p"},
       "kel3-tray: '-p' is not a switch: write /P \"PRINTER\" (switches start with a "
       "slash); see kel3-tray --help"},
      {{"-r", "-P", "X"},
       "kel3-tray: '-r' is not a switch: write /R (switches start with a "
       "slash); see kel3-tray --help"},
      {{"--verbose"},
       "kel3-tray: '--verbose' is not a switch: switches start with a slash, as in "
       "/P \"PRINTER\"; see kel3-tray --help"},
      {{"Office Laser"},
       "kel3-tray: 'Office Laser' is not a switch: to name the printer write "
       "/P \"Office Laser\"; see kel3-tray --help"},
      // Switch values are no stray words: the first word after them is.
      {{"/M", "LX-200", "/R", "Office"},
       "kel3-tray: 'Office' is not a switch: to name the printer write /P \"Office\"; see "
       "kel3-tray --help"},
      {{"/P12", "Office Laser"},
       "kel3-tray: no printer named: start it with /P \"PRINTER\" (or "
       "/O \"PORT\"); see kel3-tray --help"},
  };
  // EXPECT rather than ASSERT, so every mismatching case is reported in one run.
  for (const auto& c : cases) {
    EXPECT_EQ(Line(c.args), c.line);
  }
}

}  // namespace
