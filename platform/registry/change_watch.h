// Layer-internal: a watch on the folder of a hive's files, so that a caller
// who read the hive before can learn that nothing changed without reading
// it again: a read transaction, idle for 3000 ms, costs a tenth of a
// millisecond of cold caches, a non-blocking read of the watch's events a
// few microseconds.
#pragma once

#include <cstdint>
#include <string>

namespace kel3::hive_engine {

class ChangeWatch {
 public:
  ChangeWatch() = default;
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // A number that moves on every write, creation, removal, renaming or
  // change of mode of the hive's files (the hive, its log, its index) seen
  // since the watch was set. False when this process cannot tell: the
  // user's watches are all taken (fs.inotify.max_user_instances, 128 by
  // default, shared with every other program), the folder is gone, or
  // the events cannot be read.
  bool Mark(const std::string& hivePath, uint64_t* mark);

 private:
  bool Start(const std::string& hivePath);
  void Stop();

  int fd_ = -1;
  bool failed_ = false;
  uint64_t serial_ = 0;
  uint64_t changes_ = 0;
  std::string base_;
};

}  // namespace kel3::hive_engine
