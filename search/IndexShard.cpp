/*
 * Keeps one SQLite file of the index: writes each entry to a plain table and two full-text tables,
 * and answers queries from one of the three. The rows of an entry share one id across the tables,
 * so writers obtain the id from the entries table first and readers join on it. A query takes two
 * stages: Rank picks ids with scores, then Describe reads the details of the ids its caller kept.
 * Parameterised statements go through Prepare, which caches them for the life of the connection.
 * Transactions are left to the caller, through Begin and Commit.
 */
#include "search/IndexShard.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "search/CjkText.h"

namespace stashwell::search {

namespace {

// CreateFresh runs these in order, since the index and the two rank settings need their tables to
// exist. The bm25 weights follow the column order of each table. A change of shape here needs a
// higher kSchemaVersion, or OpenExisting would accept files that have the old tables.
constexpr const char* kSchema[] = {
    "CREATE TABLE entries(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, kind INTEGER,"
    " name TEXT, address TEXT, folders TEXT, site TEXT, signature INTEGER, file_stamp TEXT)",
    "CREATE INDEX entries_site ON entries(site)",
    // Everything of an entry: names, folders, address and the page's text.
    // Three-letter prefixes have an index of their own: the shortest prefix looked for here
    // would otherwise merge the lists of every word it begins.
    "CREATE VIRTUAL TABLE words USING fts5(name, folders, address, body,"
    " tokenize = 'unicode61 remove_diacritics 2', prefix = '3')",
    // Names, folders and addresses alone, with indexes of one- and two-letter prefixes: what the
    // reader is typing is looked up here while so short a prefix would match too many page words
    // to rank, and while a rebuild has not put every page's words in yet.
    "CREATE VIRTUAL TABLE names USING fts5(name, folders, address,"
    " tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2')",
    // Names weigh most, then folders and addresses, then the page's text.
    "INSERT INTO words(words, rank) VALUES('rank', 'bm25(10.0, 4.0, 3.0, 1.0)')",
    "INSERT INTO names(names, rank) VALUES('rank', 'bm25(10.0, 4.0, 3.0)')",
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value)",
};

constexpr char kFindId[] = "SELECT id, file_stamp FROM entries WHERE key = ?1";
constexpr char kStoredBody[] = "SELECT body FROM words WHERE rowid = ?1";
constexpr char kDeleteWords[] = "DELETE FROM words WHERE rowid = ?1";
constexpr char kDeleteNames[] = "DELETE FROM names WHERE rowid = ?1";
constexpr char kDeleteEntry[] = "DELETE FROM entries WHERE id = ?1";
constexpr char kInsertEntry[] =
    "INSERT INTO entries(key, kind, name, address, folders, site, signature, file_stamp)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// Parameters 2 to 8 are numbered as in kInsertEntry, so WriteEntry binds them the same way for
// both; only the first one differs, an id here and a key there.
constexpr char kUpdateEntry[] =
    "UPDATE entries SET kind = ?2, name = ?3, address = ?4, folders = ?5, site = ?6,"
    " signature = ?7, file_stamp = ?8 WHERE id = ?1";
constexpr char kUpdateStamp[] = "UPDATE entries SET signature = ?2, file_stamp = ?3 WHERE id = ?1";
constexpr char kInsertWords[] =
    "INSERT INTO words(rowid, name, folders, address, body) VALUES(?1, ?2, ?3, ?4, ?5)";
constexpr char kInsertNames[] =
    "INSERT INTO names(rowid, name, folders, address) VALUES(?1, ?2, ?3, ?4)";
constexpr char kAllEntries[] = "SELECT key, signature, file_stamp FROM entries";
constexpr char kComplete[] = "SELECT value FROM meta WHERE name = 'complete'";
// Ranked in the full-text table itself (ORDER BY rank), so that only the best rows are read
// further; their excerpts are cut afterwards, for the few shown.
constexpr char kRankWords[] =
    "SELECT words.rowid, words.rank FROM words JOIN entries e ON e.id = words.rowid"
    " WHERE words MATCH ?1 AND (?2 = '' OR (e.site >= ?2 AND e.site < ?3))"
    " ORDER BY words.rank LIMIT ?4";
// The ranking statements number their parameters alike (match, start and end of the site range,
// limit), which lets RankBy bind them all with the same code.
constexpr char kRankNames[] =
    "SELECT names.rowid, names.rank FROM names JOIN entries e ON e.id = names.rowid"
    " WHERE names MATCH ?1 AND (?2 = '' OR (e.site >= ?2 AND e.site < ?3))"
    " ORDER BY names.rank LIMIT ?4";
// Counts matches up to a cap, in the order of the lists (no ranking).
constexpr char kCountWords[] =
    "SELECT count(*) FROM (SELECT rowid FROM words WHERE words MATCH ?1 LIMIT ?2)";
constexpr char kCountNames[] =
    "SELECT count(*) FROM (SELECT rowid FROM names WHERE names MATCH ?1 LIMIT ?2)";
// The newest matches first, read in the order of the lists: for words too common to rank.
constexpr char kNewestWords[] =
    "SELECT words.rowid, 0 FROM words JOIN entries e ON e.id = words.rowid"
    " WHERE words MATCH ?1 AND (?2 = '' OR (e.site >= ?2 AND e.site < ?3))"
    " ORDER BY words.rowid DESC LIMIT ?4";
// The constant 0 stands where a rank would be, and Rank replaces it with a score of its own.
// Newest means the highest id: an entry that is updated keeps its id and so its place.
constexpr char kNewestNames[] =
    "SELECT names.rowid, 0 FROM names JOIN entries e ON e.id = names.rowid"
    " WHERE names MATCH ?1 AND (?2 = '' OR (e.site >= ?2 AND e.site < ?3))"
    " ORDER BY names.rowid DESC LIMIT ?4";
// There is no ?1 because nothing is matched, but the other numbers stay as in the ranking
// statements. The site range can be served by the entries_site index.
constexpr char kRankSite[] =
    "SELECT id, 0 FROM entries WHERE site >= ?2 AND site < ?3 ORDER BY name LIMIT ?4";
// The -1 lets FTS5 choose the column that the excerpt is cut from, and 12 is the most tokens it
// may hold. char(2) and char(3) must stay equal to kMarkOpen and kMarkClose, which Describe and
// ExcerptMarkup look for.
constexpr char kDescribeWords[] =
    "SELECT e.key, e.kind, e.name, e.address, e.folders,"
    " snippet(words, -1, char(2), char(3), '\xE2\x80\xA6', 12)"
    " FROM words JOIN entries e ON e.id = words.rowid WHERE words MATCH ?1 AND words.rowid = ?2";
constexpr char kDescribeNames[] =
    "SELECT e.key, e.kind, e.name, e.address, e.folders,"
    " snippet(names, -1, char(2), char(3), '\xE2\x80\xA6', 12)"
    " FROM names JOIN entries e ON e.id = names.rowid WHERE names MATCH ?1 AND names.rowid = ?2";
// The address is read twice so that the row has the same six columns as the other two
// descriptions; here it takes the place of the excerpt.
constexpr char kDescribeEntry[] =
    "SELECT key, kind, name, address, folders, address FROM entries WHERE id = ?2";

// A NULL column becomes an empty string. The copy matters, as SQLite's own pointer is no longer
// valid once the statement is stepped or reset.
std::string Text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because callers pass
// temporaries, such as the result of SplitCjkRuns, that are gone before the statement is stepped.
void Bind(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

// The side files go too, since SQLite would otherwise find the log of the removed database beside
// the new one.
void RemoveFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) g_remove((path + suffix).c_str());
}

}  // namespace

std::string ReversedHost(const std::string& host) {
  std::string out;
  size_t end = host.size();
  while (end > 0) {
    size_t dot = host.rfind('.', end - 1);
    size_t begin = dot == std::string::npos ? 0 : dot + 1;
    out.append(host, begin, end - begin);
    out += '.';
    if (dot == std::string::npos) break;
    end = dot;
  }
  return out;
}

IndexShard::~IndexShard() { Close(); }

// Statements are finalized before the connection is closed, because sqlite3_close_v2 keeps a
// connection alive while any remain. Calling this twice is harmless, and OpenExisting and
// CreateFresh begin with it to let go of an earlier file.
void IndexShard::Close() {
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  statements_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  complete_ = false;
}

// Must run before another call on the connection replaces its message. It returns false so that a
// caller can end with "|| Fail()".
bool IndexShard::Fail() {
  lastError_ = db_ != nullptr ? sqlite3_errmsg(db_) : "no database";
  return false;
}

bool IndexShard::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail();
}

// The cache is keyed by the address of the SQL text, not by its content, so callers must pass
// constants or literals that live as long as the program. A cached statement comes back reset and
// with its bindings cleared, so a second use of the same text ends the first.
sqlite3_stmt* IndexShard::Prepare(const char* sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) {
    sqlite3_reset(found->second);
    sqlite3_clear_bindings(found->second);
    return found->second;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    Fail();
    return nullptr;
  }
  statements_[sql] = statement;
  return statement;
}

void IndexShard::Configure() {
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_extended_result_codes(db_, 1);
  // WAL: readers (the query thread, other processes) never wait for the writer. NORMAL: a commit
  // is not flushed to disk on its own; the index can always be rebuilt from the collection.
  Exec("PRAGMA journal_mode = WAL");
  Exec("PRAGMA synchronous = NORMAL");
  // A negative cache size counts in KiB, so this is about 16 MB for each connection.
  Exec("PRAGMA cache_size = -16000");
  // Remembers which file was opened, for StillCurrent to compare with whatever is at the path
  // later.
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

// The checks run from cheap to costly: existence, schema version, completeness, and last the quick
// check, which reads through the database. SQLITE_OPEN_CREATE is left out, so a file that
// disappears after the access test is not made anew as an empty database.
bool IndexShard::OpenExisting(const std::string& path, bool check, std::string& problem,
                              bool requireComplete) {
  Close();
  path_ = path;
  if (access(path.c_str(), F_OK) != 0) {
    problem = "missing";
    return false;
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    problem = "cannot be opened: " + std::string(db_ ? sqlite3_errmsg(db_) : "out of memory");
    Close();
    return false;
  }
  Configure();
  auto single = [&](const char* sql) -> std::optional<std::string> {
    sqlite3_stmt* statement = Prepare(sql);
    if (statement == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (sqlite3_step(statement) == SQLITE_ROW) value = Text(statement, 0);
    // A statement left on a row would hold its read transaction, and this connection would
    // never see later writes.
    sqlite3_reset(statement);
    return value;
  };
  // SQLite reports version 0 for a database that was never given one, so a file whose creation was
  // cut short is turned away here.
  auto version = single("PRAGMA user_version");
  if (!version) {
    problem = "damaged: " + std::string(sqlite3_errmsg(db_));
  } else if (*version != std::to_string(kSchemaVersion)) {
    problem = "from another version (" + *version + ")";
  } else if (requireComplete &&
             single("SELECT value FROM meta WHERE name = 'complete'").value_or("") != "1") {
    problem = "not complete";
  } else if (check && single("PRAGMA quick_check").value_or("") != "ok") {
    problem = "damaged";
  } else {
    return true;
  }
  Close();
  return false;
}

// Removing the files first also gives the path a new inode, by which connections to the former
// file notice the change through StillCurrent. O_EXCL makes the call fail if something appears at
// the path again in between.
bool IndexShard::CreateFresh(const std::string& path, std::string& problem) {
  Close();
  path_ = path;
  RemoveFiles(path);
  // Created empty with the user's mode first, so that no moment exists where others may read it.
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    problem = "cannot create " + path;
    return false;
  }
  close(fd);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    problem = "cannot open " + path;
    Close();
    return false;
  }
  Configure();
  // The tables and the version number are committed together, so a file that carries the current
  // version has all its tables. Configure comes before this because the journal mode cannot be
  // switched to WAL inside a transaction.
  bool made = Exec("BEGIN");
  for (const char* sql : kSchema) made = made && Exec(sql);
  made = made && Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str()) &&
         Exec("COMMIT");
  if (!made) {
    problem = lastError_;
    Close();
    return false;
  }
  return true;
}

// Device and inode together identify a file. After a replacement the open connection still works,
// but on the old, unlinked file, so the path has to be looked up again each time.
bool IndexShard::StillCurrent() const {
  struct stat st {};
  return db_ != nullptr && stat(path_.c_str(), &st) == 0 && st.st_dev == device_ &&
         st.st_ino == inode_;
}

// IMMEDIATE takes the write lock at once, where the busy timeout applies. Upsert and Remove read
// before they write, and a transaction that began as a reader can be refused the lock without any
// waiting.
bool IndexShard::Begin() { return Exec("BEGIN IMMEDIATE"); }
bool IndexShard::Commit() { return Exec("COMMIT"); }

bool IndexShard::MarkComplete() {
  return Exec("INSERT OR REPLACE INTO meta(name, value) VALUES('complete', '1')");
}

// For statements that return no rows: SQLITE_DONE is the only success. The reset lets the cached
// statement be used again.
bool IndexShard::Step(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc == SQLITE_DONE || Fail();
}

// An id of 0 means that the entry has no row yet; it is then inserted and `id` receives the new
// row's id. Otherwise the row is updated in place. The site column is derived here from the
// address, in the reversed form that BindSite searches for.
bool IndexShard::WriteEntry(sqlite3_int64& id, const EntryFacts& facts, std::uint64_t signature,
                            const std::string& fileStamp) {
  sqlite3_stmt* entry = Prepare(id != 0 ? kUpdateEntry : kInsertEntry);
  if (entry == nullptr) return false;
  if (id != 0)
    sqlite3_bind_int64(entry, 1, id);
  else
    Bind(entry, 1, facts.key);
  sqlite3_bind_int(entry, 2, facts.kind);
  Bind(entry, 3, facts.name);
  Bind(entry, 4, facts.address);
  Bind(entry, 5, facts.folders);
  Bind(entry, 6, ReversedHost(HostOfAddress(facts.address)));
  sqlite3_bind_int64(entry, 7, static_cast<sqlite3_int64>(signature));
  Bind(entry, 8, fileStamp);
  if (!Step(entry)) return false;
  if (id == 0) id = sqlite3_last_insert_rowid(db_);
  return true;
}

// Inserts only, so a row already stored under this id must be deleted first, as Upsert does. Names
// and folders are split in the same way as in WriteWords.
bool IndexShard::WriteNames(sqlite3_int64 id, const EntryFacts& facts) {
  sqlite3_stmt* insert = Prepare(kInsertNames);
  if (insert == nullptr) return false;
  sqlite3_bind_int64(insert, 1, id);
  Bind(insert, 2, SplitCjkRuns(facts.name));
  Bind(insert, 3, SplitCjkRuns(facts.folders));
  Bind(insert, 4, facts.address);
  return Step(insert);
}

// `split` is false for a body read back from the words table, which was split when it was first
// stored.
bool IndexShard::WriteWords(sqlite3_int64 id, const EntryFacts& facts, const std::string& body,
                            bool split) {
  sqlite3_stmt* insert = Prepare(kInsertWords);
  if (insert == nullptr) return false;
  sqlite3_bind_int64(insert, 1, id);
  Bind(insert, 2, SplitCjkRuns(facts.name));
  Bind(insert, 3, SplitCjkRuns(facts.folders));
  Bind(insert, 4, facts.address);
  // The body is stored as indexed, CJK split: it is what excerpts are cut from.
  Bind(insert, 5, split && !body.empty() ? SplitCjkRuns(body) : body);
  return Step(insert);
}

bool IndexShard::DeleteRow(const char* sql, sqlite3_int64 id) {
  sqlite3_stmt* statement = Prepare(sql);
  if (statement == nullptr) return false;
  sqlite3_bind_int64(statement, 1, id);
  return Step(statement);
}

// Finds the entry's id, settles which body to keep, deletes the old full-text rows and writes all
// three tables again. With a null body the stored words survive only if the given stamp is not
// empty and equals the stored one; otherwise the entry keeps its names but loses its page text.
// Several statements make up one change, so it belongs inside a transaction.
bool IndexShard::Upsert(const EntryFacts& facts, const std::string* body,
                        const std::string& fileStamp, std::uint64_t signature) {
  sqlite3_stmt* find = Prepare(kFindId);
  if (find == nullptr) return false;
  Bind(find, 1, facts.key);
  sqlite3_int64 id = 0;
  std::string storedStamp;
  const int found = sqlite3_step(find);
  if (found == SQLITE_ROW) {
    id = sqlite3_column_int64(find, 0);
    storedStamp = Text(find, 1);
  } else if (found != SQLITE_DONE) {
    return Fail();
  }
  sqlite3_reset(find);

  std::string keptBody;
  if (body == nullptr && id != 0 && !fileStamp.empty() && storedStamp == fileStamp) {
    sqlite3_stmt* stored = Prepare(kStoredBody);
    if (stored == nullptr) return false;
    sqlite3_bind_int64(stored, 1, id);
    if (sqlite3_step(stored) == SQLITE_ROW) keptBody = Text(stored, 0);
    sqlite3_reset(stored);
  }
  const std::string& words = body != nullptr ? *body : keptBody;
  if (id != 0 && !(DeleteRow(kDeleteWords, id) && DeleteRow(kDeleteNames, id))) return false;
  // With neither a new body nor a kept one the stamp is stored empty, so that StoredFileStamp does
  // not claim words that are not there.
  return WriteEntry(id, facts, signature, body != nullptr || words.size() ? fileStamp : "") &&
         WriteNames(id, facts) && WriteWords(id, facts, words, body != nullptr);
}

// The key must be new to the shard, as the column is UNIQUE. The stamp stays empty until AddWords
// has put the snapshot's text in.
bool IndexShard::AddName(const EntryFacts& facts, std::uint64_t signature, sqlite3_int64& id) {
  id = 0;
  return WriteEntry(id, facts, signature, "") && WriteNames(id, facts);
}

// An empty stamp leaves the signature and stamp written by AddName as they are, and `signature` is
// then ignored.
bool IndexShard::AddWords(sqlite3_int64 id, const EntryFacts& facts, const std::string& body,
                          const std::string& fileStamp, std::uint64_t signature) {
  if (!WriteWords(id, facts, body, true)) return false;
  if (fileStamp.empty()) return true;
  sqlite3_stmt* update = Prepare(kUpdateStamp);
  if (update == nullptr) return false;
  sqlite3_bind_int64(update, 1, id);
  sqlite3_bind_int64(update, 2, static_cast<sqlite3_int64>(signature));
  Bind(update, 3, fileStamp);
  return Step(update);
}

// A key that is not stored counts as success. The entries row goes last, after the full-text rows
// that carry its id.
bool IndexShard::Remove(const std::string& key) {
  sqlite3_stmt* find = Prepare(kFindId);
  if (find == nullptr) return false;
  Bind(find, 1, key);
  const int found = sqlite3_step(find);
  const sqlite3_int64 id = found == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
  sqlite3_reset(find);
  if (found == SQLITE_DONE) return true;
  if (found != SQLITE_ROW) return Fail();
  return DeleteRow(kDeleteWords, id) && DeleteRow(kDeleteNames, id) &&
         DeleteRow(kDeleteEntry, id);
}

std::string IndexShard::StoredFileStamp(const std::string& key) {
  sqlite3_stmt* find = Prepare(kFindId);
  if (find == nullptr) return {};
  Bind(find, 1, key);
  std::string stamp = sqlite3_step(find) == SQLITE_ROW ? Text(find, 1) : "";
  sqlite3_reset(find);
  return stamp;
}

std::map<std::string, IndexShard::Stored> IndexShard::StoredEntries() {
  std::map<std::string, Stored> out;
  sqlite3_stmt* statement = Prepare(kAllEntries);
  if (statement == nullptr) return out;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    out[Text(statement, 0)] = {static_cast<std::uint64_t>(sqlite3_column_int64(statement, 1)),
                               Text(statement, 2)};
  }
  sqlite3_reset(statement);
  return out;
}

// Only a yes is remembered. While the answer is no, the table is read again on each call, so a
// connection opened during a rebuild notices when it finishes.
bool IndexShard::Complete() {
  if (complete_) return true;
  sqlite3_stmt* statement = Prepare(kComplete);
  if (statement == nullptr) return false;
  complete_ = sqlite3_step(statement) == SQLITE_ROW && Text(statement, 0) == "1";
  sqlite3_reset(statement);
  return complete_;
}

// An empty match leaves only the site to search by. Otherwise the words table is used once it is
// complete and the prefix is not a short one.
IndexShard::Table IndexShard::TableFor(const ParsedQuery& query) {
  if (query.match.empty()) return Table::kEntries;
  return query.shortPrefix || !Complete() ? Table::kNames : Table::kWords;
}

namespace {

void BindSite(sqlite3_stmt* statement, const ParsedQuery& query) {
  const std::string site = query.host.empty() ? "" : ReversedHost(query.host);
  // Every site name under the host starts with `site`; '/' follows '.' in code order.
  std::string siteEnd = site;
  if (!siteEnd.empty()) siteEnd.back() = '/';
  Bind(statement, 2, site);
  Bind(statement, 3, siteEnd);
}

}  // namespace

// Scores fall into three bands that sort in the wanted order: bm25 ranks, which are negative for
// better matches, then unranked name matches from 1,000,000 on, then other matches from 2,000,000
// on.
std::vector<IndexShard::Ranked> IndexShard::Rank(const ParsedQuery& query, Table table,
                                                 int limit) {
  if (db_ == nullptr || query.Empty()) return {};
  if (table == Table::kEntries) return RankBy(kRankSite, query, limit);
  const bool words = table == Table::kWords;
  // Counting to 1501 is enough to tell whether there are more than 1500 matches, without reading a
  // longer list to its end. The count does not look at the site, so a query limited to one host is
  // judged by its matches in the whole shard.
  if (CountUpTo(words ? kCountWords : kCountNames, query.match, kRankCap + 1) <= kRankCap)
    return RankBy(words ? kRankWords : kRankNames, query, limit);
  // Too many entries match to rank them all while the reader types: the entries whose names
  // match come first (ranked when they are few enough), then the newest of the others.
  std::vector<Ranked> ranked;
  if (words) {
    ranked = CountUpTo(kCountNames, query.match, kRankCap + 1) <= kRankCap
                 ? RankBy(kRankNames, query, limit)
                 : RankBy(kNewestNames, query, limit);
  }
  std::set<sqlite3_int64> named;
  double after = kUnrankedScore;
  for (Ranked& r : ranked) {
    named.insert(r.id);
    // A score of 0 comes from kNewestNames; counting up from 1,000,000 keeps the order in which
    // the rows were read.
    if (r.score == 0) r.score = after++;
  }
  after = 2 * kUnrankedScore;
  // This lookup gets the full limit again, because entries already listed by name are dropped
  // below and SearchIndex::Query cuts the merged list afterwards.
  for (const Ranked& r : RankBy(words ? kNewestWords : kNewestNames, query, limit)) {
    if (named.count(r.id) != 0) continue;
    ranked.push_back({r.id, after});
    after += 1;
  }
  return ranked;
}

// Returns 0 on an error as well; Rank then goes on to RankBy, which runs into the error itself or
// returns what it can read.
int IndexShard::CountUpTo(const char* sql, const std::string& match, int cap) {
  sqlite3_stmt* statement = Prepare(sql);
  if (statement == nullptr) return 0;
  Bind(statement, 1, match);
  sqlite3_bind_int(statement, 2, cap);
  const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
  sqlite3_reset(statement);
  return count;
}

std::vector<IndexShard::Ranked> IndexShard::RankBy(const char* sql, const ParsedQuery& query,
                                                   int limit) {
  std::vector<Ranked> ranked;
  sqlite3_stmt* statement = Prepare(sql);
  if (statement == nullptr) return ranked;
  // Compares addresses, not text, so kRankSite itself must be passed. That statement has no ?1 to
  // bind.
  if (sql != kRankSite) Bind(statement, 1, query.match);
  BindSite(statement, query);
  sqlite3_bind_int(statement, 4, limit);
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    ranked.push_back({sqlite3_column_int64(statement, 0), sqlite3_column_double(statement, 1)});
  if (rc != SQLITE_DONE) Fail();
  sqlite3_reset(statement);
  return ranked;
}

// The table must be the one whose match the query fits, or kEntries, which needs no match and
// gives the address as the excerpt. An entry removed since it was ranked yields no row and so
// false, without an error being recorded.
bool IndexShard::Describe(const ParsedQuery& query, Table table, sqlite3_int64 id,
                          SearchHit& hit) {
  if (db_ == nullptr) return false;
  sqlite3_stmt* statement = Prepare(table == Table::kWords   ? kDescribeWords
                                    : table == Table::kNames ? kDescribeNames
                                                             : kDescribeEntry);
  if (statement == nullptr) return false;
  if (table != Table::kEntries) Bind(statement, 1, query.match);
  sqlite3_bind_int64(statement, 2, id);
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    hit.key = Text(statement, 0);
    hit.kind = sqlite3_column_int(statement, 1);
    hit.name = Text(statement, 2);
    hit.address = Text(statement, 3);
    hit.folders = Text(statement, 4);
    hit.excerpt = JoinCjkRuns(Text(statement, 5), std::string{kMarkOpen, kMarkClose});
  } else if (rc != SQLITE_DONE) {
    Fail();
  }
  sqlite3_reset(statement);
  return rc == SQLITE_ROW;
}

}  // namespace stashwell::search
