// Layer-internal: the trust test for folders, files and shared-memory
// objects that another local user could have planted or could change under
// the program (a prefix in a shared folder, a lock object made in advance in
// /dev/shm, a library folder anyone may write).
#pragma once

#include <sys/stat.h>

#include <string>

namespace kel3 {

enum class Trust {
  kOwn,          // only this user's own
  kOwnOrSystem,  // this user's or root's (system folders such as /usr/lib)
};

// "" when what st describes may be used: owned as trust asks and writable by
// nobody else (neither group nor others). Otherwise the reason, naming what:
// "<what> belongs to another user (uid N)" or "others may write <what>".
std::string Untrusted(const std::string& what, const struct stat& st, Trust trust);

// The home folder: $HOME, else this user's entry in the password database.
// "" with *why (when not null) when neither gives one.
std::string HomeDir(std::string* why);

}  // namespace kel3
