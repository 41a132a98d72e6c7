// Last error, the handle table and the replaceable system-call table.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "platform/base/handles.h"
#include "platform/base/syscalls.h"
#include "platform/base/win32.h"
#include "platform/prefix/prefix.h"
#include "tests/support/test_prefix.h"

namespace {

// Counts live instances through a caller's int, so a test can see when the handle table has
// destroyed the object it was given.
struct Counted : kel3::KernelObject {
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }
  int* alive_;
};

// Closing runs the object's destructor, so the count drops from 1 to 0; a second close, a null and
// INVALID_HANDLE_VALUE are all refused.
TEST(Handles, CloseRunsTheOwnerAndRefusesStaleHandles) {
  int alive = 0;
  HANDLE h = kel3::IssueHandle(new Counted(&alive));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(alive, 1);
  EXPECT_NE(kel3::LookUpHandleAs<Counted>(h), nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(alive, 0);
  // Clearing the error first makes the check below see only what this CloseHandle set.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));  // already closed
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// A closed handle's slot is taken by the next object: the old handle must
// be refused, not lead to the newcomer.
TEST(Handles, AStaleHandleIsRefusedAfterItsSlotWasReused) {
  // Insert then Take frees the slot, so the next Insert lands in it and must still get a different
  // handle value.
  kel3::HandleTable<int> table(kel3::HandleTag::kMenu);
  void* first = table.Insert(std::make_unique<int>(1));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(table.Take(first), nullptr);
  void* second = table.Insert(std::make_unique<int>(2));  // the only free slot
  ASSERT_NE(second, nullptr);
  // Same slot, different value: the handle carries more than the slot index, which is why the old
  // one can be refused rather than leading to the newcomer.
  EXPECT_NE(second, first);
  EXPECT_EQ(table.Find(first), nullptr);
  EXPECT_EQ(table.Take(first), nullptr);
  ASSERT_NE(table.Find(second), nullptr);
  EXPECT_EQ(*table.Find(second), 2);
  // Only the second entry is live, since the first was taken.
  EXPECT_EQ(table.size(), 1u);
}

TEST(Handles, ForgedAndForeignHandlesAreRefused) {
  kel3::HandleTable<int> menus(kel3::HandleTag::kMenu);
  kel3::HandleTable<int> keys(kel3::HandleTag::kKey);
  void* menu = menus.Insert(std::make_unique<int>(7));
  const auto value = reinterpret_cast<uintptr_t>(menu);
  const void* forged[] = {
      nullptr,
      INVALID_HANDLE_VALUE,
      reinterpret_cast<void*>(uintptr_t{0x80000001}),         // a predefined root key
      reinterpret_cast<void*>(value + 1),                     // not a multiple of four
      reinterpret_cast<void*>(value + 4),                     // the next slot, never issued
      reinterpret_cast<void*>(value ^ (uintptr_t{1} << 40)),  // another generation
  };
  for (const void* handle : forged) EXPECT_EQ(menus.Find(handle), nullptr) << handle;
  // The same value is refused by a table with another tag, so the tag is part of what a lookup
  // checks.
  EXPECT_EQ(keys.Find(menu), nullptr);  // issued by another table
  EXPECT_NE(menus.Find(menu), nullptr);
}

TEST(Syscalls, AReplacedEntryFailsForItsScopeOnly) {
  {
    // The replacement sets errno like the real call would, so callers reading errno see EACCES.
    kel3::ScopedSyscall<decltype(kel3::Syscalls::open)> fail(&kel3::Syscalls::open,
                                                             [](const char*, int, mode_t) -> int {
                                                               errno = EACCES;
                                                               return -1;
                                                             });
    EXPECT_EQ(kel3::Sys().open("/dev/null", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, EACCES);
  }
  // Leaving the inner scope puts the real open back, so /dev/null opens again.
  int fd = kel3::Sys().open("/dev/null", O_RDONLY, 0);
  EXPECT_GE(fd, 0);
  kel3::Sys().close(fd);
}

class PrefixLayout : public kel3::test::PrefixTest {};

TEST_F(PrefixLayout, FreshPrefixHasDriveCTempAndZ) {
  struct stat st;
  EXPECT_EQ(stat((prefix_.dir() + "/drive_c/windows/temp").c_str(), &st), 0);
  // The buffer is zeroed and readlink gets one byte less, so its result, which has no terminator,
  // still ends in a NUL.
  char target[8] = {};
  ASSERT_GT(readlink((prefix_.dir() + "/dosdevices/z:").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/");
  EXPECT_EQ(kel3::PrefixDir(), prefix_.dir());
}

TEST(PrefixTag, DiffersBetweenPrefixes) {
  std::string a, b;
  {
    // Each ScopedPrefix makes a fresh prefix, and the tag is read while it is current.
    kel3::test::ScopedPrefix p;
    a = kel3::PrefixTag();
  }
  {
    kel3::test::ScopedPrefix p;
    b = kel3::PrefixTag();
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 16u);
}

TEST(PrefixTag, FailingMkdirIsReported) {
  kel3::test::ScopedPrefix p;
  // The prefix is pointed two levels below an existing folder, so EnsurePrefix must call mkdir,
  // which fails here with EROFS.
  setenv("KEL3_PREFIX", (p.dir() + "/deeper/still").c_str(), 1);
  kel3::ScopedSyscall<decltype(kel3::Syscalls::mkdir)> fail(&kel3::Syscalls::mkdir,
                                                            [](const char*, mode_t) -> int {
                                                              errno = EROFS;
                                                              return -1;
                                                            });
  std::string error;
  EXPECT_FALSE(kel3::EnsurePrefix(&error));
  EXPECT_NE(error.find("cannot create folder"), std::string::npos) << error;
  // Points the variable back at the scoped prefix so nothing later in the process sees the folder
  // that was never made.
  setenv("KEL3_PREFIX", p.dir().c_str(), 1);
}

}  // namespace
