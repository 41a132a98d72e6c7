// Linked into kel3-status in the sanitized build only.
//
// The leak checker stops every thread at exit to scan its stack. GTK leaves
// its worker threads (the session bus's, its task pools') running and
// ending while main returns, and the sanitizer runtime's tracer faults on
// a thread that goes away under it: "Tracer caught signal 11", and the
// preferences window, closed with Return, ended with 134 under load. So
// this program's exit is not leak-checked; what it computes is, in its
// unit tests (the request, the printer's state).
extern "C" int __lsan_is_turned_off() {
  return 1;
}
