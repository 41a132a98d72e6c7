// Message boxes: a small modal window with the text, the caption as its
// title and an OK button. While it is open the program's posted and timer
// messages go on being delivered (a nested loop), as the platform does.
#pragma once

#include "platform/base/win32.h"

#define MB_OK 0x00000000L
#define IDOK 1

// Shows the box and returns IDOK when the user closes it (OK, Enter,
// Escape or the window's close button). Text: lines break at line feeds
// (a leading one is kept) and are wrapped to the box's width. Without a
// display the text goes to standard error and IDOK comes back at once; so
// it does for a box asked for while another is open (its nested loop runs
// the program's messages, and one box each would nest without end), said
// once per open box.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
