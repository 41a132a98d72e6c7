// The prefix: the one folder under which every on-disk thing of the program
// and its suite lives (hives, drive C:, the temporary folder, the other
// drive letters), and from which the names of shared-memory objects derive.
//
//   $KEL3_PREFIX, or ~/.kel3 when unset or empty (the home folder from
//   $HOME, else from the password database; never a shared folder)
//     system.db            HKEY_LOCAL_MACHINE
//     user.db              HKEY_CURRENT_USER
//     drive_c/             C:
//     drive_c/windows/temp the temporary folder (C:\windows\temp\)
//     dosdevices/<l>:      other drive letters, as symbolic links; z: -> /
//     drive_c/Program Files/KEL3
//                          a link to the suite folder (SuiteDir), so the
//                          suite's shipped parts are C:\Program Files\KEL3\...
//
// The prefix belongs to one user: its folders are made 0700 and its hives
// 0600 whatever the umask, and a prefix, folder or hive that another user
// owns or that others may write is refused, naming it (another user could
// otherwise plant a driver library or a hive that this user's programs
// would load).
//
// The prefix is looked up anew on every call, so a test can point
// KEL3_PREFIX at a fresh folder per case. Services that cache anything per
// prefix (an open hive, say) key the cache by PrefixDir().
#pragma once

#include <string>

namespace kel3 {

// Absolute path of the prefix folder, without a trailing slash. Does not
// create it. "" when KEL3_PREFIX is unset and no home folder is known
// (HOME unset or empty and no entry in the password database): there is no
// shared fallback; PrefixDirError() says why.
std::string PrefixDir();

// Why PrefixDir() is "" (for the user), or "" when it is not.
std::string PrefixDirError();

// What stands at the prefix's place, looked at without creating anything:
// a folder (or a link to one), nothing with an existing parent folder,
// nothing with a missing parent too, something that is no folder, or no
// prefix at all (no home folder known, see PrefixDirError).
// Programs that must not make a deep tree from a mistyped KEL3_PREFIX look
// here before the first call that creates the prefix.
enum class PrefixPresence { kFolder, kMissing, kParentMissing, kNotAFolder, kNoHome };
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
// dosdevices with z: pointing at /; 0700), the empty hive files system.db
// and user.db (0600, so the registry fills files only this user can read),
// and links drive_c/Program Files/KEL3 to the suite folder when there is
// one and the link is missing. Folders and hives of this user that others
// may read are narrowed to 0700 and 0600. Refused (false, naming it): a
// prefix, one of its folders or a hive that another user owns or others may
// write, and a suite folder that another user (other than root) owns or
// others may write: every program of the prefix would run what it holds.
// Idempotent and safe when several processes do it at once. On failure
// returns false and, when error is not null, stores a message naming the
// folder and the reason.
bool EnsurePrefix(std::string* error = nullptr);

// EnsurePrefix, once per prefix in this process: after a success for the
// prefix now named, a call answers true without looking again. The
// registry opens each hive through it, so a start that set the prefix up
// does not make and check its folders two more times (a third of a
// start's failing mkdir calls and checks of folders). ForgetEnsuredPrefix
// makes the next call look again, for tools and tests that replace a
// prefix's files under a running process.
bool EnsurePrefixOnce();
void ForgetEnsuredPrefix();

// What the last EnsurePrefix of this process mended, in words for the user
// ("" when nothing): a suite link (drive_c/Program Files/KEL3) that the
// suite made and that points at a folder that is gone (a build tree the
// user removed after moving to the installed suite) is pointed at the
// running suite folder. A link that resolves, or one that does not end in
// the suite's lib/kel3 (the user's own), is never touched.
std::string PrefixRepairNotice();

// A short token unique to this prefix (a hash of its canonical path), for
// names in process-wide namespaces such as POSIX shared memory, so that two
// prefixes never share a table. Stable for the life of the prefix folder.
std::string PrefixTag();

// Why this user cannot write in the folder at path, as the end of a
// sentence about it ("is on a read-only file system", "is not writable for
// you (...)"), or "" when they can (or the folder is not there, which the
// caller says otherwise).
std::string FolderWriteTrouble(const std::string& path);

}  // namespace kel3
