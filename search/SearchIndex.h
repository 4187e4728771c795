#pragma once
// The search index of one collection: a few shard files in the user's cache folder
// ($XDG_CACHE_HOME/stashwell/, mode 0700, files 0600), each entry in the shard its KEY picks.
// It can always be rebuilt from the collection and its snapshot files. One object per thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "search/IndexShard.h"
#include "search/IndexedEntry.h"

namespace stashwell::search {

inline constexpr int kShardCount = 6;

// The cache folder with its trailing '/': $XDG_CACHE_HOME/stashwell/, else ~/.cache/stashwell/.
std::string SearchCacheDirectory();
// Where the index of the collection in `collectionDirectory` lives: its shard files are
// BASE.N.db, its rebuild lock BASE.lock.
std::string IndexBasePath(const std::string& collectionDirectory);

// Which version of a snapshot file the words came from ("" when there is no file).
std::string FileStamp(const std::string& path);
// Changes whenever what the index keeps of an entry would change.
std::uint64_t EntrySignature(const EntryFacts& facts, const std::string& fileStamp);

struct RebuildSummary {
  std::size_t entries = 0;
  std::size_t snapshots = 0;
  // "NAME (KEY): reason" for each snapshot that could not be decoded (indexed by name only).
  std::vector<std::string> undecodable;
  bool failed = false;
  std::string problem;
};

struct RebuildProgress {
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> total{0};
  // True once every entry is in by name (their words follow).
  std::atomic<bool> namesReady{false};
};

class SearchIndex {
 public:
  explicit SearchIndex(std::string basePath);

  // Opens every shard; false (with the reason) when any is missing, damaged, incomplete or of
  // another version: the index then needs a rebuild.
  bool Open(bool check, std::string& problem, bool requireComplete = true);
  bool IsOpen() const;
  void Close();
  // True while every open shard is still the file at its path.
  bool StillCurrent() const;

  // Writes into one transaction per shard, opened lazily and committed by Commit().
  bool Upsert(const EntryFacts& facts, const std::string* body, const std::string& fileStamp);
  bool Remove(const std::string& key);
  bool Commit();
  std::string StoredFileStamp(const std::string& key);
  // The last database error of any shard.
  std::string LastError() const;
  // Stored signature and file stamp of every entry of every shard.
  std::map<std::string, IndexShard::Stored> StoredEntries();

  // The best `limit` matches over all shards, best first; the first kExcerptHits of them with
  // an excerpt.
  static constexpr size_t kExcerptHits = 16;
  std::vector<SearchHit> Query(const ParsedQuery& query, int limit);

  // Replaces the index with a fresh one made from `entries`: first every entry by name (the
  // index answers name searches from then on), then the words of every snapshot, the shards
  // filled on threads of their own. Progress goes to `progress`.
  static RebuildSummary Rebuild(const std::string& basePath, const std::vector<EntryFacts>& entries,
                                RebuildProgress& progress);

  static int ShardOf(const std::string& key);

 private:
  IndexShard* Writing(const std::string& key);
  // Runs `work(i)` for every shard i, each on a thread of its own.
  void ForEachShard(const std::function<void(size_t)>& work);

  std::string basePath_;
  std::vector<std::unique_ptr<IndexShard>> shards_;
  std::vector<bool> inTransaction_;
};

}  // namespace stashwell::search
