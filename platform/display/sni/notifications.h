// Layer-internal: desktop notifications (org.freedesktop.Notifications)
// over a session-bus connection of their own, opened at the first one.
// The tray choice puts the connection's descriptor in the loop's poll.
#pragma once

#include <string>
#include <vector>

#include "platform/display/driver.h"

namespace kel3::display::sni {

// Sends the notification without waiting; false when no session bus can
// be had (nothing is shown). A server that does not answer or goes away
// is said to the notice observer. An action the user picks is queued to
// `owner` as `callbackMessage` with the action's index as wParam (a server
// without actions shows none).
bool ShowNotification(const Notification& note, HWND owner, UINT callbackMessage);

// For the loop's poll, as TrayHost's own (none before the first
// notification).
std::vector<HostDescriptor> NotificationDescriptors();
int NotificationTimeoutMs();
void DispatchNotifications();

}  // namespace kel3::display::sni
