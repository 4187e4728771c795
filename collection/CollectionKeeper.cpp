#include "collection/CollectionKeeper.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>

#include "collection/CollectionLeftovers.h"
#include "collection/DurableOrder.h"
#include "collection/CollectionRewriter.h"
#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"
#include "platform/paths/Directories.h"

namespace stashwell {
namespace {

// Past this many records stashwell.xml is written anew at once, else this long after the last
// change.
constexpr std::size_t kCompactAfterRecords = 512;
constexpr guint kRewriteAfterMs = 1000;

// True when the file on disk is one written from this journal (ours, nothing to do).
enum class FileOrigin { kOurs, kTakenInElsewhere, kOutside };
FileOrigin OriginOfFile();

struct Keeper {
  std::unique_ptr<CollectionJournal> journal;
  std::string directory;
  std::string setting;  // STASHWELL_HOME as it was when the journal was opened
  pid_t owner = 0;
  bool openFailed = false;
  std::uint64_t applied = 0;
  std::string problem;
  int nextId = 1;
  std::map<int, std::function<void(const std::string&)>> problemObservers;
  std::map<int, std::function<void()>> reloadObservers;
  GFileMonitor* monitor = nullptr;
  guint recheck = 0;
  guint rewrite = 0;
  std::size_t recordsSinceSave = 0;
  // Of the file the store was read from; a file taken in from outside gets a new one.
  std::string generation;
  // The last file at stashwell.xml known to be of this lineage (the one the store was read from,
  // or one written since by this process or found to carry this lineage's mark), to tell a
  // replacement from outside from a file of our own without reading it.
  FileIdentity readFile;
};

// Never destroyed: the process store's end of life, at exit, still writes through it.
Keeper& K() {
  static Keeper* keeper = new Keeper;
  return *keeper;
}

void SetProblem(std::string problem) {
  Keeper& k = K();
  if (problem == k.problem) return;
  k.problem = std::move(problem);
  if (!k.problem.empty()) g_message("%s", k.problem.c_str());
  const auto observers = k.problemObservers;
  for (const auto& [id, observer] : observers) observer(k.problem);
}

// From the journal's flush thread: the disk refused the changes already made (they wait in the
// journal's front until it takes them), or takes them again. Told on the main loop.
void TellRefusal(const std::string& directory, const std::string& why) {
  auto* problem = new std::string(
      why.empty() ? ""
                  : "The collection in " + directory + " cannot be written (" + why +
                        "). The last changes are kept until it can be; new ones cannot be made.");
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::string> text(static_cast<std::string*>(data));
        SetProblem(*text);
        return G_SOURCE_REMOVE;
      },
      problem);
}

// The journal of the process's collection, opened on first use.
CollectionJournal* Journal() {
  Keeper& k = K();
  // Every change comes this way: while the setting that names the folder stands as it was, the
  // folder is the one already open, without working its name out again.
  const char* setting = std::getenv("STASHWELL_HOME");
  const std::string raw = setting != nullptr ? setting : "";
  if (k.journal && k.owner == getpid() && raw == k.setting) return k.journal.get();
  k.setting = raw;
  std::string directory = CollectionDirectory();
  if (!directory.empty() && directory.back() != '/') directory += '/';
  if (k.journal && k.directory == directory && k.owner == getpid()) return k.journal.get();
  if (k.owner != getpid()) (void)k.journal.release();
  k.journal.reset();
  k.directory = directory;
  k.owner = getpid();
  std::string error;
  k.journal = CollectionJournal::Open(directory, &error);
  if (!k.journal)
    SetProblem("The collection in " + directory + " cannot be written (" + error +
               "). Changes cannot be kept until this is mended.");
  else
    k.journal->OnRefusal([directory](const std::string& why) { TellRefusal(directory, why); });
  return k.journal.get();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void TellReloaded() {
  const auto observers = K().reloadObservers;
  for (const auto& [id, observer] : observers) observer();
}

// Reads the process's store again from the file and the journal.
void ReloadProcessStore() {
  std::string directory;
  GetCollectionStore().GetModuleDirectory(directory);
  const std::string path = directory + "stashwell.xml";
  std::unique_ptr<CCollectionStore> fresh;
  std::uint64_t through = 0;
  FileIdentity read;
  // The file and the journal are read one after the other. Another process that writes the file
  // in between lets the journal go of what its new file holds, so the old file plus the rest of
  // the journal would miss those changes: read the pair again until the file stood still.
  for (int attempt = 0; attempt < 5; ++attempt) {
    read = IdentityOf(path);
    fresh = std::make_unique<CCollectionStore>(directory);
    fresh->Load();
    if (!fresh->LoadProblem().empty()) {
      // A replacement that cannot be read (a hand edit gone wrong) was kept aside by the load;
      // the collection this process holds stays, and is written back in its place.
      g_message("the collection in this process is kept and written again");
      return;
    }
    through = ReplayJournal(*fresh, Journal());
    if (IdentityOf(path) == read) break;
  }
  const std::string generation = fresh->GetJournalMark().generation;
  K().readFile = read;
  ReplaceCollectionStore(std::move(fresh), [through, generation] {
    K().applied = through;
    K().generation = generation;
    TellReloaded();
  });
}

void OnRewritten(const RewriteResult& result) {
  if (result.wrote && result.generation == K().generation) K().readFile = result.file;
  if (!result.problem.empty()) {
    std::string directory;
    if (IsCollectionStoreLoaded()) GetCollectionStore().GetModuleDirectory(directory);
    SetProblem("The collection file in " + directory + " could not be written (" +
               result.problem + "); the changes are kept in its journal.");
  }
}

gboolean RewriteNow(gpointer) {
  Keeper& k = K();
  k.rewrite = 0;
  if (!IsCollectionStoreLoaded() || k.owner != getpid() || !k.journal) return G_SOURCE_REMOVE;
  k.recordsSinceSave = 0;
  RequestCollectionRewrite(k.directory, k.generation, OnRewritten);
  return G_SOURCE_REMOVE;
}

// The file follows the journal at the next quiet moment, or at once when the journal grew long.
void ScheduleRewrite() {
  Keeper& k = K();
  if (k.rewrite != 0) g_source_remove(k.rewrite);
  k.rewrite = 0;
  if (k.recordsSinceSave >= kCompactAfterRecords)
    RewriteNow(nullptr);
  else
    k.rewrite = g_timeout_add(kRewriteAfterMs, RewriteNow, nullptr);
}

}  // namespace

std::uint64_t ReplayJournal(CCollectionStore& store, CollectionJournal* journal) {
  const CCollectionStore::JournalMark mark = store.GetJournalMark();
  if (journal == nullptr) return mark.sequence;
  std::vector<JournalRecord> records;
  JournalHeader header;
  if (!journal->ReadAfter(0, records, header)) return mark.sequence;
  // A file written from this journal holds everything up to its mark; any other file (no mark,
  // another journal's, or one older than what the journal has let go of) came from outside and
  // takes every change the journal still holds on top.
  const bool ours = mark.journalId == header.id && mark.sequence >= header.base;
  const std::uint64_t from = ours ? mark.sequence : 0;
  std::uint64_t through = ours ? mark.sequence : header.base;
  for (const JournalRecord& record : records) {
    if (record.sequence <= from) continue;
    ApplyCollectionChange(store, record.change);
    through = record.sequence;
  }
  return through;
}

void PrepareCollectionFile(const std::string& directory) {
  // What writers killed mid-write left behind goes first, once per process.
  static pid_t tidiedBy = 0;
  if (tidiedBy != getpid()) {
    tidiedBy = getpid();
    RemoveCollectionWriterLeftovers(directory);
  }
  // Two processes starting on no collection must not each make a root of their own: the first
  // writes a fresh file, under the journal lock, and everyone reads it.
  const std::string path = directory + "stashwell.xml";
  if (FileExists(path)) return;
  std::string error;
  auto journal = CollectionJournal::Open(directory, &error);
  auto make = [&] {
    if (FileExists(path)) return;
    CCollectionStore fresh(directory);
    fresh.Load();
    // Marked as this journal's from the start, so that it is written in the background later.
    if (auto header = journal ? journal->Header() : std::nullopt)
      fresh.SetJournalMark({header->id, header->base, ""});
    fresh.Save();
    fresh.ForgetChanges();
  };
  if (!journal || !journal->WithLock(make)) make();
}

gboolean SaveOnceMarked(gpointer) {
  if (IsCollectionStoreLoaded()) SaveProcessStore();
  return G_SOURCE_REMOVE;
}

void AfterProcessStoreLoad(CCollectionStore& store) {
  std::string directory;
  store.GetModuleDirectory(directory);
  K().readFile = IdentityOf(directory + "stashwell.xml");
  const CCollectionStore::JournalMark mark = store.GetJournalMark();
  K().generation = mark.generation;
  K().applied = ReplayJournal(store, Journal());
  store.ForgetChanges();
  WatchCollectionFile();
  // A file without this journal's mark (from an older Stashwell, or from outside) is written
  // once from this store, after which the background writes take it on.
  auto header = K().journal ? K().journal->Header() : std::nullopt;
  if (header && mark.journalId != header->id) g_idle_add(SaveOnceMarked, nullptr);
}

std::uint64_t RecordCollectionChange(const CollectionChange& change) {
  CollectionJournal* journal = Journal();
  if (journal == nullptr) return 0;
  std::string error;
  const std::uint64_t sequence = journal->Append(change, &error);
  if (sequence == 0) {
    std::string directory;
    GetCollectionStore().GetModuleDirectory(directory);
    SetProblem("The collection in " + directory + " cannot be written (" + error +
               "). The change was not made.");
    return 0;
  }
  if (!K().problem.empty()) SetProblem("");
  ++K().recordsSinceSave;
  ScheduleRewrite();
  return sequence;
}

std::uint64_t RecordCollectionChanges(const std::vector<CollectionChange>& changes) {
  CollectionJournal* journal = Journal();
  if (journal == nullptr || changes.empty()) return 0;
  std::string error;
  const std::uint64_t first = journal->AppendBatch(changes, &error);
  if (first == 0) {
    std::string directory;
    GetCollectionStore().GetModuleDirectory(directory);
    SetProblem("The collection in " + directory + " cannot be written (" + error +
               "). The changes were not made.");
    return 0;
  }
  if (!K().problem.empty()) SetProblem("");
  K().recordsSinceSave += changes.size();
  return first;
}

std::uint64_t StoreAppliedThrough() { return K().applied; }

void NoteStoreApplied(std::uint64_t sequence) {
  if (sequence > K().applied) K().applied = sequence;
}

std::vector<JournalRecord> CatchUpProcessStore(std::uint64_t before) {
  std::vector<JournalRecord> applied;
  CollectionJournal* journal = Journal();
  if (journal == nullptr) return applied;
  std::vector<JournalRecord> records;
  JournalHeader header;
  if (!journal->ReadAfter(K().applied, records, header)) return applied;
  if (header.base > K().applied) {
    // What we miss is in the file by now, no longer in the journal: read both again.
    ReloadProcessStore();
    return applied;
  }
  for (JournalRecord& record : records) {
    if (before != 0 && record.sequence >= before) break;
    ApplyToProcessStore(record.change);
    K().applied = record.sequence;
    applied.push_back(std::move(record));
  }
  return applied;
}

bool SaveProcessStore() {
  if (!IsCollectionStoreLoaded()) return true;
  // The files its entries name reach the disk before the file that holds them does.
  FlushFilesHandedOver();
  CollectionJournal* journal = Journal();
  CCollectionStore& store = GetCollectionStore();
  if (journal == nullptr) return store.SaveDocument();
  bool saved = false;
  std::string error;
  // Never across a background write of the same file.
  CollectionWriterLock writer(K().directory);
  const bool locked = journal->WithLock([&] {
    // A file replaced from outside since it was read (the monitor has not told yet) is taken in
    // first, never written over.
    if (IdentityOf(K().directory + "stashwell.xml") != K().readFile &&
        OriginOfFile() == FileOrigin::kOutside) {
      g_message("the collection file was replaced; reading it again");
      ReloadProcessStore();
      K().generation = NewNodeKey();
    }
    // Everything recorded by anyone first: never an older collection over a newer one.
    CatchUpProcessStore();
    CCollectionStore& current = GetCollectionStore();
    auto header = journal->Header();
    if (!header) return;
    current.SetJournalMark({header->id, K().applied, K().generation});
    saved = current.SaveDocument();
    if (saved) journal->Compact(K().applied, &error);
  });
  if (!locked) saved = store.SaveDocument();
  if (saved) K().recordsSinceSave = 0;
  if (!saved) {
    std::string directory;
    store.GetModuleDirectory(directory);
    SetProblem("The collection file in " + directory +
               " could not be written; the changes are kept in its journal.");
  }
  return saved;
}

bool AnswerSaveRequest() {
  if (!IsCollectionStoreLoaded()) return true;
  // Each process reads the file and the journal without waiting for the other's write in
  // between (ReloadProcessStore reads the pair again when a write came between them), so a
  // flushed journal serves as well as a fresh file, for a fraction of the cost at a large
  // collection.
  if (K().journal && K().owner == getpid() && K().problem.empty()) {
    K().journal->Flush();
    return true;
  }
  return SaveProcessStore();
}

bool FileBehindJournal() {
  CollectionJournal* journal = K().journal && K().owner == getpid() ? K().journal.get() : nullptr;
  const auto header = journal ? journal->Header() : std::nullopt;
  return header && header->last > header->base;
}

bool ClearFirstRunMark(const std::string& name) {
  CollectionChange change;
  change.type = ChangeType::kFlagCleared;
  change.name = name;
  GetCollectionStore();
  const std::uint64_t sequence = RecordCollectionChange(change);
  if (sequence == 0) return false;
  CatchUpProcessStore(sequence);
  NoteStoreApplied(sequence);
  ApplyToProcessStore(change);
  return true;
}

void WithImportLock(const std::function<void()>& work) {
  const std::string path = CollectionDirectory() + "stashwell.import.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
  GetCollectionStore();
  CatchUpProcessStore();
  // Without the lock (a read-only folder) nothing could be recorded anyway.
  if (locked) work();
  if (fd >= 0) close(fd);
}

void FlushCollectionJournal() {
  if (K().journal && K().owner == getpid()) K().journal->Flush();
}

void CloseCollectionJournal() {
  if (K().owner == getpid()) K().journal.reset();
}

const std::string& CollectionWriteProblem() { return K().problem; }

int AddWriteProblemObserver(std::function<void(const std::string&)> observer) {
  K().problemObservers[K().nextId] = std::move(observer);
  return K().nextId++;
}
void RemoveWriteProblemObserver(int id) { K().problemObservers.erase(id); }
int AddStoreReloadObserver(std::function<void()> observer) {
  K().reloadObservers[K().nextId] = std::move(observer);
  return K().nextId++;
}
void RemoveStoreReloadObserver(int id) { K().reloadObservers.erase(id); }

namespace {


// Where the file on disk comes from: written from this process's lineage, from another process
// that took in a file from outside (read it again), or from outside (take it in).
FileOrigin OriginOfFile() {
  const std::string path = CollectionDirectory() + "stashwell.xml";
  // The mark stands before the document element: the head of the file is enough.
  char head[4096] = {};
  FILE* file = fopen(path.c_str(), "rbe");
  if (file == nullptr) return FileOrigin::kOurs;  // gone for a moment: wait for the new one
  struct stat st {};
  const bool known = fstat(fileno(file), &st) == 0;
  const size_t n = fread(head, 1, sizeof head - 1, file);
  fclose(file);
  head[n] = '\0';
  CollectionJournal* journal = Journal();
  auto header = journal ? journal->Header() : std::nullopt;
  if (!header) return FileOrigin::kOurs;
  const char* pi = strstr(head, "<?stashwell-journal ");
  char id[33] = {}, generation[33] = {};
  unsigned long long seq = 0;
  if (pi == nullptr ||
      sscanf(pi, "<?stashwell-journal id=\"%32[0-9a-f]\" seq=\"%llu\" gen=\"%32[0-9a-f]\"", id,
             &seq, generation) < 2 ||
      header->id != id || seq < header->base)
    return FileOrigin::kOutside;
  if (K().generation != generation) return FileOrigin::kTakenInElsewhere;
  // Exactly the file whose head was read: the next look needs no read while it stands.
  if (known)
    K().readFile = {st.st_dev, st.st_ino, st.st_size,
                    std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  return FileOrigin::kOurs;
}

gboolean Recheck(gpointer) {
  K().recheck = 0;
  if (!IsCollectionStoreLoaded()) return G_SOURCE_REMOVE;
  // Our own background write is the likely cause; looking now would wait for its journal lock.
  if (CollectionRewritePending()) {
    K().recheck = g_timeout_add(150, Recheck, nullptr);
    return G_SOURCE_REMOVE;
  }
  // Still the file of our own last write or read: nothing to look at.
  if (IdentityOf(CollectionDirectory() + "stashwell.xml") == K().readFile) return G_SOURCE_REMOVE;
  const FileOrigin origin = OriginOfFile();
  if (origin == FileOrigin::kOurs) return G_SOURCE_REMOVE;
  g_message("the collection file was replaced; reading it again");
  ReloadProcessStore();
  if (origin == FileOrigin::kOutside) {
    // Written at once with the journal's changes on top, under a new generation, so that every
    // other process reads it again too.
    K().generation = NewNodeKey();
    SaveProcessStore();
  }
  return G_SOURCE_REMOVE;
}

void OnFileChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer) {
  if (event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_MOVED_OUT ||
      event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || event == G_FILE_MONITOR_EVENT_UNMOUNTED)
    return;
  // A burst of events for one replacement: look once, a moment later.
  if (K().recheck == 0) K().recheck = g_timeout_add(150, Recheck, nullptr);
}

}  // namespace

void WatchCollectionFile() {
  Keeper& k = K();
  if (k.monitor != nullptr) return;
  std::string directory;
  GetCollectionStore().GetModuleDirectory(directory);
  GFile* file = g_file_new_for_path((directory + "stashwell.xml").c_str());
  k.monitor = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g_object_unref(file);
  if (k.monitor != nullptr) g_signal_connect(k.monitor, "changed", G_CALLBACK(OnFileChanged), nullptr);
}

}  // namespace stashwell
