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
  static constexpr int kSchemaVersion = 2;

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
  // A rebuild's two passes over a fresh shard: first every entry with its names (`id` is set),
  // then the words of each, with the file stamp of its snapshot ("" when it had none or it
  // could not be decoded).
  bool AddName(const EntryFacts& facts, std::uint64_t signature, sqlite3_int64& id);
  bool AddWords(sqlite3_int64 id, const EntryFacts& facts, const std::string& body,
                const std::string& fileStamp, std::uint64_t signature);
  // The file stamp the stored words of `key` came from; empty when none.
  std::string StoredFileStamp(const std::string& key);
  // The stored signature and file stamp of every entry, by KEY.
  struct Stored {
    std::uint64_t signature;
    std::string fileStamp;
  };
  std::map<std::string, Stored> StoredEntries();
  // True once a rebuild has put every entry's words in.
  bool Complete();

  // Which table answers a query: the whole words, the names alone (a prefix of one or two
  // letters, or words not all in yet), or the entries by site alone.
  enum class Table { kWords, kNames, kEntries };
  Table TableFor(const ParsedQuery& query);
  struct Ranked {
    sqlite3_int64 id;
    double score;  // lower is better
  };
  // Beyond this many matches in a shard, matches are not ranked (it would take longer than a
  // keystroke): matching names first, then the newest matches.
  static constexpr int kRankCap = 1500;
  // The score of the first name match that is not ranked, and half that of the first other
  // match; the later ones count up from them.
  static constexpr double kUnrankedScore = 1e6;
  // Up to `limit` best matches of `query` in `table`, best first. Empty on any error.
  std::vector<Ranked> Rank(const ParsedQuery& query, Table table, int limit);
  // The entry `id` as a hit of `query`, with its excerpt; false when it is gone.
  bool Describe(const ParsedQuery& query, Table table, sqlite3_int64 id, SearchHit& hit);

  const std::string& LastError() const { return lastError_; }

 private:
  bool Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);
  bool Fail();
  void Configure();
  bool Step(sqlite3_stmt* statement);
  bool WriteEntry(sqlite3_int64& id, const EntryFacts& facts, std::uint64_t signature,
                  const std::string& fileStamp);
  bool WriteNames(sqlite3_int64 id, const EntryFacts& facts);
  bool WriteWords(sqlite3_int64 id, const EntryFacts& facts, const std::string& body, bool split);
  bool DeleteRow(const char* sql, sqlite3_int64 id);
  int CountUpTo(const char* sql, const std::string& match, int cap);
  std::vector<Ranked> RankBy(const char* sql, const ParsedQuery& query, int limit);

  sqlite3* db_ = nullptr;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string lastError_;
  bool complete_ = false;
  std::map<const char*, sqlite3_stmt*> statements_;
};

// "com.example.www." for "www.example.com": hosts under a site share a prefix.
std::string ReversedHost(const std::string& host);

}  // namespace stashwell::search
