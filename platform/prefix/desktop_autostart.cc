// The user's autostart entry of a per-user installed suite: where the
// installed programs are, whether the system starts them already, and
// writing and removing the entry in the user's autostart folder.
#include "platform/prefix/desktop_autostart.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/syscalls.h"
#include "platform/prefix/ownership.h"

namespace kel3 {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return Sys().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Failure(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return "";
}

// The folder, made 0700 when missing, and then the user's own: another
// user who could write the autostart folder could put a program of theirs
// into this user's log-in.
bool OwnFolder(const std::string& path, std::string* error) {
  if (Sys().mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    Failure(error, "cannot create the folder " + path + ": " + std::strerror(errno));
    return false;
  }
  struct stat st;
  if (Sys().stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Failure(error, path + " is not a folder");
    return false;
  }
  const std::string why = Untrusted("the folder " + path, st, Trust::kOwn);
  if (!why.empty()) {
    Failure(error, why + ": refusing to write the autostart entry there");
    return false;
  }
  return true;
}

// The autostart folder and the folders on the way, each made 0700 when
// missing; the autostart folder and the configuration folder above it must
// be the user's own (the folders further up may be shared, as /tmp is for
// an XDG_CONFIG_HOME made there).
bool EnsureAutostartDir(const std::string& dir, std::string* error) {
  for (size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (!IsFolder(part) && !OwnFolder(part, error)) return false;
  }
  return OwnFolder(dir.substr(0, dir.rfind('/')), error) && OwnFolder(dir, error);
}

enum class Read { kText, kMissing, kFailed };

// A file of the autostart folder, read without following a link and only
// when it is the user's own.
Read ReadEntry(const std::string& path, std::string* text, std::string* error) {
  const int fd = Sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return Read::kMissing;
    Failure(error, "cannot read " + path + ": " + std::strerror(errno));
    return Read::kFailed;
  }
  struct stat st;
  std::string why;
  if (Sys().fstat(fd, &st) != 0) {
    why = "cannot look at " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = path + " is not a plain file";
  } else {
    why = Untrusted(path, st, Trust::kOwn);
    if (!why.empty()) why += ": refusing to change it";
  }
  char buffer[4096];
  ssize_t got = 0;
  while (why.empty() && (got = Sys().read(fd, buffer, sizeof buffer)) > 0) {
    text->append(buffer, static_cast<size_t>(got));
  }
  if (why.empty() && got < 0) why = "cannot read " + path + ": " + std::strerror(errno);
  Sys().close(fd);
  if (!why.empty()) {
    Failure(error, why);
    return Read::kFailed;
  }
  return Read::kText;
}

}  // namespace

std::string InstalledSibling(const std::string& name) {
  char self[PATH_MAX];
  if (Sys().realpath("/proc/self/exe", self) == nullptr) return "";
  const std::string program = self;
  const std::string folder = program.substr(0, program.rfind('/'));
  const size_t up = folder.rfind('/');
  if (up == std::string::npos || folder.substr(up) != "/bin") return "";
  if (!IsFolder(folder.substr(0, up) + "/lib/kel3")) return "";
  std::string sibling = folder;
  sibling += "/";
  sibling += name;
  struct stat st;
  if (Sys().stat(sibling.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return sibling;
}

std::string SystemAutostartEntry(const std::string& fileName) {
  const char* env = std::getenv("XDG_CONFIG_DIRS");
  const std::string dirs = env != nullptr && *env != '\0' ? env : "/etc/xdg";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    // Relative entries are invalid there and ignored, as the desktop does.
    if (!dir.empty() && dir[0] == '/') {
      std::string path = dir;
      path += "/autostart/";
      path += fileName;
      struct stat st;
      if (Sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    start = end + 1;
  }
  return "";
}

std::string UserAutostartDir() {
  const char* env = std::getenv("XDG_CONFIG_HOME");
  if (env != nullptr && env[0] == '/') {
    std::string dir = env;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/autostart";
  }
  const std::string home = HomeDir(nullptr);
  return home.empty() ? "" : home + "/.config/autostart";
}

UserEntryResult WriteUserAutostartEntry(const std::string& fileName, const std::string& text,
                                        const std::string& marker, std::string* error) {
  const std::string dir = UserAutostartDir();
  if (dir.empty()) {
    Failure(error, "no home folder is known for the autostart entry: set HOME");
    return UserEntryResult::kFailed;
  }
  if (!EnsureAutostartDir(dir, error)) return UserEntryResult::kFailed;
  const std::string path = dir + "/" + fileName;
  std::string old;
  switch (ReadEntry(path, &old, error)) {
    case Read::kFailed:
      return UserEntryResult::kFailed;
    case Read::kText:
      if (old.find(marker) == std::string::npos) return UserEntryResult::kForeign;
      if (old == text) return UserEntryResult::kUnchanged;
      break;
    case Read::kMissing:
      break;
  }
  const std::string fresh = path + ".new";
  Sys().unlink(fresh.c_str());  // one a failed earlier write left behind
  const int fd =
      Sys().open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Failure(error, "cannot write " + fresh + ": " + std::strerror(errno));
    return UserEntryResult::kFailed;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t wrote = Sys().write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      ok = false;
    } else {
      done += static_cast<size_t>(wrote);
    }
  }
  if (ok) ok = Sys().fsync(fd) == 0;
  const int saved = errno;
  Sys().close(fd);
  if (!ok || Sys().rename(fresh.c_str(), path.c_str()) != 0) {
    const int why = ok ? errno : saved;
    Sys().unlink(fresh.c_str());
    Failure(error, "cannot write " + path + ": " + std::strerror(why));
    return UserEntryResult::kFailed;
  }
  return UserEntryResult::kWritten;
}

UserEntryResult RemoveUserAutostartEntry(const std::string& fileName, const std::string& marker,
                                         std::string* error) {
  const std::string dir = UserAutostartDir();
  if (dir.empty()) return UserEntryResult::kAbsent;
  const std::string path = dir + "/" + fileName;
  std::string old;
  switch (ReadEntry(path, &old, error)) {
    case Read::kFailed:
      return UserEntryResult::kFailed;
    case Read::kMissing:
      return UserEntryResult::kAbsent;
    case Read::kText:
      break;
  }
  if (old.find(marker) == std::string::npos) return UserEntryResult::kForeign;
  if (Sys().unlink(path.c_str()) != 0 && errno != ENOENT) {
    Failure(error, "cannot remove " + path + ": " + std::strerror(errno));
    return UserEntryResult::kFailed;
  }
  return UserEntryResult::kRemoved;
}

}  // namespace kel3
