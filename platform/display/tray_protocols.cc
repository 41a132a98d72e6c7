// The tray protocols, one row each (tray_choice.h): a new protocol is a
// TrayProtocol in a folder of its own and a row here, which --help,
// --version, KEL3_TRAY_PROTOCOL and the drivers' tray hosts all read.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/sni/sni.h"
#include "platform/display/tray_choice.h"

namespace kel3::display {
namespace x11 {
// tray_xembed.cc (the X11 driver's folder; declared here so the table
// needs no window-system header).
std::unique_ptr<TrayProtocol> MakeXEmbedProtocol(LoopHost& loop);
}  // namespace x11

namespace {

bool Anywhere(bool /*x11*/) {
  return true;
}

bool WithX(bool x11) {
  return x11;
}

// In order of preference: an item on the session bus shows in the trays
// of current desktops (and carries the host's click position); XEmbed
// docks in the classic X trays.
const TrayProtocolRow kProtocols[] = {
    {"StatusNotifierItem", "StatusNotifierItem (sd-bus)", Anywhere,
     sni::MakeStatusNotifierProtocol},
    {"XEmbed", "XEmbed", WithX, x11::MakeXEmbedProtocol},
};

}  // namespace

const TrayProtocolRow* TrayProtocolRows(size_t* count) {
  *count = sizeof kProtocols / sizeof kProtocols[0];
  return kProtocols;
}

std::unique_ptr<TrayHost> MakeTrayHost(LoopHost& loop, bool x11) {
  std::vector<std::unique_ptr<TrayProtocol>> protocols;
  for (const TrayProtocolRow& row : kProtocols) {
    if (row.available(x11)) protocols.push_back(row.make(loop));
  }
  return MakeTrayChoice(std::move(protocols));
}

std::string TrayProtocolsShown() {
  std::string text;
  for (const TrayProtocolRow& row : kProtocols) {
    text += (text.empty() ? "" : ", ") + std::string(row.shown);
  }
  return text;
}

std::string TrayProtocolNames(const char* separator) {
  std::string text;
  for (const TrayProtocolRow& row : kProtocols) {
    text += (text.empty() ? "" : separator) + std::string(row.name);
  }
  return text;
}

}  // namespace kel3::display
