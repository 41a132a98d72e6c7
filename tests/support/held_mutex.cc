// A named mutex held by a forked process.
#include "tests/support/held_mutex.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/sync/sync.h"

namespace kel3::test {

// ready carries one byte from the child to the parent, and release the parent's word back. A
// failed pipe or fork leaves held_ false.
MutexHeldElsewhere::MutexHeldElsewhere(const char* name) {
  int ready[2];
  int release[2];
  if (pipe(ready) != 0) return;
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  // The child reports whether it got the mutex within 5000 ms, then blocks until the parent writes
  // or closes the release pipe. _exit skips the copied process's exit handlers.
  if (pid_ == 0) {
    HANDLE lock = CreateMutexA(nullptr, FALSE, name);
    const char held = lock != nullptr && WaitForSingleObject(lock, 5000) == WAIT_OBJECT_0;
    (void)!write(ready[1], &held, 1);
    char go;
    (void)!read(release[0], &go, 1);
    _exit(0);
  }
  // With its own write end closed, the parent's read returns 0 if the child dies without
  // reporting.
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char held = 0;
  held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held != 0;
  close(ready[0]);
}

MutexHeldElsewhere::~MutexHeldElsewhere() {
  Release();
}

// Safe to call twice: both the descriptor and the pid are reset.
void MutexHeldElsewhere::Release() {
  if (release_ >= 0) {
    (void)!write(release_, "x", 1);
    close(release_);
    release_ = -1;
  }
  if (pid_ > 0) {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

}  // namespace kel3::test
