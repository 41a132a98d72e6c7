// MultiByteToWideChar and the case folding the wide printer open relies on.
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system/system.h"

namespace {

struct Conversion {
  const char* what;
  std::string bytes;  // converted with cbMultiByte = size
  DWORD flags;
  std::u16string expected;  // empty with error set: the call fails
  DWORD error;
};

TEST(MultiByteToWideChar, ConvertsOrRefuses) {
  const Conversion cases[] = {
      {"ascii", "Office", MB_ERR_INVALID_CHARS, u"Office", 0},
      {"latin and greek", "\xC3\xA4rger \xCE\xA3", MB_ERR_INVALID_CHARS, u"\u00E4rger \u03A3", 0},
      {"beyond the BMP: a surrogate pair", "\xF0\x9F\x96\xA8", MB_ERR_INVALID_CHARS, u"\U0001F5A8",
       0},
      {"stray continuation byte", "a\x80", MB_ERR_INVALID_CHARS, u"", ERROR_NO_UNICODE_TRANSLATION},
      {"truncated sequence", "\xC3", MB_ERR_INVALID_CHARS, u"", ERROR_NO_UNICODE_TRANSLATION},
      {"over-long slash", "\xC0\xAF", MB_ERR_INVALID_CHARS, u"", ERROR_NO_UNICODE_TRANSLATION},
      {"encoded surrogate", "\xED\xA0\x80", MB_ERR_INVALID_CHARS, u"",
       ERROR_NO_UNICODE_TRANSLATION},
      {"above U+10FFFF", "\xF4\x90\x80\x80", MB_ERR_INVALID_CHARS, u"",
       ERROR_NO_UNICODE_TRANSLATION},
      {"Latin-1 byte without the strict flag", "a\xE9z", MB_PRECOMPOSED, u"a\uFFFDz", 0},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.what);
    WCHAR buffer[16] = {};
    SetLastError(12345);
    const int n = MultiByteToWideChar(CP_ACP, c.flags, c.bytes.data(),
                                      static_cast<int>(c.bytes.size()), buffer, 16);
    if (c.error != 0) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      ASSERT_EQ(n, static_cast<int>(c.expected.size()));
      EXPECT_EQ(std::u16string(buffer, n), c.expected);
      EXPECT_EQ(GetLastError(), 0u);
    }
  }
}

TEST(MultiByteToWideChar, WholeStringCountsTheTerminatorAndSizesTheBuffer) {
  const char* name = "\xC3\x84rger";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0), 6);
  WCHAR small[5];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, name, -1, small, 5), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  WCHAR exact[6];
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, name, -1, exact, 6),
            6);
  EXPECT_EQ(std::u16string(exact), u"\u00C4rger");
}

TEST(MultiByteToWideChar, RefusesBadArguments) {
  WCHAR buffer[4];
  struct {
    UINT page;
    DWORD flags;
    const char* text;
    int count;
    WCHAR* out;
    int size;
    DWORD error;
  } cases[] = {
      {CP_ACP, 0, nullptr, -1, buffer, 4, ERROR_INVALID_PARAMETER},
      {CP_ACP, 0, "a", 0, buffer, 4, ERROR_INVALID_PARAMETER},
      {CP_ACP, 0, "a", -2, buffer, 4, ERROR_INVALID_PARAMETER},
      {CP_ACP, 0, "a", 1, nullptr, 4, ERROR_INVALID_PARAMETER},
      {1252, 0, "a", 1, buffer, 4, ERROR_INVALID_PARAMETER},
      {CP_ACP, 0x100, "a", 1, buffer, 4, ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultiByteToWideChar(c.page, c.flags, c.text, c.count, c.out, c.size), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// Names in any script compare without regard to case: the library's full
// folding, where a hand-made table folded "Ä" but not "Ա" or full-width
// letters.
TEST(CaseFolding, NamesInAnyScriptCompareWithoutRegardToCase) {
  struct Case {
    const char* what;
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"ASCII", "OFFICE LASER", "office laser", true},
      {"Latin-1", "\u00C4RGER \u00D8", "\u00E4rger \u00F8", true},
      {"Latin Extended-A", "\u0141\u00D3D\u0179", "\u0142\u00F3d\u017A", true},
      {"Greek with final sigma", "\u03A3\u039F\u03A6\u0399\u0391\u03A3",
       "\u03C3\u03BF\u03C6\u03B9\u03B1\u03C2", true},
      {"Cyrillic", "\u041F\u0420\u0418\u041D\u0422\u0415\u0420",
       "\u043F\u0440\u0438\u043D\u0442\u0435\u0440", true},
      {"Armenian", "\u0531\u0532", "\u0561\u0562", true},
      {"full-width", "\uFF2C\uFF21\uFF33\uFF25\uFF32", "\uFF4C\uFF41\uFF53\uFF45\uFF52", true},
      {"Cherokee", "\u13A0", "\uAB70", true},
      {"sharp s folds to ss", "STRASSE", "stra\u00DFe", true},
      {"Kelvin sign", "\u212A", "k", true},
      {"Japanese has no case", "\u4E8B\u52D9\u6240", "\u4E8B\u52D9\u6240", true},
      {"multiply is not divide", "\u00D7", "\u00F7", false},
      {"lengths", "ab", "abc", false},
      {"legacy bytes fold their ASCII letters only", "LASER \xC4", "laser \xC4", true},
      {"legacy bytes stay apart", "laser \xC4", "laser \xE4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kel3::EqualsIgnoringCase(c.a, c.b), c.equal) << c.what;
    EXPECT_EQ(kel3::FoldCase(c.a) == kel3::FoldCase(c.b), c.equal) << c.what;
    EXPECT_EQ(lstrcmpiA(c.a.c_str(), c.b.c_str()) == 0, c.equal) << c.what;
  }
  EXPECT_LT(lstrcmpiA("alpha", "BETA"), 0);
  EXPECT_GT(lstrcmpiA("\u0562", "\u0531"), 0);
  EXPECT_LT(lstrcmpiA(nullptr, ""), 0);
  EXPECT_TRUE(kel3::EqualsIgnoringCase(U"\u0531\u0532", U"\u0561\u0562"));
}

// Texts of ASCII alone are compared without folded copies; the order must
// be the folded texts' order, for letters beside the characters between
// the upper and the lower case ones ('[', '_', '`') and for prefixes.
TEST(CaseFolding, AsciiComparesInTheFoldedOrder) {
  const char* const texts[] = {"", "a", "A", "ab", "aB", "_", "a_", "A[", "a`", "Z", "z{", "~"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      const int folded = kel3::FoldCase(a).compare(kel3::FoldCase(b));
      const int expected = folded < 0 ? -1 : (folded > 0 ? 1 : 0);
      EXPECT_EQ(kel3::CompareIgnoringCase(a, b), expected) << a << " / " << b;
      EXPECT_EQ(kel3::EqualsIgnoringCase(a, b), expected == 0) << a << " / " << b;
    }
  }
}

// A name of ASCII only is folded the short way, one with other letters the
// standard's: each ASCII character must come out the same either way, or
// "LASER" and "LASER \u00C4" would fold their common part differently.
TEST(Case, AsciiFoldsAlikeAloneAndBesideOtherLetters) {
  for (int c = 1; c < 0x80; ++c) {
    const std::string ascii(1, static_cast<char>(c));
    EXPECT_EQ(kel3::FoldCase(ascii + "\u00C4"), kel3::FoldCase(ascii) + "\u00E4") << c;
  }
}

TEST(Utf, RoundTripsAndRefusesUnpairedSurrogates) {
  std::u32string points;
  ASSERT_TRUE(kel3::Utf8ToUtf32("a\xC3\xA4\xF0\x9F\x96\xA8", &points));
  EXPECT_EQ(kel3::Utf32ToUtf8(points), "a\xC3\xA4\xF0\x9F\x96\xA8");
  EXPECT_FALSE(kel3::Utf16ToUtf32(u"a\xD800", &points));
  EXPECT_FALSE(kel3::Utf16ToUtf32(std::u16string(1, u'\xDC00'), &points));
}

}  // namespace
