#pragma once
// Temporary files that writers killed mid-write leave beside the files they replace. The callers
// know when no live writer can be writing (they hold the writers' lock); these helpers recognise
// the names and remove a file only when it is plainly one of those leftovers.

#include <string>

namespace stashwell {

// How long a temporary file must have been left untouched before it counts as abandoned: longer
// than a live writer takes between creating the file and locking it, or between its last write
// and renaming it into place.
inline constexpr long kLeftoverAgeSeconds = 10;

// True for `base` + "." and six letters and digits, as g_mkstemp fills XXXXXX (not all lower-case
// letters: a reader's own "stashwell.xml.backup" is never taken for one; the rare temporary name
// that looks like a word stays behind, which costs only its space).
bool IsTemporaryNameOf(const std::string& name, const std::string& base);

// Removes `name` in the folder open at `dirFd` when it is a regular file of this user with the
// writers' mode 0600, untouched for kLeftoverAgeSeconds, and no one holds an flock on it.
bool RemoveAbandonedFile(int dirFd, const char* name);

}  // namespace stashwell
