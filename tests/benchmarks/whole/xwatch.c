/* Timings taken from X events for scripts/bench, not from starting tools:
 *   xwatch docks N SECONDS   prints, for each of the first N windows
 *                            reparented away from the root (docked by the
 *                            tray host), its id and CLOCK_REALTIME in ns.
 *   xwatch click WINDOW      clicks the right button on WINDOW through XTest
 *                            and prints the microseconds until the next
 *                            popup window (class kel3-popup) maps, then
 *                            closes it (Escape) and waits until it unmaps.
 * Exit status 1 when the events did not come within the time allowed. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ns(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* A window looked at may be gone by then (a menu closed at once). */
static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

/* The next event within deadline (CLOCK_MONOTONIC ns); 0 when none came. */
static int next_event(Display *d, XEvent *e, long long deadline) {
  while (!XPending(d)) {
    long long left = (deadline - now_ns(CLOCK_MONOTONIC)) / 1000000;
    if (left <= 0) return 0;
    struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, (int)left);
  }
  XNextEvent(d, e);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) return fprintf(stderr, "usage: xwatch docks N S | click W\n"), 2;
  Display *d = XOpenDisplay(NULL);
  if (!d) return fprintf(stderr, "xwatch: no display\n"), 1;
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  XEvent e;
  if (argv[1][0] == 'd') {
    int wanted = atoi(argv[2]);
    long long deadline = now_ns(CLOCK_MONOTONIC) + atoll(argv[3]) * 1000000000LL;
    printf("ready\n");
    fflush(stdout);
    while (wanted > 0 && next_event(d, &e, deadline)) {
      if (e.type == ReparentNotify && e.xreparent.parent != root) {
        printf("%lu %lld\n", e.xreparent.window, now_ns(CLOCK_REALTIME));
        fflush(stdout);
        --wanted;
      }
    }
    return wanted == 0 ? 0 : 1;
  }
  Window target = (Window)strtoul(argv[2], NULL, 0);
  XWindowAttributes a;
  Window child;
  int x, y;
  if (!XGetWindowAttributes(d, target, &a)) return 1;
  XTranslateCoordinates(d, target, root, a.width / 2, a.height / 2, &x, &y, &child);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, True); /* events of earlier menus are no answer to this click */
  long long start = now_ns(CLOCK_MONOTONIC);
  XTestFakeButtonEvent(d, 3, True, CurrentTime);
  XTestFakeButtonEvent(d, 3, False, CurrentTime);
  XFlush(d);
  long long deadline = start + 5000000000LL;
  Window menu = None;
  while (next_event(d, &e, deadline)) {
    if (e.type == MapNotify) {
      long long took = (now_ns(CLOCK_MONOTONIC) - start) / 1000;
      XClassHint hint = {NULL, NULL};
      int popup = XGetClassHint(d, e.xmap.window, &hint) && hint.res_class &&
                  strcmp(hint.res_class, "kel3-popup") == 0;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (!popup) continue;
      printf("%lld\n", took);
      menu = e.xmap.window;
      break;
    }
  }
  if (menu == None) return 1;
  /* Escape closes it. When the menu has not taken the keyboard (seen on a
   * second menu shortly after the first one closed), a click far from it
   * does, and that is said on stderr. */
  KeyCode escape = XKeysymToKeycode(d, XK_Escape);
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt % 2 == 0) {
      XTestFakeKeyEvent(d, escape, True, CurrentTime);
      XTestFakeKeyEvent(d, escape, False, CurrentTime);
    } else {
      fprintf(stderr, "xwatch: Escape left the menu open; clicking beside it\n");
      XTestFakeMotionEvent(d, -1, 1, DisplayHeight(d, DefaultScreen(d)) - 2, CurrentTime);
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
    }
    XFlush(d);
    deadline = now_ns(CLOCK_MONOTONIC) + 500000000LL;
    while (next_event(d, &e, deadline)) {
      if (e.type == UnmapNotify && e.xunmap.window == menu) return 0;
      if (e.type == DestroyNotify && e.xdestroywindow.window == menu) return 0;
    }
  }
  return 1;
}
