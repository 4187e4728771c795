#pragma once
// One file of the search index: a table of entries and their full-text words (SQLite FTS5,
// accents and case folded). The index is split into a few such files by KEY, so that a rebuild
// fills them side by side on several threads. A shard is used by one thread at a time.

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "search/IndexedEntry.h"
#include "search/SearchQuery.h"

namespace stashwell::search {

class IndexShard {
 public:
  // Bumped whenever the tables change shape: an index of another version is rebuilt.
  static constexpr int kSchemaVersion = 1;

  IndexShard() = default;
  ~IndexShard();
  IndexShard(const IndexShard&) = delete;
  IndexShard& operator=(const IndexShard&) = delete;

  // Opens the file at `path` when it holds a complete index of this version that passes
  // SQLite's quick check (`check`); false (closed) otherwise, with the reason in `problem`.
  // With `requireComplete` false, an index a rebuild is still filling is opened too.
  bool OpenExisting(const std::string& path, bool check, std::string& problem,
                    bool requireComplete = true);
  // Removes whatever is at `path` (with its journal files) and creates an empty, incomplete
  // index there, readable and writable by the user only. False with the reason in `problem`.
  bool CreateFresh(const std::string& path, std::string& problem);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  // True while the open file is still the one at its path (another process may have rebuilt it).
  bool StillCurrent() const;

  bool Begin();
  bool Commit();
  // Marks a freshly built index complete (a rebuild cut short is rebuilt next time).
  bool MarkComplete();

  // Adds or replaces the entry of `facts.key`. `body` is the snapshot's text, `fileStamp` says
  // which version of the file it came from; a null body keeps the stored one when the stamp
  // matches. False on a database error.
  bool Upsert(const EntryFacts& facts, const std::string* body, const std::string& fileStamp,
              std::uint64_t signature);
  bool Remove(const std::string& key);
  // The file stamp the stored words of `key` came from; empty when none.
  std::string StoredFileStamp(const std::string& key);
  // The stored signature and file stamp of every entry, by KEY.
  struct Stored {
    std::uint64_t signature;
    std::string fileStamp;
  };
  std::map<std::string, Stored> StoredEntries();

  // Up to `limit` best matches of `query`, best first. Empty on any error.
  std::vector<SearchHit> Query(const ParsedQuery& query, int limit);

  const std::string& LastError() const { return lastError_; }

 private:
  bool Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);
  bool Fail();
  void Configure();

  sqlite3* db_ = nullptr;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string lastError_;
  std::map<const char*, sqlite3_stmt*> statements_;
};

// "com.example.www." for "www.example.com": hosts under a site share a prefix.
std::string ReversedHost(const std::string& host);

}  // namespace stashwell::search
