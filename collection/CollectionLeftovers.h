#pragma once
// What killed writers leave beside stashwell.xml: the temporary file of a full write
// (stashwell.xml.XXXXXX), of a background write (stashwell.xml.rewrite.XXXXXX), and a finished
// background write never renamed into place (stashwell.xml.rewrite). Every full write runs under
// the folder's writer lock and holds an flock on its temporary file while it writes it; so a
// leftover is a file found while the writer lock is free, that no one locks, and that has been
// left untouched for a while (platform/paths/LeftoverFiles.h).

#include <string>

namespace stashwell {

// Removes those leftovers from `directory` (with its trailing '/'); returns how many. Leaves
// everything alone while another process holds the writer lock.
int RemoveCollectionWriterLeftovers(const std::string& directory);

}  // namespace stashwell
