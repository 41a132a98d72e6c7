// The headless tray host: records every call and the icons it would show,
// and delivers the clicks a test asks for.
#include <memory>

#include "platform/base/window_records.h"
#include "platform/display/headless/records.h"

namespace kel3::headless {
namespace {

// Copies every field the recording keeps, pixels and attention included, into one shown-icon
// record; Modify replaces the whole record with this and does not consult its flags.
TrayIconState StateOf(const display::TrayIcon& icon) {
  return TrayIconState{icon.owner,       icon.id,           icon.callbackMessage,
                       icon.icon,        icon.tip,          icon.attention,
                       icon.image.width, icon.image.height, icon.image.argb};
}

// Every host call is logged, failed ones too, with the result stored as TRUE or FALSE; the image
// and attention state go only into the shown-icon records, never into the call log.
void Record(DWORD message, const display::TrayIcon& icon, UINT flags, bool result) {
  R().trayCalls.push_back(TrayCall{message, icon.owner, icon.id, flags, icon.callbackMessage,
                                   icon.icon, icon.tip, result ? TRUE : FALSE});
}

// The pointer points into R().trayIcons, so it is valid only until that vector next changes (Add's
// push_back, Remove's erase, ResetTray).
TrayIconState* Find(HWND owner, UINT id) {
  for (TrayIconState& icon : R().trayIcons) {
    if (icon.hwnd == owner && icon.id == id) return &icon;
  }
  return nullptr;
}

class RecordingTray : public display::TrayHost {
 public:
  const char* protocol() const override { return "headless"; }

  bool Add(const display::TrayIcon& icon, UINT flags) override {
    // An add fails when a failure was armed or when an icon with the same owner and id is already
    // shown.
    const bool ok = !R().failNextTrayAdd && Find(icon.owner, icon.id) == nullptr;
    // The armed failure is used up by this call whether or not the add would have failed anyway.
    R().failNextTrayAdd = false;
    if (ok) R().trayIcons.push_back(StateOf(icon));
    Record(NIM_ADD, icon, flags, ok);
    return ok;
  }

  bool Modify(const display::TrayIcon& icon, UINT flags) override {
    TrayIconState* shown = Find(icon.owner, icon.id);
    if (shown != nullptr) *shown = StateOf(icon);
    // A Modify of an icon that is not shown changes nothing and is logged as failed.
    Record(NIM_MODIFY, icon, flags, shown != nullptr);
    return shown != nullptr;
  }

  bool Remove(HWND owner, UINT id) override {
    auto& icons = R().trayIcons;
    for (auto it = icons.begin(); it != icons.end(); ++it) {
      if (it->hwnd == owner && it->id == id) {
        // The logged call takes the removed icon's callback, icon and tip, copied while the
        // iterator is still valid, before the erase.
        display::TrayIcon gone;
        gone.owner = owner;
        gone.id = id;
        gone.callbackMessage = it->callbackMessage;
        gone.icon = it->icon;
        gone.tip = it->tip;
        icons.erase(it);
        Record(NIM_DELETE, gone, 0, true);
        return true;
      }
    }
    // Removing an icon that is not shown is still logged, with only the owner and id filled in.
    display::TrayIcon unknown;
    unknown.owner = owner;
    unknown.id = id;
    Record(NIM_DELETE, unknown, 0, false);
    return false;
  }
};

}  // namespace

std::unique_ptr<display::TrayHost> MakeRecordingTray(display::LoopHost& /*loop*/) {
  return std::make_unique<RecordingTray>();
}

// Returns a copy, so the caller holds a snapshot that later calls do not change.
std::vector<TrayCall> TrayCalls() {
  return R().trayCalls;
}
std::vector<TrayIconState> TrayIcons() {
  return R().trayIcons;
}
void FailNextTrayAdd() {
  R().failNextTrayAdd = true;
}
// A click reaches the owner as the icon's own callbackMessage, with the id and the mouse message
// as its two arguments. It returns false, and queues nothing, when no icon with that owner and id
// is shown, for example after Remove.
bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage) {
  const TrayIconState* icon = Find(hwnd, id);
  if (icon == nullptr) return false;
  display::Loop().Queue(hwnd, icon->callbackMessage, id, mouseMessage);
  return true;
}
// Also disarms FailNextTrayAdd, so an armed failure from one test cannot fail the first add of the
// next.
void ResetTray() {
  R().trayCalls.clear();
  R().trayIcons.clear();
  R().failNextTrayAdd = false;
}

}  // namespace kel3::headless
