#pragma once
// Where Stashwell keeps its files. Tests point all three at temporary folders. Relative settings
// are made absolute against the current folder.

#include <optional>
#include <string>

namespace stashwell {

// The collection directory with its trailing '/': $STASHWELL_HOME, else
// $XDG_DATA_HOME/stashwell/ (default ~/.local/share/stashwell/). Not created here.
std::string CollectionDirectory();

// Settings and registry hives, with trailing '/': $STASHWELL_CONFIG, else
// $XDG_CONFIG_HOME/stashwell/. Not created here.
std::string ConfigDirectory();

// The private socket folder, with trailing '/': $XDG_RUNTIME_DIR/stashwell/, else
// $TMPDIR (or /tmp)/stashwell-<uid>/, else (when that one is not ours)
// $XDG_CACHE_HOME/stashwell/runtime/.
// Created with mode 0700 when missing; a folder that exists but is not a real directory owned by
// this user with no access for others (it could be an attacker's) is never used.
std::optional<std::string> RuntimeDirectory();
// Why RuntimeDirectory() has no folder to give, in words for the reader (the folders refused and
// what is off without one); empty while it has one.
std::string RuntimeDirectoryProblem();

// Creates `path` and its parents with `mode` when missing; true when it is a directory afterwards.
bool EnsureDirectory(const std::string& path, int mode);

}  // namespace stashwell
