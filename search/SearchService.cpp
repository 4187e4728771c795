/*
 * Keeps a full-text index in step with a collection and answers typed queries from it, with one
 * thread for writing and another for reading. Store and file changes gather as keys in pending_;
 * Flush turns them into plain facts on the main thread and posts a job, which the worker writes
 * through Apply. Query leaves a single request for QueryLoop, whose own reader is reopened when
 * generation_ moves. Status and answers return through RunOnMain and are dropped if alive_ has
 * been replaced since. Start sets the paths before it launches the threads, and Stop joins both
 * before it releases what they share.
 */
#include "search/SearchService.h"

#include <gio/gio.h>

#include <chrono>

#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"
#include "platform/paths/Directories.h"
#include "search/RebuildLock.h"
#include "search/SearchQuery.h"
#include "search/SnapshotText.h"

namespace stashwell::search {

namespace {

// Changes that come close together (a folder moved entry by entry) are written as one.
constexpr guint kFlushDelayMs = 150;
constexpr guint kProgressPollMs = 250;
// How often a process waiting for another one's rebuild looks whether it is done.
constexpr int kLockPollMs = 100;

// Always queued, never run on the caller's thread: g_main_context_invoke would run it right
// there whenever the worker manages to acquire the main context (the main thread busy outside
// the loop), and the call touches widgets.
void RunOnMain(GMainContext* context, std::function<void()> call) {
  // The source owns this copy: its destroy notify deletes it, whether the call ran or the source
  // was destroyed first.
  auto* heap = new std::function<void()>(std::move(call));
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; at the default one the calls are not held back behind
  // other main loop work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

// With 120 entries, 40 snapshots and 2 of them undecodable this gives "Search index rebuilt: 120
// entries, 40 snapshots; 2 snapshots could not be read and are found by name only."
std::string SummaryText(const RebuildSummary& summary) {
  std::string text = "Search index rebuilt: " + std::to_string(summary.entries) + " entries, " +
                     std::to_string(summary.snapshots) + " snapshots";
  if (!summary.undecodable.empty())
    text += "; " + std::to_string(summary.undecodable.size()) +
            " snapshots could not be read and are found by name only";
  return text + ".";
}

}  // namespace

SearchService::SearchService() : alive_(std::make_shared<bool>(true)) {}

SearchService::~SearchService() {
  // The reload observer outlives Stop, so it is removed here first; otherwise a reload could still
  // call into a destroyed service.
  if (reloadObserverId_ != 0) RemoveStoreReloadObserver(reloadObserverId_);
  Stop();
  *alive_ = false;
}

void SearchService::Start(CCollectionStore& store) {
  if (store_ != nullptr) return;
  store_ = &store;
  // Registered once for the life of the service: the id stays set across Stop, so the restart made
  // inside the observer does not add a second one.
  if (reloadObserverId_ == 0) {
    // A collection replaced from outside comes back as a new process store: follow that one
    // (the old one ends right after this is told).
    reloadObserverId_ = AddStoreReloadObserver([this] {
      if (store_ == nullptr) return;
      // A query not yet answered is asked again of the new store's index.
      auto again = std::move(unanswered_);
      // The order matters: Start returns at once while store_ is set, so Stop has to clear it
      // before the new store can be taken.
      Stop();
      Start(GetCollectionStore());
      if (again) Query(again->typed, std::move(again->done));
    });
  }
  context_ = g_main_context_ref_thread_default();
  store.GetModuleDirectory(directory_);
  basePath_ = IndexBasePath(directory_);
  stopping_ = false;
  observerId_ = store.AddObserver([this](const StoreChange& change) {
    if (change.kind == StoreChange::kStoreEnding) return Stop();
    // A changed key counts as two changes. The old key no longer finds a node when flushed and
    // becomes a removal; the new key is then handled as an ordinary change below.
    if (change.kind == StoreChange::kAttributeChanged && change.attribute == ATTR_KEY)
      OnStoreChange(change.oldKey, StoreChange::kRemoved, -1);
    OnStoreChange(change.key, change.kind, change.attribute);
  });
  worker_ = std::thread(&SearchService::WorkerLoop, this);
  queryThread_ = std::thread(&SearchService::QueryLoop, this);
  status_ = {};
  status_.namesReady = false;
  // The tree is walked here, on the main thread, and the job gets the facts by value, so opening
  // or rebuilding does not have to visit nodes from the worker.
  Post([this, facts = AllFacts()]() mutable { OpenOrRebuild(std::move(facts)); });
  WatchSnapshots();
}

void SearchService::Stop() {
  if (store_ == nullptr) return;
  if (flushSource_ != 0) g_source_remove(flushSource_);
  if (progressSource_ != 0) g_source_remove(progressSource_);
  flushSource_ = progressSource_ = 0;
  // Must come before store_ is cleared, since Flush does nothing without a store. The job it posts
  // is still carried out, because the worker empties its queue before it ends.
  Flush();
  store_->RemoveObserver(observerId_);
  store_ = nullptr;
  if (monitor_ != nullptr) {
    g_file_monitor_cancel(monitor_);
    g_object_unref(monitor_);
    monitor_ = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  {
    // Taking this lock after stopping_ is set closes a gap: the query thread either sees the flag
    // when it tests its condition or is already waiting when the notify comes. Dropping the
    // request lets it leave without answering.
    std::lock_guard lock(queryMutex_);
    request_.reset();
  }
  queryWake_.notify_all();
  worker_.join();
  queryThread_.join();
  // Only after the joins may the writer, alive_ and context_ be touched, as both threads use them
  // without a lock.
  writer_.reset();
  pending_.clear();
  // Answers still on their way find the service stopped.
  *alive_ = false;
  // A fresh flag for the next Start. Calls queued earlier hold a weak pointer to the old one,
  // which has expired, so they cannot deliver an old answer into a restarted service.
  alive_ = std::make_shared<bool>(true);
  g_main_context_unref(context_);
  context_ = nullptr;
}

// ---- the main thread: following the store ----

void SearchService::OnStoreChange(const std::string& key, int change, int attribute) {
  if (key.empty()) return;
  // Only the key is noted, not what happened to it; Flush looks at the store again. Being a set,
  // pending_ holds a key once however often it changes.
  pending_.insert(key);
  CStashwellNode* node = nullptr;
  // A folder's name is part of what is kept of everything below it.
  const bool folderChanged = change == StoreChange::kAdded ||
                             (change == StoreChange::kAttributeChanged && attribute == ATTR_NAME);
  if (folderChanged && store_->FindNode(key, node) && node->IsFolder())
    CollectSubtree(node, pending_);
  ScheduleFlush();
}

// Walks with an explicit stack, so deep nesting does not use up the call stack. It relies on
// GetChildren appending: if it replaced the contents, siblings still waiting would be lost.
void SearchService::CollectSubtree(CStashwellNode* node, std::set<std::string>& keys) const {
  std::vector<CStashwellNode*> stack{node};
  while (!stack.empty()) {
    CStashwellNode* at = stack.back();
    stack.pop_back();
    std::string key;
    if (at->GetKey(key)) keys.insert(key);
    if (at->IsFolder()) at->GetChildren(stack);
  }
}

void SearchService::ScheduleFlush() {
  // A timer already running is not pushed back, so a steady stream of changes is still written 150
  // ms after the first of them.
  if (flushSource_ != 0) return;
  flushSource_ = g_timeout_add(
      kFlushDelayMs,
      [](gpointer self) -> gboolean {
        auto* service = static_cast<SearchService*>(self);
        // Cleared before flushing because this source ends on return; a stale id would block later
        // scheduling and be passed to g_source_remove by Stop.
        service->flushSource_ = 0;
        service->Flush();
        return G_SOURCE_REMOVE;
      },
      this);
}

void SearchService::Flush() {
  if (pending_.empty() || store_ == nullptr) return;
  std::vector<EntryFacts> upserts;
  std::vector<std::string> removals;
  for (const std::string& key : pending_) {
    CStashwellNode* node = nullptr;
    // The state at this moment decides. An entry added and deleted within one delay ends as a
    // removal, and a node without a parent, such as the root, is not kept in the index.
    if (store_->FindNode(key, node) && node->GetParent() != nullptr)
      upserts.push_back(FactsOf(node));
    else
      removals.push_back(key);
  }
  pending_.clear();
  Post([this, upserts = std::move(upserts), removals = std::move(removals)] {
    Apply(upserts, removals);
  });
}

EntryFacts SearchService::FactsOf(CStashwellNode* node) const {
  EntryFacts facts;
  node->GetKey(facts.key);
  facts.kind = node->GetKind();
  node->GetName(facts.name);
  if (facts.kind != NODE_FOLDER) node->GetLink(facts.address);
  std::vector<std::string> folders;
  // The loop ends before the root, whose name is left out. For a page in root > Work > Trips it
  // collects "Trips", "Work", and the reverse pass below makes "Work / Trips". AllFacts has to
  // build the same text, or reconciling would take unchanged entries for changed ones.
  for (CStashwellNode* up = node->GetParent(); up != nullptr && up->GetParent() != nullptr;
       up = up->GetParent()) {
    std::string name;
    up->GetName(name);
    folders.push_back(std::move(name));
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (!facts.folders.empty()) facts.folders += " / ";
    facts.folders += *it;
  }
  if (facts.kind == NODE_HTML) facts.snapshot = SnapshotPath(directory_, facts.key).value_or("");
  return facts;
}

std::vector<EntryFacts> SearchService::AllFacts() const {
  std::vector<EntryFacts> all;
  CStashwellNode* root = store_->GetRootNode();
  if (root == nullptr) return all;
  // Breadth first, with each folder's path made once for all its children.
  struct Folder {
    CStashwellNode* node;
    std::string path;
  };
  std::deque<Folder> folders{{root, ""}};
  std::vector<CStashwellNode*> children;
  while (!folders.empty()) {
    Folder folder = std::move(folders.front());
    folders.pop_front();
    children.clear();
    folder.node->GetChildren(children);
    for (CStashwellNode* child : children) {
      EntryFacts facts;
      if (!child->GetKey(facts.key) || facts.key.empty()) continue;
      facts.kind = child->GetKind();
      child->GetName(facts.name);
      facts.folders = folder.path;
      if (facts.kind == NODE_FOLDER) {
        // A child directly under the root has an empty path, so "Work" stays "Work" and a folder
        // "Trips" inside it passes "Work / Trips" on to its children.
        folders.push_back({child, folder.path.empty() ? facts.name : folder.path + " / " + facts.name});
      } else {
        child->GetLink(facts.address);
        if (facts.kind == NODE_HTML)
          facts.snapshot = SnapshotPath(directory_, facts.key).value_or("");
      }
      all.push_back(std::move(facts));
    }
  }
  return all;
}

void SearchService::Reconcile() {
  if (store_ == nullptr) return;
  // Picks up differences that were not reported as changes; the facts are gathered here and
  // compared on the worker.
  Post([this, facts = AllFacts()] { ReconcileNow(facts); });
}

void SearchService::WatchSnapshots() {
  GFile* folder = g_file_new_for_path((directory_ + "Stashwell").c_str());
  monitor_ = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g_object_unref(folder);
  // Without a monitor the service still runs; changes to snapshot files alone are then noticed by
  // the next reconcile.
  if (monitor_ != nullptr) g_signal_connect(monitor_, "changed", G_CALLBACK(OnSnapshotEvent), this);
}

void SearchService::OnSnapshotEvent(GFileMonitor*, GFile* file, GFile* other,
                                    GFileMonitorEvent event, gpointer self) {
  auto* service = static_cast<SearchService*>(self);
  if (event == G_FILE_MONITOR_EVENT_CHANGED || event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED ||
      event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || event == G_FILE_MONITOR_EVENT_UNMOUNTED)
    return;  // CHANGES_DONE_HINT follows a write; the others tell nothing new
  // A rename arrives as one event with the old and the new file, and either may belong to an
  // entry, so both names are tested.
  for (GFile* named : {file, other}) {
    if (named == nullptr) continue;
    gchar* base = g_file_get_basename(named);
    std::string name = base != nullptr ? base : "";
    g_free(base);
    const std::string suffix = ".html";
    // "ab12.html" gives the key "ab12". A bare ".html" is refused by the size test, which also
    // keeps the subtraction in compare from wrapping around on shorter names.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string key = name.substr(0, name.size() - suffix.size());
    CStashwellNode* node = nullptr;
    // Files that match no entry are ignored. For the others the key is merely queued; Apply
    // compares file stamps to decide whether the text must be read again.
    if (service->store_ != nullptr && service->store_->FindNode(key, node)) {
      service->pending_.insert(key);
      service->ScheduleFlush();
    }
  }
}

// ---- status and listeners ----

int SearchService::AddListener(std::function<void(const SearchStatus&)> listener) {
  listeners_.emplace_back(nextListener_, std::move(listener));
  return nextListener_++;
}

void SearchService::RemoveListener(int id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void SearchService::Publish(SearchStatus status) {
  // Runs on the worker, which may read alive_ here because Stop replaces it only after joining
  // that thread.
  std::weak_ptr<bool> alive = alive_;
  RunOnMain(context_, [this, alive, status = std::move(status)] {
    if (alive.expired() || !*alive.lock()) return;
    status_ = status;
    if (status_.rebuilding) StartProgressPolling();
    // Iterates over a copy, so a listener may add or remove listeners while it is being called.
    const auto listeners = listeners_;
    for (const auto& entry : listeners) entry.second(status_);
  });
}

// The worker only updates the counters in progress_; this timer carries them to the listeners. It
// ends itself on the first tick after a status with rebuilding false has arrived.
void SearchService::StartProgressPolling() {
  if (progressSource_ != 0) return;
  progressSource_ = g_timeout_add(
      kProgressPollMs,
      [](gpointer self) -> gboolean {
        auto* service = static_cast<SearchService*>(self);
        if (!service->status_.rebuilding) {
          service->progressSource_ = 0;
          return G_SOURCE_REMOVE;
        }
        service->status_.done = service->progress_.done;
        service->status_.total = service->progress_.total;
        service->status_.namesReady = service->progress_.namesReady;
        const auto listeners = service->listeners_;
        for (const auto& entry : listeners) entry.second(service->status_);
        return G_SOURCE_CONTINUE;
      },
      this);
}

// ---- the worker ----

void SearchService::Post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SearchService::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // stopping_ alone does not end the loop: jobs still queued, including the last flush made by
    // Stop, are run first.
    if (jobs_.empty()) break;  // stopping, and every job done
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Marks the job in hand, which is no longer in jobs_. Without it WaitUntilIdle could return
    // while that job is still writing.
    busy_ = true;
    // The job runs unlocked, so Post does not block the main thread for the length of a rebuild.
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

void SearchService::WaitUntilIdle() {
  // Pending changes are posted now instead of after the delay, so the wait below covers them too.
  // The timer goes first, or it would fire later for nothing.
  if (flushSource_ != 0) {
    g_source_remove(flushSource_);
    flushSource_ = 0;
  }
  Flush();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

bool SearchService::EnsureWriterOpen() {
  if (writer_ && writer_->StillCurrent()) return true;
  // Another process rebuilt the files: write into the new ones.
  writer_ = std::make_unique<SearchIndex>(basePath_);
  std::string problem;
  return writer_->Open(false, problem);
}

void SearchService::OpenOrRebuild(std::vector<EntryFacts> facts) {
  writer_ = std::make_unique<SearchIndex>(basePath_);
  std::string problem;
  // The full check is made here, when the index is first taken up; EnsureWriterOpen skips it,
  // since it may reopen before any write.
  if (writer_->Open(true, problem)) {
    ReconcileNow(facts);
    SearchStatus ready;
    Publish(ready);
    return;
  }
  g_message("%s; rebuilding it", problem.c_str());
  RebuildNow(facts);
}

// True means the caller has nothing left to do: the service is stopping, or the other process's
// index was taken over. False means this process now holds the lock but the index is unusable, so
// the caller must rebuild it.
bool SearchService::WaitForOtherRebuild(RebuildLock& lock, const std::vector<EntryFacts>& facts) {
  SearchStatus waiting;
  waiting.rebuilding = true;
  waiting.namesReady = false;
  Publish(waiting);
  // Queries meanwhile read the names the other process has put in.
  while (!lock.TryAcquire()) {
    if (stopping_) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
  }
  // Tells the query thread to reopen its reader, which may have been opened on files that were
  // still being filled.
  ++generation_;
  writer_ = std::make_unique<SearchIndex>(basePath_);
  std::string problem;
  if (!writer_->Open(true, problem)) return false;
  // The other process built from its own view of the collection, so differences from these facts
  // are still written.
  ReconcileNow(facts);
  Publish(SearchStatus{});
  return true;
}

void SearchService::RebuildNow(const std::vector<EntryFacts>& facts) {
  writer_.reset();
  // Another process rebuilding the same index: its index is used once it is done and whole.
  RebuildLock lock(basePath_ + ".lock");
  // The folder has to exist before TryAcquire can make the lock file in it.
  EnsureDirectory(SearchCacheDirectory(), 0700);
  if (!lock.TryAcquire() && WaitForOtherRebuild(lock, facts)) return;
  // A failed wait leaves a writer behind; it is dropped before the shard files are replaced.
  writer_.reset();
  SearchStatus starting;
  starting.rebuilding = true;
  starting.namesReady = false;
  starting.total = 0;
  Publish(starting);
  ++generation_;
  RebuildSummary summary = SearchIndex::Rebuild(basePath_, facts, progress_);
  // Raised a second time because a reader opened during the rebuild saw incomplete files; the next
  // query opens the finished ones.
  ++generation_;
  SearchStatus done;
  if (summary.failed) {
    done.problem = "The search index cannot be made (" + summary.problem + ").";
    g_warning("%s", done.problem.c_str());
  } else {
    done.summary = SummaryText(summary);
    done.undecodable = summary.undecodable;
    for (const std::string& line : summary.undecodable)
      g_message("snapshot found by name only: %s", line.c_str());
  }
  done.done = done.total = summary.snapshots;
  Publish(done);
  writer_ = std::make_unique<SearchIndex>(basePath_);
  std::string problem;
  writer_->Open(false, problem);
}

void SearchService::ReconcileNow(const std::vector<EntryFacts>& facts) {
  if (!EnsureWriterOpen()) return;
  std::map<std::string, IndexShard::Stored> stored = writer_->StoredEntries();
  std::vector<EntryFacts> changed;
  for (const EntryFacts& entry : facts) {
    auto found = stored.find(entry.key);
    const std::string stamp = FileStamp(entry.snapshot);
    // The signature covers the facts and the file stamp together, so a rename, a move or a
    // rewritten snapshot each make the entry count as changed.
    if (found == stored.end() || found->second.signature != EntrySignature(entry, stamp))
      changed.push_back(entry);
    // Matched keys leave the map, so what remains after the loop is stored but no longer in the
    // collection. With A, B, C stored and A, C in the facts, B is left and gets removed.
    if (found != stored.end()) stored.erase(found);
  }
  std::vector<std::string> gone;
  for (const auto& entry : stored) gone.push_back(entry.first);
  Apply(changed, gone);
}

void SearchService::Apply(const std::vector<EntryFacts>& upserts,
                          const std::vector<std::string>& removals) {
  if (!EnsureWriterOpen()) return;
  bool ok = true;
  // The call stands before "&& ok" so that one failure does not short-circuit the remaining
  // writes; the same holds for the upserts below.
  for (const std::string& key : removals) ok = writer_->Remove(key) && ok;
  for (const EntryFacts& facts : upserts) {
    const std::string stamp = FileStamp(facts.snapshot);
    if (facts.snapshot.empty()) {
      ok = writer_->Upsert(facts, nullptr, "") && ok;
      continue;
    }
    // A stored body of the same file version is kept (a rename does not read the file again).
    if (!stamp.empty() && writer_->StoredFileStamp(facts.key) == stamp) {
      ok = writer_->Upsert(facts, nullptr, stamp) && ok;
      continue;
    }
    SnapshotWords words = ExtractSnapshotWords(facts.snapshot);
    if (!words.decoded)
      g_message("snapshot found by name only: %s (%s): %s", facts.name.c_str(), facts.key.c_str(),
                words.problem.c_str());
    // Undecodable text is stored with an empty stamp, which the comparison above never accepts, so
    // the file is read again the next time this entry is applied.
    ok = writer_->Upsert(facts, &words.text, words.decoded ? stamp : "") && ok;
  }
  if (!writer_->Commit() || !ok) {
    // A damaged file shows itself here: start again from the collection.
    g_warning("the search index could not be written: %s", writer_->LastError().c_str());
    if (store_ != nullptr) {
      std::weak_ptr<bool> alive = alive_;
      // Goes by way of the main thread because AllFacts walks the store; the rebuild itself is
      // then posted back to the worker.
      RunOnMain(context_, [this, alive] {
        if (!alive.expired() && *alive.lock() && store_ != nullptr)
          Post([this, facts = AllFacts()] { RebuildNow(facts); });
      });
    }
  }
}

// ---- the query thread ----

void SearchService::Query(const std::string& typed, std::function<void(const SearchAnswer&)> done) {
  {
    std::lock_guard lock(queryMutex_);
    // A copy kept for a store reload, with the serial the request is about to get: if serial_ is
    // 4, both carry 5. It must be made first, as the next line moves `done` away.
    unanswered_ = std::make_unique<Request>(Request{typed, done, serial_ + 1});
    // There is one slot, not a queue: a request the query thread has not yet taken is replaced,
    // and its callback is not called.
    request_ = std::make_unique<Request>(Request{typed, std::move(done), ++serial_});
    latest_ = serial_;
  }
  queryWake_.notify_one();
}

void SearchService::QueryLoop() {
  // A reader separate from writer_, since an index object belongs to one thread.
  SearchIndex reader(basePath_);
  int openedAt = -1;
  for (;;) {
    std::unique_ptr<Request> request;
    {
      std::unique_lock lock(queryMutex_);
      queryWake_.wait(lock, [this] { return request_ != nullptr || stopping_; });
      if (request_ == nullptr) return;
      request = std::move(request_);
    }
    if (!reader.IsOpen() || openedAt != generation_ || !reader.StillCurrent()) {
      // Noted before opening, so a rebuild that moves generation_ during the open causes another
      // reopen at the next query.
      openedAt = generation_;
      std::string problem;
      // While a rebuild fills the files they are not complete yet; names are there already.
      reader.Open(false, problem, false);
    }
    SearchAnswer answer{request->typed, reader.Query(ParseReaderQuery(request->typed), kMaxHits)};
    if (request->serial != latest_) continue;  // the reader typed on meanwhile
    std::weak_ptr<bool> alive = alive_;
    RunOnMain(context_, [alive, answer = std::move(answer), done = std::move(request->done),
                         serial = request->serial, this] {
      // Checked again here because a newer query or a Stop can come between queuing the answer and
      // running it.
      if (alive.expired() || !*alive.lock() || serial != latest_) return;
      // Cleared before the callback, so that if `done` starts a new query, the copy kept for that
      // one is not wiped.
      unanswered_.reset();
      done(answer);
    });
  }
}

SearchService& GetSearchService() {
  static SearchService service;
  return service;
}

}  // namespace stashwell::search
