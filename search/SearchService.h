#pragma once
// The process's search: it keeps the index of the collection store in step with every change
// (the store tells it of adds, removals and renames, whatever their source; a watch on the
// snapshot folder tells it of snapshot files written or replaced) and answers queries. All index
// work runs on a worker thread and queries on a thread of their own; answers and progress come
// back on the main loop. Start, Stop, Query and the listeners belong to the main thread.

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "search/IndexedEntry.h"
#include "search/SearchIndex.h"

namespace stashwell {
class CCollectionStore;
class CStashwellNode;
}  // namespace stashwell

namespace stashwell::search {

class RebuildLock;

struct SearchStatus {
  bool rebuilding = false;
  bool namesReady = true;  // false only while a rebuild has not yet put every name in
  std::size_t done = 0;    // snapshots read so far by the rebuild
  std::size_t total = 0;
  // After a rebuild: what it did, with the snapshots that could not be decoded.
  std::string summary;
  std::vector<std::string> undecodable;
  std::string problem;  // the index cannot be used (kept short, for the panel)
};

struct SearchAnswer {
  std::string typed;
  std::vector<SearchHit> hits;
};

class SearchService {
 public:
  SearchService();
  ~SearchService();
  SearchService(const SearchService&) = delete;
  SearchService& operator=(const SearchService&) = delete;

  // Follows `store` (already loaded) from now on: opens its index, checks it and brings it in
  // step with the store, or rebuilds it when it is missing, damaged, incomplete or old.
  void Start(CCollectionStore& store);
  // Stops following the store and ends both threads (waiting for the work in hand).
  void Stop();
  bool IsStarted() const { return store_ != nullptr; }

  // Looks for `typed`; `done` runs on the main loop with the answer, unless a later Query came
  // first (only the latest is answered).
  void Query(const std::string& typed, std::function<void(const SearchAnswer&)> done);

  // Told on the main loop whenever the status changes. Returns an id for RemoveListener.
  int AddListener(std::function<void(const SearchStatus&)> listener);
  void RemoveListener(int id);
  const SearchStatus& Status() const { return status_; }

  // Hands every pending change to the worker now and waits until it has written them all.
  // For tests and benchmarks; never called by the panel.
  void WaitUntilIdle();
  // Brings the index in step with the whole store again (after the store was read anew).
  void Reconcile();
  const std::string& BasePath() const { return basePath_; }

  // Answers at most this many matches.
  static constexpr int kMaxHits = 100;

 private:
  using Job = std::function<void()>;
  void Post(Job job);
  void WorkerLoop();
  void QueryLoop();
  void OnStoreChange(const std::string& key, int change, int attribute);
  void ScheduleFlush();
  void Flush();
  EntryFacts FactsOf(CStashwellNode* node) const;
  std::vector<EntryFacts> AllFacts() const;
  void CollectSubtree(CStashwellNode* node, std::set<std::string>& keys) const;
  // Worker side.
  void OpenOrRebuild(std::vector<EntryFacts> facts);
  void RebuildNow(const std::vector<EntryFacts>& facts);
  // Waits while another process holds `lock` (rebuilding), then takes up its index; false when
  // that is not whole, and this process rebuilds it (holding the lock).
  bool WaitForOtherRebuild(RebuildLock& lock, const std::vector<EntryFacts>& facts);
  void ReconcileNow(const std::vector<EntryFacts>& facts);
  void Apply(const std::vector<EntryFacts>& upserts, const std::vector<std::string>& removals);
  bool EnsureWriterOpen();
  void Publish(SearchStatus status);
  void StartProgressPolling();
  void WatchSnapshots();
  static void OnSnapshotEvent(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                              gpointer self);

  CCollectionStore* store_ = nullptr;
  int observerId_ = 0;
  int reloadObserverId_ = 0;
  std::string directory_;
  std::string basePath_;
  std::set<std::string> pending_;
  guint flushSource_ = 0;
  guint progressSource_ = 0;
  GFileMonitor* monitor_ = nullptr;
  GMainContext* context_ = nullptr;
  SearchStatus status_;
  std::vector<std::pair<int, std::function<void(const SearchStatus&)>>> listeners_;
  int nextListener_ = 1;
  // Shared with the main loop's callbacks: they do nothing once the service has gone.
  std::shared_ptr<bool> alive_;

  // The worker: its queue and its own writer on the index.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
  std::unique_ptr<SearchIndex> writer_;
  RebuildProgress progress_;
  std::atomic<int> generation_{0};  // bumped when the index files are made anew

  // The query thread: only the latest request waits.
  std::mutex queryMutex_;
  std::condition_variable queryWake_;
  struct Request {
    std::string typed;
    std::function<void(const SearchAnswer&)> done;
    std::uint64_t serial;
  };
  std::unique_ptr<Request> request_;
  // The latest query until it is answered (main thread only): asked again after a restart.
  std::unique_ptr<Request> unanswered_;
  std::uint64_t serial_ = 0;
  std::atomic<std::uint64_t> latest_{0};
  std::thread queryThread_;
};

// The process's one service.
SearchService& GetSearchService();

}  // namespace stashwell::search
