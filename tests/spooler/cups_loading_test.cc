// libcups is loaded only when the CUPS backend is chosen, and a machine
// without it gets a spooler that says so. A process of its own: whether
// the library is loaded is a property of the whole process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/syscalls.h"
#include "platform/spooler/spooler.h"
#include "tests/support/test_prefix.h"

namespace {

bool CupsLoaded() {
  void* handle = dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

DWORD TryOpenA(const char* name) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(name), &h, nullptr)) return GetLastError();
  ClosePrinter(h);
  return 0;
}

void* RefuseCups(const char* path, int flags) {
  if (path != nullptr && std::strcmp(path, "libcups.so.2") == 0) return nullptr;
  return kel3::RealSyscalls().dlopen(path, flags);
}

class CupsLoadingTest : public kel3::test::PrefixTest {};

TEST_F(CupsLoadingTest, TheEmbeddedSpoolerNeverLoadsLibcupsAndAMissingOneIsSaid) {
  ASSERT_EQ(kel3::AddSpoolerPrinter({"Office Laser", "LPT1:", "D", ""}), ERROR_SUCCESS);
  EXPECT_EQ(TryOpenA("Office Laser"), 0u);
  EXPECT_FALSE(CupsLoaded());

  setenv("KEL3_SPOOLER", "cups", 1);
  setenv("CUPS_SERVER", (prefix_.dir() + "/no-scheduler.sock").c_str(), 1);
  {
    kel3::ScopedSyscall<void* (*)(const char*, int)> refuse(&kel3::Syscalls::dlopen, RefuseCups);
    EXPECT_EQ(TryOpenA("Office_Laser"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_NE(kel3::DescribeSpooler().find("none: no spooler: libcups.so.2 cannot be loaded"),
              std::string::npos)
        << kel3::DescribeSpooler();
  }
  // Installed meanwhile: found at the next call, and the (absent)
  // scheduler is asked.
  EXPECT_EQ(TryOpenA("Office_Laser"), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_TRUE(CupsLoaded());
  EXPECT_EQ(kel3::DescribeSpooler().rfind("cups: the local scheduler", 0), 0u)
      << kel3::DescribeSpooler();
  unsetenv("CUPS_SERVER");
  unsetenv("KEL3_SPOOLER");
}

}  // namespace
