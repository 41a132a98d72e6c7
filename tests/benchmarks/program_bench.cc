// What the tray program pays inside, by the size of what it shares with
// others: one more start's look-up, registration, window store and
// clearing in an instance table of n records; opening a printer by name
// among n printers (the printer check's tick); the mask check's tick
// (open, driver data, close). Every call's result is checked: a run whose
// calls fail reports an error instead of a figure.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/printer_access.h"
#include "config/target_keys.h"
#include "instances/instance_table.h"
#include "platform/display/headless/headless.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/windowing/windowing.h"
#include "tests/support/test_prefix.h"

namespace {

const HKEY kMachine = HKEY_LOCAL_MACHINE;  // NOLINT(performance-no-int-to-ptr)

std::string PrinterName(int i) {
  return "Office Laser " + std::to_string(i);
}

// n printers of the embedded spooler, written straight into the machine
// hive in one transaction (adding them one by one through the spooler
// checks each name against all the others), each with "KELSetting" 1.
bool MakePrinters(benchmark::State& state, int count) {
  struct Fill {
    int count;
  } fill{count};
  const LSTATUS status = kel3::RegRunInTransaction(
      kMachine,
      [](void* context) {
        const int n = static_cast<Fill*>(context)->count;
        for (int i = 0; i < n; ++i) {
          const std::string path =
              "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + PrinterName(i);
          HKEY printer = nullptr;
          if (RegCreateKeyExA(kMachine, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &printer, nullptr) != ERROR_SUCCESS) {
            return false;
          }
          bool ok = true;
          const std::pair<const char*, std::string> texts[] = {{"Port", "USB" + std::to_string(i)},
                                                               {"Printer Driver", "ORMEL LX"},
                                                               {"Print Processor", "winprint"}};
          for (const auto& [name, text] : texts) {
            ok = ok && RegSetValueExA(printer, name, 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(text.c_str()),
                                      static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
          }
          HKEY data = nullptr;
          ok = ok && RegCreateKeyExA(printer, "PrinterDriverData", 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &data, nullptr) == ERROR_SUCCESS;
          const DWORD one = 1;
          ok = ok && RegSetValueExA(data, "KELSetting", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&one), 4) == ERROR_SUCCESS;
          if (data != nullptr) RegCloseKey(data);
          RegCloseKey(printer);
          if (!ok) return false;
        }
        return true;
      },
      &fill);
  if (status == ERROR_SUCCESS) return true;
  state.SkipWithError(("filling the spooler failed with " + std::to_string(status)).c_str());
  return false;
}

// One more start with n records in the table (n-1 there before it): the
// look-up and registration, the window store, and the clearing at its end.
void BM_InstanceTableStart(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  kel3::headless::Use();
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "InstanceBench";
  RegisterClassA(&wc);
  HWND window =
      CreateWindowExA(0, "InstanceBench", "w", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  const int records = static_cast<int>(state.range(0));
  std::vector<HANDLE> held;
  for (int i = 0; i + 1 < records; ++i) {
    HWND other = nullptr;
    HANDLE mapping = nullptr;
    const std::string key = PrinterName(i);
    if (MultiExecuteCheck(key.c_str(), "", 1, 9, &other, &mapping) != kMultiExecuteRegistered) {
      state.SkipWithError("filling the table failed");
      break;
    }
    held.push_back(mapping);
  }
  for (auto _ : state) {
    if (held.size() + 1 != static_cast<size_t>(records)) break;
    HWND other = nullptr;
    HANDLE mapping = nullptr;
    if (MultiExecuteCheck("The new one", "", kTrayProgramKind, kInstancePlaceholder, &other,
                          &mapping) != kMultiExecuteRegistered) {
      state.SkipWithError("the look-up and registration failed");
      break;
    }
    const int stored = SethWindow("The new one", "", window, kTrayProgramKind);
    ClearInstanceSlot(mapping, "The new one", "", kTrayProgramKind, FALSE);
    CloseHandle(mapping);
    if (stored != 0) {
      state.SkipWithError("the window store failed");
      break;
    }
  }
  for (HANDLE h : held) CloseHandle(h);
  DestroyWindow(window);
}
BENCHMARK(BM_InstanceTableStart)
    ->Arg(1)
    ->Arg(50)
    ->Arg(200)
    ->Arg(498)
    ->Unit(benchmark::kMicrosecond);

// Opening the last of n printers by name and closing it: what the printer
// check's tick and every right-click pay.
void BM_OpenPrinterByName(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  const int printers = static_cast<int>(state.range(0));
  if (!MakePrinters(state, printers)) return;
  std::string name = PrinterName(printers - 1);
  for (auto _ : state) {
    HANDLE printer = nullptr;
    if (!OpenPrinterA(name.data(), &printer, nullptr) || printer == nullptr) {
      state.SkipWithError("the printer did not open");
      break;
    }
    ClosePrinter(printer);
  }
}
BENCHMARK(BM_OpenPrinterByName)
    ->Arg(1)
    ->Arg(50)
    ->Arg(200)
    ->Arg(498)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

// The mask check's tick among n printers: open, the "KELSetting" driver
// data, close. The value is 1, so the answer 1 shows that every step ran.
void BM_MaskCheckTick(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  const int printers = static_cast<int>(state.range(0));
  if (!MakePrinters(state, printers)) return;
  const std::string name = PrinterName(printers - 1);
  CCtrlSetReg reg;
  for (auto _ : state) {
    if (reg.IsKelInvalid(name.c_str()) != 1) {
      state.SkipWithError("the mask check did not read the printer's setting");
      break;
    }
  }
}
BENCHMARK(BM_MaskCheckTick)->Arg(1)->Arg(50)->Arg(498)->Unit(benchmark::kMicrosecond);

// A first start among n printers that have their settings keys: what each
// start does under the suite's settings lock, where 200 starts at log-in
// queue: the look-up, the sweep (every key read, every printer asked of the
// spooler) and the new key at the lowest free serial. The prefix has no
// driver library, so the defaults are not written (result 4); the key is
// made all the same and removed again between rounds.
void BM_TargetKeyFirstStart(benchmark::State& state) {
  kel3::test::ScopedPrefix prefix;
  const int printers = static_cast<int>(state.range(0));
  if (!MakePrinters(state, printers + 1)) return;
  char path[260];
  for (int i = 0; i < printers; ++i) {
    if (GetTargetKey(PrinterName(i).c_str(), "", "LX-1", nullptr, path) != 4) {
      state.SkipWithError("making the other printers' keys failed");
      return;
    }
  }
  const std::string name = PrinterName(printers);
  for (auto _ : state) {
    path[0] = '\0';
    if (GetTargetKey(name.c_str(), "", "LX-1", nullptr, path) != 4 || path[0] == '\0') {
      state.SkipWithError("the new printer's key was not made");
      break;
    }
    state.PauseTiming();
    const int removed = DeleteKeyTree(path);
    state.ResumeTiming();
    if (removed != 0) {
      state.SkipWithError("the new key could not be removed");
      break;
    }
  }
}
BENCHMARK(BM_TargetKeyFirstStart)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
