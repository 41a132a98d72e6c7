// The frame's start-up on the headless backend with the demo driver in a
// real prefix: results 1, 0 and -1, the hand-over to a running copy, the
// refresh message, the message boxes, and the tool entries of the menu.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/target_keys.h"
#include "frame/exit_reason.h"
#include "frame/main_frame.h"
#include "instances/instance_table.h"
#include "platform/dialogs/dialogs.h"
#include "platform/display/headless/headless.h"
#include "platform/menus/menus.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/sync/sync.h"
#include "platform/windowing/windowing.h"
#include "tests/support/held_mutex.h"
#include "tests/support/test_prefix.h"

namespace {

class StartUp : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    kel3::headless::Use();
    kel3::headless::Reset();
    kel3::headless::ResetTray();
    kel3::headless::ClearMessageBoxes();
    kel3::headless::ClearPopups();
    ASSERT_TRUE(kel3::test::InstallDemoPrefix(prefix_.dir()));
    frame_ = NewFrame();
  }
  void TearDown() override {
    for (CMainFrame* f : frames_) {
      f->Teardown();
      delete f;
    }
    g_pMainFrame = nullptr;
  }
  CMainFrame* NewFrame(const char* printer = "Office Laser") {
    auto* f = new CMainFrame();
    frames_.push_back(f);
    g_pMainFrame = f;
    f->CreateFrameWindow("TrayIconWClass", "KEL3 TrayIcon", 0x20CF0000, nullptr, nullptr);
    std::strcpy(f->m_szPrinterName, printer);
    std::strcpy(f->m_szPortName, "USB001");
    std::strcpy(f->m_szDriverName, "ORMEL LX");
    std::strcpy(f->m_szModelName, "LX-200");
    return f;
  }
  void SetHklm(const char* key, const char* name, const char* value) {
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(k);
  }
  std::vector<kel3::headless::PopupItem> PopupItems() {
    kel3::headless::SetNextMenuChoice(0);
    TrackPopupMenu(GetSubMenu(frame_->m_hMenu, 0), TPM_RIGHTBUTTON, 0, 0, 0, frame_->m_hWnd,
                   nullptr);
    return kel3::headless::PopupsShown().back().items;
  }
  CMainFrame* frame_ = nullptr;
  std::vector<CMainFrame*> frames_;
};

TEST_F(StartUp, AFirstStartRegistersShowsTheIconAndBuildsTheMenu) {
  ASSERT_EQ(frame_->StartUp(), 1);
  const auto icons = kel3::headless::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, "Office Laser");
  EXPECT_EQ(icons[0].callbackMessage, 1124u);
  EXPECT_EQ(icons[0].icon, frame_->m_hIcons[0]);
  EXPECT_EQ(frame_->m_hResource, nullptr);  // unloaded again
  const auto items = PopupItems();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].id, 900u);
  EXPECT_EQ(items[0].text, "Office Laser");
  EXPECT_EQ(items[0].state & MFS_DEFAULT, static_cast<UINT>(MFS_DEFAULT));
  EXPECT_EQ(items[1].id, 901u);
  EXPECT_EQ(items[2].type, static_cast<UINT>(MFT_SEPARATOR));
  EXPECT_EQ(items[3].id, 920u);
  EXPECT_EQ(items[3].type, static_cast<UINT>(MFT_OWNERDRAW));
  EXPECT_EQ(items[4].type, static_cast<UINT>(MFT_SEPARATOR));  // Separators=2
  EXPECT_EQ(items[5].id, 921u);
  const auto timers = kel3::headless::Timers();
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0].id, 2u);
  EXPECT_EQ(timers[0].elapse, 60000u);
  EXPECT_EQ(timers[1].id, 4u);
  EXPECT_EQ(timers[1].elapse, 3000u);
}

// Any X client can post the tray callback to the frame window (and any
// bus connection call ContextMenu). Each right-button press arriving while
// the menu was open opened another menu inside it: 20,000 posts stacked
// about 12,200 menus and the program died of a stack overflow. However many
// come, one menu is open at a time, and the program still runs.
TEST_F(StartUp, ForgedRightClicksWhileTheMenuIsOpenNeverOpenASecondOne) {
  ASSERT_EQ(frame_->StartUp(), 1);
  // The loop of a menu left open runs until nothing more can arrive: no
  // timers, so that it ends once the posts are delivered.
  KillTimer(frame_->m_hWnd, kPrinterCheckTimer);
  KillTimer(frame_->m_hWnd, kMaskCheckTimer);
  kel3::headless::ClearPopups();
  kel3::headless::KeepModalWindowsOpen(true);
  for (int i = 0; i < 300; ++i) {
    kel3::headless::PostFromOtherProcess(frame_->m_hWnd, 1124, 0, WM_RBUTTONDOWN);
  }
  kel3::headless::DispatchPending();
  kel3::headless::KeepModalWindowsOpen(false);
  EXPECT_EQ(kel3::headless::MostPopupsOpenAtOnce(), 1);
  EXPECT_FALSE(kel3::headless::PopupsShown().empty());
  EXPECT_TRUE(IsWindow(frame_->m_hWnd));
  EXPECT_FALSE(kel3::headless::QuitQueued());
  // The next right-click opens the menu as ever.
  kel3::headless::ClearPopups();
  kel3::headless::SetNextMenuChoice(0);
  kel3::headless::PostFromOtherProcess(frame_->m_hWnd, 1124, 0, WM_RBUTTONDOWN);
  kel3::headless::DispatchPending();
  EXPECT_EQ(kel3::headless::PopupsShown().size(), 1u);
}

TEST_F(StartUp, OwnerDrawnEntriesFollowTheDrawingGeometry) {
  ASSERT_EQ(frame_->StartUp(), 1);
  kel3::headless::ClearDrawCalls();
  PopupItems();
  bool sawBitmap = false, sawText = false;
  for (const auto& call : kel3::headless::DrawCalls()) {
    if (call.what == "blit") {
      EXPECT_EQ(call.x, 1 + 4);  // 4 pixels from the item's left edge (the popup's border is 1)
      sawBitmap = true;
    }
    if (call.what == "text" && call.text == "Head Cleaning") {
      EXPECT_EQ(call.x, 1 + 16 + 4 + 10);  // 10 pixels right of the 16-pixel bitmap
      sawText = true;
    }
  }
  EXPECT_TRUE(sawBitmap);
  EXPECT_TRUE(sawText);
}

TEST_F(StartUp, ASecondStartHandsOverToTheRunningCopy) {
  HWND running = reinterpret_cast<HWND>(0x00500001);
  kel3::headless::AddForeignWindow(running, "TrayIconWClass", "KEL3 TrayIcon");
  // As the running copy's own SethWindow marked its window.
  kel3::headless::SetForeignWindowProperty(running, kInstanceProperty, "3:Office Laser");
  HWND none = nullptr;
  HANDLE table = nullptr;
  ASSERT_EQ(MultiExecuteCheck("Office Laser", "", 3, 0xFFFFFFFF, &none, &table), 0);
  SethWindow("Office Laser", "", running, 3);
  EXPECT_EQ(frame_->StartUp(), 0);
  EXPECT_EQ(kel3::headless::Posted().back().hwnd, running);
  EXPECT_EQ(kel3::headless::Posted().back().message, 1224u);
  EXPECT_TRUE(kel3::headless::TrayIcons().empty());
  EXPECT_EQ(frame_->m_hInstanceTable, nullptr);
  CMainFrame* remover = NewFrame();
  remover->m_fRemove = 1;
  EXPECT_EQ(remover->StartUp(), 0);
  EXPECT_EQ(kel3::headless::Posted().back().message, static_cast<UINT>(WM_CLOSE));
  CloseHandle(table);
}

TEST_F(StartUp, RemoveModeWithNoneRunningRegistersAndClearsAgain) {
  frame_->m_fRemove = 1;
  EXPECT_EQ(frame_->StartUp(), 0);
  EXPECT_EQ(frame_->m_hInstanceTable, nullptr);
  HWND other = nullptr;
  HANDLE table = nullptr;
  EXPECT_EQ(MultiExecuteCheck("Office Laser", "", 3, 1, &other, &table), 0);  // slot is free
  CloseHandle(table);
}

TEST_F(StartUp, ResultsMinusOneAndZero) {
  // Monitoring switched off for the printer.
  ASSERT_EQ(kel3::SetSpoolerPrinterDword("Office Laser", "KELSetting", 1), 0u);
  EXPECT_EQ(frame_->StartUp(), -1);
  frame_->Teardown();
  ASSERT_EQ(kel3::SetSpoolerPrinterDword("Office Laser", "KELSetting", 0), 0u);
  // The tray host never answers: 0.
  CMainFrame* second = NewFrame();
  kel3::headless::FailNextTrayAdd();
  EXPECT_EQ(second->StartUp(), 0);
  second->Teardown();
  // The icon disabled in the user's key: -1, and WriteTrayIconEnable keeps it so.
  CMainFrame* third = NewFrame();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                          "software\\ORMEL\\KEL3\\KELData\\OMLTarget\\P0000000000000000", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const DWORD off = 0;
  RegSetValueExA(key, "TrayIconEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), 4);
  RegCloseKey(key);
  EXPECT_EQ(third->StartUp(), -1);
  EXPECT_EQ(third->WriteTrayIconEnable(), 1);
}

// A start whose settings key cannot be had: the key cannot be made (the
// user hive is write-locked by another program) and the path stays empty;
// the profile then decides, as for a key that does not open, and the
// user hive's root is never read as if it were the key. When another
// program holds the suite's settings lock too long, the start ends without
// an icon and keeps its start-up entry (result 0, not -1), saying why.
TEST_F(StartUp, AStartWithoutASettingsKeyOfItsOwn) {
  // The profile switches the icon on: only a start that reads it shows one.
  const std::string profile = prefix_.DriveC("Program Files/ORMEL/LX/LX.INI");
  std::string text;
  {
    std::ifstream in(profile);
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
  }
  const size_t section = text.find("[LX-200]\n");
  ASSERT_NE(section, std::string::npos);
  text.insert(section + 9, "TrayIconEnable=1\n");
  std::ofstream(profile, std::ios::trunc) << text;
  {
    kel3::RegCloseHives();  // reopened with the short busy time
    setenv("KEL3_REGISTRY_BUSY_MS", "100", 1);
    HKEY opened = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_READ, &opened);
    RegCloseKey(opened);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((prefix_.dir() + "/user.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(frame_->StartUp(), 1);
    EXPECT_STREQ(frame_->m_szTargetKey, "");
    EXPECT_EQ(kel3::headless::TrayIcons().size(), 1u);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    unsetenv("KEL3_REGISTRY_BUSY_MS");
    kel3::RegCloseHives();
  }
  frame_->Teardown();

  kel3::test::MutexHeldElsewhere holder(kTargetKeysLock);
  ASSERT_TRUE(holder.held());
  SetTargetKeysLockWaitForTests(300);
  ClearExitNote();
  CMainFrame* second = NewFrame();
  EXPECT_EQ(second->StartUp(), 0);
  EXPECT_NE(std::string(NotedExitLine()).find("settings lock (KEL3TargetKeys)"), std::string::npos)
      << NotedExitLine();
  holder.Release();
  SetTargetKeysLockWaitForTests(30000);
  ClearExitNote();
}

TEST_F(StartUp, AMissingResourceLibraryShowsItsBox) {
  std::remove(prefix_.DriveC("Program Files/ORMEL/LX/ormel_lx_en.so").c_str());
  EXPECT_EQ(frame_->StartUp(), -1);
  const auto boxes = kel3::headless::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not find specified file.");
  EXPECT_EQ(boxes[0].caption, "ORMEL Drevane 3");
  EXPECT_EQ(boxes[0].owner, frame_->m_hWnd);
}

// A table that cannot be used: the cause reaches standard error first (a
// start at log-in or from a script has nobody to dismiss a box), and the
// "Insufficient memory." box is shown only for a table that is full. A lock
// held past the wait or a planted object is no shortage of memory: no box,
// which before held the start until someone dismissed it. A close request
// never waits on a box.
TEST_F(StartUp, AnUnusableTableSaysWhyFirstAndShowsTheBoxOnlyWhenFull) {
  std::vector<HANDLE> held;
  const struct {
    const char* name;
    std::function<void()> setup;
    bool holdLock;
    bool remove;
    bool box;
    const char* cause;
  } cases[] = {
      {"no table name",
       [this] { SetHklm("software\\ORMEL\\KEL3\\Driver\\ORMEL LX", "MapFileName", ""); }, false,
       false, false, "the MapFileName value of the driver of 'Office Laser' is empty"},
      {"lock held past the wait", [] { setenv("KEL3_TABLE_LOCK_WAIT", "0", 1); }, true, false,
       false, "was held for 0 s by another program"},
      {"table full",
       [&held] {
         for (int i = 0; i < 499; ++i) {
           const std::string key = "printer-" + std::to_string(i);
           HWND other = nullptr;
           HANDLE mapping = nullptr;
           MultiExecuteCheck(key.c_str(), "", 2, 0x10 + i, &other, &mapping);
           held.push_back(mapping);
         }
       },
       false, false, true, "the instance table is full"},
      {"table full, a close request", [] {}, false, true, false, "the instance table is full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<kel3::test::MutexHeldElsewhere> holder;
    if (c.holdLock) {
      holder = std::make_unique<kel3::test::MutexHeldElsewhere>("KelV3MapFile.lock");
      ASSERT_TRUE(holder->held());
    }
    c.setup();
    kel3::headless::ClearMessageBoxes();
    ClearExitNote();
    CMainFrame* f = NewFrame();
    f->m_fRemove = c.remove ? 1 : 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(f->StartUp(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(NotedExitCode(), ExitCode::kInstanceTableUnusable);
    EXPECT_NE(said.find(c.cause), std::string::npos) << said;
    EXPECT_TRUE(ExitLineSaid());
    const auto boxes = kel3::headless::MessageBoxes();
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Insufficient memory.");
      EXPECT_EQ(boxes[0].owner, nullptr);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    unsetenv("KEL3_TABLE_LOCK_WAIT");
    HKEY driver = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\ORMEL\\KEL3\\Driver\\ORMEL LX", 0, KEY_ALL_ACCESS,
                  &driver);
    RegDeleteValueA(driver, "MapFileName");
    RegCloseKey(driver);
  }
  for (HANDLE h : held) CloseHandle(h);
  ClearExitNote();
}

TEST_F(StartUp, ALongNameIsCutAtACharacterAndAnOddIndexShowsTheFirstIcon) {
  // 62 ASCII bytes and a 3-byte character: the character would end past
  // the 63 bytes the tip holds, so it goes whole.
  const std::string name = std::string(62, 'a') + "\xE3\x83\x97" + "zz";
  ASSERT_EQ(kel3::AddSpoolerPrinter({name, "USB002", "ORMEL LX", ""}), 0u);
  CMainFrame* f = NewFrame(name.c_str());
  f->m_dwSelectedIcon = 0;
  ASSERT_EQ(f->StartUp(), 1);
  EXPECT_EQ(kel3::headless::TrayIcons().back().tip, std::string(62, 'a'));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, f->m_szTargetKey, 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const DWORD odd = 7;
  RegSetValueExA(key, "TrayIconSelected", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&odd), 4);
  RegCloseKey(key);
  f->OnRefreshIcon(0, 0);
  EXPECT_EQ(kel3::headless::TrayIcons().back().icon, f->m_hIcons[0]);
}

// A printer known only by its port shows the port as its tip and as the
// menu's first entry (its settings key is the port list's, switched on by
// the user: it gets no driver defaults).
TEST_F(StartUp, APrinterKnownByItsPortShowsThePort) {
  CMainFrame* f = NewFrame("");
  std::strcpy(f->m_szPortName, "LPT9:");
  int portList = 0;
  char path[260] = {};
  GetTargetKey("", "LPT9:", "LX-200", &portList, path);
  ASSERT_EQ(portList, 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const DWORD on = 1;
  RegSetValueExA(key, "TrayIconEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
  RegCloseKey(key);
  ASSERT_EQ(f->StartUp(), 1);
  EXPECT_EQ(kel3::headless::TrayIcons().back().tip, "LPT9:");
  frame_ = f;
  const auto items = PopupItems();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].id, 900u);
  EXPECT_EQ(items[0].text, "LPT9:");
}

TEST_F(StartUp, TheRefreshMessageSwapsTheIcon) {
  ASSERT_EQ(frame_->StartUp(), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, frame_->m_szTargetKey, 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const DWORD attention = 1;
  RegSetValueExA(key, "TrayIconSelected", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&attention),
                 4);
  RegCloseKey(key);
  PostMessageA(frame_->m_hWnd, 1224, 0, 0);
  kel3::headless::DispatchPending();
  EXPECT_EQ(kel3::headless::TrayIcons()[0].icon, frame_->m_hIcons[1]);
  EXPECT_EQ(kel3::headless::TrayCalls().back().message, static_cast<DWORD>(NIM_MODIFY));
}

TEST_F(StartUp, TheDependentProgramsEntryNeedsItsIoUrlKey) {
  SetHklm("software\\ORMEL\\KEL3\\Driver\\ORMEL LX", "DepExe", "C:\\Tools\\tool.exe");
  SetHklm("software\\ORMEL\\KEL3\\Driver\\ORMEL LX\\Menu", "921", "C:\\Tools\\TOOL.EXE MENU");
  ASSERT_EQ(frame_->StartUp(), 1);
  auto items = PopupItems();
  ASSERT_EQ(items.size(), 4u);  // 921 hidden: no separator for it either
  EXPECT_EQ(items[3].id, 920u);
  frame_->Teardown();
  SetHklm("Software\\ORMEL\\ORMEL LX IO_URL", "x", "1");
  CMainFrame* again = NewFrame();
  frame_ = again;
  HWND other = nullptr;
  ASSERT_EQ(again->StartUp(), 1) << other;
  items = PopupItems();
  EXPECT_EQ(items.size(), 6u);
}

// Each start-up that shows no icon notes its cause for the user: the exit
// code and one line (none where the platform has said it already).
TEST_F(StartUp, EachEndWithoutAnIconNotesItsCause) {
  const struct {
    const char* name;
    std::function<void(CMainFrame*, const std::string& lx)> setup;
    int result;
    ExitCode code;
    std::string line;  // the line's start
  } cases[] = {
      {"monitoring off",
       [](CMainFrame*, const std::string&) {
         kel3::SetSpoolerPrinterDword("Office Laser", "KELSetting", 1);
       },
       -1, ExitCode::kOk,
       "kel3-tray: monitoring is switched off for 'Office Laser' (KELSetting), so it shows no "
       "icon: switch monitoring on in the printer's monitoring preferences (kel3-status /P "
       "\"Office Laser\" /E)"},
      {"no tray host", [](CMainFrame*, const std::string&) { kel3::headless::FailNextTrayAdd(); },
       0, ExitCode::kNoTrayHost, ""},
      {"icon switched off",
       [](CMainFrame*, const std::string&) {
         int portList = 0;
         char path[260] = {};
         GetTargetKey("Office Laser", "USB001", "LX-200", &portList, path);
         HKEY key = nullptr;
         RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key);
         const DWORD off = 0;
         RegSetValueExA(key, "TrayIconEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                        4);
         RegCloseKey(key);
       },
       -1, ExitCode::kOk,
       "kel3-tray: the icon for 'Office Laser' is switched off in its monitoring preferences: "
       "switch it on there (kel3-status /P \"Office Laser\" /E), or run: kel3-admin reg set "
       "'HKCU\\software\\ORMEL\\KEL3\\KELData\\OMLTarget\\P0000000000000000' "
       "TrayIconEnable --dword 1"},
      {"missing library",
       [](CMainFrame*, const std::string& lx) { std::remove((lx + "ormel_lx_en.so").c_str()); }, -1,
       ExitCode::kLibraryUnusable,
       "kel3-tray: the driver's language library @ormel_lx_en.so cannot be loaded, so the icon "
       "has no pictures or texts: install the driver again ("},
      {"library without menu",
       [](CMainFrame*, const std::string& lx) {
         kel3::test::RunShell("cp '" + kel3::test::BuildDir() +
                              "/tests/resources/partial_bundle.so' '" + lx + "ormel_lx_en.so'");
       },
       0, ExitCode::kLibraryUnusable,
       "kel3-tray: the driver's language library @ormel_lx_en.so has no tray menu (menu 801 "
       "with a popup): install the driver again"},
      {"unusable table",
       [this](CMainFrame*, const std::string&) {
         SetHklm("software\\ORMEL\\KEL3\\Driver\\ORMEL LX", "MapFileName", "");
       },
       0, ExitCode::kInstanceTableUnusable, "kel3-tray: the shared instance table cannot be used"},
      {"driver without key",
       [](CMainFrame* f, const std::string&) { std::strcpy(f->m_szDriverName, "Vendor LX"); }, -1,
       ExitCode::kDriverNotInstalled,
       "kel3-tray: 'Office Laser' uses the driver 'Vendor LX', which is not installed (no key "
       "HKLM\\software\\ORMEL\\KEL3\\Driver\\Vendor LX): install that driver, or give the "
       "printer the suite's generic driver: kel3-admin printer remove 'Office Laser' && "
       "kel3-admin printer add 'Office Laser' --port 'USB001' --driver \"KEL3 Generic\""},
      {"driver without profile",
       [this](CMainFrame* f, const std::string&) {
         SetHklm("software\\ORMEL\\KEL3\\Driver\\Bare", "ModelID", "LX-200");
         std::strcpy(f->m_szDriverName, "Bare");
       },
       -1, ExitCode::kDriverNotInstalled,
       "kel3-tray: the driver 'Bare' names no profile for the model 'LX-200'"},
      {"no driver library for a new key",
       [](CMainFrame*, const std::string& lx) {
         std::ofstream(lx + "LX.INI") << "[LX-200]\nPrnDll=missing.so\n[English]\nResDll=ormel_lx_"
                                         "en.so\n";
       },
       -1, ExitCode::kDriverNotInstalled,
       "kel3-tray: the driver library for 'Office Laser' cannot be used (PrnDll in section "
       "[LX-200] of @LX.INI), so its new settings have no defaults: install the driver again"},
      {"remove mode, none running", [](CMainFrame* f, const std::string&) { f->m_fRemove = 1; }, 0,
       ExitCode::kOk, "kel3-tray: no kel3-tray is running for 'Office Laser'; nothing to close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A prefix of its own: a case may change the driver's files, and a
    // library file is never rewritten under a process that has it loaded.
    kel3::test::ScopedPrefix fresh;
    ASSERT_TRUE(kel3::test::InstallDemoPrefix(fresh.dir()));
    const std::string lx = fresh.DriveC("Program Files/ORMEL/LX/");
    ClearExitNote();
    CMainFrame* frame = NewFrame();
    c.setup(frame, lx);
    EXPECT_EQ(frame->StartUp(), c.result);
    frame->Teardown();
    EXPECT_EQ(NotedExitCode(), c.code);
    std::string line = c.line;
    if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, lx);
    EXPECT_EQ(std::string(NotedExitLine()).rfind(line, 0), 0u) << NotedExitLine();
  }
}

}  // namespace
