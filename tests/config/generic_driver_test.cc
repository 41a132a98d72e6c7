// The generic driver "KEL3 Generic" in a fresh prefix, installed by nothing
// but the prefix's own seeding: every part is found where the tray program
// looks, each language's library answers what the program asks of it (the
// menu, the three icons in every size, the three tools' texts and
// pictures), and a first registration turns the icon on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/driver_key.h"
#include "config/resource_ids.h"
#include "config/resource_locator.h"
#include "config/target_keys.h"
#include "platform/gdi/gdi.h"
#include "platform/library/library.h"
#include "platform/menus/menus.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"
#include "platform/spooler/spooler.h"
#include "tests/support/test_prefix.h"

namespace {

constexpr char kModel[] = "Generic";
constexpr char kSuite[] = "C:\\Program Files\\KEL3\\";
constexpr char kFolder[] = "C:\\Program Files\\KEL3\\generic\\";

class GenericDriver : public kel3::test::PrefixTest {
 protected:
  void TearDown() override { setenv("LANG", "C.UTF-8", 1); }
  static std::string MenuValue(const char* name) {
    HKEY key = nullptr;
    const std::string path = SettingKeyPath(SettingKey::kDriverMenu, kGenericDriverName);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return "?";
    char text[260] = {};
    DWORD size = sizeof text - 1;
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return text;
  }
  char out_[260] = {};
};

TEST_F(GenericDriver, EveryPartOfAFreshPrefixsGenericDriverIsFound) {
  const char* driver = kGenericDriverName;
  ASSERT_EQ(DriverKeyExists(driver), 1);
  ASSERT_EQ(ReadDriverValue(out_, "ModelID", driver, "any"), 1);
  EXPECT_STREQ(out_, kModel);
  ASSERT_EQ(GetStatusWindowProgram(out_, driver, kModel), 1);
  EXPECT_EQ(std::string(out_), std::string(kSuite) + "kel3-status");
  ASSERT_EQ(GetProfilePath(out_, driver, kModel), 1);
  EXPECT_EQ(std::string(out_), std::string(kFolder) + "GENERIC.INI");
  ASSERT_EQ(GetPrinterDllPath(out_, driver, kModel), 1);
  EXPECT_EQ(std::string(out_), std::string(kFolder) + "kel3_generic_driver.so");
  EXPECT_EQ(FileExists(out_), 1);
  // The tools: two of the generic tool, and the tray program itself in
  // remove mode, each a program that exists; a separator before the third.
  for (const char* id : {"920", "921", "922"}) {
    std::string program = MenuValue(id);
    ASSERT_EQ(program[0], '"') << id;
    program = program.substr(1, program.find('"', 1) - 1);
    EXPECT_EQ(FileExists(program.c_str()), 1) << program;
  }
  EXPECT_EQ(MenuValue("922"), std::string("\"") + kSuite + "kel3-tray\" /R");
  EXPECT_EQ(MenuValue("Separators"), "3");
}

TEST_F(GenericDriver, EachLanguagesLibraryAnswersTheProgram) {
  const struct {
    const char* lang;
    const char* library;
    const char* hide;
  } cases[] = {
      {"en_GB.UTF-8", "kel3_generic_en.so", "Hide This Printer's Icon"},
      {"ja_JP.UTF-8", "kel3_generic_ja.so",
       "\xE3\x81\x93\xE3\x81\xAE\xE3\x83\x97\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xBF\xE3\x83\xBC"
       "\xE3\x81\xAE\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xB3\xE3\x83\xB3\xE3\x82\x92\xE9\x9A\xA0"
       "\xE3\x81\x99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    setenv("LANG", c.lang, 1);
    ASSERT_EQ(GetResourceDllPath(out_, kGenericDriverName, kModel), 1);
    EXPECT_EQ(std::string(out_), std::string(kFolder) + c.library);
    HMODULE module = LoadLibraryA(out_);
    ASSERT_NE(module, nullptr) << kel3::LastLibraryError();
    HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(IDR_TRAY_MENU));
    HMENU popup = GetSubMenu(menu, 0);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetMenuItemID(popup, 1), 901u);
    DestroyMenu(menu);
    // Each icon in the four sizes, the one asked for taken as it is.
    for (int i = 0; i < IDI_TRAY_COUNT; ++i) {
      for (int size : {16, 24, 32, 48}) {
        HICON icon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(IDI_TRAY_FIRST + i),
                                                   IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << IDI_TRAY_FIRST + i << " at " << size;
        DestroyIcon(icon);
      }
    }
    for (int id = IDS_TOOL_FIRST; id <= IDS_TOOL_LAST; ++id) {
      char text[260];
      HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(id));
      const bool declared = id <= 922;
      EXPECT_EQ(LoadStringA(module, id, text, sizeof text) > 0, declared) << id;
      EXPECT_EQ(bitmap != nullptr, declared) << id;
      if (id == 922) {
        EXPECT_STREQ(text, c.hide);
      }
      if (bitmap != nullptr) DeleteObject(bitmap);
    }
    FreeLibrary(module);
  }
}

TEST_F(GenericDriver, APrinterWithTheGenericDriverGetsItsIconOnAtFirstRegistration) {
  ASSERT_EQ(kel3::AddSpoolerPrinter({"Office Laser", "USB001", kGenericDriverName, ""}), 0u);
  int portList = -1;
  char key[260] = {};
  EXPECT_EQ(GetTargetKey("Office Laser", "USB001", kModel, &portList, key), 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD enable = 0;
  DWORD size = sizeof enable;
  EXPECT_EQ(RegQueryValueExA(k, "TrayIconEnable", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&enable), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(enable, 1u);
  RegCloseKey(k);
}

}  // namespace
