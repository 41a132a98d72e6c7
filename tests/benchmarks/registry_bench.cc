// Registry costs the program pays on its hot paths: opening a key and
// reading one value (the trace switch, the tray settings, every timer's
// printer look-up), and enumerating a key's sub-keys (the target-key sweep);
// and what kel3-admin pays for an export or import of many sibling keys.
// Every call's result is checked: a run whose calls fail reports an error
// instead of a figure.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "tests/support/test_prefix.h"

namespace {

// False (and the run marked failed) when a call did not succeed.
bool Ok(benchmark::State& state, LSTATUS status, const char* what) {
  if (status == ERROR_SUCCESS) return true;
  state.SkipWithError((std::string(what) + " failed with " + std::to_string(status)).c_str());
  return false;
}

void BM_OpenAndReadValue(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  HKEY key = nullptr;
  if (!Ok(state,
          RegCreateKeyExA(HKEY_CURRENT_USER, "software\\ORMEL\\KEL3\\KELData\\OMLTarget\\0001", 0,
                          nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          "RegCreateKeyExA")) {
    return;
  }
  const DWORD one = 1;
  const LSTATUS set =
      RegSetValueExA(key, "TrayIconEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  RegCloseKey(key);
  if (!Ok(state, set, "RegSetValueExA")) return;
  for (auto _ : state) {
    HKEY k = nullptr;
    if (!Ok(state,
            RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ORMEL\\KEL3\\KELData\\OMLTarget\\0001", 0,
                          KEY_READ, &k),
            "RegOpenKeyExA")) {
      break;
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS read = RegQueryValueExA(k, "TrayIconEnable", nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(k);
    if (!Ok(state, read, "RegQueryValueExA")) break;
    if (value != 1) {
      state.SkipWithError("the value read back is not the one written");
      break;
    }
  }
}
BENCHMARK(BM_OpenAndReadValue);

// Sibling keys under software\ORMEL\KEL3\KELData\OMLTarget, made in one
// transaction; the parent's handle in *parent.
bool MakeSiblings(benchmark::State& state, int count, HKEY* parent) {
  if (!Ok(state,
          RegCreateKeyExA(HKEY_CURRENT_USER, "software\\ORMEL\\KEL3\\KELData\\OMLTarget", 0,
                          nullptr, 0, KEY_ALL_ACCESS, nullptr, parent, nullptr),
          "RegCreateKeyExA")) {
    return false;
  }
  struct Fill {
    HKEY parent;
    int count;
  } fill{*parent, count};
  return Ok(state,
            kel3::RegRunInTransaction(
                HKEY_CURRENT_USER,
                [](void* context) {
                  const auto* f = static_cast<Fill*>(context);
                  for (int i = 0; i < f->count; ++i) {
                    HKEY child = nullptr;
                    const std::string name = "Printer " + std::to_string(i);
                    if (RegCreateKeyExA(f->parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, &child, nullptr) != ERROR_SUCCESS) {
                      return false;
                    }
                    const DWORD one = 1;
                    const bool set =
                        RegSetValueExA(child, "TrayIconEnable", 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&one), 4) == ERROR_SUCCESS;
                    RegCloseKey(child);
                    if (!set) return false;
                  }
                  return true;
                },
                &fill),
            "filling the hive");
}

// Enumerating n sibling keys by index, as the target-key sweep does.
void BM_EnumerateSubKeys(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  const int count = static_cast<int>(state.range(0));
  HKEY parent = nullptr;
  if (!MakeSiblings(state, count, &parent)) return;
  for (auto _ : state) {
    int found = 0;
    LSTATUS status = ERROR_SUCCESS;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD size = sizeof name;
      status = RegEnumKeyExA(parent, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) break;
      ++found;
    }
    if (status != ERROR_NO_MORE_ITEMS || found != count) {
      state.SkipWithError("the enumeration did not see every key");
      break;
    }
  }
  RegCloseKey(parent);
  state.SetComplexityN(count);
}
BENCHMARK(BM_EnumerateSubKeys)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// kel3-admin reg export of a key with n sibling sub-keys (one value each):
// the snapshot, the walk and the text.
void BM_ExportSiblingKeys(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  const int count = static_cast<int>(state.range(0));
  HKEY parent = nullptr;
  if (!MakeSiblings(state, count, &parent)) return;
  RegCloseKey(parent);
  for (auto _ : state) {
    std::string text;
    if (!Ok(state,
            kel3::ExportRegKey(HKEY_CURRENT_USER, "software\\ORMEL\\KEL3\\KELData\\OMLTarget",
                               &text),
            "ExportRegKey")) {
      break;
    }
    if (text.find("Printer " + std::to_string(count - 1)) == std::string::npos) {
      state.SkipWithError("the export lacks the last key");
      break;
    }
  }
}
BENCHMARK(BM_ExportSiblingKeys)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// kel3-admin reg import of the same n keys into an empty hive: parsing and
// applying in one transaction.
void BM_ImportSiblingKeys(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string text;
  {
    kel3::test::ScopedPrefix source;
    HKEY parent = nullptr;
    if (!MakeSiblings(state, count, &parent)) return;
    RegCloseKey(parent);
    if (!Ok(state,
            kel3::ExportRegKey(HKEY_CURRENT_USER, "software\\ORMEL\\KEL3\\KELData\\OMLTarget",
                               &text),
            "ExportRegKey")) {
      return;
    }
  }
  text = "Windows Registry Editor Version 5.00\r\n\r\n" + text;
  for (auto _ : state) {
    state.PauseTiming();
    {
      kel3::test::ScopedPrefix target;
      // The hive is made before the clock runs.
      HKEY root = nullptr;
      if (!Ok(state, RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &root), "RegOpenKeyExA")) {
        break;
      }
      state.ResumeTiming();
      std::vector<kel3::RegOperation> operations;
      std::string error;
      if (!kel3::ParseRegFile(text, &operations, &error)) {
        state.SkipWithError(("the export does not parse: " + error).c_str());
        break;
      }
      if (!Ok(state, kel3::ApplyRegOperations(operations), "ApplyRegOperations")) break;
      state.PauseTiming();
      HKEY last = nullptr;
      const std::string path =
          "software\\ORMEL\\KEL3\\KELData\\OMLTarget\\Printer " + std::to_string(count - 1);
      if (!Ok(state, RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &last),
              "opening the last imported key")) {
        break;
      }
      RegCloseKey(last);
      kel3::RegCloseHives();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportSiblingKeys)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// One committed write (a value set): the transaction, the log's frames and
// its sync, as the program pays for each target-key value it writes.
void BM_CommittedWrite(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  HKEY key = nullptr;
  if (!Ok(state,
          RegCreateKeyExA(HKEY_CURRENT_USER, "software\\ORMEL\\KEL3\\KELData", 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &key, nullptr),
          "RegCreateKeyExA")) {
    return;
  }
  DWORD value = 0;
  for (auto _ : state) {
    ++value;
    if (!Ok(state,
            RegSetValueExA(key, "Timer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            "RegSetValueExA")) {
      break;
    }
  }
  RegCloseKey(key);
}
BENCHMARK(BM_CommittedWrite)->Unit(benchmark::kMicrosecond);

// A process's first call on a hive: the connection opened, the log looked
// at, the whole file read through once (quick_check), the layout checked.
// The argument is the number of values in the hive (the demo's hive holds
// about a hundred; 20000 is a large suite).
void BM_FirstOpenOfAHive(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  struct Fill {
    int count;
  } fill{static_cast<int>(state.range(0))};
  const LSTATUS filled = kel3::RegRunInTransaction(
      HKEY_CURRENT_USER,
      [](void* context) {
        const int count = static_cast<Fill*>(context)->count;
        HKEY key = nullptr;
        for (int i = 0; i < count; ++i) {
          if (i % 100 == 0) {
            RegCloseKey(key);
            const std::string path = "software\\Many\\" + std::to_string(i / 100);
            if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) != ERROR_SUCCESS) {
              return false;
            }
          }
          const std::string name = "value " + std::to_string(i);
          if (RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>(name.size() + 1)) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return false;
          }
        }
        RegCloseKey(key);
        return true;
      },
      &fill);
  if (!Ok(state, filled, "filling the hive")) return;
  kel3::RegCloseHives();
  for (auto _ : state) {
    HKEY key = nullptr;
    if (!Ok(state, RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_READ, &key),
            "RegOpenKeyExA")) {
      break;
    }
    RegCloseKey(key);
    state.PauseTiming();
    kel3::RegCloseHives();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstOpenOfAHive)->Arg(100)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
