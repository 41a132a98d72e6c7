// The window handles and records of the display driver for a desktop
// without X (the session bus): what a handle carries through the instance
// table's 32-bit slots, and the process's table of its windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "instances/instance_table.h"
#include "platform/display/bus/windows.h"

namespace {

using kel3::display::bus::kFirstSerial;
using kel3::display::bus::kLastSerial;
using kel3::display::bus::kPidLimit;
using kel3::display::bus::MakeWindowHandle;
using kel3::display::bus::SplitWindowHandle;
using kel3::display::bus::WindowName;
using kel3::display::bus::WindowTable;

uint32_t ValueOf(HWND hwnd) {
  const auto value = reinterpret_cast<UINT_PTR>(hwnd);
  EXPECT_LE(value, UINT32_MAX) << "wider than an instance table slot";
  return static_cast<uint32_t>(value);
}

HWND Handle(uint32_t value) {
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));  // NOLINT(performance-no-int-to-ptr)
}

TEST(BusWindowHandle, CarriesTheProcessAndSerialInASlotApartFromXIdsAndThePlaceholder) {
  struct Case {
    uint32_t pid;
    uint32_t serial;
  } cases[] = {{1, kFirstSerial},
               {4242, 7},
               {kPidLimit - 1, kLastSerial},
               {kPidLimit - 1, 1},
               {99999, kLastSerial}};
  for (const Case& c : cases) {
    HWND hwnd = MakeWindowHandle(c.pid, c.serial);
    ASSERT_NE(hwnd, nullptr) << c.pid << "/" << c.serial;
    const uint32_t value = ValueOf(hwnd);
    // X window ids never set the top three bits; these always set the top one.
    EXPECT_NE(value & 0x80000000u, 0u);
    EXPECT_NE(value, kInstancePlaceholder);
    WindowName name;
    ASSERT_TRUE(SplitWindowHandle(hwnd, &name));
    EXPECT_EQ(name.pid, c.pid);
    EXPECT_EQ(name.serial, c.serial);
  }
}

TEST(BusWindowHandle, RefusesWhatItCannotCarryAndHandlesThatAreNotItsOwn) {
  struct Made {
    uint32_t pid;
    uint32_t serial;
  } unmade[] = {{0, 1}, {kPidLimit, 1}, {5, 0}, {5, kLastSerial + 1}, {5, 1000}};
  for (const Made& m : unmade) EXPECT_EQ(MakeWindowHandle(m.pid, m.serial), nullptr) << m.pid;

  const uint32_t foreign[] = {
      0,                               // no window
      0x00A00001,                      // an X window id
      0x1FFFFFFF,                      // the largest X id
      kInstancePlaceholder,            // a program whose window does not exist yet
      0x80000000,                      // pid 0, serial 0
      0x80000000u | (5u << 9) | 0u,    // serial 0
      0x80000000u | (5u << 9) | 511u,  // serial 511
      0x80000000u | 1u,                // pid 0
  };
  for (uint32_t value : foreign) {
    WindowName name;
    EXPECT_FALSE(SplitWindowHandle(Handle(value), &name)) << std::hex << value;
  }
}

TEST(BusWindowTable, KeepsWindowsAndTheirPropertiesForThisProcessOnly) {
  WindowTable table(321);
  HWND frame = table.Create("TrayIconWClass", "KEL3 TrayIcon");
  HWND other = table.Create("Other", "");
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(frame, other);
  EXPECT_TRUE(table.Has(frame));

  // Class without regard to case, title exactly, null for anything; the
  // oldest first.
  EXPECT_EQ(table.Find("trayiconwclass", "KEL3 TrayIcon"), frame);
  EXPECT_EQ(table.Find(nullptr, nullptr), frame);
  EXPECT_EQ(table.Find(nullptr, ""), other);
  EXPECT_EQ(table.Find("TrayIconWClass", "kel3 trayicon"), nullptr);

  EXPECT_TRUE(table.SetProperty(frame, "_KEL3_INSTANCE", "3:Office Laser"));
  std::string value;
  EXPECT_TRUE(table.Property(frame, "_KEL3_INSTANCE", &value));
  EXPECT_EQ(value, "3:Office Laser");
  EXPECT_FALSE(table.Property(other, "_KEL3_INSTANCE", &value));

  // The same serial of another process is not this table's window.
  WindowName name;
  ASSERT_TRUE(SplitWindowHandle(frame, &name));
  HWND elsewhere = MakeWindowHandle(322, name.serial);
  EXPECT_FALSE(table.Has(elsewhere));
  EXPECT_FALSE(table.SetProperty(elsewhere, "_KEL3_INSTANCE", "3:Office Laser"));
  EXPECT_FALSE(table.Property(elsewhere, "_KEL3_INSTANCE", &value));

  // A destroyed window is gone with its properties.
  table.Destroy(frame);
  EXPECT_FALSE(table.Has(frame));
  EXPECT_FALSE(table.Property(frame, "_KEL3_INSTANCE", &value));
  EXPECT_EQ(table.Find("TrayIconWClass", nullptr), nullptr);
}

TEST(BusWindowTable, SerialsWrapPastThoseInUseAndRunOutCleanly) {
  WindowTable table(77);
  HWND kept = table.Create("Kept", "");
  std::set<HWND> live{kept};
  // Many windows made and destroyed: serials wrap, never to one in use.
  for (int i = 0; i < 3 * static_cast<int>(kLastSerial); ++i) {
    HWND hwnd = table.Create("Passing", "");
    ASSERT_NE(hwnd, nullptr);
    ASSERT_NE(hwnd, kept);
    table.Destroy(hwnd);
  }
  EXPECT_TRUE(table.Has(kept));
  // Every serial in use: the next window fails rather than reuse one.
  while (live.size() < kLastSerial - kFirstSerial + 1) {
    HWND hwnd = table.Create("Filling", "");
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(live.insert(hwnd).second) << "a handle given twice";
  }
  EXPECT_EQ(table.Create("One too many", ""), nullptr);
  table.Destroy(kept);
  EXPECT_EQ(table.Create("Again", ""), kept);

  // A process whose id the handle cannot carry gets no windows.
  WindowTable tooLarge(kPidLimit);
  EXPECT_EQ(tooLarge.Create("Any", ""), nullptr);
}

}  // namespace
