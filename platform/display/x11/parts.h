// Layer-internal: what each file of the X11 driver offers the driver
// object (platform/display/x11/x11_driver.cc) and its sibling files.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform/display/driver.h"
#include "platform/display/tray_choice.h"

namespace kel3::display::x11 {

// ---- windows.cc: top-level windows of the program, and of any process
HWND CreateTopLevel(const std::string& className, const std::string& title);
void DestroyTopLevel(HWND hwnd);
void ShowTopLevel(HWND hwnd, bool visible);
bool TopLevelExists(HWND hwnd);
HWND FindTopLevel(const char* className, const char* title);
bool PostToTopLevel(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool SetTextProperty(HWND hwnd, const std::string& name, const std::string& value);
bool TextProperty(HWND hwnd, const std::string& name, std::string* value);

// WM_CLASS for every window the driver makes: res_class the name, which is
// what FindWindowA and the tests look for ("kel3-tray", "kel3-popup",
// "kel3-message", or the program's class); res_name the instance, the name
// too unless given (a tray icon's says which printer it stands for).
void SetClassHint(Display* d, Window w, const std::string& name, const std::string& instance = {});
// WM_NAME and _NET_WM_NAME (UTF-8).
void SetTitle(Display* d, Window w, const std::string& title);

// ---- input.cc: keyboard and pointer
bool KeyDown(int virtualKey);
bool CursorPosition(POINT* point);
// Moves a point from outside (a StatusNotifierItem host's click, any int)
// onto the default screen, before anything computes with it.
void ClampToScreen(POINT* point);

// ---- tray_xembed.cc: the freedesktop system tray protocol (XEmbed),
// made from its row in platform/display/tray_protocols.cc.
std::unique_ptr<TrayProtocol> MakeXEmbedProtocol(LoopHost& loop);

// ---- popup.cc
std::unique_ptr<PopupWindow> MakePopupWindow(const PopupRequest& request, PopupEvents& events,
                                             const ThemeColors& colors);

// ---- theme.cc: the desktop theme's colours (the colour-scheme, else the
// XSETTINGS theme name), for the popup and the message box
ThemeColors DesktopThemeColors(Display* d);

// ---- message_box.cc
std::unique_ptr<ModalWindow> MakeMessageBox(const std::string& text, const std::string& caption,
                                            const ThemeColors& colors);

}  // namespace kel3::display::x11
