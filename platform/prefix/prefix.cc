// Where the prefix is, how it is laid out on first use, who may own it,
// and its tag.
#include "platform/prefix/prefix.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/syscalls.h"
#include "platform/prefix/ownership.h"

namespace kel3 {
namespace {

bool MakeDir(const std::string& path, std::string* error) {
  if (Sys().mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (error) *error = "cannot create folder " + path + ": " + std::strerror(errno);
  return false;
}

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// A folder or file of the prefix: this user's own, writable by nobody else,
// and narrowed to `mode` when it lets others read it (a prefix made by an
// earlier version with 0755 folders and 0644 hives).
bool CheckOwn(const std::string& path, const char* kind, mode_t mode, std::string* error) {
  struct stat st;
  if (Sys().stat(path.c_str(), &st) != 0) {
    return Fail(error,
                std::string("cannot look at ") + kind + " " + path + ": " + std::strerror(errno));
  }
  const std::string why = Untrusted(std::string(kind) + " " + path, st, Trust::kOwn);
  if (!why.empty()) return Fail(error, why + ": refusing to use it");
  if ((st.st_mode & 0777) != mode && Sys().chmod(path.c_str(), mode) != 0) {
    return Fail(error, std::string("cannot make ") + kind + " " + path +
                           " private: " + std::strerror(errno));
  }
  return true;
}

// The hive files: made empty and owner-only before the registry opens them
// (the database engine then creates its journal files with the same mode),
// or checked when they exist.
bool EnsureHive(const std::string& path, std::string* error) {
  const int fd =
      Sys().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    Sys().close(fd);
  } else if (errno != EEXIST) {
    // Not the prefix's fault: the registry says why when it opens this
    // hive, and the other hive stays usable.
    return true;
  }
  return CheckOwn(path, "the registry hive", 0600, error);
}

// 64-bit FNV-1a: stable across builds and machines, which std::hash is not.
uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && Sys().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The prefix the last successful EnsurePrefix of this process set up.
std::mutex& EnsuredMutex() {
  static std::mutex m;
  return m;
}
std::string& EnsuredPrefix() {
  static auto* root = new std::string();
  return *root;
}

std::string& RepairNotice() {
  static std::string notice;
  return notice;
}

// Whether a link names a suite folder as LinkSuite makes it (every suite
// folder ends in lib/kel3): only such a link is ours to mend.
bool IsSuiteTarget(const std::string& target) {
  static const char kEnd[] = "/lib/kel3";
  const size_t n = sizeof kEnd - 1;
  return target.size() >= n && target.compare(target.size() - n, n, kEnd) == 0;
}

// A dangling suite link of ours is pointed at the running suite (replaced
// whole, through a new link renamed over it, so no reader sees it missing).
// True when it was mended or left; false with error set when the new link
// cannot be made.
bool MendSuiteLink(const std::string& link, std::string* error) {
  struct stat st;
  if (Sys().stat(link.c_str(), &st) == 0) return true;  // resolves: kept
  char buffer[PATH_MAX];
  const ssize_t n = Sys().readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return true;
  const std::string old(buffer, static_cast<size_t>(n));
  if (!IsSuiteTarget(old)) return true;  // the user's own choice
  const std::string suite = SuiteDir();
  if (suite.empty() || suite == old || Sys().stat(suite.c_str(), &st) != 0) return true;
  const std::string why = Untrusted("the suite folder " + suite, st, Trust::kOwnOrSystem);
  if (!why.empty()) return Fail(error, why + ": refusing to use it");
  const std::string fresh = link + ".new";
  Sys().unlink(fresh.c_str());
  if (Sys().symlink(suite.c_str(), fresh.c_str()) != 0 ||
      Sys().rename(fresh.c_str(), link.c_str()) != 0) {
    if (error)
      *error = "cannot point the link " + link + " at " + suite + ": " + std::strerror(errno);
    Sys().unlink(fresh.c_str());
    return false;
  }
  RepairNotice() = "the suite link " + link + " pointed at " + old +
                   ", which is gone; it now points at " + suite;
  return true;
}

// drive_c/Program Files/KEL3 -> the suite folder, made once: a user who
// points it elsewhere keeps the choice.
bool LinkSuite(const std::string& root, std::string* error) {
  const std::string link = root + "/drive_c/Program Files/KEL3";
  struct stat st;
  if (Sys().lstat(link.c_str(), &st) == 0) {
    return S_ISLNK(st.st_mode) ? MendSuiteLink(link, error) : true;
  }
  const std::string suite = SuiteDir();
  if (suite.empty()) return true;
  if (Sys().stat(suite.c_str(), &st) != 0) return true;
  const std::string why = Untrusted("the suite folder " + suite, st, Trust::kOwnOrSystem);
  if (!why.empty()) return Fail(error, why + ": refusing to use it");
  if (!MakeDir(root + "/drive_c/Program Files", error)) return false;
  if (Sys().symlink(suite.c_str(), link.c_str()) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create link " + link + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// The home folder: $HOME, else this user's entry in the password database.
// "" with *why when neither gives one.
std::string HomeDir(std::string* why) {
  const char* env = std::getenv("HOME");
  if (env != nullptr && *env != '\0') return env;
  const uid_t uid = Sys().geteuid();
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int rc;
  while ((rc = Sys().getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  if (why != nullptr) {
    *why = "no home folder is known: HOME is unset and the password database has " +
           std::string(rc != 0 ? std::string("failed (") + std::strerror(rc) + ")"
                               : std::string("no home folder")) +
           " for uid " + std::to_string(uid) + "; set HOME or KEL3_PREFIX";
  }
  return "";
}

std::string Untrusted(const std::string& what, const struct stat& st, Trust trust) {
  const bool ownerOk =
      st.st_uid == Sys().geteuid() || (trust == Trust::kOwnOrSystem && st.st_uid == 0);
  if (!ownerOk) return what + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write " + what;
  return "";
}

std::string PrefixDir() {
  const char* env = std::getenv("KEL3_PREFIX");
  std::string dir;
  if (env != nullptr && *env != '\0') {
    dir = env;
  } else {
    // Never a shared folder such as /tmp: another user could plant a
    // prefix there whose driver library this user's program would load.
    const std::string home = HomeDir(nullptr);
    if (home.empty()) return "";
    dir = home + "/.kel3";
  }
  if (dir[0] != '/') {
    char cwd[PATH_MAX];
    if (Sys().getcwd(cwd, sizeof cwd) != nullptr) dir = std::string(cwd) + "/" + dir;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string PrefixDirError() {
  const char* env = std::getenv("KEL3_PREFIX");
  if (env != nullptr && *env != '\0') return "";
  std::string why;
  HomeDir(&why);
  return why;
}

std::string PrefixParentDir() {
  const std::string dir = PrefixDir();
  const size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

PrefixPresence LookAtPrefix() {
  const std::string dir = PrefixDir();
  if (dir.empty()) return PrefixPresence::kNoHome;
  struct stat st;
  if (Sys().stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? PrefixPresence::kFolder : PrefixPresence::kNotAFolder;
  }
  if (Sys().stat(PrefixParentDir().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return PrefixPresence::kMissing;
  }
  return PrefixPresence::kParentMissing;
}

std::string SuiteDir() {
  const char* env = std::getenv("KEL3_SUITE_DIR");
  if (env != nullptr && *env != '\0') return IsFolder(env) ? env : "";
  char self[PATH_MAX];
  if (Sys().realpath("/proc/self/exe", self) != nullptr) {
    const std::string program = self;
    // A program of the suite folder itself (kel3-status, a tool).
    const size_t inside = program.rfind("/lib/kel3/");
    if (inside != std::string::npos && IsFolder(program.substr(0, inside + 9))) {
      return program.substr(0, inside + 9);
    }
    // <dir>/bin/kel3-tray beside <dir>/lib/kel3.
    const std::string folder = program.substr(0, program.rfind('/'));
    const size_t up = folder.rfind('/');
    if (up != std::string::npos && IsFolder(folder.substr(0, up) + "/lib/kel3")) {
      return folder.substr(0, up) + "/lib/kel3";
    }
  }
#ifdef KEL3_BUILD_SUITE_DIR
  if (IsFolder(KEL3_BUILD_SUITE_DIR)) return KEL3_BUILD_SUITE_DIR;
#endif
  return "";
}

std::string PrefixRepairNotice() {
  return RepairNotice();
}

bool EnsurePrefix(std::string* error) {
  RepairNotice().clear();
  const std::string root = PrefixDir();
  if (root.empty()) return Fail(error, PrefixDirError());
  // mkdir -p for the prefix itself: its parent may be a fresh temp folder.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = root.find('/', pos + 1);
    const std::string part = root.substr(0, pos);
    if (!MakeDir(part, error)) return false;
  }
  if (!CheckOwn(root, "the prefix folder", 0700, error)) return false;
  for (const char* sub : {"/drive_c", "/drive_c/windows", "/drive_c/windows/temp", "/dosdevices"}) {
    if (!MakeDir(root + sub, error) || !CheckOwn(root + sub, "the folder", 0700, error)) {
      return false;
    }
  }
  for (const char* hive : {"/system.db", "/user.db"}) {
    if (!EnsureHive(root + hive, error)) return false;
  }
  const std::string z = root + "/dosdevices/z:";
  struct stat st;
  if (Sys().lstat(z.c_str(), &st) != 0 && Sys().symlink("/", z.c_str()) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create link " + z + ": " + std::strerror(errno);
    return false;
  }
  const std::string c = root + "/dosdevices/c:";
  if (Sys().lstat(c.c_str(), &st) != 0 && Sys().symlink("../drive_c", c.c_str()) != 0 &&
      errno != EEXIST) {
    if (error) *error = "cannot create link " + c + ": " + std::strerror(errno);
    return false;
  }
  if (!LinkSuite(root, error)) return false;
  const std::lock_guard<std::mutex> lock(EnsuredMutex());
  EnsuredPrefix() = root;
  return true;
}

bool EnsurePrefixOnce() {
  {
    const std::lock_guard<std::mutex> lock(EnsuredMutex());
    const std::string root = PrefixDir();
    if (!root.empty() && root == EnsuredPrefix()) return true;
  }
  return EnsurePrefix(nullptr);
}

void ForgetEnsuredPrefix() {
  const std::lock_guard<std::mutex> lock(EnsuredMutex());
  EnsuredPrefix().clear();
}

std::string PrefixTag() {
  // Every named object asks for it (a start opens a dozen), and the
  // canonical path costs a readlink for each folder on the way: an answer
  // from a resolved path is kept while the prefix is named the same. One
  // from a path that does not resolve yet (a prefix about to be made) is
  // not, so the prefix made through a link gets its real path's tag.
  thread_local std::string cachedDir;
  thread_local std::string cachedTag;
  const std::string named = PrefixDir();
  if (!cachedTag.empty() && named == cachedDir) return cachedTag;
  std::string dir = named;
  char resolved[PATH_MAX];
  const bool canonical = Sys().realpath(dir.c_str(), resolved) != nullptr;
  if (canonical) dir = resolved;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(Fnv1a(dir)));
  if (canonical) {
    cachedDir = named;
    cachedTag = buf;
  }
  return buf;
}

std::string FolderWriteTrouble(const std::string& path) {
  if (Sys().access(path.c_str(), W_OK) == 0) return "";
  switch (errno) {
    case EROFS:
      // A home on a read-only file system (a live session, a locked-down
      // kiosk): no permission change helps, so the words must not ask for one.
      return "is on a read-only file system";
    case EACCES:
    case EPERM:
      return "is not writable for you (check the folder's permissions)";
    case ENOENT:
      return "";
    default:
      return std::string("cannot be written: ") + std::strerror(errno);
  }
}

}  // namespace kel3
