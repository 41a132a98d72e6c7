// The sample language libraries through the loaders, copies that outlive
// FreeLibrary, and malformed bundles refused without reading past them.
#include "platform/resources/resources.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/syscalls.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/image.h"
#include "platform/library/library.h"
#include "platform/menus/menus.h"
#include "platform/resources/bundle_format.h"
#include "tests/support/test_prefix.h"

namespace {

// Sample language libraries are looked up in the build tree's suite/resources folder, so these
// tests need a finished build.
std::string Library(const char* name) {
  return kel3::test::BuildDir() + "/suite/resources/" + name;
}

TEST(Resources, TheEnglishLibraryAnswersEveryIdentifierTheProgramUses) {
  HMODULE module = LoadLibraryA(Library("ormel_lx_en.so").c_str());
  ASSERT_NE(module, nullptr) << kel3::LastLibraryError();
  // The menu and images are loaded before FreeLibrary at the end of this block; everything after
  // it checks that they still work without the module.
  HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(801));
  HICON icons[3];
  for (int i = 0; i < 3; ++i) {
    icons[i] = static_cast<HICON>(
        LoadImageA(module, MAKEINTRESOURCEA(700 + i), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  }
  // No icon entry of 22 pixels is asked for elsewhere in this test; the size check further down
  // requires the result to come back exactly 22 wide.
  HICON big = static_cast<HICON>(
      LoadImageA(module, MAKEINTRESOURCEA(700), IMAGE_ICON, 22, 22, LR_DEFAULTCOLOR));
  char text[260];
  // The return is the length without the terminating NUL: "Head Cleaning" is 13 characters, so a
  // 260-byte buffer takes it whole.
  ASSERT_EQ(LoadStringA(module, 920, text, sizeof text), 13);
  EXPECT_STREQ(text, "Head Cleaning");
  char small[5];
  // A 5-byte buffer leaves room for 4 characters plus the NUL, so the text is cut to "Head" and 4
  // is returned.
  EXPECT_EQ(LoadStringA(module, 920, small, sizeof small), 4);
  EXPECT_STREQ(small, "Head");
  // The buffer still holds "Head Cleaning" from before, so the empty-string check shows that an
  // absent id clears it as well as returning 0.
  EXPECT_EQ(LoadStringA(module, 998, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(921));
  // Ids that the library does not hold give null rather than some other entry.
  EXPECT_EQ(LoadBitmapA(module, MAKEINTRESOURCEA(922)), nullptr);
  EXPECT_EQ(LoadMenuA(module, MAKEINTRESOURCEA(802)), nullptr);
  // Freed here, before any loaded object is touched, so every check below shows the objects are
  // copies that outlive the module.
  ASSERT_TRUE(FreeLibrary(module));

  // Everything loaded is the program's own now.
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 2);
  EXPECT_EQ(GetMenuItemID(popup, 0), 900u);
  EXPECT_EQ(GetMenuItemID(popup, 1), 901u);
  char itemText[64] = {};
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_TYPE;
  info.dwTypeData = itemText;
  info.cch = sizeof itemText;
  // Looked up by command id (FALSE means not by position), and the text is copied into itemText
  // through dwTypeData.
  ASSERT_TRUE(GetMenuItemInfoA(popup, 901, FALSE, &info));
  EXPECT_STREQ(itemText, "Monitoring Preferences...");
  for (HICON icon : icons) {
    const kel3::Image* image = kel3::IconImage(icon);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 16);
  }
  EXPECT_EQ(kel3::IconImage(big)->width, 22);
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 16);
  EXPECT_TRUE(DestroyMenu(menu));
  for (HICON icon : icons) DestroyIcon(icon);
  DestroyIcon(big);
  DeleteObject(bitmap);
}

TEST(Resources, TheJapaneseLibraryHoldsTheSameIdentifiers) {
  HMODULE module = LoadLibraryA(Library("ormel_lx_ja.so").c_str());
  ASSERT_NE(module, nullptr);
  std::vector<kel3::BundleEntry> entries;
  std::string error;
  ASSERT_TRUE(kel3::ReadModuleBundle(module, &entries, &error)) << error;
  EXPECT_EQ(entries.size(), 11u);  // with the three icons' names (700-702)
  char text[260];
  EXPECT_GT(LoadStringA(module, 920, text, sizeof text), 0);
  // Compared byte for byte, since the Japanese text is stored as UTF-8.
  EXPECT_STREQ(text,
               "\xE3\x83\x98\xE3\x83\x83\xE3\x83\x89\xE3\x82\xAF\xE3\x83\xAA\xE3\x83\xBC"
               "\xE3\x83\x8B\xE3\x83\xB3\xE3\x82\xB0");
  FreeLibrary(module);
  // An empty name and a path that does not exist both fail without a handle.
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(LoadLibraryA("C:\\no\\such.so"), nullptr);
}

std::string TestLibrary(const char* name) {
  return kel3::test::BuildDir() + "/tests/resources/" + name;
}

TEST(Resources, DamagedLibrariesAreRefusedWhole) {
  struct Case {
    const char* library;
    const char* why;
  } cases[] = {
      {"lying_bundle.so", "exceeds"},           // declared 4096 bytes, holds 29
      {"damaged_bundle.so", "does not match"},  // a sound string beside a short icon
      {"/lib/x86_64-linux-gnu/libm.so.6", "no resource bundle"},
  };
  for (const Case& c : cases) {
    // Absolute paths are taken as they are; bare names are test libraries built into
    // tests/resources.
    const std::string path = c.library[0] == '/' ? c.library : TestLibrary(c.library);
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << path << ": " << kel3::LastLibraryError();
    std::vector<kel3::BundleEntry> entries;
    std::string error;
    // Each case names a phrase its error must contain, so the test also pins which check rejected
    // the bundle.
    EXPECT_FALSE(kel3::ReadModuleBundle(module, &entries, &error)) << c.library;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.library << ": " << error;
    // Starts as "x" so that the empty-string check shows the loader cleared the buffer even though
    // it refused.
    char text[16] = "x";
    EXPECT_EQ(LoadStringA(module, 920, text, sizeof text), 0) << c.library;
    EXPECT_STREQ(text, "");
    // Once the bundle is refused as a whole, no loader answers from it, not even an entry that
    // looks sound.
    EXPECT_EQ(LoadImageA(module, MAKEINTRESOURCEA(700), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR),
              nullptr);
    EXPECT_EQ(LoadMenuA(module, MAKEINTRESOURCEA(801)), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(Resources, LoadersRefuseWhatTheyCannotAnswer) {
  HMODULE module = LoadLibraryA(Library("ormel_lx_ja.so").c_str());
  ASSERT_NE(module, nullptr);
  // A text cut to a small buffer ends before a whole character: "ヘ" is
  // three bytes, and a five-byte buffer holds one of them, not one and a
  // third.
  char small[5];
  EXPECT_EQ(LoadStringA(module, 920, small, sizeof small), 3);
  EXPECT_STREQ(small, "\xE3\x83\x98");
  // A zero-length buffer gets nothing written and returns 0.
  EXPECT_EQ(LoadStringA(module, 920, small, 0), 0);
  EXPECT_EQ(LoadImageA(module, MAKEINTRESOURCEA(700), 2 /* a cursor */, 16, 16, 0), nullptr);
  EXPECT_EQ(LoadImageA(module, "named", IMAGE_ICON, 16, 16, 0), nullptr);  // ids only
  EXPECT_EQ(GetProcAddress(module, "no_such_export"), nullptr);
  // The missing export leaves its own code for the caller to read.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  ASSERT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));  // already gone
  // The handle freed above is stale now, so even the export every sample library has is not found
  // through it.
  EXPECT_EQ(GetProcAddress(module, "kel3_resource_bundle"), nullptr);
  // A file that is no library does not load, and says why.
  EXPECT_EQ(LoadLibraryA((kel3::test::SourceDir() + "/suite/resources/en.rc").c_str()), nullptr);
  EXPECT_STRNE(kel3::LastLibraryError(), "");
}

// The dynamic loader failing under the calls: each answers with the
// platform's code, LoadLibraryA keeps the loader's reason, and a library is
// unloaded exactly once.
TEST(Resources, LoaderFailuresReachTheCaller) {
  const std::string path = Library("ormel_lx_en.so");
  {
    // Replaces the dlopen used by the platform until the end of this block; the successful load
    // after the block shows the real call is back.
    kel3::ScopedSyscall<decltype(kel3::Syscalls::dlopen)> refuse(
        &kel3::Syscalls::dlopen, [](const char*, int) -> void* { return nullptr; });
    kel3::ScopedSyscall<decltype(kel3::Syscalls::dlerror)> why(
        &kel3::Syscalls::dlerror, []() -> char* {
          // Static so that the pointer returned still points at live storage after the lambda
          // returns.
          static char text[] = "cannot allocate memory";
          return text;
        });
    // Cleared first, so the code checked next can only have come from LoadLibraryA.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_STREQ(kel3::LastLibraryError(), "cannot allocate memory");
  }
  HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr);
  {
    kel3::ScopedSyscall<decltype(kel3::Syscalls::dlsym)> refuse(
        &kel3::Syscalls::dlsym, [](void*, const char*) -> void* { return nullptr; });
    SetLastError(0);
    // With dlsym stubbed, the export lookup fails with the platform's code, not a crash.
    EXPECT_EQ(GetProcAddress(module, "kel3_resource_bundle"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // The loaders find no bundle either, and say so instead of reading.
    char text[64];
    EXPECT_EQ(LoadStringA(module, 920, text, sizeof text), 0);
  }
  // Outside the block the real dlsym is back and the export is found, so the failure above came
  // only from the stub.
  EXPECT_NE(GetProcAddress(module, "kel3_resource_bundle"), nullptr);
  // A static local can be reached from a lambda without captures, which the replacement must be,
  // so the counter lives here; it is reset in case the test is run more than once.
  static int closes;
  closes = 0;
  kel3::ScopedSyscall<decltype(kel3::Syscalls::dlclose)> count(&kel3::Syscalls::dlclose,
                                                               [](void* handle) -> int {
                                                                 ++closes;
                                                                 // Forwards to the real dlclose so the library is
                                                                 // really unloaded while still being counted.
                                                                 return dlclose(handle);
                                                               });
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));
  // The second FreeLibrary is refused before it reaches dlclose, so the library is closed exactly
  // once.
  EXPECT_EQ(closes, 1);
}

TEST(Resources, AMenuGivesBackItsPopupsWhenDestroyed) {
  HMODULE module = LoadLibraryA(Library("ormel_lx_en.so").c_str());
  ASSERT_NE(module, nullptr);
  HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(801));
  HMENU again = LoadMenuA(module, MAKEINTRESOURCEA(801));
  FreeLibrary(module);
  ASSERT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  // Two loads of the same menu give two separate popup handles, so destroying one leaves the other
  // whole.
  EXPECT_NE(GetSubMenu(again, 0), popup);                    // each load is a copy of its own
  EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(-1));  // a popup has no command
  EXPECT_TRUE(DestroyMenu(menu));
  // -1 is the answer for a handle that no longer names a menu.
  EXPECT_EQ(GetMenuItemCount(popup), -1);  // the popup went with its menu
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(again, 0)), 2);
  DestroyMenu(again);
}

TEST(Resources, AdminListsALibraryAndNamesWhatItLacks) {
  const std::string admin = kel3::test::BuildDir() + "/suite/admin/kel3-admin resources ";
  kel3::test::ScopedPrefix prefix;
  const std::string out = prefix.dir() + "/out.txt";
  // Standard output and error both go to the same file, which output() reads back after each run.
  auto run = [&](const std::string& library) {
    return kel3::test::RunShell(admin + "'" + library + "' >'" + out + "' 2>&1");
  };
  auto output = [&]() {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(run(Library("ormel_lx_en.so")), 0);
  const std::string listing = output();
  for (const char* line :
       {"menu    801  Tray | Printer | Monitoring Preferences...", "icon    700  16x16",
        "icon    702  16x16", "string  921  Print Head Alignment", "bitmap  920  16x16"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line << " in\n" << listing;
  }
  EXPECT_NE(run(TestLibrary("damaged_bundle.so")), 0);
  // The error for the damaged library names the entry it could not read.
  EXPECT_NE(output().find("image 700"), std::string::npos) << output();
  EXPECT_NE(run(TestLibrary("lying_bundle.so")), 0);
  EXPECT_NE(output().find("exceeds"), std::string::npos) << output();
  // A sound library without the tray menu and icons lists what it has and
  // fails, naming what is missing.
  EXPECT_NE(run(TestLibrary("partial_bundle.so")), 0);
  for (const char* line :
       {"string  920  x", "missing: menu 801", "missing: icon 700", "missing: icon 702"}) {
    EXPECT_NE(output().find(line), std::string::npos) << line << " in\n" << output();
  }
  EXPECT_NE(run("/no/such.so"), 0);
  EXPECT_NE(output().find("cannot load"), std::string::npos) << output();
}

// A bundle assembled by hand, then damaged in each way the reader guards.
std::vector<unsigned char> Bundle(uint32_t type, uint32_t id,
                                  const std::vector<unsigned char>& data,
                                  uint32_t lengthOverride = 0xFFFFFFFF) {
  // Twelve bytes of header, made of the magic and two little-endian words; the last word is 1
  // here, and the header test at the end shows it is the entry count.
  std::vector<unsigned char> b = {'K', '3', 'R', 'B', 1, 0, 0, 0, 1, 0, 0, 0};
  // Appends a 32-bit value low byte first.
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  put(type);
  put(id);
  // The data offset: 12 header bytes plus the 4 words of this one entry, 4 × 4 = 16, puts the data
  // at byte 28, straight after the table.
  put(28);
  // 0xFFFFFFFF is the sentinel for no override, so the true data size is written; any other value
  // forges the length.
  put(lengthOverride != 0xFFFFFFFF ? lengthOverride : static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(Resources, MalformedBundlesAreRefused) {
  // The first two cases are valid on purpose, so each refusal below can be traced to the one
  // change made for it.
  const std::vector<unsigned char> image = {2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<unsigned char> menu = {2, 0, 0, 0, 0,   0, 1, 0, 'T', 0, 0, 0x84, 3,
                                           0, 0, 1, 0, 'P', 3, 0, 0, 0,   0, 0, 0,    0};
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool valid;
  } cases[] = {
      {"a sound image", Bundle(kel3::bundle::kIcon, 700, image), true},
      {"a sound menu", Bundle(kel3::bundle::kMenu, 801, menu), true},
      {"no magic", {'X', '3', 'R', 'B', 1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"too short", {'K', '3'}, false},
      {"entry past the end", Bundle(kel3::bundle::kIcon, 700, image, 1000), false},
      {"pixels short of the size", Bundle(kel3::bundle::kIcon, 700, {2, 0, 0, 0, 2, 0, 0, 0, 1}),
       false},
      {"huge image", Bundle(kel3::bundle::kBitmap, 920, {0, 0, 1, 0, 0, 0, 1, 0}), false},
      {"menu text past its entry", Bundle(kel3::bundle::kMenu, 801, {0, 0, 1, 0, 0, 0, 200, 0}),
       false},
      {"popup never closed", Bundle(kel3::bundle::kMenu, 801, {2, 0, 0, 0, 0, 0, 0, 0}), false},
      {"unknown type", Bundle(9, 1, {}), false},
  };
  for (const Case& c : cases) {
    std::vector<kel3::BundleEntry> entries;
    std::string error;
    // ReadBundle must return exactly the expected validity; a valid case that fails prints the
    // reader's error.
    EXPECT_EQ(kel3::ReadBundle(c.bytes.data(), c.bytes.size(), &entries, &error), c.valid)
        << c.what << ": " << error;
  }
  // Declares 0x0FFFFFFF entries: at 16 bytes each, the table would reach far beyond the 12 bytes
  // given, so the reader must refuse before it walks the table.
  std::vector<unsigned char> header = {'K', '3', 'R', 'B', 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F};
  std::vector<kel3::BundleEntry> entries;
  std::string error;
  EXPECT_FALSE(kel3::ReadBundle(header.data(), header.size(), &entries, &error));
  EXPECT_NE(error.find("entry table"), std::string::npos) << error;
}

// An icon that comes in several sizes: LoadImageA takes the size asked
// for as it is, and for another size scales down the nearest larger one.
TEST(Resources, AnIconInSeveralSizesIsTakenFromTheNearestSize) {
  HMODULE module =
      LoadLibraryA((kel3::test::BuildDir() + "/lib/kel3/generic/kel3_generic_en.so").c_str());
  ASSERT_NE(module, nullptr) << kel3::LastLibraryError();
  std::vector<kel3::BundleEntry> entries;
  std::string error;
  ASSERT_TRUE(kel3::ReadModuleBundle(module, &entries, &error)) << error;
  // Counts the stored pictures of icon 700; each size is its own bundle entry with the same type
  // and id.
  int sizes = 0;
  for (const kel3::BundleEntry& e : entries) {
    if (e.type == kel3::bundle::kIcon && e.id == 700) ++sizes;
  }
  EXPECT_EQ(sizes, 4);
  const auto load = [&](int size) {
    return static_cast<HICON>(
        LoadImageA(module, MAKEINTRESOURCEA(700), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  };
  HICON i24 = load(24);
  HICON i22 = load(22);
  HICON i48 = load(48);
  HICON i16 = load(16);
  ASSERT_TRUE(i24 && i22 && i48 && i16);
  EXPECT_EQ(kel3::IconImage(i48)->width, 48);
  EXPECT_EQ(kel3::IconImage(i16)->width, 16);
  // 22 is not stored, and 24 is the nearest larger stored size (index 1 of the list below), so the
  // 22-pixel icon must equal the 24-pixel picture scaled down to 22.
  const kel3::Image expected = kel3::ScaleImage(*kel3::IconImage(i24), 22, 22);
  EXPECT_EQ(kel3::IconImage(i22)->argb, expected.argb);
  // Every icon keeps the four stored sizes, smallest first, for a tray
  // host that draws it at another size.
  const std::vector<kel3::Image>* stored = kel3::IconSizes(i22);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->size(), 4u);
  EXPECT_EQ((*stored)[0].width, 16);
  EXPECT_EQ((*stored)[3].width, 48);
  // The stored list holds the same pixels as the direct 24-pixel load, so both come from one
  // entry.
  EXPECT_EQ((*stored)[1].argb, kel3::IconImage(i24)->argb);
  // The 16-pixel picture is drawn for 16, not the 48 one shrunk.
  EXPECT_NE(kel3::IconImage(i16)->argb, kel3::ScaleImage(*kel3::IconImage(i48), 16, 16).argb);
  for (HICON icon : {i24, i22, i48, i16}) DestroyIcon(icon);
  FreeLibrary(module);
}

// kel3-rc: an icon line takes one PNG per size, each size once; a bitmap
// takes one.
TEST(Resources, TheCompilerTakesAnIconInSeveralSizesEachSizeOnce) {
  kel3::test::ScopedPrefix scratch;
  // The PNG files are read from the source tree, and each script names its pictures relative to
  // this folder.
  const std::string png = kel3::test::SourceDir() + "/suite/generic/png";
  const struct {
    const char* script;
    int status;
    const char* message;
  } cases[] = {
      {"icon 700 ready_16.png ready_48.png\n", 0, ""},
      {"icon 700 ready_16.png attention_16.png\n", 1, "has the size of an earlier picture"},
      {"icon 700 ready_16.png\nicon 700 ready_24.png\n", 1, "icon 700 twice"},
      {"bitmap 920 tool_hide.png tool_queue.png\n", 1, "a bitmap takes one PNG file"},
      {"icon 700\n", 1, "icon needs a PNG file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The same t.rc is rewritten for each case; the temporary stream is closed and flushed before
    // kel3-rc runs.
    std::ofstream(scratch.dir() + "/t.rc") << c.script;
    const std::string log = scratch.dir() + "/log.txt";
    // Only standard error goes to the log; standard output is not captured.
    const int status =
        kel3::test::RunShell(kel3::test::BuildDir() + "/suite/rc/kel3-rc '" + scratch.dir() +
                             "/t.rc' '" + png + "' '" + scratch.dir() + "/out.c' 2>'" + log + "'");
    // WEXITSTATUS is read without checking WIFEXITED, so a compiler killed by a signal shows up
    // here as a wrong status.
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // For the accepted case the message is "", which find locates at position 0, so that check
    // always passes and only the status counts.
    EXPECT_NE(text.str().find(c.message), std::string::npos) << text.str();
  }
}

}  // namespace
