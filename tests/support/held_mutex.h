// A named mutex of the prefix held by another process, for tests of what a
// start does while another program holds a lock of the suite.
#pragma once

#include <sys/types.h>

namespace kel3::test {

// Forks a process that takes the named mutex and holds it until Release()
// or destruction.
class MutexHeldElsewhere {
 public:
  explicit MutexHeldElsewhere(const char* name);
  ~MutexHeldElsewhere();
  MutexHeldElsewhere(const MutexHeldElsewhere&) = delete;
  MutexHeldElsewhere& operator=(const MutexHeldElsewhere&) = delete;

  // Whether the other process got the mutex (within 5 s).
  bool held() const { return held_; }
  // Lets the other process end, which frees the mutex; waits for it.
  void Release();

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // the write end the holder waits on
  bool held_ = false;
};

}  // namespace kel3::test
