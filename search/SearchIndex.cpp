/*
 * Spreads the index over a fixed number of shard files and makes them act as one. The hash of an
 * entry's key picks its shard, for a rebuild as for later changes. Writes open a transaction in a
 * shard when it is first touched, and Commit ends all that are open. A query goes to the shards
 * side by side, and their scored ids are merged before the details are read. Rebuild works apart
 * from an open index: it creates new files and fills each on a thread of its own.
 */
#include "search/SearchIndex.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/paths/Directories.h"
#include "search/SnapshotText.h"

namespace stashwell::search {

namespace {

std::string ShardPath(const std::string& base, int shard) {
  return base + "." + std::to_string(shard) + ".db";
}

// What a rebuild writes per transaction: a snapshot counts 8, an entry without one 1. Few
// enough snapshots that readers see progress.
constexpr size_t kRebuildBatch = 512;

}  // namespace

// A relative XDG_CACHE_HOME is ignored. The result ends in a slash, which IndexBasePath relies on
// when it appends the file name.
std::string SearchCacheDirectory() {
  const char* cache = g_getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache != nullptr && g_path_is_absolute(cache)) {
    base = cache;
  } else {
    const char* home = g_getenv("HOME");
    base = std::string(home != nullptr ? home : g_get_home_dir()) + "/.cache";
  }
  if (base.empty() || base.back() != '/') base += '/';
  return base + "stashwell/";
}

std::string IndexBasePath(const std::string& collectionDirectory) {
  // Several collections may share one cache folder: the name tells them apart.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, collectionDirectory.c_str(), -1);
  // The name depends on the exact spelling of the path: the same folder written with and without a
  // trailing slash gets two indexes.
  std::string name = "search-" + std::string(digest, 16);
  g_free(digest);
  return SearchCacheDirectory() + name;
}

// Size, modification time and inode, such as "5120:1700000000.42:77". It is meant to be compared
// for equality only, as the nanoseconds are not padded. An empty path or a file that cannot be
// read by stat gives an empty stamp.
std::string FileStamp(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

// The separator keeps neighbouring fields apart: without it, the name "ab" with address "c" would
// hash like "a" with "bc".
std::uint64_t EntrySignature(const EntryFacts& facts, const std::string& fileStamp) {
  std::string all = std::to_string(facts.kind);
  for (const std::string* part : {&facts.name, &facts.address, &facts.folders, &fileStamp}) {
    all += '\x1F';
    all += *part;
  }
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA1, all.c_str(),
                                                static_cast<gssize>(all.size()));
  // Fifteen hex digits are 60 bits, so the value stays positive when a shard stores it as a signed
  // 64-bit integer.
  std::uint64_t value = g_ascii_strtoull(std::string(digest, 15).c_str(), nullptr, 16);
  g_free(digest);
  return value;
}

SearchIndex::SearchIndex(std::string basePath) : basePath_(std::move(basePath)) {}

// Files on disk depend on this choice: with another hash or shard count, stored entries would be
// looked for in the wrong shard.
int SearchIndex::ShardOf(const std::string& key) {
  return static_cast<int>(g_str_hash(key.c_str()) % kShardCount);
}

// Opens all shards or none. The first one that is refused closes those before it, and its reason
// is wrapped into a full sentence.
bool SearchIndex::Open(bool check, std::string& problem, bool requireComplete) {
  Close();
  for (int i = 0; i < kShardCount; ++i) {
    auto shard = std::make_unique<IndexShard>();
    if (!shard->OpenExisting(ShardPath(basePath_, i), check, problem, requireComplete)) {
      problem = "the search index " + ShardPath(basePath_, i) + " is " + problem;
      Close();
      return false;
    }
    shards_.push_back(std::move(shard));
  }
  inTransaction_.assign(kShardCount, false);
  return true;
}

bool SearchIndex::IsOpen() const { return !shards_.empty(); }

// Changes that were not committed are lost here, as SQLite rolls back when a connection closes.
void SearchIndex::Close() {
  shards_.clear();
  inTransaction_.clear();
}

bool SearchIndex::StillCurrent() const {
  return IsOpen() && std::all_of(shards_.begin(), shards_.end(),
                                 [](const auto& shard) { return shard->StillCurrent(); });
}

// Begins a transaction only in the shard that the key belongs to, and only once until Commit, so
// the other shards stay free for other writers.
IndexShard* SearchIndex::Writing(const std::string& key) {
  if (!IsOpen()) return nullptr;
  const int i = ShardOf(key);
  if (!inTransaction_[i]) {
    if (!shards_[i]->Begin()) return nullptr;
    inTransaction_[i] = true;
  }
  return shards_[i].get();
}

bool SearchIndex::Upsert(const EntryFacts& facts, const std::string* body,
                         const std::string& fileStamp) {
  IndexShard* shard = Writing(facts.key);
  return shard != nullptr &&
         shard->Upsert(facts, body, fileStamp, EntrySignature(facts, fileStamp));
}

bool SearchIndex::Remove(const std::string& key) {
  IndexShard* shard = Writing(key);
  return shard != nullptr && shard->Remove(key);
}

std::string SearchIndex::StoredFileStamp(const std::string& key) {
  return IsOpen() ? shards_[ShardOf(key)]->StoredFileStamp(key) : std::string();
}

std::string SearchIndex::LastError() const {
  for (const auto& shard : shards_)
    if (!shard->LastError().empty()) return shard->LastError();
  return IsOpen() ? "" : "not open";
}

bool SearchIndex::Commit() {
  bool ok = true;
  for (size_t i = 0; i < inTransaction_.size(); ++i) {
    // Commit stands before "&& ok" so that the remaining shards are still committed after one has
    // failed.
    if (inTransaction_[i]) ok = shards_[i]->Commit() && ok;
    inTransaction_[i] = false;
  }
  return ok;
}

std::map<std::string, IndexShard::Stored> SearchIndex::StoredEntries() {
  std::map<std::string, IndexShard::Stored> all;
  // merge drops no entry, since a key lives in a single shard.
  for (auto& shard : shards_) all.merge(shard->StoredEntries());
  return all;
}

std::vector<SearchHit> SearchIndex::Query(const ParsedQuery& query, int limit) {
  std::vector<SearchHit> hits;
  if (!IsOpen() || query.Empty()) return hits;
  // One table for every shard, so that their scores compare.
  IndexShard::Table table = IndexShard::Table::kWords;
  // Relies on the order of the enum: kWords, kNames, kEntries. One shard that is not yet complete
  // moves the whole query to the names table.
  for (auto& shard : shards_) table = std::max(table, shard->TableFor(query));
  // The shards rank side by side; the best `limit` of all are described (their excerpts cut),
  // again side by side.
  struct Pick {
    double score;
    int shard;
    sqlite3_int64 id;
  };
  std::vector<std::vector<IndexShard::Ranked>> ranked(shards_.size());
  ForEachShard([&](size_t i) { ranked[i] = shards_[i]->Rank(query, table, limit); });
  std::vector<Pick> picks;
  for (size_t i = 0; i < ranked.size(); ++i)
    for (const IndexShard::Ranked& r : ranked[i]) picks.push_back({r.score, static_cast<int>(i), r.id});
  std::stable_sort(picks.begin(), picks.end(),
                   [](const Pick& a, const Pick& b) { return a.score < b.score; });
  if (picks.size() > static_cast<size_t>(limit)) picks.resize(static_cast<size_t>(limit));
  std::vector<SearchHit> described(picks.size());
  std::vector<bool> found(picks.size(), false);
  ForEachShard([&](size_t i) {
    for (size_t p = 0; p < picks.size(); ++p) {
      if (picks[p].shard != static_cast<int>(i)) continue;
      // An excerpt reads the whole text of its page: only the first matches get one.
      const bool excerpt = p < kExcerptHits;
      // Later hits are read from the entries table alone, which gives the address in the excerpt's
      // place; it is cleared below.
      found[p] = shards_[i]->Describe(query, excerpt ? table : IndexShard::Table::kEntries,
                                      picks[p].id, described[p]);
      if (!excerpt) described[p].excerpt.clear();
    }
  });
  for (size_t p = 0; p < picks.size(); ++p) {
    // An entry can be deleted between ranking and describing, and is then left out.
    if (!found[p]) continue;
    described[p].score = picks[p].score;
    hits.push_back(std::move(described[p]));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    // Equal scores are ordered by name. Matches by site alone all score 0, so their names decide.
    return a.score != b.score ? a.score < b.score : a.name < b.name;
  });
  return hits;
}

// The calling thread takes shard 0 itself. All threads are joined before the return, so `work` may
// capture the caller's locals by reference.
void SearchIndex::ForEachShard(const std::function<void(size_t)>& work) {
  std::vector<std::thread> threads;
  for (size_t i = 1; i < shards_.size(); ++i) threads.emplace_back(work, i);
  if (!shards_.empty()) work(0);
  for (std::thread& thread : threads) thread.join();
}

namespace {

struct ShardWork {
  std::vector<const EntryFacts*> entries;
  std::vector<std::string> undecodable;
  std::string problem;
};

// Fills one fresh shard: every entry by name, then the words of every entry.
void FillShard(IndexShard& shard, ShardWork& work, RebuildProgress& progress,
               std::atomic<int>& namesPending) {
  std::vector<sqlite3_int64> ids(work.entries.size(), 0);
  bool ok = shard.Begin();
  for (size_t i = 0; i < work.entries.size() && ok; ++i)
    ok = shard.AddName(*work.entries[i], EntrySignature(*work.entries[i], ""), ids[i]);
  ok = ok && shard.Commit();
  // The shard that finishes its first pass last announces that names can be searched.
  if (--namesPending == 0) progress.namesReady = true;
  size_t inBatch = 0;
  for (size_t i = 0; i < work.entries.size() && ok; ++i) {
    const EntryFacts& facts = *work.entries[i];
    if (inBatch == 0) ok = shard.Begin();
    if (facts.snapshot.empty()) {
      // An entry without a snapshot still gets a row, because the words table holds its name,
      // folders and address too. With an empty stamp, AddWords does not store the 0.
      ok = ok && shard.AddWords(ids[i], facts, "", "", 0);
      inBatch += 1;
    } else {
      // The stamp is taken before the text is read: if the file changes in between, the stored
      // stamp is the older one and no longer matches the file.
      const std::string stamp = FileStamp(facts.snapshot);
      SnapshotWords words = ExtractSnapshotWords(facts.snapshot);
      if (!words.decoded)
        work.undecodable.push_back(facts.name + " (" + facts.key + "): " + words.problem);
      const std::string& kept = words.decoded ? stamp : std::string();
      ok = ok && shard.AddWords(ids[i], facts, words.text, kept, EntrySignature(facts, kept));
      // Adds 64, so eight snapshots fill a batch, as do 512 entries without one.
      inBatch += kRebuildBatch / 8;
      ++progress.done;
    }
    if (inBatch >= kRebuildBatch) {
      ok = ok && shard.Commit();
      inBatch = 0;
    }
  }
  if (ok && inBatch > 0) ok = shard.Commit();
  // Comes after the last commit, so the mark is never set while words are still missing.
  ok = ok && shard.MarkComplete();
  if (!ok) work.problem = shard.LastError();
}

}  // namespace

// The shards' work lists point into `entries`, which must stay unchanged until the threads are
// joined. Every file is created before any thread starts, so a failure there returns without
// leaving one running.
RebuildSummary SearchIndex::Rebuild(const std::string& basePath,
                                    const std::vector<EntryFacts>& entries,
                                    RebuildProgress& progress) {
  RebuildSummary summary;
  summary.entries = entries.size();
  std::vector<ShardWork> work(kShardCount);
  for (const EntryFacts& facts : entries) {
    work[ShardOf(facts.key)].entries.push_back(&facts);
    if (!facts.snapshot.empty()) ++summary.snapshots;
  }
  progress.done = 0;
  progress.total = summary.snapshots;
  progress.namesReady = false;

  const std::string folder = SearchCacheDirectory();
  if (!EnsureDirectory(folder, 0700) || g_chmod(folder.c_str(), 0700) != 0) {
    summary.failed = true;
    summary.problem = "the folder " + folder + " cannot be made";
    return summary;
  }
  std::vector<std::unique_ptr<IndexShard>> shards;
  for (int i = 0; i < kShardCount; ++i) {
    shards.push_back(std::make_unique<IndexShard>());
    std::string problem;
    if (!shards.back()->CreateFresh(ShardPath(basePath, i), problem)) {
      summary.failed = true;
      summary.problem = problem;
      return summary;
    }
  }
  std::atomic<int> namesPending{kShardCount};
  std::vector<std::thread> threads;
  for (int i = 0; i < kShardCount; ++i)
    threads.emplace_back(FillShard, std::ref(*shards[i]), std::ref(work[i]), std::ref(progress),
                         std::ref(namesPending));
  for (std::thread& thread : threads) thread.join();
  for (ShardWork& w : work) {
    std::move(w.undecodable.begin(), w.undecodable.end(), std::back_inserter(summary.undecodable));
    if (!w.problem.empty()) {
      summary.failed = true;
      summary.problem = w.problem;
    }
  }
  // Sorted so that the list does not depend on how the keys fell into shards.
  std::sort(summary.undecodable.begin(), summary.undecodable.end());
  return summary;
}

}  // namespace stashwell::search
