/* The floor of the whole-program bench: the least a tray icon can be, an
 * Xlib client that docks one window with the tray host and then sleeps in
 * XNextEvent. scripts/bench builds it with cc and measures it beside
 * kel3-tray. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>

int main(void) {
  Display *d = XOpenDisplay(NULL);
  if (!d) return fprintf(stderr, "floor_client: no display\n"), 1;
  Window tray = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False));
  if (tray == None) return fprintf(stderr, "floor_client: no tray host\n"), 1;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 22, 22, 0, 0, 0x3366cc);
  XClassHint hint = {"floor-client", "floor-client"};
  XSetClassHint(d, w, &hint);
  long info[2] = {0, 1}; /* XEmbed version 0, mapped */
  Atom xembed = XInternAtom(d, "_XEMBED_INFO", False);
  XChangeProperty(d, w, xembed, xembed, 32, PropModeReplace, (unsigned char *)info, 2);
  XEvent e = {0};
  e.xclient.type = ClientMessage;
  e.xclient.window = tray;
  e.xclient.message_type = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 0; /* SYSTEM_TRAY_REQUEST_DOCK */
  e.xclient.data.l[2] = (long)w;
  XSendEvent(d, tray, False, NoEventMask, &e);
  XSync(d, False);
  for (;;) XNextEvent(d, &e);
}
