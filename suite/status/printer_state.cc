// The facts the status window shows, and reading and writing the monitoring
// preferences, through the platform's spooler, hives, instance table and
// messages.
#include "suite/status/printer_state.h"

#include <cstdio>
#include <cstring>

#include "config/driver_key.h"
#include "config/printer_access.h"
#include "config/resource_ids.h"
#include "config/resource_locator.h"
#include "config/settings.h"
#include "config/target_keys.h"
#include "instances/instance_table.h"
#include "platform/gdi/gdi.h"
#include "platform/library/library.h"
#include "platform/prefix/prefix.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"
#include "platform/spooler/spooler.h"
#include "platform/windowing/windowing.h"
#include "suite/status/status_request.h"

namespace {

constexpr char kRunKey[] = "software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The user's target key for the printer, found (or made) the way the tray
// program finds it; "" with *error when there is none.
std::string TargetKeyOf(const CommandLineInfo& info, std::string* error) {
  char path[MAX_PATH] = {};
  int portList = 0;
  const int result =
      GetTargetKey(info.m_szPrinterName, info.m_szPortName, info.m_szModelID, &portList, path);
  if (path[0] != '\0') return path;
  if (result == 1 && GetLastError() == ERROR_TIMEOUT) {
    *error = std::string("another program has held the suite's settings lock (") + kTargetKeysLock +
             ") too long";
  } else {
    *error = "the user's settings key for the printer cannot be made (code " +
             std::to_string(result) + ")";
  }
  return "";
}

std::string RunValue(HKEY root, const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char data[520] = {};
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return "";
  return data;
}

// The switch in the length-counted form, so that any bytes of a name reach
// the program unchanged.
std::string Counted(const char* name, const char* value) {
  return std::string(" /") + name + std::to_string(std::strlen(value)) + " \"" + value + "\"";
}

}  // namespace

bool TrayProgramRunning(const CommandLineInfo& info) {
  return FindInstanceWindow(info.m_szPrinterName, info.m_szPortName, kTrayProgramKind) != nullptr;
}

PrinterFacts ReadPrinterFacts(const CommandLineInfo& info) {
  PrinterFacts facts = ReadSpoolerFacts(info);
  facts.trayRunning = TrayProgramRunning(info);
  return facts;
}

PrinterFacts ReadSpoolerFacts(const CommandLineInfo& info) {
  PrinterFacts facts;
  facts.name = info.m_szPrinterName;
  facts.port = info.m_szPortName;
  facts.driver = info.m_szDriverName;
  facts.model = info.m_szModelID;
  if (info.m_szPrinterName[0] != '\0') {
    kel3::SpoolerPrinterState state;
    const DWORD status = kel3::ReadSpoolerPrinterState(info.m_szPrinterName, &state);
    if (status == ERROR_SUCCESS) {
      facts.name = state.name;
      if (!state.port.empty()) facts.port = state.port;
      if (!state.driver.empty()) facts.driver = state.driver;
      // The suite's one value, so the window says what the icon and its
      // tip say ("Paused: Out of paper").
      facts.status = state.live;
      facts.state = kel3::PrinterStatusLine(state.live);
      facts.message = state.message;
      facts.jobs = std::to_string(state.jobs);
      if (state.live.ownJobs > 0)
        facts.jobs += " (" + std::to_string(state.live.ownJobs) + " yours)";
    } else if (status == ERROR_INVALID_PRINTER_NAME) {
      facts.state = "the spooler no longer has this printer";
    } else {
      facts.status.condition = kel3::PrinterCondition::kUnreachable;
      facts.state = "the spooler cannot be reached";
      facts.message = kel3::SpoolerFailureDetail();
    }
    CCtrlSetReg control;
    facts.monitoring = control.IsKelInvalid(info.m_szPrinterName) == 0;
  } else {
    facts.state = "known by its port only: the spooler is not asked";
  }
  return facts;
}

bool ReadPreferences(const CommandLineInfo& info, MonitoringPreferences* prefs,
                     std::string* error) {
  const std::string path = TargetKeyOf(info, error);
  if (path.empty()) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    *error = "the user's settings key HKCU\\" + path + " cannot be opened";
    return false;
  }
  DWORD enable = 0;
  DWORD icon = 0;
  DWORD notifications = 1;
  // Read as the tray program reads them, so the window shows what the
  // tray does.
  ReadSettingNumber(key, SettingId::kTrayIconEnable, &enable);
  ReadSettingNumber(key, SettingId::kTrayIconSelected, &icon);
  ReadSettingNumber(key, SettingId::kTrayNotifications, &notifications);
  RegCloseKey(key);
  prefs->showIcon = enable != 0;
  // Missing (a key made before the choice existed): on, as the tray reads it.
  prefs->notifications = notifications != 0;
  // A value the settings should not hold shows the first icon, as the tray
  // program shows it.
  prefs->icon = icon <= 2 ? icon : 0;
  CCtrlSetReg control;
  prefs->monitoring =
      info.m_szPrinterName[0] == '\0' || control.IsKelInvalid(info.m_szPrinterName) == 0;
  return true;
}

std::string ApplyPreferences(const CommandLineInfo& info, const MonitoringPreferences& was,
                             const MonitoringPreferences& prefs) {
  // The monitoring switch first: a spooler that refuses it (a user without
  // rights on a print server's queue) is said before anything is written,
  // and one that was not changed is not written at all (the user with
  // rights would otherwise switch it for every desktop, whatever they
  // meant to change).
  if (info.m_szPrinterName[0] != '\0' && prefs.monitoring != was.monitoring) {
    const DWORD status =
        kel3::SetSpoolerPrinterDword(info.m_szPrinterName, "KELSetting", prefs.monitoring ? 0 : 1);
    if (status != ERROR_SUCCESS) {
      return "the spooler did not take the monitoring switch for '" +
             std::string(info.m_szPrinterName) + "' (error " + std::to_string(status) +
             "); nothing was changed";
    }
  }
  if (prefs.showIcon != was.showIcon || prefs.icon != was.icon ||
      prefs.notifications != was.notifications) {
    std::string error;
    const std::string path = TargetKeyOf(info, &error);
    if (path.empty()) return error;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
      return "the user's settings key HKCU\\" + path + " cannot be opened";
    }
    bool written = true;
    if (prefs.showIcon != was.showIcon) {
      written = WriteSettingNumber(key, SettingId::kTrayIconEnable, prefs.showIcon ? 1 : 0) ==
                ERROR_SUCCESS;
    }
    if (written && prefs.icon != was.icon)
      written = WriteSettingNumber(key, SettingId::kTrayIconSelected, prefs.icon) == ERROR_SUCCESS;
    // The tray program reads it at each change it would tell: no message.
    if (written && prefs.notifications != was.notifications) {
      written = WriteSettingNumber(key, SettingId::kTrayNotifications,
                                   prefs.notifications ? 1 : 0) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (!written) return "the user's settings key HKCU\\" + path + " cannot be written";
  }
  HWND tray = FindInstanceWindow(info.m_szPrinterName, info.m_szPortName, kTrayProgramKind);
  const bool wanted = prefs.showIcon && prefs.monitoring;
  if (tray != nullptr) {
    // Switched off: the program would see monitoring off at its next check
    // and end, but the icon off only at its next start; both go at once.
    if (!wanted) {
      PostMessageA(tray, WM_CLOSE, 0, 0);
    } else {
      PostMessageA(tray, kRefreshMessage, 0, static_cast<LPARAM>(prefs.icon));
    }
    return "";
  }
  if (!wanted) return "";
  std::string command = TrayProgramCommandLine(info);
  if (command.empty()) return "no tray program is installed for the printer (kel3-tray)";
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = STARTUPINFOA_PLATFORM_SIZE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return "the tray program cannot be started (" + command + ")";
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return "";
}

std::string TrayProgramCommandLine(const CommandLineInfo& info) {
  const std::string name =
      info.m_szPrinterName[0] != '\0' ? info.m_szPrinterName : info.m_szPortName;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    std::string entry = RunValue(root, name);
    if (!entry.empty()) return entry;
  }
  // Installed: <dir>/bin/kel3-tray beside <dir>/lib/kel3; in the build
  // tree: <build>/kel3-tray beside <build>/lib/kel3.
  const std::string suite = kel3::SuiteDir();
  if (suite.empty()) return "";
  std::string top = suite.substr(0, suite.find_last_of('/'));
  top = top.substr(0, top.find_last_of('/'));
  for (const char* place : {"/bin/kel3-tray", "/kel3-tray"}) {
    const std::string program = "\"Z:" + top + place + "\"";
    if (kel3::FindProgramForCommandLine(program).empty()) continue;
    return program + Counted("P", info.m_szPrinterName) + Counted("O", info.m_szPortName) +
           Counted("M", info.m_szModelID);
  }
  return "";
}

std::vector<TrayIconImage> LoadTrayIcons(const CommandLineInfo& info, int size,
                                         std::string* error) {
  std::vector<TrayIconImage> icons(IDI_TRAY_COUNT);
  // A library that names none of its icons shows what the suite's own
  // three mean.
  static const char* const kMeaning[] = {"Ready", "Attention", "Paused"};
  for (int i = 0; i < IDI_TRAY_COUNT; ++i) icons[i].name = kMeaning[i];
  char path[MAX_PATH] = {};
  if (GetResourceDllPath(path, info.m_szDriverName, info.m_szModelID) == 0) {
    *error = "the driver's profile names no language library";
    return icons;
  }
  HMODULE library = LoadLibraryA(path);
  if (library == nullptr) {
    *error = std::string("the language library '") + path + "' cannot be loaded";
    return icons;
  }
  for (int i = 0; i < IDI_TRAY_COUNT; ++i) {
    auto* icon = static_cast<HICON>(
        LoadImageA(library, MAKEINTRESOURCEA(IDI_TRAY_FIRST + i), IMAGE_ICON, size, size, 0));
    char name[128] = {};
    if (LoadStringA(library, static_cast<UINT>(IDS_TRAY_ICON_FIRST + i), name, sizeof name) > 0) {
      icons[i].name = name;
    }
    if (icon == nullptr) continue;
    kel3::IconPixels(icon, &icons[i].width, &icons[i].height, &icons[i].argb);
    DestroyIcon(icon);
  }
  FreeLibrary(library);
  return icons;
}

bool MonitoringSwitchIsShared() {
  // The embedded spooler keeps it in this prefix's own machine hive; a
  // scheduler keeps it for every client that asks it.
  return kel3::SpoolerIdentity() != "embedded";
}
