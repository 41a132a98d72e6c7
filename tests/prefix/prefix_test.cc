// The prefix belongs to one user: where it is when HOME is unset (never a
// shared folder), the modes it is made with whatever the umask, and what is
// refused because another user owns it or others may write it (a prefix,
// one of its folders, a hive, a library's folder). Objects of another user
// need root to make (CI runs as root; those cases skip otherwise).
#include "platform/prefix/prefix.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/base/syscalls.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/library/library.h"
#include "tests/support/test_prefix.h"

namespace {

class Prefix : public kel3::test::PrefixTest {
 protected:
  mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
};

// Restores an environment variable when the scope ends.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    had_ = value != nullptr;
    if (had_) value_ = value;
  }
  ~SavedVariable() {
    if (had_) {
      setenv(name_, value_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* name_;
  std::string value_;
  bool had_ = false;
};

// With HOME unset the prefix came from a shared folder in /tmp that any
// user could plant (another user's driver library then ran in the
// victim's program). Now: the password database's home, else nothing.
TEST_F(Prefix, WithoutHomeThePasswordDatabaseSaysWhereElseNothing) {
  SavedVariable prefix("KEL3_PREFIX");
  SavedVariable home("HOME");
  unsetenv("KEL3_PREFIX");
  unsetenv("HOME");
  struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(kel3::PrefixDir(), std::string(entry->pw_dir) + "/.kel3");
  EXPECT_EQ(kel3::PrefixDirError(), "");

  const struct {
    int rc;  // what the password database answers
    const char* says;
  } cases[] = {
      {0, "the password database has no home folder for uid "},
      {EIO, "the password database has failed (Input/output error) for uid "},
  };
  for (const auto& c : cases) {
    static int answer;
    answer = c.rc;
    kel3::ScopedSyscall<decltype(kel3::Syscalls::getpwuid_r)> none(
        &kel3::Syscalls::getpwuid_r,
        [](uid_t, struct passwd*, char*, size_t, struct passwd** result) -> int {
          *result = nullptr;
          return answer;
        });
    EXPECT_EQ(kel3::PrefixDir(), "") << c.says;
    EXPECT_EQ(kel3::LookAtPrefix(), kel3::PrefixPresence::kNoHome);
    std::string error;
    EXPECT_FALSE(kel3::EnsurePrefix(&error));
    EXPECT_EQ(error, "no home folder is known: HOME is unset and " + std::string(c.says) +
                         std::to_string(geteuid()) + "; set HOME or KEL3_PREFIX");
    // C: leads nowhere rather than to /drive_c at the root.
    EXPECT_EQ(kel3::HostPath("C:\\Q_RxxIC.LOG"), "");
    EXPECT_EQ(kel3::HostPath("\\windows\\temp\\x"), "");
  }
  setenv("HOME", "", 1);  // an empty HOME counts as none
  EXPECT_EQ(kel3::PrefixDir(), std::string(entry->pw_dir) + "/.kel3");
}

// A user without a home folder at all (no entry in the password database,
// HOME unset): kel3-admin says why and makes nothing anywhere.
TEST_F(Prefix, AUserWithoutHomeIsToldWhyAndNothingIsMade) {
  if (geteuid() != 0) GTEST_SKIP() << "running as a user without an entry needs root";
  const std::string admin = kel3::test::BuildDir() + "/suite/admin/kel3-admin";
  const std::string err = prefix_.dir() + "/err.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 2);
    unsetenv("HOME");
    unsetenv("KEL3_PREFIX");
    if (setgid(54321) != 0 || setuid(54321) != 0) _exit(99);
    execl(admin.c_str(), admin.c_str(), "printer", "list", static_cast<char*>(nullptr));
    _exit(98);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(err);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            "kel3-admin: no home folder is known: HOME is unset and the password database has no "
            "home folder for uid 54321; set HOME or KEL3_PREFIX");
  struct stat st {};
  EXPECT_NE(stat("/tmp/.kel3", &st), 0) << "no shared fallback folder";
}

TEST_F(Prefix, FoldersAndHivesAreOwnerOnlyWhateverTheUmask) {
  kel3::test::ScopedPrefix fresh;
  const mode_t old = umask(0);
  ASSERT_TRUE(kel3::EnsurePrefix());
  FILE* file = nullptr;
  ASSERT_EQ(fopen_s(&file, "C:\\made.txt", "w"), 0);
  std::fclose(file);
  umask(old);
  for (const char* sub :
       {"", "/drive_c", "/drive_c/windows", "/drive_c/windows/temp", "/dosdevices"}) {
    EXPECT_EQ(ModeOf(fresh.dir() + sub), 0700u) << sub;
  }
  for (const char* file : {"/system.db", "/user.db", "/drive_c/made.txt"}) {
    EXPECT_EQ(ModeOf(fresh.dir() + file), 0600u) << file;
  }
}

// A program sets its prefix up at its start and the registry then opens
// each hive through EnsurePrefixOnce: the prefix is looked at again only
// when another prefix is named or after ForgetEnsuredPrefix (a tool that
// replaced the hive files), and a folder removed meanwhile is made again.
TEST_F(Prefix, APrefixSetUpOnceIsNotMadeAgainUntilForgotten) {
  static int made;
  kel3::ScopedSyscall<decltype(kel3::Syscalls::mkdir)> counted(
      &kel3::Syscalls::mkdir, [](const char* path, mode_t mode) {
        ++made;
        return kel3::RealSyscalls().mkdir(path, mode);
      });
  made = 0;
  ASSERT_TRUE(kel3::EnsurePrefix());
  ASSERT_GT(made, 0);
  made = 0;
  EXPECT_TRUE(kel3::EnsurePrefixOnce());
  EXPECT_TRUE(kel3::EnsurePrefixOnce());
  EXPECT_EQ(made, 0);
  {
    kel3::test::ScopedPrefix other;
    EXPECT_TRUE(kel3::EnsurePrefixOnce());
    EXPECT_GT(made, 0);
    EXPECT_EQ(ModeOf(other.dir() + "/drive_c/windows/temp"), 0700u);
  }
  made = 0;
  ASSERT_EQ(kel3::test::RunShell("rm -r '" + prefix_.dir() + "/drive_c/windows/temp'"), 0);
  kel3::ForgetEnsuredPrefix();
  EXPECT_TRUE(kel3::EnsurePrefixOnce());
  EXPECT_GT(made, 0);
  EXPECT_EQ(ModeOf(prefix_.dir() + "/drive_c/windows/temp"), 0700u);
}

// A prefix made by an earlier version (0755 folders, 0644 hives) is this
// user's own: it is narrowed, not refused.
TEST_F(Prefix, AnOwnPrefixOthersMayReadIsNarrowed) {
  chmod(prefix_.dir().c_str(), 0755);
  chmod(prefix_.DriveC().c_str(), 0755);
  chmod((prefix_.dir() + "/system.db").c_str(), 0644);
  std::string error;
  ASSERT_TRUE(kel3::EnsurePrefix(&error)) << error;
  EXPECT_EQ(ModeOf(prefix_.dir()), 0700u);
  EXPECT_EQ(ModeOf(prefix_.DriveC()), 0700u);
  EXPECT_EQ(ModeOf(prefix_.dir() + "/system.db"), 0600u);
}

struct Refusal {
  const char* path;  // under the prefix ("" the prefix itself)
  const char* kind;
};

const Refusal kRefusals[] = {
    {"", "the prefix folder"},
    {"/drive_c", "the folder"},
    {"/drive_c/windows/temp", "the folder"},
    {"/system.db", "the registry hive"},
    {"/user.db", "the registry hive"},
};

TEST_F(Prefix, WhatOthersMayWriteIsRefusedNamingIt) {
  for (const Refusal& r : kRefusals) {
    const std::string path = prefix_.dir() + r.path;
    const mode_t before = ModeOf(path);
    ASSERT_EQ(chmod(path.c_str(), before | 0022), 0);
    std::string error;
    EXPECT_FALSE(kel3::EnsurePrefix(&error)) << path;
    EXPECT_EQ(error,
              "others may write " + std::string(r.kind) + " " + path + ": refusing to use it");
    chmod(path.c_str(), before);
  }
  ASSERT_TRUE(kel3::EnsurePrefix());
}

TEST_F(Prefix, WhatAnotherUserOwnsIsRefusedNamingIt) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const Refusal& r : kRefusals) {
    const std::string path = prefix_.dir() + r.path;
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(kel3::EnsurePrefix(&error)) << path;
    EXPECT_EQ(error, std::string(r.kind) + " " + path +
                         " belongs to another user (uid 65534): refusing to use it");
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  }
}

// Who the process runs as is asked of the system-call table, so the
// refusal of another user's prefix is seen also where no file can be given
// away (no root): here the process pretends to be another user.
TEST_F(Prefix, AsAnotherUserThePrefixIsRefusedNamingItsOwner) {
  const uid_t owner = geteuid();
  kel3::ScopedSyscall<decltype(kel3::Syscalls::geteuid)> other(
      &kel3::Syscalls::geteuid, [] { return static_cast<uid_t>(65534); });
  std::string error;
  EXPECT_FALSE(kel3::EnsurePrefix(&error));
  EXPECT_EQ(error, "the prefix folder " + prefix_.dir() + " belongs to another user (uid " +
                       std::to_string(owner) + "): refusing to use it");
}

// A planted prefix: what kel3-tray says when KEL3_PREFIX (or the home
// folder) leads to a prefix another user made.
TEST_F(Prefix, TheTrayProgramRefusesAPlantedPrefixWithItsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(chown(prefix_.dir().c_str(), 65534, 65534), 0);
  const std::string command = "'" + kel3::test::BuildDir() + "/kel3-tray' /P \"Office\" 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[1024] = {};
  const size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  const int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(std::string(buffer, n),
            "kel3-tray: the prefix '" + prefix_.dir() + "' cannot be used: the prefix folder " +
                prefix_.dir() + " belongs to another user (uid 65534): refusing to use it\n");
  chown(prefix_.dir().c_str(), 0, 0);
}

// A prefix made by a source build links Program Files/KEL3 to the build
// tree's suite folder. When that tree is gone and another suite runs (the
// user moved to the installed package), the dangling link is pointed at the
// running suite and the user is told; before, every start failed with "the
// driver names no profile". A link that still resolves, or one the user
// pointed elsewhere, is left as it is.
TEST_F(Prefix, ASuiteLinkLeftDanglingIsPointedAtTheRunningSuite) {
  const std::string scratch = prefix_.dir() + ".suites";
  const std::string installed = scratch + "/usr/lib/kel3";
  kel3::test::RunShell("mkdir -p '" + installed + "' '" + scratch + "/elsewhere'");
  SavedVariable suiteVariable("KEL3_SUITE_DIR");
  setenv("KEL3_SUITE_DIR", installed.c_str(), 1);
  const std::string link = prefix_.DriveC("Program Files/KEL3");
  auto target = [&] {
    char buffer[4096] = {};
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
  };
  const struct {
    const char* what;
    std::string pointsAt;  // the link before EnsurePrefix
    std::string after;
    bool said;
  } cases[] = {
      {"our link to a build tree that is gone", scratch + "/gone/build/normal/lib/kel3", installed,
       true},
      {"our link, still there", scratch + "/elsewhere", scratch + "/elsewhere", false},
      {"the user's own link to what is gone", scratch + "/my-tools", scratch + "/my-tools", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kel3::EnsurePrefix());
    std::remove(link.c_str());
    ASSERT_EQ(symlink(c.pointsAt.c_str(), link.c_str()), 0);
    std::string error;
    ASSERT_TRUE(kel3::EnsurePrefix(&error)) << error;
    EXPECT_EQ(target(), c.after);
    const std::string notice = kel3::PrefixRepairNotice();
    if (c.said) {
      EXPECT_EQ(notice, "the suite link " + link + " pointed at " + c.pointsAt +
                            ", which is gone; it now points at " + installed);
    } else {
      EXPECT_EQ(notice, "");
    }
  }
  kel3::test::RunShell("rm -rf '" + scratch + "'");
}

// A driver or language library runs inside the program: one whose file or
// folder others may write (or another user owns) is not loaded.
TEST_F(Prefix, ALibraryOthersCouldSwapIsNotLoaded) {
  const std::string folder = prefix_.DriveC("drivers");
  const std::string library = folder + "/library.so";
  ASSERT_EQ(kel3::test::RunShell("mkdir -p '" + folder + "' && cp '" + kel3::test::BuildDir() +
                                 "/suite/resources/ormel_lx_en.so' '" + library + "'"),
            0);
  chmod(folder.c_str(), 0755);
  chmod(library.c_str(), 0644);
  HMODULE module = LoadLibraryA("C:\\drivers\\library.so");
  ASSERT_NE(module, nullptr) << kel3::LastLibraryError();
  FreeLibrary(module);

  const struct {
    std::string path;
    mode_t mode;
    std::string says;
  } cases[] = {
      {folder, 0777, "others may write the library folder " + folder},
      {library, 0666, "others may write the library " + library},
  };
  for (const auto& c : cases) {
    const mode_t before = ModeOf(c.path);
    chmod(c.path.c_str(), c.mode);
    EXPECT_EQ(LoadLibraryA("C:\\drivers\\library.so"), nullptr) << c.path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(std::string(kel3::LastLibraryError()), c.says + ": refusing to load it");
    chmod(c.path.c_str(), before);
  }
  if (geteuid() == 0) {
    chown(folder.c_str(), 65534, 65534);
    EXPECT_EQ(LoadLibraryA("C:\\drivers\\library.so"), nullptr);
    EXPECT_EQ(std::string(kel3::LastLibraryError()),
              "the library folder " + folder +
                  " belongs to another user (uid 65534): refusing "
                  "to load it");
    chown(folder.c_str(), 0, 0);
  }
}

}  // namespace
