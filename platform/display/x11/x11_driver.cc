// The X11 display driver: the DisplayDriver over the files of this folder
// (connection, windows, input, drawing, the XEmbed tray protocol, the popup
// window and the message box), with the StatusNotifierItem protocol
// (platform/display/sni/) beside XEmbed in its tray choice.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/driver.h"
#include "platform/display/sni/sni.h"
#include "platform/display/tray_choice.h"
#include "platform/display/x11/connection.h"
#include "platform/display/x11/drawing.h"
#include "platform/display/x11/parts.h"

namespace kel3::display {
namespace x11 {
namespace {

class X11Driver : public DisplayDriver {
 public:
  explicit X11Driver(LoopHost& loop) : loop_(loop) {}

  bool Ready() override { return GetDisplay() != nullptr && !ConnectionBroken(); }
  void Prepare() override { OpenDisplayQuietly(); }

  bool Pump() override {
    const bool alive = PumpEvents(loop_);
    if (tray_) tray_->Dispatch();
    return alive;
  }

  bool Wait(int timeoutMs, int wakeFd) override {
    std::vector<HostDescriptor> extra;
    if (tray_) {
      tray_->ForgetClickPosition();
      extra = tray_->PollDescriptors();
      const int trayTimeout = tray_->PollTimeoutMs();
      if (trayTimeout >= 0 && (timeoutMs < 0 || trayTimeout < timeoutMs)) timeoutMs = trayTimeout;
    }
    const bool alive = WaitForEvents(loop_, timeoutMs, wakeFd, extra);
    if (tray_) tray_->Dispatch();
    return alive;
  }

  HWND CreateNativeWindow(const std::string& className, const std::string& title) override {
    return CreateTopLevel(className, title);
  }
  void DestroyNativeWindow(HWND hwnd) override { DestroyTopLevel(hwnd); }
  void ShowNativeWindow(HWND hwnd, bool visible) override { ShowTopLevel(hwnd, visible); }
  bool WindowExists(HWND hwnd) override { return TopLevelExists(hwnd); }
  HWND FindNativeWindow(const char* className, const char* title) override {
    return FindTopLevel(className, title);
  }
  bool SetWindowProperty(HWND hwnd, const std::string& name, const std::string& value) override {
    return SetTextProperty(hwnd, name, value);
  }
  bool WindowProperty(HWND hwnd, const std::string& name, std::string* value) override {
    return TextProperty(hwnd, name, value);
  }
  bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    return PostToTopLevel(hwnd, msg, wParam, lParam);
  }

  bool ReadNativePost(const void* nativeEvent, MSG* post) override {
    return x11::ReadPost(*static_cast<const XEvent*>(nativeEvent), GetAtoms(), post);
  }

  bool KeyDown(int virtualKey) override { return x11::KeyDown(virtualKey); }
  bool CursorPosition(POINT* point) override {
    if (tray_ && tray_->ClickPosition(point)) {
      ClampToScreen(point);
      return true;
    }
    return x11::CursorPosition(point);
  }

  int Dpi() override { return x11::DisplayDpi(x11::GetDisplay()); }
  SIZE MeasureText(const std::string& text, bool bold) override {
    return x11::MeasureText(text, bold);
  }
  Surface& DetachedSurface() override { return detached_; }

  // Every tray protocol of tray_protocols.cc: StatusNotifierItem when a
  // watcher with a registered host is on the session bus, XEmbed
  // otherwise, and the icons move when that changes.
  TrayHost& Tray() override {
    if (!tray_) {
      tray_ = MakeTrayHost(loop_, true);
    }
    return *tray_;
  }

  // The theme is looked at anew for each popup and box, so one switched
  // in the desktop's settings shows at the next menu; what the popup's
  // rows are drawn with in between (GetSysColor) is that answer.
  ThemeColors Colors() override {
    if (!colorsKnown_) RefreshColors();
    return colors_;
  }
  std::unique_ptr<PopupWindow> CreatePopup(const PopupRequest& request,
                                           PopupEvents& events) override {
    RefreshColors();
    return MakePopupWindow(request, events, colors_);
  }
  std::unique_ptr<ModalWindow> ShowMessageBox(HWND /*owner*/, const std::string& text,
                                              const std::string& caption, UINT /*type*/) override {
    RefreshColors();
    return MakeMessageBox(text, caption, colors_);
  }

 private:
  void RefreshColors() {
    colors_ = DesktopThemeColors(GetDisplay());
    colorsKnown_ = true;
  }

  LoopHost& loop_;
  ThemeColors colors_ = LightThemeColors();
  bool colorsKnown_ = false;
  NoSurface detached_;
  std::unique_ptr<TrayHost> tray_;
};

}  // namespace
}  // namespace x11

std::unique_ptr<DisplayDriver> MakeX11Driver(LoopHost& loop) {
  return std::make_unique<x11::X11Driver>(loop);
}

}  // namespace kel3::display
