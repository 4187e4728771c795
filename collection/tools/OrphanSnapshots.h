#pragma once
// Snapshot files in the collection's Stashwell/ folder that no entry names: what a crash between
// writing a page's file and recording its entry leaves behind. Found by reading only, with the
// title and address read from each file, so that a reader can recover the page.

#include <string>
#include <vector>

namespace stashwell {

class CCollectionStore;

struct OrphanSnapshot {
  std::string fileName;  // as the folder holds it (any bytes but '/' and NUL)
  std::string title;     // the page's <title>, empty when it has none
  std::string address;   // the page's address (its base element), empty when not recorded
};

// The snapshot files of `folder` (with its trailing '/') whose name, less ".html", is the KEY of
// no entry in `store`, sorted by name. Files that are not snapshots (no FF FE mark and mark line),
// symbolic links and anything but regular files are left out.
std::vector<OrphanSnapshot> FindOrphanSnapshots(const CCollectionStore& store,
                                                const std::string& folder);

// The title and address a snapshot file records; false with a reason when `path` is not a
// readable snapshot file.
bool ReadSnapshotIdentity(const std::string& path, OrphanSnapshot& out, std::string& problem);

// `text` for a terminal line: printable UTF-8 kept, backslash and double quote escaped, control
// characters and bytes that are not UTF-8 written as \xNN, so that no name or title can forge
// or hide a line.
std::string EscapeForLine(const std::string& text);

}  // namespace stashwell
