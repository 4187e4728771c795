#pragma once
// Writes stashwell.xml in full off the main thread, for other XML tools and so that the journal
// stays short: a thread of its own reads the file, applies the journal's newer records to that
// copy, and replaces the file atomically with the mark of what it now holds; then the journal
// lets go of those records. The process's own store is never touched, so the reader's window
// never waits for the disk. Every full write of stashwell.xml, here or on the main thread, is
// made under the collection folder's writer lock, so writes never cross.

#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

namespace stashwell {

// Which file stands at a path: a replacement (a rename over it) or a rewrite changes it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Of the file at `path`; the empty identity when there is none.
FileIdentity IdentityOf(const std::string& path);

// The outcome of one background write, told on the main thread.
struct RewriteResult {
  bool wrote = false;         // the file was replaced
  std::uint64_t through = 0;  // the last change the file now holds
  std::string problem;        // why it could not be written; empty when all went well
  // When written: the file now standing at stashwell.xml and the lineage it carries, so that the
  // writer's own file is not taken for a replacement from outside.
  FileIdentity file;
  std::string generation;
};

// Asks for a write of the collection in `directory` (with its trailing '/') whose file carries
// `generation` in its mark; a file of another lineage (taken in from outside, not yet marked) is
// left to the main thread. Requests made while one runs are merged into one more write.
// `done` runs on the main loop after each write.
void RequestCollectionRewrite(const std::string& directory, const std::string& generation,
                              std::function<void(const RewriteResult&)> done);
// True while a background write is asked for, running, or its outcome not yet told.
bool CollectionRewritePending();

// Holds the writer lock of a collection folder (flock on the folder itself) while it lives.
class CollectionWriterLock {
 public:
  explicit CollectionWriterLock(const std::string& directory);
  ~CollectionWriterLock();
  CollectionWriterLock(const CollectionWriterLock&) = delete;
  CollectionWriterLock& operator=(const CollectionWriterLock&) = delete;
  bool ok() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace stashwell
