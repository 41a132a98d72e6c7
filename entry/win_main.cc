// kel3-tray's process entry: --help and --version (with the tray protocols
// and window systems the build speaks) for people at a shell, a
// look at the prefix, then the raw command line, the platform way, to
// WinMain; at the end the one line that says why the run ended.
#include <cstdio>
#include <cstring>
#include <string>

#include "entry/instance_start.h"
#include "entry/usage_hint.h"
#include "frame/exit_reason.h"
#include "platform/base/version.h"
#include "platform/cmdline/cmdline.h"
#include "platform/prefix/prefix.h"
#include "platform/registry/registry.h"
#include "platform/tray/tray.h"
#include "platform/windowing/windowing.h"

namespace {

// With the tray protocols' lines put in at the one %s.
const char kHelp[] =
    "usage: kel3-tray /P \"PRINTER\" [/O \"PORT\"] [/D \"DRIVER\"] [/M \"MODEL\"] [switches]\n"
    "       kel3-tray /F \"PARAMETER FILE\" | /A \"PARAMETER FILE\"\n"
    "\n"
    "Gives one printer a presence in the system tray.\n"
    "\n"
    "  /P \"name\"   the printer         /O \"port\"   its port (names it when /P is empty)\n"
    "  /D \"name\"   its driver          /M \"model\"  its model (else the driver key's ModelID)\n"
    "  /R          close the printer's running tray program\n"
    "  /I          icon-install mode: never check the printer's existence\n"
    "  /F \"file\"   read switches from a parameter file, then delete it\n"
    "  /A \"file\"   read switches from a parameter file and keep it (start-up entries)\n"
    "  /EF \"HKCU\"  started from the user's start-up entry\n"
    "\n"
    "Everything lives under $KEL3_PREFIX (default ~/.kel3); see kel3-admin --help.\n"
    "KEL3_TRAY_WAIT: seconds to wait for a system tray to appear (default 30),\n"
    "counted from the program's start (its start delay included).\n"
    // The tray protocols' lines come from their table (HelpProtocols).
    "%s"
    "\n"
    "A run that shows no icon says why in one line on standard error. Exit codes:\n"
    "   0  the icon was shown and later closed, or a designed end: the printer's\n"
    "      running copy was asked to refresh or (/R) to close, a start-up entry's\n"
    "      printer is gone (removal start), monitoring or the icon is switched off\n"
    "   2  no printer or port named, or a mistyped switch\n"
    "   3  no printer of that name\n"
    "   4  the spooler cannot be reached\n"
    "   5  the printer's driver is not installed (no key, model or profile)\n"
    "   6  the language library is missing or unusable\n"
    "   7  no X display, or its connection was lost\n"
    "   8  no system tray appeared in time\n"
    "   9  the prefix folder or a registry hive cannot be used\n"
    "  10  the shared instance table cannot be used\n"
    "  11  the parameter file is refused: not the user's own regular file\n";

// KEL3_TRAY_PROTOCOL's lines of --help, from the protocols' table: every
// word it takes, and the default (the table's order of preference).
std::string HelpProtocols() {
  const std::string choices = kel3::TrayProtocolChoices();
  std::string preference = choices;
  const std::string::size_type first = choices.find(" or ");
  if (first != std::string::npos) {
    preference = choices.substr(0, first) + " when the desktop has its host, else " +
                 choices.substr(first + 4);
  }
  return "KEL3_TRAY_PROTOCOL: " + choices + " to use that one only\n(default: " + preference +
         ").\n";
}

// The user's words for why a hive does not open.
const char* HiveTrouble(LSTATUS status) {
  switch (status) {
    case ERROR_REGISTRY_CORRUPT:
      return "it is damaged or no registry hive (nothing was changed)";
    case ERROR_BADDB:
      return "it was written by a newer version";
    case ERROR_BUSY:
      return "another program keeps it locked";
    case ERROR_CANTOPEN:
      return "it cannot be opened or created (check the folder's permissions)";
    default:
      return "it cannot be read";
  }
}

// The prefix must exist (kel3-admin makes it): a mistyped KEL3_PREFIX
// would otherwise become a new, empty prefix without a word. Its hives must
// open. False with the cause noted.
bool PrefixUsable() {
  const std::string dir = kel3::PrefixDir();
  switch (kel3::LookAtPrefix()) {
    case kel3::PrefixPresence::kFolder:
      break;
    case kel3::PrefixPresence::kNotAFolder:
      NoteExit(ExitCode::kPrefixUnusable, "kel3-tray: the prefix '%s' is not a folder",
               dir.c_str());
      return false;
    case kel3::PrefixPresence::kNoHome:
      NoteExit(ExitCode::kPrefixUnusable, "kel3-tray: %s", kel3::PrefixDirError().c_str());
      return false;
    case kel3::PrefixPresence::kMissing:
    case kel3::PrefixPresence::kParentMissing:
      NoteExit(ExitCode::kPrefixUnusable,
               "kel3-tray: the prefix folder '%s' does not exist (KEL3_PREFIX); kel3-admin "
               "makes it when it adds a printer",
               dir.c_str());
      return false;
  }
  std::string error;
  if (!kel3::EnsurePrefix(&error)) {
    NoteExit(ExitCode::kPrefixUnusable, "kel3-tray: the prefix '%s' cannot be used: %s",
             dir.c_str(), error.c_str());
    return false;
  }
  if (const std::string mended = kel3::PrefixRepairNotice(); !mended.empty()) {
    std::fprintf(stderr, "kel3-tray: %s\n", mended.c_str());
  }
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExA(root, "", 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) {
      RegCloseKey(key);
      continue;
    }
    // A damaged log hides committed writes: the log is the file to name.
    std::string damaged;
    const std::string hive = kel3::RegHivePath(root);
    if (status == ERROR_REGISTRY_CORRUPT && kel3::RegHiveDamaged(root, &damaged) &&
        damaged != hive) {
      NoteExit(ExitCode::kPrefixUnusable,
               "kel3-tray: the registry hive '%s' cannot be used: its log '%s' is damaged "
               "(nothing was changed)",
               hive.c_str(), damaged.c_str());
      return false;
    }
    // A hive that cannot be opened is most often one in a folder this user
    // cannot write: say which way, since a read-only file system is mended
    // elsewhere than a folder's permissions.
    const std::string folder = kel3::FolderWriteTrouble(kel3::PrefixDir());
    if (status == ERROR_CANTOPEN && !folder.empty()) {
      NoteExit(ExitCode::kPrefixUnusable,
               "kel3-tray: the registry hive '%s' cannot be opened: the prefix folder %s %s",
               hive.c_str(), kel3::PrefixDir().c_str(), folder.c_str());
      return false;
    }
    NoteExit(ExitCode::kPrefixUnusable, "kel3-tray: the registry hive '%s' cannot be used: %s",
             hive.c_str(), HiveTrouble(status));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(kHelp, HelpProtocols().c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kel3-tray " KEL3_VERSION "\ntray protocols: %s\nwindow systems: %s\n",
                kel3::TrayProtocolsBuilt(), kel3::WindowSystemsBuilt());
    return 0;
  }
  int code;
  if (PrefixUsable()) {
    kel3::InitCommandLine(argc, argv);
    code = WinMain(nullptr, nullptr, kel3::CommandLineTail(), 1);
  } else {
    code = static_cast<int>(NotedExitCode());
  }
  char usage[1024];
  const char* line = NotedExitLine();
  if (code == static_cast<int>(ExitCode::kUsage) && line[0] == '\0') {
    UsageLine(argc, argv, usage, sizeof usage);
    line = usage;
  }
  if (line[0] != '\0' && !ExitLineSaid()) std::fprintf(stderr, "%s\n", line);
  return code;
}
