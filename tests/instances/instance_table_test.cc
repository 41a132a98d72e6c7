// The instance table on real shared memory in a fresh prefix: registration,
// live and stale windows, clearing and reuse, full tables, both layouts,
// driver-specific tables, damaged tables, lifetime and concurrent starts.
#include "instances/instance_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/base/syscalls.h"
#include "platform/display/headless/headless.h"
#include "platform/registry/registry.h"
#include "platform/sharedmem/sharedmem.h"
#include "platform/spooler/spooler.h"
#include "platform/sync/sync.h"
#include "platform/system/system.h"
#include "platform/windowing/windowing.h"
#include "tests/support/test_prefix.h"

namespace {

// Handle constants that are integers cast to pointers, named once.
const HANDLE kNoFile = INVALID_HANDLE_VALUE;  // NOLINT(performance-no-int-to-ptr)
const HKEY kMachine = HKEY_LOCAL_MACHINE;     // NOLINT(performance-no-int-to-ptr)

constexpr DWORD kPlaceholder = 0xFFFFFFFF;

DWORD Slot(const BYTE* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<DWORD>(at[3]) << 24;
}

// Reads a table's bytes by name, the way another program of the suite would.
std::vector<BYTE> TableBytes(const char* name) {
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (h == nullptr) return {};
  auto* view = static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  struct stat st {};
  char object[300];
  kel3::SharedMemoryObjectName(name, object, sizeof object);
  stat((std::string("/dev/shm") + object).c_str(), &st);
  std::vector<BYTE> bytes(view, view + st.st_size);
  UnmapViewOfFile(view);
  CloseHandle(h);
  return bytes;
}

class InstanceTable : public kel3::test::PrefixTest {
 protected:
  void SetUp() override {
    kel3::headless::Use();
    RegisterWindowClass();
  }
  static void RegisterWindowClass() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "InstanceTableTest";
    RegisterClassA(&wc);
  }
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
  }

  HWND NewWindow() {
    return CreateWindowExA(0, "InstanceTableTest", "w", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr);
  }

  // Registers like the tray program does: look-up with the placeholder, then
  // the window stored.
  int Register(const char* printer, const char* port, HWND window, HWND* found = nullptr) {
    HWND other = nullptr;
    HANDLE mapping = nullptr;
    const int result =
        MultiExecuteCheck(printer, port, kTrayProgramKind, kPlaceholder, &other, &mapping);
    if (mapping != nullptr) handles_.push_back(mapping);
    if (result == 0) SethWindow(printer, port, window, kTrayProgramKind);
    if (found != nullptr) *found = other;
    return result;
  }

  // A window of another process, marked as serving what `mark` names
  // ("KIND:KEY"; empty: no mark), as that process's SethWindow marks it.
  HWND Peer(const std::string& mark) {
    HWND peer = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x00500001 + peers_++));
    kel3::headless::AddForeignWindow(peer, "TrayIconWClass", "KEL3 TrayIcon");
    if (!mark.empty()) kel3::headless::SetForeignWindowProperty(peer, kInstanceProperty, mark);
    return peer;
  }

  std::vector<HANDLE> handles_;
  int peers_ = 0;
};

TEST_F(InstanceTable, FirstRegistrationCreatesTheTableWithItsEndMarker) {
  HWND other = reinterpret_cast<HWND>(1);
  HANDLE mapping = nullptr;
  ASSERT_EQ(MultiExecuteCheck("A", "", 3, kPlaceholder, &other, &mapping), 0);
  handles_.push_back(mapping);
  EXPECT_EQ(other, nullptr);
  ASSERT_NE(mapping, nullptr);
  const auto t = TableBytes("KelV3MapFile");
  ASSERT_EQ(t.size(), 137000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(t.data()), "A");
  EXPECT_EQ(Slot(&t[262]), 0u);
  EXPECT_EQ(Slot(&t[266]), 0u);
  EXPECT_EQ(Slot(&t[270]), kPlaceholder);
  EXPECT_EQ(t[274], 0xFF);
  EXPECT_EQ(SethWindow("A", "", reinterpret_cast<HWND>(0x1234), 3), 0);
  EXPECT_EQ(Slot(&TableBytes("KelV3MapFile")[270]), 0x1234u);
}

// A running copy is another process's window marked for the key and kind.
TEST_F(InstanceTable, LiveWindowIsFoundWithoutRegardToCaseAndStaleOneIsReplaced) {
  HWND first = Peer("3:Office");
  ASSERT_EQ(Register("Office", "LPT1:", NewWindow()), 0);
  ASSERT_EQ(SethWindow("Office", "LPT1:", first, kTrayProgramKind), 0);

  HWND found = nullptr;
  EXPECT_EQ(Register("office", "", NewWindow(), &found), 1);
  EXPECT_EQ(found, first);

  kel3::headless::RemoveForeignWindow(first);
  HWND second = NewWindow();
  EXPECT_EQ(Register("OFFICE", "", second, &found), 0);
  EXPECT_EQ(found, nullptr);
  const auto t = TableBytes("KelV3MapFile");
  EXPECT_STREQ(reinterpret_cast<const char*>(t.data()), "Office");  // case as first written
  EXPECT_EQ(Slot(&t[270]), static_cast<DWORD>(reinterpret_cast<UINT_PTR>(second)));
  EXPECT_EQ(t[274], 0xFF);  // no second record
}

// A killed copy leaves its window id behind, and the X server hands ids to
// the next clients again: whatever window the id names now, only one of
// another process marked for this very key and kind is a running copy.
TEST_F(InstanceTable, AWindowIdLeftBehindCountsOnlyWhenItIsAnotherProcesssMarkedCopy) {
  struct Case {
    const char* what;
    bool own;          // the slot names a window of this process (marked by its SethWindow)
    std::string mark;  // else another process's window with this mark ("": none)
    int result;
  };
  const Case cases[] = {
      {"this process's own window (the restarted copy's new frame)", true, "", 0},
      {"another process's window without a mark", false, "", 0},
      {"another printer's copy", false, "3:Label", 0},
      {"another kind of program for this printer", false, "0:Office", 0},
      {"a mark whose key only begins with this one", false, "3:Office Laser", 0},
      {"a mark whose key is a prefix of this one", false, "3:Offic", 0},
      {"a mark with a zero byte inside", false, std::string("3:Office\0x", 10), 0},
      {"a mark without its kind", false, "Office", 0},
      {"a running copy, case aside", false, "3:OFFICE", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kel3::headless::Reset();
    RegisterWindowClass();
    HWND held = c.own ? NewWindow() : Peer(c.mark);
    ASSERT_EQ(Register("Office", "", held), 0);
    HWND found = nullptr;
    HWND next = NewWindow();
    EXPECT_EQ(Register("Office", "", next, &found), c.result);
    EXPECT_EQ(found, c.result == 1 ? held : nullptr);
    if (c.result == 0) {
      EXPECT_EQ(Slot(&TableBytes("KelV3MapFile")[270]),
                static_cast<DWORD>(reinterpret_cast<UINT_PTR>(next)));
    }
    for (HANDLE h : handles_) CloseHandle(h);
    handles_.clear();
  }
}

// The status window's program registers its GTK window's X id as the
// slot's value; to the layer that window is another toolkit's, not one of
// this process. A status window ended by SIGTERM left its id behind, the
// next one got the same id range from the X server, found "itself" marked
// and live, said "open already" and showed nothing. The window being
// registered is the caller's own and never counts as a running program.
TEST_F(InstanceTable, TheWindowBeingRegisteredNeverCountsAsTheRunningOne) {
  struct Case {
    const char* what;
    bool sameWindow;  // the slot holds the very id being registered now
    int result;
  };
  const Case cases[] = {
      {"the id left behind is the caller's own new window", true, 0},
      {"another marked window of the printer and kind", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kel3::headless::Reset();
    HWND left = Peer("1:Office");
    const auto id = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(left));
    HWND found = nullptr;
    HANDLE mapping = nullptr;
    ASSERT_EQ(MultiExecuteCheck("Office", "", 1, id, &found, &mapping), 0);
    handles_.push_back(mapping);
    HWND mine = c.sameWindow ? left : Peer("1:Office");
    const auto mineId = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(mine));
    EXPECT_EQ(MultiExecuteCheck("office", "", 1, mineId, &found, &mapping), c.result);
    handles_.push_back(mapping);
    EXPECT_EQ(found, c.result == 1 ? left : nullptr);
    EXPECT_EQ(Slot(&TableBytes("KelV3MapFile")[262]), c.result == 1 ? id : mineId);
  }
}

// The suite's windows look for the printer's tray program without taking a
// slot: only a marked window of another process counts, and nothing is
// written (no table made, no record added).
TEST_F(InstanceTable, LookingForARunningProgramWritesNothing) {
  EXPECT_EQ(FindInstanceWindow("Office", "", kTrayProgramKind), nullptr);
  EXPECT_TRUE(TableBytes("KelV3MapFile").empty()) << "a look-up made a table";

  HWND tray = Peer("3:Office");
  ASSERT_EQ(Register("Office", "", tray), 0);
  HWND other = nullptr;
  HANDLE mapping = nullptr;
  ASSERT_EQ(MultiExecuteCheck("Label", "", 1, 0x77, &other, &mapping), 0);
  handles_.push_back(mapping);
  const std::vector<BYTE> before = TableBytes("KelV3MapFile");

  EXPECT_EQ(FindInstanceWindow("office", "", kTrayProgramKind), tray);  // case aside
  EXPECT_EQ(FindInstanceWindow("", "Office", kTrayProgramKind), tray);  // keyed by the port
  EXPECT_EQ(FindInstanceWindow("Office", "", 1), nullptr);              // another kind
  EXPECT_EQ(FindInstanceWindow("Label", "", 1), nullptr);               // a slot without a window
  EXPECT_EQ(FindInstanceWindow("Nobody", "", kTrayProgramKind), nullptr);
  EXPECT_EQ(FindInstanceWindow("", "", kTrayProgramKind), nullptr);
  EXPECT_EQ(FindInstanceWindow("Office", "", 4), nullptr);
  EXPECT_EQ(TableBytes("KelV3MapFile"), before);

  // A window left behind by a killed copy, now unmarked: stale.
  kel3::headless::SetForeignWindowProperty(tray, kInstanceProperty, "3:Label");
  EXPECT_EQ(FindInstanceWindow("Office", "", kTrayProgramKind), nullptr);
}

TEST_F(InstanceTable, ClearingKeepsARecordOtherProgramsUseAndFreesItOtherwise) {
  HWND w = NewWindow();
  HWND other = nullptr;
  HANDLE mapping = nullptr;
  // Another program of the suite (kind 1) holds slot 1 of the same printer.
  ASSERT_EQ(MultiExecuteCheck("P", "", 1, 0x77, &other, &mapping), 0);
  handles_.push_back(mapping);
  ASSERT_EQ(Register("P", "", w), 0);
  HANDLE mine = handles_.back();

  ClearInstanceSlot(mine, "P", "", 3, FALSE);
  auto t = TableBytes("KelV3MapFile");
  EXPECT_EQ(t[0], 'P');
  EXPECT_EQ(Slot(&t[262]), 0x77u);
  EXPECT_EQ(Slot(&t[270]), 0u);

  ClearInstanceSlot(mine, "P", "", 1, FALSE);
  t = TableBytes("KelV3MapFile");
  EXPECT_EQ(t[0], 0x00);  // free
  EXPECT_EQ(t[274], 0xFF);

  // The next insert of any key takes the free record before appending.
  ASSERT_EQ(Register("100% Laser %s", "", NewWindow()), 0);
  t = TableBytes("KelV3MapFile");
  EXPECT_STREQ(reinterpret_cast<const char*>(t.data()), "100% Laser %s");
  EXPECT_EQ(Slot(&t[262]), 0u);
  EXPECT_EQ(t[274], 0xFF);
}

TEST_F(InstanceTable, EmptyPrinterNameIsKeyedByThePort) {
  ASSERT_EQ(Register("", "USB001", NewWindow()), 0);
  auto t = TableBytes("KelV3MapFile");
  EXPECT_STREQ(reinterpret_cast<const char*>(t.data()), "USB001");
  ClearInstanceSlot(handles_.back(), "", "USB001", 3, TRUE);
  EXPECT_EQ(TableBytes("KelV3MapFile")[0], 0x00);
}

TEST_F(InstanceTable, FullTableRefusesANewKeyUntilARecordIsFreed) {
  std::vector<HANDLE> held;
  for (int i = 0; i < 499; ++i) {
    const std::string key = "printer-" + std::to_string(i);
    HWND other = nullptr;
    HANDLE mapping = nullptr;
    ASSERT_EQ(MultiExecuteCheck(key.c_str(), "", 2, 0x10 + i, &other, &mapping), 0) << key;
    held.push_back(mapping);
  }
  HWND other = nullptr;
  HANDLE mapping = nullptr;
  EXPECT_EQ(MultiExecuteCheck("one-too-many", "", 2, 1, &other, &mapping), 2);
  EXPECT_EQ(mapping, nullptr);

  ClearInstanceSlot(held[0], "printer-200", "", 2, FALSE);
  ASSERT_EQ(MultiExecuteCheck("one-too-many", "", 2, 1, &other, &mapping), 0);
  held.push_back(mapping);
  const auto t = TableBytes("KelV3MapFile");
  EXPECT_STREQ(reinterpret_cast<const char*>(&t[200 * 274]), "one-too-many");
  EXPECT_EQ(t[499 * 274], 0xFF);
  for (HANDLE h : held) CloseHandle(h);
}

TEST_F(InstanceTable, KeyLengthChoosesTheLayout) {
  const std::string k260(260, 'x');
  const std::string k261(261, 'y');
  ASSERT_EQ(Register(k260.c_str(), "", NewWindow()), 0);
  ASSERT_EQ(Register(k261.c_str(), "", NewWindow()), 0);
  const auto shortTable = TableBytes("KelV3MapFile");
  const auto longTable = TableBytes("KelV3MapFile2");
  ASSERT_EQ(shortTable.size(), 137000u);
  ASSERT_EQ(longTable.size(), 267000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shortTable.data())), k260);
  EXPECT_EQ(shortTable[260], 0);
  EXPECT_EQ(shortTable[261], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(longTable.data())), k261);
  EXPECT_NE(Slot(&longTable[530]), 0u);
  EXPECT_EQ(longTable[534], 0xFF);
}

class DriverTable : public InstanceTable {
 protected:
  void AddPrinter(const char* name, const char* driver) {
    HKEY key = nullptr;
    const std::string path =
        std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + name;
    ASSERT_EQ(RegCreateKeyExA(kMachine, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Printer Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver),
                   static_cast<DWORD>(strlen(driver) + 1));
    RegSetValueExA(key, "Port", 0, REG_SZ, reinterpret_cast<const BYTE*>("LPT1:"), 6);
    RegCloseKey(key);
  }
  void SetMapFileName(const char* driver, const char* value) {
    HKEY key = nullptr;
    const std::string path = std::string("software\\ORMEL\\KEL3\\Driver\\") + driver;
    ASSERT_EQ(RegCreateKeyExA(kMachine, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "MapFileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(key);
  }
};

TEST_F(DriverTable, DriverNamesItsOwnLongTable) {
  AddPrinter("Lab", "Drv A");
  SetMapFileName("Drv A", "DrvAMap");
  char name[260] = {};
  ASSERT_EQ(GetMapFileName("Lab", name, sizeof name), 1);
  EXPECT_STREQ(name, "DrvAMap");
  char cut[4] = {};
  ASSERT_EQ(GetMapFileName("Lab", cut, sizeof cut), 1);
  EXPECT_STREQ(cut, "Drv");

  ASSERT_EQ(Register("Lab", "", NewWindow()), 0);
  const auto t = TableBytes("DrvAMap");
  ASSERT_EQ(t.size(), 267000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(t.data()), "Lab");
  EXPECT_NE(Slot(&t[530]), 0u);
  EXPECT_TRUE(TableBytes("KelV3MapFile").empty());
  ClearInstanceSlot(handles_.back(), "Lab", "", 3, FALSE);
  EXPECT_EQ(TableBytes("DrvAMap")[0], 0x00);
}

TEST_F(DriverTable, MapFileNameIsReadIntoTwoHundredSixtyBytes) {
  AddPrinter("Lab", "Drv L");
  const std::string longest(259, 'm');
  SetMapFileName("Drv L", longest.c_str());
  char name[260] = {};
  ASSERT_EQ(GetMapFileName("Lab", name, sizeof name), 1);
  EXPECT_EQ(std::string(name), longest);
  SetMapFileName("Drv L", std::string(260, 'm').c_str());  // 261 bytes with its terminator
  EXPECT_EQ(GetMapFileName("Lab", name, sizeof name), 0);
}

TEST_F(DriverTable, EmptyMapFileNameMakesNoTableUsable) {
  AddPrinter("Lab", "Drv B");
  SetMapFileName("Drv B", "");
  HWND other = nullptr;
  HANDLE mapping = nullptr;
  EXPECT_EQ(MultiExecuteCheck("Lab", "", 3, kPlaceholder, &other, &mapping), 2);
  EXPECT_EQ(mapping, nullptr);
}

TEST_F(DriverTable, UnknownPrinterOrDriverKeyGivesNoDriverName) {
  char name[260] = "untouched";
  EXPECT_EQ(GetMapFileName("Nobody", name, sizeof name), 0);
  AddPrinter("Bare", "Drv C");  // driver without a key
  EXPECT_EQ(GetMapFileName("Bare", name, sizeof name), 0);
  EXPECT_EQ(GetMapFileName(nullptr, name, sizeof name), 0);
  EXPECT_EQ(GetMapFileName("Bare", name, 0), 0);
}

// A table another program filled with keys that have no terminator inside
// their key area and no end marker: reads stay inside the table.
TEST_F(InstanceTable, DamagedTableIsReadWithoutOverrun) {
  HANDLE h = CreateFileMappingA(kNoFile, nullptr, PAGE_READWRITE, 0, 137000, "KelV3MapFile");
  ASSERT_NE(h, nullptr);
  auto* view = static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  std::memset(view, 'Z', 137000);
  UnmapViewOfFile(view);
  handles_.push_back(h);

  HWND other = nullptr;
  HANDLE mapping = nullptr;
  EXPECT_EQ(MultiExecuteCheck("A", "", 3, kPlaceholder, &other, &mapping), 0);
  handles_.push_back(mapping);
  EXPECT_EQ(SethWindow("A", "", reinterpret_cast<HWND>(5), 3), 1);
  ClearInstanceSlot(mapping, "A", "", 3, FALSE);
  const auto t = TableBytes("KelV3MapFile");
  for (size_t i = 0; i < t.size(); ++i) ASSERT_EQ(t[i], 'Z') << i;
}

// Keys another program left without a terminator inside their key area,
// one of which starts with the looked-up key: the comparison sees only the
// key area, so no record matches, and the new key is appended at the marker.
TEST_F(InstanceTable, KeyWithoutTerminatorIsComparedInsideItsKeyArea) {
  HANDLE h = CreateFileMappingA(kNoFile, nullptr, PAGE_READWRITE, 0, 137000, "KelV3MapFile");
  ASSERT_NE(h, nullptr);
  handles_.push_back(h);
  auto* view = static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  std::memset(view, 'K', 274);  // key area and slots all 'K'
  view[274] = 0xFF;
  UnmapViewOfFile(view);

  HWND other = nullptr;
  HANDLE mapping = nullptr;
  ASSERT_EQ(MultiExecuteCheck(std::string(260, 'K').c_str(), "", 1, 5, &other, &mapping), 0);
  handles_.push_back(mapping);
  const auto s = TableBytes("KelV3MapFile");
  EXPECT_EQ(s[0], 'K');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[274])), std::string(260, 'K'));
  EXPECT_EQ(Slot(&s[274 + 262]), 5u);
  EXPECT_EQ(s[2 * 274], 0xFF);
}

TEST_F(InstanceTable, EmptyKeyIsRefused) {
  HWND other = nullptr;
  HANDLE mapping = nullptr;
  EXPECT_EQ(MultiExecuteCheck("", "", 3, kPlaceholder, &other, &mapping), 2);
  EXPECT_EQ(mapping, nullptr);
  EXPECT_TRUE(TableBytes("KelV3MapFile").empty());
}

// A table that cannot be mapped into this process: result 2, the mapping
// closed inside, the table unchanged. A scan maps the table once and then
// grows its view as a window into that mapping, so the one mapping is the
// only one that can fail, however many records the scan visits.
TEST_F(InstanceTable, TableThatCannotBeMappedGivesResultTwo) {
  HWND other = nullptr;
  for (const char* key : {"K0", "K1", "K2"}) {
    HANDLE m = nullptr;
    ASSERT_EQ(MultiExecuteCheck(key, "", 1, 9, &other, &m), 0);
    handles_.push_back(m);
  }
  static int calls;
  calls = 0;
  {
    kel3::ScopedSyscall<decltype(kel3::Syscalls::mmap)> fail(
        &kel3::Syscalls::mmap, [](void*, size_t, int, int, int, off_t) -> void* {
          ++calls;
          errno = ENOMEM;
          return MAP_FAILED;
        });
    HANDLE mapping = nullptr;
    EXPECT_EQ(MultiExecuteCheck("New", "", 1, 9, &other, &mapping), 2);
    EXPECT_EQ(mapping, nullptr);
    EXPECT_EQ(calls, 1);
  }
  const auto t = TableBytes("KelV3MapFile");
  EXPECT_EQ(t[3 * 274], 0xFF);
}

// Views are windows into one mapping per handle: a look-up and registration
// that walks 200 records, and the window store after it, map the table once
// each (no mapping per record visited), and both still see every record.
TEST_F(InstanceTable, AScanMapsTheTableOncePerHandle) {
  HWND other = nullptr;
  for (int i = 0; i < 200; ++i) {
    HANDLE m = nullptr;
    const std::string key = "Printer " + std::to_string(i);
    ASSERT_EQ(MultiExecuteCheck(key.c_str(), "", 1, 9, &other, &m), 0);
    handles_.push_back(m);
  }
  static int maps;
  maps = 0;
  {
    kel3::ScopedSyscall<decltype(kel3::Syscalls::mmap)> count(
        &kel3::Syscalls::mmap, [](void* a, size_t n, int p, int f, int fd, off_t o) -> void* {
          ++maps;
          return kel3::RealSyscalls().mmap(a, n, p, f, fd, o);
        });
    HANDLE mapping = nullptr;
    ASSERT_EQ(MultiExecuteCheck("Last", "", 3, kInstancePlaceholder, &other, &mapping), 0);
    handles_.push_back(mapping);
    EXPECT_EQ(maps, 1);
    EXPECT_EQ(SethWindow("Last", "", reinterpret_cast<HWND>(0x1234), 3), 0);
    EXPECT_EQ(maps, 2);
  }
  const auto t = TableBytes("KelV3MapFile");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t[200 * 274])), "Last");
  EXPECT_EQ(Slot(&t[200 * 274 + 270]), 0x1234u);  // slot 3, the record's last four bytes
  EXPECT_EQ(t[201 * 274], 0xFF);
}

TEST_F(InstanceTable, TableStartsEmptyAfterEveryHolderHasGone) {
  for (bool kill : {false, true}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HWND other = nullptr;
      HANDLE mapping = nullptr;
      MultiExecuteCheck("Gone", "", 3, 0x99, &other, &mapping);
      if (kill) raise(SIGKILL);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    HWND other = nullptr;
    HANDLE mapping = nullptr;
    ASSERT_EQ(MultiExecuteCheck("Here", "", 3, 0x42, &other, &mapping), 0);
    const auto t = TableBytes("KelV3MapFile");
    EXPECT_STREQ(reinterpret_cast<const char*>(t.data()), "Here") << "killed: " << kill;
    CloseHandle(mapping);
  }
  // While a holder lives, the table lives on.
  HWND other = nullptr;
  HANDLE keep = nullptr;
  ASSERT_EQ(MultiExecuteCheck("Kept", "", 3, 0x1, &other, &keep), 0);
  handles_.push_back(keep);
  HANDLE again = nullptr;
  ASSERT_EQ(MultiExecuteCheck("Second", "", 3, 0x2, &other, &again), 0);
  handles_.push_back(again);
  const auto t = TableBytes("KelV3MapFile");
  EXPECT_STREQ(reinterpret_cast<const char*>(t.data()), "Kept");
  EXPECT_STREQ(reinterpret_cast<const char*>(&t[274]), "Second");
}

// A start killed between its look-up and its window store holds the
// table's lock at that moment; the lock dies with it, so the next start
// neither waits for ever nor mistakes the placeholder for a live copy.
TEST_F(InstanceTable, StartKilledWhileRegisteringLeavesNoLockBehind) {
  HWND other = nullptr;
  HANDLE keep = nullptr;
  ASSERT_EQ(MultiExecuteCheck("Keeper", "", 1, 0x5, &other, &keep), 0);  // keeps the table
  handles_.push_back(keep);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HWND found = nullptr;
    HANDLE mapping = nullptr;
    MultiExecuteCheck("Office", "", 3, kPlaceholder, &found, &mapping);
    raise(SIGKILL);  // before SethWindow
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto t = TableBytes("KelV3MapFile");
  ASSERT_STREQ(reinterpret_cast<const char*>(&t[274]), "Office");
  EXPECT_EQ(Slot(&t[274 + 270]), kPlaceholder);

  HWND mine = NewWindow();
  HWND found = nullptr;
  EXPECT_EQ(Register("Office", "", mine, &found), 0);
  EXPECT_EQ(found, nullptr);
  t = TableBytes("KelV3MapFile");
  EXPECT_EQ(Slot(&t[274 + 270]), static_cast<DWORD>(reinterpret_cast<UINT_PTR>(mine)));
  EXPECT_EQ(t[2 * 274], 0xFF);
}

TEST_F(InstanceTable, TableIsItsUsersAloneWhateverTheUmask) {
  const mode_t old = umask(0);
  HWND other = nullptr;
  HANDLE mapping = nullptr;
  ASSERT_EQ(MultiExecuteCheck("A", "", 3, 1, &other, &mapping), 0);
  umask(old);
  handles_.push_back(mapping);
  for (const char* name : {"KelV3MapFile", "KelV3MapFile.lock.mutex"}) {
    char object[300];
    kel3::SharedMemoryObjectName(name, object, sizeof object);
    struct stat st {};
    ASSERT_EQ(stat((std::string("/dev/shm") + object).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(InstanceTable, SystemFailuresGiveResultTwo) {
  HWND other = nullptr;
  HANDLE mapping = nullptr;
  {
    kel3::ScopedSyscall<decltype(kel3::Syscalls::mmap)> fail(
        &kel3::Syscalls::mmap, [](void*, size_t, int, int, int, off_t) -> void* {
          errno = ENOMEM;
          return MAP_FAILED;
        });
    EXPECT_EQ(MultiExecuteCheck("A", "", 3, 1, &other, &mapping), 2);
    EXPECT_EQ(mapping, nullptr);
  }
  {
    kel3::ScopedSyscall<decltype(kel3::Syscalls::ftruncate)> fail(&kel3::Syscalls::ftruncate,
                                                                  [](int, off_t) -> int {
                                                                    errno = ENOSPC;
                                                                    return -1;
                                                                  });
    EXPECT_EQ(MultiExecuteCheck("A", "", 3, 1, &other, &mapping), 2);
  }
  // Afterwards the real calls work again and the table is sound.
  EXPECT_EQ(MultiExecuteCheck("A", "", 3, 1, &other, &mapping), 0);
  handles_.push_back(mapping);
  EXPECT_EQ(TableBytes("KelV3MapFile")[274], 0xFF);
}

// Many processes registering at once, half for one printer and half for
// keys of their own: each key gets exactly one record.
TEST_F(InstanceTable, ConcurrentRegistrationsNeverDuplicateOrShareRecords) {
  constexpr int kProcesses = 50;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(gate[1]);
      char go;
      (void)!read(gate[0], &go, 1);  // all start together
      const std::string key = (i % 2 == 0) ? "Shared" : "Own-" + std::to_string(i);
      HWND other = nullptr;
      HANDLE mapping = nullptr;
      _exit(MultiExecuteCheck(key.c_str(), "", 2, 0x100 + i, &other, &mapping));
    }
    children.push_back(child);
  }
  close(gate[0]);
  // The parent holds the table, so it outlives the children for the look.
  HWND other = nullptr;
  HANDLE keep = nullptr;
  ASSERT_EQ(MultiExecuteCheck("Parent", "", 2, 1, &other, &keep), 0);
  handles_.push_back(keep);
  close(gate[1]);  // every child's read returns now
  for (pid_t c : children) {
    int status = 0;
    waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const auto t = TableBytes("KelV3MapFile");
  std::multiset<std::string> keys;
  size_t offset = 0;
  for (; offset < t.size() && t[offset] != 0xFF; offset += 274) {
    if (t[offset] != 0) keys.insert(reinterpret_cast<const char*>(&t[offset]));
  }
  EXPECT_EQ(keys.count("Shared"), 1u);
  for (int i = 1; i < kProcesses; i += 2) EXPECT_EQ(keys.count("Own-" + std::to_string(i)), 1u);
  EXPECT_EQ(keys.size(), 1u + kProcesses / 2 + 1u);
}

}  // namespace

namespace {

// The copies' lock, held by another process for as long as the test wants.
class LockHolder {
 public:
  explicit LockHolder(const char* lockName) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      HANDLE m = CreateMutexA(nullptr, TRUE, lockName);
      const char c = m != nullptr ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      char wait;
      (void)!read(release_[0], &wait, 1);
      _exit(0);
    }
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
    close(ready[1]);
  }
  ~LockHolder() {
    (void)!write(release_[1], "x", 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(release_[0]);
    close(release_[1]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

std::string ObjectPath(const char* name) {
  char object[300];
  kel3::SharedMemoryObjectName(name, object, sizeof object);
  return std::string("/dev/shm") + object;
}

}  // namespace

// A copy that hangs while it holds the table's lock (or another user who
// held it, when the lock was open to all) held every later start for ever:
// the wait is bounded and says which lock.
TEST_F(InstanceTable, AHeldLockEndsTheWaitWithAMessageNamingIt) {
  setenv("KEL3_TABLE_LOCK_WAIT", "1", 1);
  {
    LockHolder holder("KelV3MapFile.lock");
    HWND other = nullptr;
    HANDLE mapping = nullptr;
    EXPECT_EQ(MultiExecuteCheck("Office", "", 3, kPlaceholder, &other, &mapping), 2);
    EXPECT_EQ(mapping, nullptr);
    EXPECT_EQ(std::string(InstanceTableTrouble()),
              "the instance table's lock " + ObjectPath("KelV3MapFile.lock.mutex") +
                  " was held for 1 s by another program without being released");
  }
  unsetenv("KEL3_TABLE_LOCK_WAIT");
  // Released: the next start registers.
  EXPECT_EQ(Register("Office", "", NewWindow()), 0);
  EXPECT_STREQ(InstanceTableTrouble(), "");
}

TEST_F(InstanceTable, ALockObjectOthersMayWriteIsRefused) {
  const std::string path = ObjectPath("KelV3MapFile.lock.mutex");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0666);
  close(fd);
  HWND other = nullptr;
  HANDLE mapping = nullptr;
  EXPECT_EQ(MultiExecuteCheck("Office", "", 3, kPlaceholder, &other, &mapping), 2);
  EXPECT_NE(
      std::string(InstanceTableTrouble()).find("others may write the shared-memory object " + path),
      std::string::npos)
      << InstanceTableTrouble();
}

// A region under a table's name whose size is not the layout's: before,
// scans ran past its end ("insufficient memory", or a crash in a reader).
TEST_F(InstanceTable, ARegionOfAnotherSizeIsRefused) {
  for (const DWORD size : {300u, 267000u}) {
    HANDLE foreign = CreateFileMappingA(kNoFile, nullptr, PAGE_READWRITE, 0, size, "KelV3MapFile");
    ASSERT_NE(foreign, nullptr);
    HWND other = nullptr;
    HANDLE mapping = nullptr;
    EXPECT_EQ(MultiExecuteCheck("Office", "", 3, kPlaceholder, &other, &mapping), 2) << size;
    EXPECT_EQ(std::string(InstanceTableTrouble()),
              "the shared-memory region " + ObjectPath("KelV3MapFile") +
                  " of the instance table 'KelV3MapFile' has " + std::to_string(size) +
                  " bytes, not the 137000 that a table of 274-byte records has: another program "
                  "made it with another layout");
    EXPECT_EQ(SethWindow("Office", "", reinterpret_cast<HWND>(0x10), 3), -1);
    CloseHandle(foreign);
  }
}

// A driver's own table has 534-byte records; one named "KelV3MapFile"
// would make the short standard table a long one (or read it as one), so
// one printer's two copies could both register, each in its own reading.
TEST_F(DriverTable, AMapFileNameNamingTheStandardTableIsRefused) {
  AddPrinter("Lab", "Drv S");
  SetMapFileName("Drv S", "KelV3MapFile");
  HWND other = nullptr;
  HANDLE mapping = nullptr;
  EXPECT_EQ(MultiExecuteCheck("Lab", "", 3, kPlaceholder, &other, &mapping), 2);
  EXPECT_NE(std::string(InstanceTableTrouble()).find("names the standard table 'KelV3MapFile'"),
            std::string::npos)
      << InstanceTableTrouble();
  // The standard table is untouched and still serves other printers.
  EXPECT_TRUE(TableBytes("KelV3MapFile").empty());
  EXPECT_EQ(Register("Office", "", NewWindow()), 0);
  EXPECT_EQ(TableBytes("KelV3MapFile").size(), 137000u);
}

// The printer is deleted while its program runs (that is why it ends): the
// clearing used to ask the spooler for the table again, got the standard
// table's layout, read the driver's long record with short offsets and
// freed it although another program of the suite still used it.
TEST_F(DriverTable, ClearingAfterThePrinterWasDeletedUsesTheTableItRegisteredIn) {
  AddPrinter("Lab", "Drv D");
  SetMapFileName("Drv D", "DrvDMap");
  HWND other = nullptr;
  HANDLE suite = nullptr;
  ASSERT_EQ(MultiExecuteCheck("Lab", "", 0, 0x77, &other, &suite), 0);  // kind 0: slot 2
  handles_.push_back(suite);
  ASSERT_EQ(Register("Lab", "", NewWindow()), 0);
  ASSERT_EQ(kel3::RemoveSpoolerPrinter("Lab"), 0u);

  ClearInstanceSlot(handles_.back(), "Lab", "", 3, FALSE);
  const auto t = TableBytes("DrvDMap");
  ASSERT_EQ(t.size(), 267000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(t.data()), "Lab");  // still in use
  EXPECT_EQ(Slot(&t[526]), 0x77u);
  EXPECT_EQ(Slot(&t[530]), 0u);
  ClearInstanceSlot(suite, "Lab", "", 0, FALSE);
  EXPECT_EQ(TableBytes("DrvDMap")[0], 0x00);
}
