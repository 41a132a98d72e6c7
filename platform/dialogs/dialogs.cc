// MessageBoxA: the box is the display driver's; while it is open the loop
// goes on delivering the program's posted and timer messages.
#include "platform/dialogs/dialogs.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/display/driver.h"

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::string body = text != nullptr ? text : "";
  const std::string title = caption != nullptr ? caption : "Error";
  std::unique_ptr<kel3::display::ModalWindow> box =
      kel3::display::Driver().ShowMessageBox(owner, body, title, type);
  if (!box) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), body.c_str());
    return IDOK;
  }
  kel3::display::Loop().RunModal([&box] { return box->done(); });
  return IDOK;
}
