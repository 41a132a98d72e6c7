// Paths, search, temporary files and text-mode streams, on real files in a
// fresh prefix.
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/base/syscalls.h"
#include "platform/files/paths.h"
#include "platform/system/system.h"
#include "tests/support/test_prefix.h"

namespace {

// Fixture on PrefixTest, whose prefix_ gives a fresh prefix. Write plants files on drive C through
// the host file system and Read reads host paths back byte for byte, so results are checked
// against what is really on disk.
class Files : public kel3::test::PrefixTest {
 protected:
  void Write(const std::string& hostRelative, const std::string& bytes) {
    const std::string path = prefix_.DriveC(hostRelative);
    // The folder is everything before the last slash. mkdir -p creates any missing levels, and the
    // single quotes keep names with spaces, such as "Program Files", as one shell word.
    std::string dir = path.substr(0, path.rfind('/'));
    kel3::test::RunShell("mkdir -p '" + dir + "'");
    // Binary mode, so the bytes land exactly as given with no line-end change; the CR LF tests
    // below depend on that.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Windows paths resolve to existing host entries whatever their case, while a name not yet on disk
// keeps the case given. Dot and dot-dot collapse, and dot-dot at the root stays at the root. A
// path without a drive goes to C, a trailing separator is kept, Z maps onto the host root, other
// letters go through dosdevices, and a bare "C:" is the drive root.
TEST_F(Files, PathsMapOntoThePrefixMatchingCase) {
  Write("Program Files/ORMEL/Tool.EXE", "x");
  struct Case {
    const char* win;
    std::string host;
  } cases[] = {
      {"C:\\program files\\ormel\\tool.exe", prefix_.DriveC("Program Files/ORMEL/Tool.EXE")},
      {"c:/Program Files/ORMEL/new.txt", prefix_.DriveC("Program Files/ORMEL/new.txt")},
      {"C:\\a\\..\\Program Files\\.\\ormel", prefix_.DriveC("Program Files/ORMEL")},
      {"\\windows\\TEMP\\", prefix_.DriveC("windows/temp/")},
      {"Z:\\etc\\hostname", "/etc/hostname"},
      {"D:\\x", prefix_.dir() + "/dosdevices/d:/x"},
      {"C:\\..\\..\\windows", prefix_.DriveC("windows")},  // never above the drive's root
      {"C:", prefix_.DriveC("")},
  };
  for (const Case& c : cases) EXPECT_EQ(kel3::HostPath(c.win), c.host) << c.win;
  // Empty input, UNC names and paths over the length limit all yield an empty string; the
  // over-long one also sets ERROR_FILENAME_EXCED_RANGE.
  EXPECT_EQ(kel3::HostPath(""), "");
  EXPECT_EQ(kel3::HostPath("\\\\server\\share"), "");
  EXPECT_EQ(kel3::HostPath(("C:\\" + std::string(300, 'a')).c_str()), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(Files, SearchFollowsThePlatformRules) {
  Write("dir/Q_R1A.tmp", "1");
  Write("dir/q_r2b.TMP", "22");
  Write("dir/other.txt", "");
  WIN32_FIND_DATAA data;
  std::set<std::string> found;
  // Folder and pattern both match without regard to case: "DIR" finds "dir", and "q_r*.tmp" picks
  // up "Q_R1A.tmp" and "q_r2b.TMP", which come back spelled as stored.
  HANDLE h = FindFirstFileA("C:\\DIR\\q_r*.tmp", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // do-while, because FindFirstFileA already filled data with the first match. The loop ends when
  // FindNextFileA fails, and that failure must leave ERROR_NO_MORE_FILES.
  do found.insert(data.cFileName);
  while (FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  EXPECT_EQ(found, (std::set<std::string>{"Q_R1A.tmp", "q_r2b.TMP"}));

  h = FindFirstFileA("C:\\dir\\OTHER.TXT", &data);  // no wildcard, any case
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "other.txt");
  FindClose(h);
  // '?' stands for exactly one character; nFileSizeLow shows the size is filled in, 1 byte for
  // Q_R1A.tmp.
  h = FindFirstFileA("C:\\dir\\Q_R?A.tmp", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 1u);
  FindClose(h);

  // A folder with a trailing separator, an empty pattern, a pattern with no match and a missing
  // folder all fail.
  for (const char* none : {"C:\\dir\\", "", "C:\\dir\\*.exe", "C:\\nodir\\*"}) {
    EXPECT_EQ(FindFirstFileA(none, &data), INVALID_HANDLE_VALUE) << none;
  }
  // The _findfirst family shares the same matching and returns -1 when _findnext runs out, here
  // after the only .txt file.
  _finddata_t fd;
  const intptr_t f = _findfirst("C:\\dir\\*.txt", &fd);
  ASSERT_NE(f, -1);
  EXPECT_STREQ(fd.name, "other.txt");
  EXPECT_EQ(_findnext(f, &fd), -1);
  EXPECT_EQ(_findclose(f), 0);
}

TEST_F(Files, TempFilesAreExclusiveOwnerOnlyAndNeverFollowLinks) {
  char folder[MAX_PATH];
  // On success the result counts characters without the terminator (16 for "C:\windows\temp\").
  // With a 4-byte buffer it returns the size needed including the terminator, 17.
  ASSERT_EQ(GetTempPathA(sizeof folder, folder), 16u);
  EXPECT_STREQ(folder, "C:\\windows\\temp\\");
  EXPECT_EQ(GetTempPathA(4, folder), 17u);

  char name[MAX_PATH];
  // A unique number of 0 makes the call pick a free number and create the file. Only the first
  // three characters of the prefix are used, so "Q_Rxyz" gives "Q_R", the number in upper-case
  // hex, then ".tmp".
  const UINT number = GetTempFileNameA("C:\\windows\\temp\\", "Q_Rxyz", 0, name);
  ASSERT_NE(number, 0u);
  char expected[MAX_PATH];
  std::snprintf(expected, sizeof expected, "C:\\windows\\temp\\Q_R%X.tmp", number);
  EXPECT_STREQ(name, expected);
  struct stat st;
  // The file exists, is empty, and has mode 0600, so only its owner may read or write it.
  ASSERT_EQ(stat(kel3::HostPath(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // Every free number is taken by a planted link: none is followed.
  const std::string target = prefix_.dir() + "/victim";
  std::ofstream(target) << "keep";
  const std::string temp = prefix_.DriveC("windows/temp/");
  // Plants a symlink to the victim under every name the three-letter prefix can produce, numbers 1
  // through 0xFFFF. symlink results are not checked.
  for (UINT n = 1; n <= 0xFFFF; ++n) {
    char link[64];
    std::snprintf(link, sizeof link, "Q_R%X.tmp", n);
    symlink(target.c_str(), (temp + link).c_str());
  }
  // With no free name left the call returns 0, and the victim's unchanged content shows no link
  // was opened for writing.
  EXPECT_EQ(GetTempFileNameA("C:\\windows\\temp\\", "Q_R", 0, name), 0u);
  EXPECT_EQ(Read(target), "keep");

  // Unwritable folder: no file, 0.
  EXPECT_EQ(GetTempFileNameA("C:\\missing\\", "Q_R", 0, name), 0u);
  // A non-zero unique number only builds the name and creates no file, so the folder need not
  // exist. The number is returned and written in hex, 0x12 as "12".
  EXPECT_EQ(GetTempFileNameA("C:\\x\\", "Q_R", 0x12, name), 0x12u);  // name only
  EXPECT_STREQ(name, "C:\\x\\Q_R12.tmp");
}

TEST_F(Files, TextStreamsWriteAndReadCrLf) {
  FILE* f = nullptr;
  // "t" mode turns each "\n" written into "\r\n" on disk, and the read below turns them back.
  // Opening it as "PARAM.TXT" also finds the file.
  ASSERT_EQ(fopen_s(&f, "C:\\param.txt", "wt"), 0);
  std::fprintf(f, "/P \"%s\"\n/E\n", "Office Laser");
  std::fclose(f);
  EXPECT_EQ(Read(prefix_.DriveC("param.txt")), "/P \"Office Laser\"\r\n/E\r\n");

  ASSERT_EQ(fopen_s(&f, "c:\\PARAM.TXT", "rt"), 0);
  char line[64];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "/P \"Office Laser\"\n");
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "/E\n");
  EXPECT_EQ(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);

  // A lone CR stays; binary mode leaves bytes alone.
  Write("raw.txt", "a\rb\r\n\r");
  ASSERT_EQ(fopen_s(&f, "C:\\raw.txt", "rt"), 0);
  char all[16] = {};
  EXPECT_EQ(std::fread(all, 1, sizeof all, f), 5u);
  EXPECT_STREQ(all, "a\rb\n\r");
  std::fclose(f);
  ASSERT_EQ(fopen_s(&f, "C:\\raw.txt", "rb"), 0);
  EXPECT_EQ(std::fread(all, 1, sizeof all, f), 6u);
  std::fclose(f);

  // fopen_s returns the errno value instead of only setting it, and leaves the FILE pointer null
  // on failure.
  EXPECT_EQ(fopen_s(&f, "C:\\nowhere\\x.txt", "rt"), ENOENT);
  EXPECT_EQ(f, nullptr);
  {
    // For the life of fail, every open fails with EACCES, so _fsopen must report failure by
    // returning null.
    kel3::ScopedSyscall<decltype(kel3::Syscalls::open)> fail(&kel3::Syscalls::open,
                                                             [](const char*, int, mode_t) -> int {
                                                               errno = EACCES;
                                                               return -1;
                                                             });
    EXPECT_EQ(_fsopen("C:\\log.txt", "a+", _SH_DENYNO), nullptr);
  }
}

TEST_F(Files, DeleteAndExistence) {
  Write("gone.txt", "x");
  OFSTRUCT of;
  // OF_EXIST gives 1 for an existing file and HFILE_ERROR for a missing one; "GONE.txt" shows the
  // lookup ignores case.
  EXPECT_EQ(OpenFile("C:\\GONE.txt", &of, OF_EXIST), 1);
  EXPECT_TRUE(DeleteFileA("C:\\gone.txt"));
  EXPECT_EQ(OpenFile("C:\\gone.txt", &of, OF_EXIST), HFILE_ERROR);
  // A second delete of the same name fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(DeleteFileA("C:\\gone.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA("C:\\windows"));  // a folder is no file
}

// Checked on strings alone, with no fixture. The drive is letter and colon, the folder keeps its
// trailing separator of either slash kind, the extension starts at the last dot, and empty input
// gives four empty parts.
TEST(SplitPath, PartsOfAPath) {
  struct Case {
    const char* path;
    const char *drive, *dir, *fname, *ext;
  } cases[] = {
      {"C:\\Program Files\\ORMEL\\Q_R10RN1.EXE", "C:", "\\Program Files\\ORMEL\\", "Q_R10RN1",
       ".EXE"},
      {"name.tar.gz", "", "", "name.tar", ".gz"},
      {"dir/file", "", "dir/", "file", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(fname, c.fname) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  // A folder part longer than _MAX_DIR is cut to _MAX_DIR - 1 characters; passing null for the
  // other parts asks only for the folder.
  char dir[_MAX_DIR];
  _splitpath(("C:\\" + std::string(400, 'd') + "\\f").c_str(), nullptr, dir, nullptr, nullptr);
  EXPECT_EQ(strlen(dir), static_cast<size_t>(_MAX_DIR - 1));
}

TEST_F(Files, RelativePathsStartAtTheCurrentFolder) {
  Write("work/Sub/Data.TXT", "d");
  // The working directory is saved and restored, since relative Windows paths resolve against the
  // host working directory set by chdir.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(prefix_.DriveC("work").c_str()), 0);
  EXPECT_EQ(kel3::HostPath("sub\\data.txt"), prefix_.DriveC("work/Sub/Data.TXT"));
  EXPECT_EQ(kel3::HostPath(".\\sub\\..\\new.txt"), prefix_.DriveC("work/new.txt"));
  // Dot-dot leaves "work" and "WORK" goes back in, matched to the stored case.
  EXPECT_EQ(kel3::HostPath("..\\WORK\\sub"), prefix_.DriveC("work/Sub"));  // out and back in
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("SUB\\*.txt", &data);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) {
    EXPECT_STREQ(data.cFileName, "Data.TXT");
    FindClose(h);
  }
  // A name with no folder is looked up in the current folder; a match on a folder reports
  // FILE_ATTRIBUTE_DIRECTORY.
  h = FindFirstFileA("sub", &data);  // a bare name searches the current folder
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) {
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(h);
  }
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(Files, WildcardsAreThePlatformsOwn) {
  Write("w/Q_R[1].tmp", "");
  Write("w/README", "");
  Write("w/a.b.c", "");
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"C:\\w\\Q_R[1].*", {"Q_R[1].tmp"}},  // brackets are ordinary characters
      {"C:\\w\\q_r[?].TMP", {"Q_R[1].tmp"}},
      {"C:\\w\\*.*", {"Q_R[1].tmp", "README", "a.b.c"}},  // *.* is every name
      {"C:\\w\\*", {"Q_R[1].tmp", "README", "a.b.c"}},
      {"C:\\w\\*.c", {"a.b.c"}},
      {"C:\\w\\a*c", {"a.b.c"}},
      {"C:\\w\\*E*E*", {"README"}},
      {"C:\\w\\????", {}},
      {"C:\\w\\??????", {"README"}},
      {"C:\\w\\R", {}},
      {"C:\\w*\\README", {}},  // wildcards in a folder name match nothing
  };
  for (const Case& c : cases) {
    std::set<std::string> found;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(c.pattern, &data);
    // No match gives INVALID_HANDLE_VALUE, which counts as an empty set.
    if (h != INVALID_HANDLE_VALUE) {
      do found.insert(data.cFileName);
      while (FindNextFileA(h, &data));
      FindClose(h);
    }
    EXPECT_EQ(found, c.names) << c.pattern;
  }
}

TEST_F(Files, OverlongPathsAreRefusedCleanly) {
  // 259 characters are a path, 260 are not; nothing is cut to another name.
  const std::string longest = "C:\\" + std::string(MAX_PATH - 1 - 3, 'n');
  const std::string tooLong = longest + "x";
  ASSERT_EQ(longest.size(), 259u);
  EXPECT_NE(kel3::HostPath(longest.c_str()), "");
  EXPECT_EQ(kel3::HostPath(tooLong.c_str()), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));

  // A short folder with a long pattern is as long as any other path.
  WIN32_FIND_DATAA data;
  // The folder is short, but the pattern takes the whole path over the limit, so the search fails
  // with the range error.
  EXPECT_EQ(FindFirstFileA(("C:\\windows\\" + std::string(300, '*')).c_str(), &data),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  // Each other entry point refuses the same over-long path as well.
  EXPECT_FALSE(DeleteFileA(tooLong.c_str()));
  OFSTRUCT of;
  EXPECT_EQ(OpenFile(tooLong.c_str(), &of, OF_EXIST), HFILE_ERROR);
  FILE* f = nullptr;
  EXPECT_NE(fopen_s(&f, tooLong.c_str(), "wt"), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(_fsopen(tooLong.c_str(), "a+", _SH_DENYNO), nullptr);
  char name[MAX_PATH];
  std::memset(name, 'x', sizeof name);
  // 3 + 250 + 1 gives 254 characters, and "Q_R", one hex digit and ".tmp" reach 262, past 259. So
  // both the creating form (0) and the name-only form (1) return 0.
  const std::string folder = "C:\\" + std::string(250, 'f') + "\\";
  EXPECT_EQ(GetTempFileNameA(folder.c_str(), "Q_R", 0, name), 0u);
  EXPECT_EQ(GetTempFileNameA(folder.c_str(), "Q_R", 1, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// Each block replaces one syscall through ScopedSyscall and checks that the errno it sets becomes
// the matching last-error code.
TEST_F(Files, SystemFailuresReachTheCaller) {
  WIN32_FIND_DATAA data;
  {
    kel3::ScopedSyscall<decltype(kel3::Syscalls::opendir)> deny(&kel3::Syscalls::opendir,
                                                                [](const char*) -> DIR* {
                                                                  errno = EACCES;
                                                                  return nullptr;
                                                                });
    EXPECT_EQ(FindFirstFileA("C:\\windows\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  {
    // A folder that refuses new files: one try, not 65535.
    static int attempts;
    attempts = 0;
    kel3::ScopedSyscall<decltype(kel3::Syscalls::open)> deny(&kel3::Syscalls::open,
                                                             [](const char*, int, mode_t) -> int {
                                                               ++attempts;
                                                               errno = EACCES;
                                                               return -1;
                                                             });
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA("C:\\windows\\temp\\", "Q_R", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // An access error on open ends the hunt for a free number at once instead of trying the next.
    EXPECT_EQ(attempts, 1);
  }
  {
    // The folder goes away in the middle of a scan: the search fails
    // instead of passing off the names read so far as all of them, and
    // the folder is closed.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
      Write(std::string("scan/") + name, "x");
    }
    static int reads;
    static int closes;
    reads = 0;
    closes = 0;
    kel3::ScopedSyscall<decltype(kel3::Syscalls::readdir)> gone(
        &kel3::Syscalls::readdir, [](DIR * dir) -> struct dirent* {
          // The fourth readdir fails with ENOENT. The four files plus "." and ".." make more
          // entries than that, so the failure always comes mid-scan.
          if (++reads == 4) {
            errno = ENOENT;
            return nullptr;
          }
          // Earlier calls go to the real readdir, so the first three entries come from disk.
          return kel3::RealSyscalls().readdir(dir);
        });
    kel3::ScopedSyscall<decltype(kel3::Syscalls::closedir)> count(&kel3::Syscalls::closedir,
                                                                  [](DIR* dir) -> int {
                                                                    ++closes;
                                                                    // Forwards to the real closedir, so the folder is
                                                                    // still closed while being counted.
                                                                    return closedir(dir);
                                                                  });
    // Cleared first, so the code checked below must come from this failure.
    SetLastError(0);
    EXPECT_EQ(FindFirstFileA("C:\\scan\\*.txt", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(closes, 1);
  }
  {
    // The current folder was removed: a relative path names nothing.
    kel3::ScopedSyscall<decltype(kel3::Syscalls::getcwd)> removed(&kel3::Syscalls::getcwd,
                                                                  [](char*, size_t) -> char* {
                                                                    errno = ENOENT;
                                                                    return nullptr;
                                                                  });
    SetLastError(0);
    EXPECT_EQ(kel3::HostPath("sub\\data.txt"), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(FindFirstFileA("*.txt", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  }
  {
    // A full disk shows when the stream is closed.
    FILE* f = nullptr;
    ASSERT_EQ(fopen_s(&f, "C:\\full.txt", "wt"), 0);
    // write is replaced only after opening, and fputs only buffers, so ENOSPC surfaces when fclose
    // flushes and returns EOF.
    kel3::ScopedSyscall<decltype(kel3::Syscalls::write)> full(
        &kel3::Syscalls::write, [](int, const void*, size_t) -> ssize_t {
          errno = ENOSPC;
          return -1;
        });
    std::fputs("line\n", f);
    EXPECT_EQ(std::fclose(f), EOF);
  }
}

// Counts the write(2) calls a stream makes, forwarding them.
int g_writes = 0;
// Counts each call and forwards it to the real write, so the file still gets its bytes.
ssize_t CountingWrite(int fd, const void* buffer, size_t size) {
  ++g_writes;
  return kel3::RealSyscalls().write(fd, buffer, size);
}

// Three pieces, over 3000 bytes in all, are held until fclose and then passed in a single write,
// with the newline turned into CR LF.
TEST_F(Files, ATextStreamHandsEachFlushOverInOneWrite) {
  kel3::ScopedSyscall<decltype(kel3::Syscalls::write)> count(&kel3::Syscalls::write, CountingWrite);
  g_writes = 0;
  FILE* f = _fsopen("C:\\one.log", "a+", _SH_DENYNO);
  ASSERT_NE(f, nullptr);
  // Written in pieces, as fprintf of a format with several fields does.
  std::fputs("      1234 : ", f);
  std::fputs("label : ", f);
  std::fprintf(f, "%s\n", std::string(3000, 't').c_str());
  EXPECT_EQ(g_writes, 0);  // nothing before the flush
  std::fclose(f);
  EXPECT_EQ(g_writes, 1);
  EXPECT_EQ(Read(prefix_.DriveC("one.log")),
            "      1234 : label : " + std::string(3000, 't') + "\r\n");
}

TEST_F(Files, TextStreamsAppendAndReadAcrossChunkEdges) {
  // The CR of a CR LF pair falls on the last byte of a read chunk.
  Write("edge.txt", std::string(8191, 'a') + "\r\nb\r\n");
  FILE* f = nullptr;
  ASSERT_EQ(fopen_s(&f, "C:\\edge.txt", "rt"), 0);
  std::string all;
  char buffer[1024];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, n);
  std::fclose(f);
  EXPECT_EQ(all, std::string(8191, 'a') + "\nb\n");

  // "a+" appends after what is there and reads from the start.
  Write("both.txt", "old\r\n");
  f = _fsopen("C:\\both.txt", "a+", _SH_DENYNO);
  ASSERT_NE(f, nullptr);
  std::fputs("new\n", f);
  // The flush puts "new\r\n" after the old line, and rewind moves reading to the start, so both
  // lines come back with LF endings.
  std::fflush(f);
  std::rewind(f);
  char line[16];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "old\n");
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "new\n");
  std::fclose(f);
  EXPECT_EQ(Read(prefix_.DriveC("both.txt")), "old\r\nnew\r\n");

  // "w" empties; unknown modes are refused.
  ASSERT_EQ(fopen_s(&f, "C:\\both.txt", "w"), 0);
  std::fclose(f);
  EXPECT_EQ(Read(prefix_.DriveC("both.txt")), "");
  EXPECT_EQ(fopen_s(&f, "C:\\both.txt", "x"), EINVAL);
  EXPECT_EQ(fopen_s(&f, "C:\\both.txt", ""), EINVAL);
}

}  // namespace

// A file another local user could have planted or could change under the
// reader is named with the reason; one of this user's own alone is fine,
// and so is no file at all.
TEST_F(Files, AFileOthersOwnOrMayWriteIsNamedAsUntrusted) {
  const std::string host = prefix_.DriveC("windows/temp/Q_Rtrust.tmp");
  std::ofstream(host) << "/P \"Office Laser\"\n";
  const char* path = "C:\\windows\\temp\\Q_Rtrust.tmp";
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // (uid_t)-1: this user
    const char* says;
  };
  // Each case must give either an empty result or a message holding the phrase and the file name.
  // Group or world write permission counts, while read permission for others does not.
  const Case cases[] = {
      {"this user's own, others may read", 0644, static_cast<uid_t>(-1), ""},
      {"others may write", 0666, static_cast<uid_t>(-1), "others may write the file "},
      {"the group may write", 0620, static_cast<uid_t>(-1), "others may write the file "},
      {"another user's", 0600, 65534, "belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(host.c_str(), c.mode), 0);
    // Giving the file to another user needs root, so that case is skipped otherwise, after the
    // chmod above has run.
    if (c.owner != static_cast<uid_t>(-1) && geteuid() != 0) continue;  // only root can give it
    // An owner of -1 in the table means this user, turned into geteuid(); a gid of -1 leaves the
    // group as it is.
    ASSERT_EQ(chown(host.c_str(), c.owner == static_cast<uid_t>(-1) ? geteuid() : c.owner, -1), 0);
    const std::string problem = kel3::FileTrustProblem(path);
    if (c.says[0] == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
      EXPECT_NE(problem.find("Q_Rtrust.tmp"), std::string::npos) << problem;
    }
  }
  // Ownership goes back to this user after the root-only case.
  ASSERT_EQ(chown(host.c_str(), geteuid(), -1), 0);
  // A file that does not exist reports no problem.
  EXPECT_EQ(kel3::FileTrustProblem("C:\\windows\\temp\\Q_Rnone.tmp"), "");
}
