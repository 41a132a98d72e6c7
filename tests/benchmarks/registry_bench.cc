// Registry costs the program pays on its hot paths: opening a key and
// reading one value (the trace switch, the tray settings, every timer's
// printer look-up), and enumerating a key's sub-keys (the target-key sweep).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/registry/registry.h"
#include "tests/support/test_prefix.h"

namespace {

void BM_OpenAndReadValue(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, "software\\ORMEL\\KEL3\\KELData\\OMLTarget\\0001", 0, nullptr,
                  0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  const DWORD one = 1;
  RegSetValueExA(key, "TrayIconEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  RegCloseKey(key);
  for (auto _ : state) {
    HKEY k = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ORMEL\\KEL3\\KELData\\OMLTarget\\0001", 0, KEY_READ,
                  &k);
    DWORD value = 0;
    DWORD size = sizeof value;
    RegQueryValueExA(k, "TrayIconEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(k);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_OpenAndReadValue);

void BM_EnumerateHundredSubKeys(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  HKEY parent = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, "software\\ORMEL\\KEL3\\KELData\\OMLTarget", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &parent, nullptr);
  for (int i = 0; i < 100; ++i) {
    HKEY child = nullptr;
    const std::string name = "Printer " + std::to_string(i);
    RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
    RegCloseKey(child);
  }
  for (auto _ : state) {
    int count = 0;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD size = sizeof name;
      if (RegEnumKeyExA(parent, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  RegCloseKey(parent);
}
BENCHMARK(BM_EnumerateHundredSubKeys);

// A process's first call on a hive: the connection opened, the log looked
// at, the whole file read through once (quick_check), the layout checked.
// The argument is the number of values in the hive (the demo's hive holds
// about a hundred; 20000 is a large suite).
void BM_FirstOpenOfAHive(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  struct Fill {
    int count;
  } fill{static_cast<int>(state.range(0))};
  kel3::RegRunInTransaction(
      HKEY_CURRENT_USER,
      [](void* context) {
        const int count = static_cast<Fill*>(context)->count;
        HKEY key = nullptr;
        for (int i = 0; i < count; ++i) {
          if (i % 100 == 0) {
            RegCloseKey(key);
            const std::string path = "software\\Many\\" + std::to_string(i / 100);
            RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr);
          }
          const std::string name = "value " + std::to_string(i);
          RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                         static_cast<DWORD>(name.size() + 1));
        }
        RegCloseKey(key);
        return true;
      },
      &fill);
  kel3::RegCloseHives();
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_READ, &key);
    RegCloseKey(key);
    state.PauseTiming();
    kel3::RegCloseHives();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstOpenOfAHive)->Arg(100)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
