// The user's per-printer settings keys (TargetKey): two lists below
// HKEY_CURRENT_USER, "software\ORMEL\KEL3\KELData\OMLTarget" (printers by
// name) and "...\OMNTarget" (printers known by their port), of subkeys
// P<16-digit serial> whose Name value names the printer or port. Finding,
// creating (with the driver library's defaults) and sweeping stale keys.
// Key paths are relative to HKEY_CURRENT_USER, 260-byte buffers.
#pragma once

#include "platform/base/win32.h"

inline constexpr char kPrinterTargets[] = "software\\ORMEL\\KEL3\\KELData\\OMLTarget";
inline constexpr char kPortTargets[] = "software\\ORMEL\\KEL3\\KELData\\OMNTarget";

// A key's values are the rows of config/settings.h whose key is
// SettingKey::kTarget. One of the suite's own beside the driver's defaults,
// Spooler, names the spooler the key's printer was found on when the key
// was made (SpoolerIdentity); the sweep leaves a key made for another
// spooler alone.

// The driver library's export that fills a new key with its defaults:
// printer, driver (the spooler's, or empty), port, model, then 0, 0, 0.
typedef int (*PrSetRegDefaultValueFn)(LPCSTR printer, LPCSTR driver, LPCSTR port, LPCSTR model,
                                      DWORD reserved1, DWORD reserved2, DWORD reserved3);

// The suite's named mutex under which a program looks up its key and, when
// there is none, sweeps and creates (GetTargetKey).
inline constexpr char kTargetKeysLock[] = "KEL3TargetKeys";

// 0 when an existing key was found (path set); else RegisterTarget's result.
// *portList tells which list the printer uses. The look-up and the
// registration run under kTargetKeysLock; when another program holds it
// past the wait (30 s), only the look-up runs, and a printer without a key
// gets 1 with GetLastError() ERROR_TIMEOUT.
int GetTargetKey(LPCSTR printerName, LPCSTR portName, LPCSTR modelName, int* portList,
                 LPSTR keyPath);
// 0 found (path set); 1 not found; 4 the list cannot be opened.
int FindTargetKey(LPCSTR name, int portList, LPSTR keyPath);
// 1 the key could not be made; 4 no driver library (kTargetNoDriverLibrary);
// 5 it lacks the export (kTargetNoDefaultsExport); otherwise the export's
// result.
inline constexpr int kTargetNoDriverLibrary = 4;
inline constexpr int kTargetNoDefaultsExport = 5;
int RegisterTarget(LPCSTR printerName, LPCSTR portName, LPCSTR modelName, int portList,
                   LPSTR keyPath);
// 0 created; 1 Setting does not read back 0, or no free serial; 2 Name not
// written; 3 a subkey not made; 4 the list not made.
int CreateTargetKey(LPCSTR name, int portList, LPSTR keyPath);
// 0 done; -1 a list did not open.
int SweepTargets();
// Marks the key (Setting = 255) and deletes it with its subkeys. 0, or -1.
int RetireTargetKey(LPCSTR keyPath);
// Deletes a key below HKEY_CURRENT_USER with all its subkeys. 0, or -1.
int DeleteKeyTree(LPCSTR keyPath);

// Shortens the wait for kTargetKeysLock (tests).
void SetTargetKeysLockWaitForTests(DWORD milliseconds);
