// kel3-admin reg export, as other programs see it: an export racing an
// import shows the hive before or after the import, never a mix of both
// (two real processes); and an export that cannot be written all the way
// (a full disk, a refused rename) says so and exits non-zero, leaving
// what the output file held before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/registry/run_admin.h"
#include "tests/support/programs.h"
#include "tests/support/test_prefix.h"

namespace {

constexpr int kKeys = 40;
constexpr int kValues = 100;

class Export : public kel3::test::PrefixTest {
 protected:
  // A .reg file that sets every value of the race's keys to `text`.
  std::string RaceFile(const std::string& name, const std::string& text) {
    const std::string path = prefix_.dir() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int k = 0; k < kKeys; ++k) {
      out << "[HKEY_CURRENT_USER\\Software\\Race\\Key" << k << "]\r\n";
      for (int v = 0; v < kValues; ++v) out << "\"Value" << v << "\"=\"" << text << "\"\r\n";
      out << "\r\n";
    }
    return path;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// One process imports two versions of the same keys in turn, each import
// one transaction; another exports the keys again and again meanwhile.
// Every export holds every value of one version.
TEST_F(Export, AnExportRacingAnImportIsBeforeOrAfterIt) {
  const std::string first = RaceFile("first.reg", "first");
  const std::string second = RaceFile("second.reg", "second");
  std::string out;
  ASSERT_EQ(kel3::test::RunAdmin(prefix_.dir(), "reg import '" + first + "'", &out), 0) << out;
  const std::string admin =
      kel3::test::BuildDir() + "/suite/admin/kel3-admin --prefix '" + prefix_.dir() + "'";
  const pid_t importer = kel3::test::SpawnProgram(
      "/bin/sh", {"-c", "for i in 1 2 3 4 5 6 7 8; do " + admin + " reg import '" + second +
                            "' >/dev/null && " + admin + " reg import '" + first +
                            "' >/dev/null || exit 1; done"});
  ASSERT_GT(importer, 0);
  int exports = 0;
  int mixed = 0;
  int status = 0;
  while (waitpid(importer, &status, WNOHANG) == 0) {
    ASSERT_EQ(kel3::test::RunAdmin(prefix_.dir(), "reg export 'HKCU\\Software\\Race'", &out), 0)
        << out;
    ++exports;
    const size_t firsts = Count(out, "=\"first\"");
    const size_t seconds = Count(out, "=\"second\"");
    EXPECT_EQ(firsts + seconds, static_cast<size_t>(kKeys * kValues));
    if (firsts != 0 && seconds != 0) {
      ++mixed;
      ADD_FAILURE() << "export " << exports << " mixes two imports: " << firsts << " values of "
                    << "one, " << seconds << " of the other";
    }
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an import failed";
  EXPECT_GT(exports, 2) << "the exports did not overlap the imports";
  EXPECT_EQ(mixed, 0);
}

// An export that cannot be written all the way says why and exits 1: a
// full disk under standard output or --output, standard output closed, an
// output folder that does not exist. A sound one replaces the output file
// whole, and a new file is the owner's alone.
TEST_F(Export, AnExportThatCannotBeWrittenSaysWhyAndExitsNonZero) {
  const std::string admin =
      kel3::test::BuildDir() + "/suite/admin/kel3-admin --prefix '" + prefix_.dir() + "' ";
  const std::string errors = prefix_.dir() + "/errors.txt";
  struct Case {
    const char* what;
    std::string command;  // ends with its own redirection of standard output
    const char* reason;
  } cases[] = {
      {"standard output on a full disk", "reg export >/dev/full", "No space left on device"},
      {"--output on a full disk", "reg export --output /dev/full >/dev/null",
       "No space left on device"},
      {"standard output closed", "reg export >&-", "Bad file descriptor"},
      {"--output in a folder that does not exist",
       "reg export --output '" + prefix_.dir() + "/no/such/folder/out.reg' >/dev/null",
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = kel3::test::RunShell(admin + c.command + " 2>'" + errors + "'");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = kel3::test::FileBytes(errors);
    EXPECT_NE(said.find("kel3-admin: cannot write the export"), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
  }

  const std::string file = prefix_.dir() + "/out.reg";
  std::ofstream(file) << std::string(100000, 'x');
  std::string out;
  ASSERT_EQ(kel3::test::RunAdmin(prefix_.dir(), "reg export HKCU --output '" + file + "'", &out), 0)
      << out;
  const std::string written = kel3::test::FileBytes(file);
  EXPECT_EQ(written.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  EXPECT_EQ(written.find('x'), std::string::npos) << "the old file's bytes are left in it";
  const std::string fresh = prefix_.dir() + "/fresh.reg";
  ASSERT_EQ(kel3::test::RunAdmin(prefix_.dir(), "reg export HKCU --output '" + fresh + "'", &out),
            0)
      << out;
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
