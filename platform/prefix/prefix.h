// The prefix: the one folder under which every on-disk thing of the program
// and its suite lives (hives, drive C:, the temporary folder, the other
// drive letters), and from which the names of shared-memory objects derive.
//
//   $KEL3_PREFIX, or ~/.kel3 when unset or empty
//     system.db            HKEY_LOCAL_MACHINE
//     user.db              HKEY_CURRENT_USER
//     drive_c/             C:
//     drive_c/windows/temp the temporary folder (C:\windows\temp\)
//     dosdevices/<l>:      other drive letters, as symbolic links; z: -> /
//     drive_c/Program Files/KEL3
//                          a link to the suite folder (SuiteDir), so the
//                          suite's shipped parts are C:\Program Files\KEL3\...
//
// The prefix is looked up anew on every call, so a test can point
// KEL3_PREFIX at a fresh folder per case. Services that cache anything per
// prefix (an open hive, say) key the cache by PrefixDir().
#pragma once

#include <string>

namespace kel3 {

// Absolute path of the prefix folder, without a trailing slash. Does not
// create it.
std::string PrefixDir();

// What stands at the prefix's place, looked at without creating anything:
// a folder (or a link to one), nothing with an existing parent folder,
// nothing with a missing parent too, or something that is no folder.
// Programs that must not make a deep tree from a mistyped KEL3_PREFIX look
// here before the first call that creates the prefix.
enum class PrefixPresence { kFolder, kMissing, kParentMissing, kNotAFolder };
PrefixPresence LookAtPrefix();

// The folder above the prefix folder ("/" for a prefix right below it).
std::string PrefixParentDir();

// The folder of the suite's shipped parts (the status-window program, the
// generic driver, seed.reg for new hives), without a trailing slash:
// $KEL3_SUITE_DIR when set, else lib/kel3 beside the running program's
// folder (an installed suite: <dir>/bin/kel3-tray, <dir>/lib/kel3), else
// the build tree's lib/kel3. "" when none of them is a folder.
std::string SuiteDir();

// Creates the prefix's folders when missing (drive_c, its temp folder,
// dosdevices with z: pointing at /) and links drive_c/Program Files/KEL3 to
// the suite folder when there is one and the link is missing. A suite
// folder that another user owns or others may write is refused (false,
// naming it): every program of the prefix would run what it holds. Idempotent and safe when several
// processes do it at once. On failure returns false and, when error is not
// null, stores a message naming the folder and the reason.
bool EnsurePrefix(std::string* error = nullptr);

// A short token unique to this prefix (a hash of its canonical path), for
// names in process-wide namespaces such as POSIX shared memory, so that two
// prefixes never share a table. Stable for the life of the prefix folder.
std::string PrefixTag();

}  // namespace kel3
