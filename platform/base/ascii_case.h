// The one ASCII case fold the layer compares names with: registry key and
// value names, window class names, file names on the prefix's drives and
// lstrcmpiA. Only A-Z and a-z meet; every other byte (UTF-8 sequences
// included) stands for itself, as the hives have stored their folded names
// from the start.
#pragma once

#include <string>
#include <string_view>

namespace kel3 {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiFolded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// <0, 0 or >0 as the folded texts order, byte by byte as unsigned values.
inline int AsciiCompareIgnoringCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool AsciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
  return AsciiCompareIgnoringCase(a, b) == 0;
}

}  // namespace kel3
