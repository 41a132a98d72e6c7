// MessageBoxA: the box is the display driver's; while it is open the loop
// goes on delivering the program's posted and timer messages.
#include "platform/dialogs/dialogs.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/display/driver.h"

namespace {

// Whether a box is open now, and whether a box asked for meanwhile was
// said already. The box's modal loop delivers the program's posted
// messages, and another program can post ones that show a box (a forged
// double-click on the icon while the status program is missing): each
// would open a box inside the last until the stack ran out. One box at a
// time; one asked for while it is open goes to standard error instead, as
// without a display, said once per open box.
bool g_boxOpen = false;
bool g_boxRefusalSaid = false;

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::string body = text != nullptr ? text : "";
  const std::string title = caption != nullptr ? caption : "Error";
  if (g_boxOpen) {
    if (!g_boxRefusalSaid) {
      g_boxRefusalSaid = true;
      std::fprintf(stderr, "kel3: a message box is open already; not shown meanwhile: %s: %s\n",
                   title.c_str(), body.c_str());
      kel3::display::ReportNotice("MessageBoxA", "a box is open already: not shown meanwhile");
    }
    return IDOK;
  }
  std::unique_ptr<kel3::display::ModalWindow> box =
      kel3::display::Driver().ShowMessageBox(owner, body, title, type);
  if (!box) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), body.c_str());
    return IDOK;
  }
  g_boxOpen = true;
  g_boxRefusalSaid = false;
  kel3::display::Loop().RunModal([&box] { return box->done(); });
  g_boxOpen = false;
  return IDOK;
}
