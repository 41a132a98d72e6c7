// kel3-admin's entry: global options, --help, and dispatch to the command
// groups that registered themselves.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/driver_key.h"
#include "platform/base/version.h"
#include "platform/prefix/prefix.h"
#include "platform/registry/registry.h"
#include "suite/admin/admin.h"

namespace kel3::admin {
namespace {

struct Entry {
  std::string usage;
  CommandFn run;
};

std::map<std::string, Entry>& Commands() {
  static std::map<std::string, Entry> commands;
  return commands;
}

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: kel3-admin [--prefix DIR] COMMAND [ARGS...]\n"
               "\n"
               "Manages a kel3 prefix (default $KEL3_PREFIX, else ~/.kel3).\n"
               "\n"
               "Commands:\n");
  for (const auto& [name, entry] : Commands()) {
    std::fprintf(out, "%s", entry.usage.c_str());
    if (!entry.usage.empty() && entry.usage.back() != '\n') std::fputc('\n', out);
  }
  std::fprintf(out,
               "\nOptions:\n"
               "  --prefix DIR   work on DIR instead of $KEL3_PREFIX; a missing DIR is made\n"
               "                 (and said so) only when its parent folder exists\n"
               "  --help         this text\n"
               "  --version      the version\n");
}

}  // namespace

AdminCommandRegistration::AdminCommandRegistration(const char* name, const char* usage,
                                                   CommandFn run) {
  Commands()[name] = Entry{usage, run};
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "kel3-admin: %s\n", message.c_str());
  return 1;
}

int UsageError(const std::string& group, const std::string& message) {
  std::fprintf(stderr, "kel3-admin: %s\n", message.c_str());
  auto it = Commands().find(group);
  if (it != Commands().end()) std::fprintf(stderr, "usage:\n%s", it->second.usage.c_str());
  return 2;
}

}  // namespace kel3::admin

int main(int argc, char** argv) {
  using namespace kel3::admin;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("kel3-admin " KEL3_VERSION "\n");
      return 0;
    }
    if (std::strcmp(argv[i], "--prefix") == 0) {
      if (i + 1 >= argc) return Fail("--prefix needs a folder");
      setenv("KEL3_PREFIX", argv[++i], 1);
      continue;
    }
    break;
  }
  if (i >= argc) {
    PrintHelp(stderr);
    return 2;
  }
  const std::string name = argv[i];
  auto it = Commands().find(name);
  if (it == Commands().end()) {
    std::fprintf(stderr, "kel3-admin: unknown command '%s'\n", name.c_str());
    PrintHelp(stderr);
    return 2;
  }
  UseSuiteDrivers();
  // A prefix folder is made only where its parent folder exists: a typo in
  // --prefix or KEL3_PREFIX must not become a deep tree of new folders.
  switch (kel3::LookAtPrefix()) {
    case kel3::PrefixPresence::kFolder:
      // Every command opens the hives for writing: on a read-only file
      // system each would fail later with a less telling word.
      if (const std::string trouble = kel3::FolderWriteTrouble(kel3::PrefixDir());
          !trouble.empty()) {
        return Fail("the prefix folder " + kel3::PrefixDir() + " " + trouble +
                    ": kel3-admin keeps the printers and settings there");
      }
      break;
    case kel3::PrefixPresence::kMissing:
      if (const std::string trouble = kel3::FolderWriteTrouble(kel3::PrefixParentDir());
          !trouble.empty()) {
        return Fail("cannot create the prefix folder " + kel3::PrefixDir() + ": " +
                    kel3::PrefixParentDir() + " " + trouble);
      }
      std::fprintf(stderr, "kel3-admin: creating the prefix folder %s\n",
                   kel3::PrefixDir().c_str());
      break;
    case kel3::PrefixPresence::kParentMissing:
      return Fail("the prefix folder " + kel3::PrefixDir() + " does not exist, nor does " +
                  kel3::PrefixParentDir() +
                  ": refusing to create them (check --prefix or KEL3_PREFIX, or create the "
                  "parent folder first)");
    case kel3::PrefixPresence::kNotAFolder:
      return Fail("the prefix " + kel3::PrefixDir() + " is not a folder");
    case kel3::PrefixPresence::kNoHome:
      return Fail(kel3::PrefixDirError());
  }
  std::string error;
  if (!kel3::EnsurePrefix(&error)) return Fail(error);
  if (const std::string mended = kel3::PrefixRepairNotice(); !mended.empty()) {
    std::fprintf(stderr, "kel3-admin: %s\n", mended.c_str());
  }
  std::vector<std::string> args(argv + i + 1, argv + argc);
  int code = it->second.run(args);
  // A command that reached a damaged hive through another service (the
  // printers through the spooler) may only have heard that its answer
  // failed: the hive's file is named here. The reg commands name it
  // themselves.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::string file;
    if (name != "reg" && kel3::RegHiveDamaged(root, &file)) {
      Fail("the registry hive file '" + file +
           "' is damaged; nothing was read from it or written to it");
      if (code == 0) code = 1;
    }
  }
  // What the command wrote goes into the hive files now, not when the log
  // reaches its threshold: the files alone (copied, backed up) hold it.
  const LSTATUS flushed = kel3::RegFlushHives();
  if (flushed != ERROR_SUCCESS) {
    std::fprintf(stderr,
                 "kel3-admin: note: the changes are committed, but not yet moved from the hives' "
                 "logs (system.db-wal, user.db-wal) into the hive files (error %ld)\n",
                 static_cast<long>(flushed));
  }
  return code;
}
