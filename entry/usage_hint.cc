// Hints for mistyped switches, from a table of the spellings people bring
// from other programs.
#include "entry/usage_hint.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Spelling {
  const char* wrong;  // lower case, without a value
  const char* right;  // the switch
  const char* what;   // its value's placeholder, or null for a flag
};

const Spelling kSpellings[] = {
    {"-p", "/P", "PRINTER"},     {"--printer", "/P", "PRINTER"}, {"-o", "/O", "PORT"},
    {"--port", "/O", "PORT"},    {"-d", "/D", "DRIVER"},         {"--driver", "/D", "DRIVER"},
    {"-m", "/M", "MODEL"},       {"--model", "/M", "MODEL"},     {"-r", "/R", nullptr},
    {"--remove", "/R", nullptr}, {"--close", "/R", nullptr},     {"-f", "/F", "FILE"},
    {"--file", "/F", "FILE"},    {"-a", "/A", "FILE"},           {"-i", "/I", nullptr},
};

// Switches whose value is the next argument when it is not written in the
// switch's own argument: every switch but the flags R, E and I.
bool TakesValue(const char* argument) {
  std::string name;
  for (const char* p = argument + 1; *p != '\0' && std::isalpha(static_cast<unsigned char>(*p));
       ++p) {
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  const bool flag = name == "R" || name == "E" || name == "I";
  // "/P12" counts its value; "/Pname" is not a form the reader knows, but
  // its next argument is still no stray word.
  return !flag && !name.empty();
}

const Spelling* Find(const std::string& lower) {
  for (const Spelling& s : kSpellings) {
    if (lower == s.wrong) return &s;
  }
  return nullptr;
}

}  // namespace

void UsageLine(int argc, const char* const* argv, char* out, size_t size) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '/') {
      if (TakesValue(argument) && i + 1 < argc && argv[i + 1][0] != '/') ++i;
      continue;
    }
    if (argument[0] == '-') {
      std::string word = argument;
      std::string value;
      if (const size_t eq = word.find('='); eq != std::string::npos) {
        value = word.substr(eq + 1);
        word.resize(eq);
      }
      std::string lower;
      for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const Spelling* s = Find(lower);
      if (s == nullptr) {
        std::snprintf(out, size,
                      "kel3-tray: '%s' is not a switch: switches start with a slash, as in "
                      "/P \"PRINTER\"; see kel3-tray --help",
                      argument);
        return;
      }
      if (s->what != nullptr && value.empty() && i + 1 < argc && argv[i + 1][0] != '-' &&
          argv[i + 1][0] != '/') {
        value = argv[i + 1];
      }
      std::snprintf(out, size,
                    "kel3-tray: '%s' is not a switch: write %s%s%s%s (switches start with a "
                    "slash); see kel3-tray --help",
                    word.c_str(), s->right, s->what != nullptr ? " \"" : "",
                    s->what == nullptr ? "" : (value.empty() ? s->what : value.c_str()),
                    s->what != nullptr ? "\"" : "");
      return;
    }
    std::snprintf(out, size,
                  "kel3-tray: '%s' is not a switch: to name the printer write /P \"%s\"; see "
                  "kel3-tray --help",
                  argument, argument);
    return;
  }
  std::snprintf(out, size,
                "kel3-tray: no printer named: start it with /P \"PRINTER\" (or /O \"PORT\"); "
                "see kel3-tray --help");
}
