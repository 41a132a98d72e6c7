// UTF-8 / UTF-16 conversion and Unicode case folding (libunistring) for
// the layer.
#include "platform/text/text.h"

#include <unicase.h>
#include <unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/base/ascii_case.h"

namespace kel3 {

bool DecodeOneForConversion(std::string_view bytes, size_t* i, char32_t* cp);

namespace {

// Decodes one code point at bytes[i]; on success advances i and returns
// true. On an invalid sequence leaves i on the first bad byte and returns
// false.
bool DecodeOne(std::string_view bytes, size_t* i, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(bytes[*i]);
  if (b0 < 0x80) {
    *cp = b0;
    ++*i;
    return true;
  }
  int extra;
  char32_t value;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    value = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    value = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    value = b0 & 0x07;
    min = 0x10000;
  } else {
    return false;  // continuation byte, C0/C1 over-long lead, or F5..FF
  }
  if (bytes.size() - *i <= static_cast<size_t>(extra)) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(bytes[*i + k]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *i += extra + 1;
  return true;
}

}  // namespace

bool DecodeOneForConversion(std::string_view bytes, size_t* i, char32_t* cp) {
  return DecodeOne(bytes, i, cp);
}

bool Utf8ToUtf32(std::string_view bytes, std::u32string* out) {
  out->clear();
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    if (!DecodeOne(bytes, &i, &cp)) return false;
    out->push_back(cp);
  }
  return true;
}

bool Utf16ToUtf32(std::u16string_view units, std::u32string* out) {
  out->clear();
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size()) return false;
      const char16_t lo = units[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      out->push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      out->push_back(u);
    }
  }
  return true;
}

std::string Utf32ToUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string FoldCase(std::string_view text) {
  // The standard's full case folding, the same in every locale: a name
  // must find its key whatever the language of the session that asks.
  // Nearly every name the registry is asked for is ASCII (key paths,
  // value names, serials), and the standard folds ASCII as ASCII: a
  // sweep of 200 settings keys spent a fifth of its time in the general
  // folding of such names.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return AsciiFolded(text);
  }
  // libunistring would fold every malformed byte to U+FFFD, so that two
  // names in a legacy code page that differ in those bytes would meet.
  if (u8_check(reinterpret_cast<const uint8_t*>(text.data()), text.size()) != nullptr) {
    return AsciiFolded(text);
  }
  size_t length = 0;
  uint8_t* folded = u8_casefold(reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr,
                                nullptr, nullptr, &length);
  if (folded != nullptr) {
    std::string out(reinterpret_cast<const char*>(folded), length);
    std::free(folded);
    return out;
  }
  // Not UTF-8 (a name in a legacy code page): only ASCII letters fold,
  // every other byte is kept as it is.
  return AsciiFolded(text);
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

namespace {

unsigned char AsciiLower(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// FoldCase's order for two texts of ASCII alone, where folding is only A-Z
// to a-z, without making the folded copies: the instance table compares a
// key with up to 500 records at every start.
int CompareAscii(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = AsciiLower(a[i]);
    const unsigned char y = AsciiLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) return a.size() == b.size() && CompareAscii(a, b) == 0;
  return FoldCase(a) == FoldCase(b);
}

int CompareIgnoringCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) return CompareAscii(a, b);
  const int order = FoldCase(a).compare(FoldCase(b));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool EqualsIgnoringCase(std::u32string_view a, std::u32string_view b) {
  return EqualsIgnoringCase(Utf32ToUtf8(a), Utf32ToUtf8(b));
}

}  // namespace kel3

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  constexpr DWORD kKnownFlags =
      MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if (CodePage != CP_ACP && CodePage != CP_UTF8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((dwFlags & ~kKnownFlags) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (lpWideCharStr == nullptr && cchWideChar != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const std::string_view bytes(lpMultiByteStr, length);
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;

  std::u16string units;
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    if (!kel3::DecodeOneForConversion(bytes, &i, &cp)) {
      if (strict) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = 0xFFFD;
      ++i;
    }
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  if (units.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(units.size());
  if (cchWideChar == 0) {
    SetLastError(ERROR_SUCCESS);
    return needed;
  }
  if (needed > cchWideChar) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(units.begin(), units.end(), lpWideCharStr);
  SetLastError(ERROR_SUCCESS);
  return needed;
}

namespace kel3 {

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace kel3
