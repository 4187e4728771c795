#pragma once
// Bookmarks that were read whole enter this process's collection as one new folder under the root,
// all of them or none: the additions are recorded as one batch (the journal holds all or none of
// them, also after a crash while it was written), and every panel of every process is told of
// each folder and link in the file's order once the whole batch is in its store, with no other
// change in between. Nothing is recorded before the whole file was read and checked.

#include <cstddef>
#include <functional>
#include <string>

#include "bookmarks/BookmarkTree.h"

namespace stashwell {
class CCollectionStore;
}

namespace stashwell::bookmarks {

struct ImportOutcome {
  std::size_t folders = 0;  // the new top folder not counted
  std::size_t links = 0;
  SkipCounts skipped;
  std::string topKey;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Called now and then with the entries prepared so far and their total, and with the total once
// they are in the collection.
using ImportProgress = std::function<void(std::size_t done, std::size_t total)>;

// Adds `parsed.top` with everything below it under the root of `store` (loaded here) and saves.
// A refused parse is passed on as the outcome's error and changes nothing.
ImportOutcome ImportIntoCollection(CCollectionStore& store, const ParsedBookmarks& parsed,
                                   const ImportProgress& progress = {});

// The outcome in a few lines for the reader: what came in, what was left out and why.
std::string DescribeOutcome(const ImportOutcome& outcome);

}  // namespace stashwell::bookmarks
