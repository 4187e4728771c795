#include "collection/CollectionRewriter.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "collection/CollectionChange.h"
#include "collection/CollectionJournal.h"
#include "collection/CollectionStore.h"
#include "collection/DurableOrder.h"

namespace stashwell {
namespace {

// What the journal may hold before a background write lets go of the records the file holds.
// Loading and catching up read the whole journal, which at this size takes well under a
// millisecond.
constexpr off_t kCompactPastBytes = 256 << 10;

struct Request {
  std::string directory;
  std::string generation;
  std::function<void(const RewriteResult&)> done;
};

struct Rewriter {
  std::mutex mutex;
  std::condition_variable wake;
  bool asked = false;
  bool running = false;
  int untold = 0;  // outcomes queued for the main loop
  Request next;
  pid_t owner = 0;
};

// Never destroyed: the thread may still wait on it while the process exits.
Rewriter& R() {
  static Rewriter* rewriter = new Rewriter;
  return *rewriter;
}

struct Delivery {
  std::function<void(const RewriteResult&)> done;
  RewriteResult result;
};

gboolean Deliver(gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  {
    std::lock_guard lock(R().mutex);
    --R().untold;
  }
  if (delivery->done) delivery->done(delivery->result);
  return G_SOURCE_REMOVE;
}

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// One write: the file as it stands plus the journal's newer records, written back.
RewriteResult Rewrite(const Request& request) {
  RewriteResult result;
  CollectionWriterLock writer(request.directory);
  if (!writer.ok()) return result;
  CCollectionStore copy(request.directory);
  const std::string path = copy.DocumentPath();
  struct stat before {};
  if (stat(path.c_str(), &before) != 0) return result;
  copy.LoadReadOnly();
  if (!copy.LoadProblem().empty() || copy.GetRootNode() == nullptr) return result;
  const CCollectionStore::JournalMark mark = copy.GetJournalMark();
  std::string error;
  // The records it takes are those in the file; what waits in the front comes next time.
  auto journal = CollectionJournal::Open(request.directory, &error, false);
  if (!journal) return result.problem = error, result;
  std::vector<JournalRecord> records;
  JournalHeader header;
  if (!journal->ReadAfter(mark.sequence, records, header)) return result;
  // Only a file of this journal and lineage takes the records after its mark as they stand.
  if (mark.journalId != header.id || mark.sequence < header.base ||
      mark.generation != request.generation)
    return result;
  result.through = mark.sequence;
  for (const JournalRecord& record : records) {
    ApplyCollectionChange(copy, record.change);
    result.through = record.sequence;
  }
  if (result.through == mark.sequence) return result;
  copy.SetJournalMark({header.id, result.through, request.generation});
  // Written beside the file first: a file replaced from outside meanwhile is the main thread's to
  // take in, never to be overwritten from an older copy.
  const std::string written = path + ".rewrite";
  // The files its entries name reach the disk before the file that holds them does.
  FlushFilesHandedOver();
  if (!copy.Document().Save(written)) {
    result.problem = copy.Document().LastError();
    return result;
  }
  // The rename keeps what the new file is, so this is the file that will stand at the path.
  struct stat now {}, fresh {};
  if (stat(written.c_str(), &fresh) != 0 || stat(path.c_str(), &now) != 0 ||
      !SameFile(before, now) || rename(written.c_str(), path.c_str()) != 0) {
    unlink(written.c_str());
    return result;
  }
  result.wrote = true;
  result.file = IdentityOf(fresh);
  result.generation = request.generation;
  // The journal lets go only of what the previous write already held: a file put back from
  // outside right after this one (a restore, a sync) still gets the latest changes on top. And
  // only once it has grown: a compaction replaces the journal file, and every process's next
  // change then pays for finding and opening the new one.
  static std::uint64_t previous = 0;
  const bool grown =
      stashwell::IdentityOf(CollectionJournal::PathIn(request.directory)).size > kCompactPastBytes;
  if (grown && previous > header.base && !journal->Compact(previous, &error))
    result.problem = error;
  previous = result.through;
  return result;
}

void Loop() {
  Rewriter& r = R();
  for (;;) {
    Request request;
    {
      std::unique_lock lock(r.mutex);
      r.wake.wait(lock, [&] { return r.asked; });
      request = std::move(r.next);
      r.asked = false;
      r.running = true;
    }
    auto* delivery = new Delivery{std::move(request.done), Rewrite(request)};
    {
      std::lock_guard lock(r.mutex);
      r.running = false;
      ++r.untold;
    }
    g_idle_add(Deliver, delivery);
  }
}

}  // namespace

void RequestCollectionRewrite(const std::string& directory, const std::string& generation,
                              std::function<void(const RewriteResult&)> done) {
  Rewriter& r = R();
  std::lock_guard lock(r.mutex);
  // A forked child has no thread of its parent's.
  if (r.owner != getpid()) {
    r.owner = getpid();
    r.running = false;
    r.untold = 0;
    std::thread(Loop).detach();
  }
  r.next = Request{directory, generation, std::move(done)};
  r.asked = true;
  r.wake.notify_one();
}

bool CollectionRewritePending() {
  Rewriter& r = R();
  std::lock_guard lock(r.mutex);
  return r.owner == getpid() && (r.asked || r.running || r.untold > 0);
}

FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return IdentityOf(st);
}

CollectionWriterLock::CollectionWriterLock(const std::string& directory) {
  fd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd_ >= 0 && !locked_) {
    if (flock(fd_, LOCK_EX) == 0)
      locked_ = true;
    else if (errno != EINTR)
      break;
  }
}

CollectionWriterLock::~CollectionWriterLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace stashwell
