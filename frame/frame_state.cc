// The printer's state as the tray shows it: read at each mask-check tick,
// shown as an emblem on the user's chosen icon, in the tip ("Office Laser
// — Paused: Out of paper — 2 jobs") and as the icon's attention, and told
// by a desktop notification when it changes (never for the state found at
// start-up, never while the user switched them off).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "frame/main_frame.h"
#include "platform/gdi/gdi.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/tray/tray.h"
#include "platform/windowing/windowing.h"
#include "trace_log/trace_log.h"

namespace {

// Between the tip's parts: " — " (an em dash).
constexpr char kTipSeparator[] = " \xE2\x80\x94 ";
// A name cut to make room for the state ends with "…".
constexpr char kEllipsis[] = "\xE2\x80\xA6";
// A cut name keeps at least this many bytes; below it the state is cut instead.
constexpr size_t kMinNameBytes = 16;

// The user's jobs that left the queue in one tick and are asked about.
constexpr int kMaxJobsAsked = 5;

const char* Name(const CMainFrame& frame) {
  return frame.m_szPrinterName[0] != '\0' ? frame.m_szPrinterName : frame.m_szPortName;
}

// The longest start of text that fits in `bytes`, not inside a UTF-8
// character.
size_t CutAt(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text.size();
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

kel3::IconEmblem EmblemOf(kel3::PrinterCondition condition) {
  switch (condition) {
    case kel3::PrinterCondition::kPrinting:
      return kel3::IconEmblem::kPrinting;
    case kel3::PrinterCondition::kPaused:
      return kel3::IconEmblem::kPaused;
    case kel3::PrinterCondition::kNeedsAttention:
      return kel3::IconEmblem::kAttention;
    case kel3::PrinterCondition::kNotAccepting:
      return kel3::IconEmblem::kNotAccepting;
    case kel3::PrinterCondition::kUnreachable:
      return kel3::IconEmblem::kUnreachable;
    case kel3::PrinterCondition::kReady:
      break;
  }
  return kel3::IconEmblem::kNone;
}

// What a person must know of a state beyond its condition: the reasons'
// texts or the spooler's words ("Out of paper"), or "".
std::string WhyOf(const kel3::PrinterStatus& state) {
  const std::string line = kel3::PrinterStatusLine(state);
  const size_t colon = line.find(": ");
  return colon == std::string::npos ? "" : line.substr(colon + 2);
}

// The reasons that need a person, for telling one trouble from another.
std::string TroubleKey(const kel3::PrinterStatus& state) {
  std::string key = std::to_string(static_cast<int>(state.condition)) + "|" + state.message;
  for (const kel3::PrinterReason& reason : state.reasons) {
    if (reason.severity != kel3::ReasonSeverity::kReport) key += "|" + reason.keyword;
  }
  return key;
}

bool Contains(const std::vector<DWORD>& ids, DWORD id) {
  for (DWORD each : ids) {
    if (each == id) return true;
  }
  return false;
}

}  // namespace

void CMainFrame::ReadPrinterStateNow() {
  // A printer known by its port only has no spooler record to ask.
  if (m_szPrinterName[0] == '\0') return;
  uint64_t mark = 0;
  const bool marked = kel3::SpoolerChangeMark(&mark);
  // The embedded spooler's hive unchanged: the state is what was read.
  if (marked && m_fStateMarkKnown && mark == m_stateMark) return;
  kel3::PrinterStatus now;
  const DWORD result = kel3::ReadPrinterStatus(m_szPrinterName, &now);
  // A printer that is gone is the mask and printer checks' to act on; the
  // icon keeps what it showed until the program ends.
  if (result == ERROR_INVALID_PRINTER_NAME) return;
  m_fStateMarkKnown = marked && result == ERROR_SUCCESS ? 1 : 0;
  m_stateMark = mark;
  m_printerState = now;
}

HICON CMainFrame::StateIcon(DWORD index) {
  if (index > 2) index = 0;
  if (m_hStateIcon != nullptr) {
    DestroyIcon(m_hStateIcon);
    m_hStateIcon = nullptr;
  }
  const kel3::IconEmblem emblem = EmblemOf(m_printerState.condition);
  if (emblem == kel3::IconEmblem::kNone || m_hIcons[index] == nullptr) return m_hIcons[index];
  m_hStateIcon = kel3::CreateIconWithEmblem(m_hIcons[index], emblem);
  return m_hStateIcon != nullptr ? m_hStateIcon : m_hIcons[index];
}

void CMainFrame::StateTip(char* tip, size_t size) const {
  const std::string name = Name(*this);
  std::string suffix;
  if (m_printerState.condition != kel3::PrinterCondition::kReady) {
    suffix += kTipSeparator + kel3::PrinterStatusLine(m_printerState);
  }
  const std::string jobs = kel3::JobCountWords(m_printerState.jobsWaiting);
  if (!jobs.empty()) suffix += kTipSeparator + jobs;
  const size_t room = size - 1;
  std::string text = name + suffix;
  // A long name is cut, with an ellipsis, before the state is: the state
  // is what the tip is read for.
  // A name alone is cut at a character, as ever.
  if (text.size() > room && !suffix.empty() &&
      suffix.size() + std::strlen(kEllipsis) + kMinNameBytes <= room) {
    const size_t keep = CutAt(name, room - suffix.size() - std::strlen(kEllipsis));
    text = name.substr(0, keep) + kEllipsis + suffix;
  }
  const size_t n = CutAt(text, room);
  std::memcpy(tip, text.data(), n);
  tip[n] = '\0';
}

void CMainFrame::ShowPrinterState() {
  if (m_nid.hWnd == nullptr) return;
  StateTip(m_nid.szTip, sizeof m_nid.szTip);
  m_nid.hIcon = StateIcon(m_dwSelectedIcon);
  Shell_NotifyIconA(NIM_MODIFY, &m_nid);
  kel3::SetTrayIconAttention(m_nid.hWnd, m_nid.uID, kel3::PrinterNeedsPerson(m_printerState));
}

void CMainFrame::RefreshPrinterState() {
  if (m_nid.hWnd == nullptr) return;
  const kel3::PrinterStatus was = m_printerState;
  ReadPrinterStateNow();
  if (m_printerState == was) return;
  TraceString("CMainFrame::RefreshPrinterState", kel3::PrinterStatusLine(m_printerState).c_str());
  ShowPrinterState();
  AnnounceStateChange(m_printerState);
}

void CMainFrame::AnnounceStateChange(const kel3::PrinterStatus& now) {
  // A server that cannot be asked says nothing of the printer: what it is
  // found to be afterwards is compared with what it was before.
  if (now.condition == kel3::PrinterCondition::kUnreachable) return;
  if (m_fAnnouncedKnown == 0) {
    m_announced = now;
    m_fAnnouncedKnown = 1;
    return;
  }
  const kel3::PrinterStatus before = m_announced;
  m_announced = now;
  if (NotificationsWanted() == 0) return;
  const std::string name = Name(*this);
  // The user's jobs that left the queue: printed, or given up on. Only the
  // first few are asked about (one question each): a queue emptied of
  // thousands is told in one line all the same.
  int printed = 0;
  int aborted = 0;
  DWORD lastPrinted = 0;
  DWORD lastAborted = 0;
  int asked = 0;
  for (DWORD id : before.ownJobIds) {
    if (Contains(now.ownJobIds, id) || asked == kMaxJobsAsked) continue;
    ++asked;
    kel3::JobOutcome outcome = kel3::JobOutcome::kUnknown;
    if (kel3::ReadSpoolerJobOutcome(m_szPrinterName, id, &outcome) != ERROR_SUCCESS) continue;
    if (outcome == kel3::JobOutcome::kCompleted) {
      ++printed;
      lastPrinted = id;
    } else if (outcome == kel3::JobOutcome::kAborted) {
      ++aborted;
      lastAborted = id;
    }
  }
  std::string jobs;
  if (aborted == 1) jobs = "Your job " + std::to_string(lastAborted) + " was aborted";
  if (aborted > 1) jobs = std::to_string(aborted) + " of your jobs were aborted";
  if (printed > 0 && !jobs.empty()) jobs += "; ";
  if (printed == 1) jobs += "your job " + std::to_string(lastPrinted) + " was printed";
  if (printed > 1) jobs += std::to_string(printed) + " of your jobs were printed";
  if (!jobs.empty()) jobs[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(jobs[0])));

  // One notification per change: the printer's own, with the jobs' news
  // beside it, or the jobs' alone.
  const bool troubleBefore = kel3::PrinterNeedsPerson(before);
  const bool troubleNow = kel3::PrinterNeedsPerson(now);
  auto with = [&jobs](std::string body) {
    if (jobs.empty()) return body;
    return body.empty() ? jobs : body + ". " + jobs;
  };
  if (troubleNow && (!troubleBefore || TroubleKey(before) != TroubleKey(now))) {
    const char* what = now.condition == kel3::PrinterCondition::kPaused ? " is paused"
                       : now.condition == kel3::PrinterCondition::kNotAccepting
                           ? " does not accept jobs"
                           : " needs attention";
    Notify(name + what, with(WhyOf(now)), true);
  } else if (!troubleNow && troubleBefore) {
    Notify(name + " is working again", with(kel3::PrinterStatusLine(now)), false);
  } else if (!jobs.empty()) {
    Notify(name + (aborted > 0 ? ": a job was aborted" : ": printed"), jobs, aborted > 0);
  }
}

int CMainFrame::NotificationsWanted() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, m_szTargetKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return 1;
  }
  // Missing or not a number (a key made before the choice existed): on.
  DWORD value = 1;
  ReadSettingNumber(key, SettingId::kTrayNotifications, &value);
  RegCloseKey(key);
  return value == 0 ? 0 : 1;
}

void CMainFrame::Notify(const std::string& summary, const std::string& body, bool trouble) {
  TraceString("CMainFrame::Notify", summary.c_str());
  kel3::DesktopNotification note;
  note.summary = summary;
  note.body = body;
  note.icon = trouble ? "printer-error" : "printer";
  note.actions = {"Open the queue", "Show status"};
  if (!kel3::ShowDesktopNotification(m_hWnd, kNotificationMessage, note)) {
    TraceMessage("CMainFrame::Notify : no session bus, nothing shown");
  }
}

void CMainFrame::OnNotificationAction(WPARAM action) {
  TraceNumber("CMainFrame::OnNotificationAction", static_cast<int>(action));
  if (action == 0) {
    OpenQueue();
  } else if (action == 1) {
    OnStatusWindow();
  }
}

// The driver's own queue tool (a tool entry whose command ends with the
// word "queue", as the generic driver's does); a driver without one gets
// the status window, which shows the printer's jobs.
void CMainFrame::OpenQueue() {
  char keyPath[MAX_PATH];
  std::snprintf(keyPath, sizeof keyPath, "software\\ORMEL\\KEL3\\Driver\\%s\\Menu", m_szDriverName);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (UINT id = kFirstToolCommand; id <= 998; ++id) {
      char valueName[16];
      std::snprintf(valueName, sizeof valueName, "%u", id);
      char tool[260] = {};
      DWORD size = sizeof tool - 1;
      if (RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(tool),
                           &size) != ERROR_SUCCESS) {
        continue;
      }
      const size_t length = std::strlen(tool);
      if (length >= 6 && std::strcmp(tool + length - 6, " queue") == 0) {
        RegCloseKey(key);
        OnAux(static_cast<WORD>(id));
        return;
      }
    }
    RegCloseKey(key);
  }
  OnStatusWindow();
}
