// Layer-internal: POSIX shared-memory object names for named objects of a
// prefix (mappings, their lock objects, named mutexes), a descriptor owner
// for them, and the owner-only rule every one of them follows.
#pragma once

#include <string>

namespace kel3 {

// "/kel3-<PrefixTag()>-<name><suffix>". Bytes of the name other than
// letters, digits, '-', '_' and '.' are written as %XX, so a name holding a
// slash still gives one object; a long name is cut and followed by a hash of
// the whole name, so the result stays within the system's name limit.
std::string SharedObjectName(const std::string& name, const char* suffix);

// Owns one file descriptor; closes it through the system-call table.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Every object of a prefix is its user's alone: made with mode 0600
// whatever the umask, and refused when it turns out to be another user's or
// writable by others (/dev/shm is shared by every user and the names are
// predictable, so another user can make one in advance: hold its lock so
// that the program waits for ever, or write a record into the table).

// Checks an open object: false, errno EACCES and the reason noted (see
// LastSharedMemoryRefusal) when another user owns it or others may write
// it. One of this user's that others may only read is narrowed to 0600.
bool TrustObject(int fd, const std::string& object);

// Opens an existing object (flags without O_CREAT) and checks it. Invalid
// on failure, errno telling why (ENOENT: there is none).
UniqueFd OpenExistingObject(const std::string& object, int flags);

// Opens (creating when missing) the lock object `name` + `suffix`, owner
// only, and checks it. Invalid on failure, errno telling why.
UniqueFd OpenLockObject(const std::string& name, const char* suffix);

// Notes why an object was refused or a wait gave up, for
// LastSharedMemoryRefusal(); "" forgets the last one.
void NoteRefusal(const std::string& why);

// "/dev/shm" + the object's name: how the user finds it.
std::string ObjectPath(const std::string& object);

// flock() that retries when a signal interrupts the wait.
int FlockRetrying(int fd, int operation);

// An exclusive flock() given up after `milliseconds`: 0 when taken, -1
// with errno EWOULDBLOCK when the time ran out (or another errno).
int FlockExclusiveWithin(int fd, unsigned milliseconds);

// How long the layer waits for a lock its own processes hold only for a
// moment (a mapping's guard) before it says that something else holds it.
inline constexpr unsigned kGuardWaitMs = 10000;

}  // namespace kel3
