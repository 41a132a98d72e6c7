// Layer-internal: the menu of a tray icon, for the menu service
// (SetTrayMenu in platform/menus/menus.h) to hand to the tray's icon table.
#pragma once

#include <memory>

#include "platform/base/win32.h"
#include "platform/display/driver.h"

namespace kel3 {

// Gives the icon of (owner, id) the menu a host that draws menus itself
// shows, or none (null). False for an unknown pair or a host that failed.
bool SetTrayIconMenu(HWND owner, UINT id, std::shared_ptr<const display::TrayMenu> menu);

}  // namespace kel3
