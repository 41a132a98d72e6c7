// The settings table against a real hive and a real profile file: every row
// read missing, of another type, too long and at its longest, and every
// profile row's default; the table's own consistency, and the
// configuration document naming every row.
#include "config/settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/test_prefix.h"

namespace {

constexpr char kDriver[] = "Drv";
constexpr char kTargetPath[] = "software\\ORMEL\\KEL3\\KELData\\OMLTarget\\P0000000000000000";
constexpr char kGivenName[] = "921";

std::vector<const SettingRow*> Rows(bool profile) {
  size_t count = 0;
  const SettingRow* rows = SettingRows(&count);
  std::vector<const SettingRow*> out;
  for (size_t i = 0; i < count; ++i) {
    if ((SettingKeyOf(rows[i].key).root == SettingRoot::kProfileFile) == profile) {
      out.push_back(&rows[i]);
    }
  }
  return out;
}

class Settings : public kel3::test::PrefixTest {
 protected:
  static const char* Part(const SettingRow& row) {
    return SettingKeyOf(row.key).root == SettingRoot::kUser ? kTargetPath : kDriver;
  }
  static const char* Name(const SettingRow& row) {
    return row.name != nullptr ? row.name : kGivenName;
  }
  static HKEY Root(const SettingRow& row) { return SettingRootKey(row.key); }

  // Makes the row's key (empty) and stores raw bytes under the row's name.
  void Store(const SettingRow& row, DWORD type, const std::string& bytes) {
    HKEY key = OpenRowKey(row);
    ASSERT_EQ(RegSetValueExA(key, Name(row), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  HKEY OpenRowKey(const SettingRow& row) {
    const std::string path = SettingKeyPath(row.key, Part(row));
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(Root(row), path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
  }
  void Drop(const SettingRow& row) {
    HKEY key = OpenRowKey(row);
    RegDeleteValueA(key, Name(row));
    RegCloseKey(key);
  }

  // A read through the accessor that opens the key; the out value starts
  // as a marker, so a failed read shows it untouched.
  SettingRead ReadText(const SettingRow& row, std::string* text, size_t size = 2048,
                       const char* part = nullptr) {
    std::vector<char> out(size, '\0');
    std::snprintf(out.data(), out.size(), "kept");
    const SettingRead read = ReadSettingText(Root(row), part != nullptr ? part : Part(row), row.id,
                                             out.data(), out.size(), Name(row));
    *text = out.data();
    return read;
  }
  SettingRead ReadNumber(const SettingRow& row, DWORD* number, const char* part = nullptr) {
    *number = 0xAAAAAAAA;
    return ReadSettingNumber(Root(row), part != nullptr ? part : Part(row), row.id, number,
                             Name(row));
  }
  // A part naming no key (a driver not installed, a target key gone), for
  // the keys that have a part.
  static const char* Absent(const SettingRow& row) {
    return std::strcmp(SettingKeyOf(row.key).placeholder, "") == 0 ? nullptr : "Absent";
  }
};

TEST_F(Settings, EveryRegistryRowReadsMissingMistypedTooLongAndLongest) {
  for (const SettingRow* row : Rows(false)) {
    SCOPED_TRACE(Name(*row));
    const bool strict = row->typing == SettingTyping::kStrict;
    if (row->type == SettingType::kText) {
      std::string text;
      // No key, then a key without the value: the out text is untouched.
      if (Absent(*row) != nullptr) {
        EXPECT_EQ(ReadText(*row, &text, 2048, Absent(*row)), SettingRead::kNoKey);
        EXPECT_EQ(text, "kept");
      }
      Store(*row, REG_SZ, std::string("x\0", 2));
      Drop(*row);
      EXPECT_EQ(ReadText(*row, &text), SettingRead::kMissing);
      EXPECT_EQ(text, "kept");
      // The longest text the row holds, with its terminator, reads whole;
      // one more character, or the same bytes without a terminator, is
      // too long (not cut: a cut path names another file).
      const std::string longest(row->maxBytes - 1, 'p');
      Store(*row, REG_SZ, longest + '\0');
      EXPECT_EQ(ReadText(*row, &text), SettingRead::kRead);
      EXPECT_EQ(text, longest);
      Store(*row, REG_SZ, longest + "p" + '\0');
      EXPECT_EQ(ReadText(*row, &text), SettingRead::kTooLong);
      EXPECT_EQ(text, "kept");
      // Those bytes without a terminator, as another type: refused as
      // mistyped or too long, or cut where the row's readers always cut.
      const bool cut = row->overlong == SettingOverlong::kCut;
      Store(*row, REG_BINARY, longest + "p");
      EXPECT_EQ(ReadText(*row, &text), strict ? SettingRead::kMistyped
                                       : cut  ? SettingRead::kRead
                                              : SettingRead::kTooLong);
      EXPECT_EQ(text, cut && !strict ? longest : "kept");
      // A caller's buffer too small for the value: too long, untouched.
      Store(*row, REG_SZ, std::string("abcdef") + '\0');
      EXPECT_EQ(ReadText(*row, &text, 4), SettingRead::kTooLong);
      EXPECT_EQ(text, "kep");
      // Another type: its bytes as text, or refused.
      Store(*row, REG_DWORD, std::string("42\0\0", 4));
      EXPECT_EQ(ReadText(*row, &text), strict ? SettingRead::kMistyped : SettingRead::kRead);
      EXPECT_EQ(text, strict ? "kept" : "42");
      // A value stored without a terminator still ends terminated.
      Store(*row, REG_SZ, "abc");
      EXPECT_EQ(ReadText(*row, &text), SettingRead::kRead);
      EXPECT_EQ(text, "abc");
      // What the row's writer stores reads back.
      HKEY key = OpenRowKey(*row);
      ASSERT_EQ(WriteSettingText(key, row->id, "written", Name(*row)), ERROR_SUCCESS);
      RegCloseKey(key);
      EXPECT_EQ(ReadText(*row, &text), SettingRead::kRead);
      EXPECT_EQ(text, "written");
    } else {
      DWORD number = 0;
      if (Absent(*row) != nullptr) {
        EXPECT_EQ(ReadNumber(*row, &number, Absent(*row)), SettingRead::kNoKey);
        EXPECT_EQ(number, 0xAAAAAAAAu);
      }
      Store(*row, REG_DWORD, std::string(4, '\0'));
      Drop(*row);
      EXPECT_EQ(ReadNumber(*row, &number), SettingRead::kMissing);
      EXPECT_EQ(number, 0xAAAAAAAAu);
      Store(*row, REG_DWORD, std::string("\x07\x01\0\0", 4));
      EXPECT_EQ(ReadNumber(*row, &number), SettingRead::kRead);
      EXPECT_EQ(number, 0x107u);
      Store(*row, REG_BINARY, std::string("\x07\x01\0\0\0", 5));
      EXPECT_EQ(ReadNumber(*row, &number), SettingRead::kTooLong);
      EXPECT_EQ(number, 0xAAAAAAAAu);
      // Text "1": refused, or its two bytes laid over the caller's number
      // (the tray program's raw 4-byte read: the value's type is not
      // looked at).
      Store(*row, REG_SZ, std::string("1\0", 2));
      EXPECT_EQ(ReadNumber(*row, &number), strict ? SettingRead::kMistyped : SettingRead::kRead);
      EXPECT_EQ(number, strict ? 0xAAAAAAAAu : 0xAAAA0031u);
      HKEY key = OpenRowKey(*row);
      ASSERT_EQ(WriteSettingNumber(key, row->id, 2, Name(*row)), ERROR_SUCCESS);
      DWORD type = 0;
      DWORD size = 0;
      ASSERT_EQ(RegQueryValueExA(key, Name(*row), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
      RegCloseKey(key);
      EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
      EXPECT_EQ(size, 4u);
      EXPECT_EQ(ReadNumber(*row, &number), SettingRead::kRead);
      EXPECT_EQ(number, 2u);
    }
  }
}

TEST_F(Settings, EveryProfileRowReadsItsDefaultWhenMissing) {
  const std::string file = prefix_.DriveC("X.INI");
  const std::string longText(300, 'r');
  {
    std::ofstream ini(file);
    ini << "[M]\r\n[English]\r\n";
  }
  for (const SettingRow* row : Rows(true)) {
    SCOPED_TRACE(row->name);
    const char* section = row->key == SettingKey::kProfileModel ? "M" : "English";
    if (row->type == SettingType::kNumber) {
      EXPECT_EQ(ReadProfileNumber(row->id, section, "C:\\X.INI"), row->defaultNumber);
      EXPECT_EQ(ReadProfileNumber(row->id, "", "C:\\X.INI"), row->defaultNumber);
    } else {
      char out[260] = "kept";
      EXPECT_EQ(ReadProfileText(row->id, section, out, sizeof out, "C:\\X.INI"), 0u);
      EXPECT_STREQ(out, "");
    }
  }
  {
    std::ofstream ini(file);
    ini << "[M]\r\nPrnDll=" << longText << "\r\nTrayIconEndTime=60000\r\nTrayIconEnable=1\r\n"
        << "[English]\r\nResDll=en.so\r\n";
  }
  EXPECT_EQ(ReadProfileNumber(SettingId::kProfileTrayIconEndTime, "M", "C:\\X.INI"), 60000u);
  EXPECT_EQ(ReadProfileNumber(SettingId::kProfileTrayIconEnable, "M", "C:\\X.INI"), 1u);
  char out[512] = {};
  EXPECT_EQ(ReadProfileText(SettingId::kProfileResDll, "English", out, sizeof out, "C:\\X.INI"),
            5u);
  EXPECT_STREQ(out, "en.so");
  // A profile's text is cut at the row's 259 characters, as the INI reader
  // cuts it (PrnDll's caller then refuses the cut name by its length).
  const DWORD length =
      ReadProfileText(SettingId::kProfilePrnDll, "M", out, sizeof out, "C:\\X.INI");
  EXPECT_EQ(length, 259u);
  EXPECT_EQ(std::string(out), longText.substr(0, 259));
}

TEST_F(Settings, TheTableIsWholeAndItsKeysAreSpeltOnce) {
  size_t count = 0;
  const SettingRow* rows = SettingRows(&count);
  std::set<std::string> seen;
  for (size_t i = 0; i < count; ++i) {
    const SettingRow& row = rows[i];
    SCOPED_TRACE(Name(row));
    EXPECT_EQ(&SettingOf(row.id), &row);
    EXPECT_NE(std::string(row.writer), "");
    EXPECT_NE(std::string(row.missing), "");
    // A value the caller names says what names it; a fixed name is found
    // by it (ignoring case) and is the only one of its key.
    if (row.name == nullptr) {
      EXPECT_NE(std::string(row.nameGiven), "");
    } else {
      EXPECT_EQ(FindSetting(row.key, row.name), &row);
      std::string lower(row.name);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(FindSetting(row.key, lower.c_str()), &row);
      EXPECT_TRUE(seen.insert(std::to_string(static_cast<int>(row.key)) + lower).second);
    }
    EXPECT_GT(row.maxBytes, 0u);
    if (row.type == SettingType::kNumber) {
      EXPECT_EQ(row.maxBytes, 4u);
    }
  }
  EXPECT_EQ(DriverKeyPath("ORMEL LX"), "software\\ORMEL\\KEL3\\Driver\\ORMEL LX");
  EXPECT_EQ(SettingKeyPath(SettingKey::kDriverMenu, "ORMEL LX"),
            "software\\ORMEL\\KEL3\\Driver\\ORMEL LX\\Menu");
  // A key that needs a part has none without it; one that needs none
  // ignores it.
  EXPECT_EQ(DriverKeyPath(""), "");
  EXPECT_EQ(SettingKeyPath(SettingKey::kSpooler, "x"), "software\\ORMEL\\KEL3\\Spooler");
  char small[8] = "kept";
  EXPECT_FALSE(SettingKeyPath(SettingKey::kDriver, "ORMEL LX", small, sizeof small));
  EXPECT_STREQ(small, "");
}

TEST_F(Settings, TheConfigurationDocumentNamesEveryRow) {
  std::ifstream doc(kel3::test::SourceDir() + "/docs/configuration.md");
  ASSERT_TRUE(doc.good());
  std::stringstream text;
  text << doc.rdbuf();
  size_t count = 0;
  const SettingRow* rows = SettingRows(&count);
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].name == nullptr) continue;  // named by the caller: the key's row names it
    EXPECT_NE(text.str().find(std::string("`") + rows[i].name + "`"), std::string::npos)
        << rows[i].name;
  }
}

}  // namespace
