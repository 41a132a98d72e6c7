// Where the prefix is, how it is laid out on first use, and its tag.
#include "platform/prefix/prefix.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/syscalls.h"

namespace kel3 {
namespace {

bool MakeDir(const std::string& path, std::string* error) {
  if (Sys().mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  if (error) *error = "cannot create folder " + path + ": " + std::strerror(errno);
  return false;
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

// drive_c/Program Files/KEL3 -> the suite folder, made once: a user who
// points it elsewhere keeps the choice.
bool LinkSuite(const std::string& root, std::string* error) {
  const std::string link = root + "/drive_c/Program Files/KEL3";
  struct stat st;
  if (Sys().lstat(link.c_str(), &st) == 0) return true;
  const std::string suite = SuiteDir();
  if (suite.empty()) return true;
  if (Sys().stat(suite.c_str(), &st) != 0) return true;
  if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (error) {
      *error = "the suite folder " + suite +
               " belongs to another user or others may write it: refusing to use it";
    }
    return false;
  }
  if (!MakeDir(root + "/drive_c/Program Files", error)) return false;
  if (Sys().symlink(suite.c_str(), link.c_str()) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create link " + link + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string PrefixDir() {
  const char* env = std::getenv("KEL3_PREFIX");
  std::string dir;
  if (env != nullptr && *env != '\0') {
    dir = env;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.kel3";
  }
  if (dir[0] != '/') {
    char cwd[PATH_MAX];
    if (Sys().getcwd(cwd, sizeof cwd) != nullptr) dir = std::string(cwd) + "/" + dir;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string PrefixParentDir() {
  const std::string dir = PrefixDir();
  const size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

PrefixPresence LookAtPrefix() {
  struct stat st;
  if (Sys().stat(PrefixDir().c_str(), &st) == 0) {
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
  if (realpath("/proc/self/exe", self) != nullptr) {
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

bool EnsurePrefix(std::string* error) {
  const std::string root = PrefixDir();
  // mkdir -p for the prefix itself: its parent may be a fresh temp folder.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = root.find('/', pos + 1);
    const std::string part = root.substr(0, pos);
    if (!MakeDir(part, error)) return false;
  }
  for (const char* sub : {"/drive_c", "/drive_c/windows", "/drive_c/windows/temp", "/dosdevices"}) {
    if (!MakeDir(root + sub, error)) return false;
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
  return LinkSuite(root, error);
}

std::string PrefixTag() {
  std::string dir = PrefixDir();
  char resolved[PATH_MAX];
  if (Sys().realpath(dir.c_str(), resolved) != nullptr) dir = resolved;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(Fnv1a(dir)));
  return buf;
}

}  // namespace kel3
