// The desktop's log-in start for a suite installed under a user's own
// folder (cmake --install --prefix ~/.local): where the installed programs
// are, whether the system already starts them (an autostart entry in
// /etc/xdg/autostart, or wherever XDG_CONFIG_DIRS says), and the user's own
// entry in $XDG_CONFIG_HOME/autostart (~/.config/autostart), which these
// functions write and remove. What the entry says is the caller's; these
// functions only know where it goes and that it stays the user's own.
#pragma once

#include <string>

namespace kel3 {

// The path of a program installed beside the running one, as an installed
// suite lays them out (<dir>/bin/<name> beside <dir>/lib/kel3): "" when the
// running program is not one of an installed suite (the build tree), or no
// such program is there.
std::string InstalledSibling(const std::string& name);

// The first system-wide autostart entry named fileName (".desktop"
// included) in the folders of XDG_CONFIG_DIRS (default /etc/xdg), each
// looked at as <folder>/autostart/<fileName>; "" when there is none.
std::string SystemAutostartEntry(const std::string& fileName);

// The user's autostart folder: $XDG_CONFIG_HOME/autostart when that is an
// absolute path, else <home>/.config/autostart. "" when no home is known.
std::string UserAutostartDir();

enum class UserEntryResult {
  kWritten,    // written, or rewritten with the new text
  kUnchanged,  // it already held exactly this text
  kForeign,    // a file of that name is there without the marker: left alone
  kRemoved,
  kAbsent,  // nothing to remove
  kFailed,  // *error says why
};

// Writes text as <UserAutostartDir>/<fileName>, 0600, through a fresh file
// renamed over the old one, so a desktop reading it at log-in never sees a
// half-written entry. Folders on the way that are missing are made 0700. A
// file of that name that does not contain `marker` is the user's own (a
// copy made by hand) and is kept as it is (kForeign). Refused (kFailed):
// an autostart folder or an entry that another user owns or others may
// write.
UserEntryResult WriteUserAutostartEntry(const std::string& fileName, const std::string& text,
                                        const std::string& marker, std::string* error);

// Removes <UserAutostartDir>/<fileName> when it contains `marker` (kRemoved);
// one without it is the user's own and stays (kForeign).
UserEntryResult RemoveUserAutostartEntry(const std::string& fileName, const std::string& marker,
                                         std::string* error);

}  // namespace kel3
