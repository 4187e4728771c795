#include "collection/DurableOrder.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace stashwell {
namespace {

struct HandedOver {
  int fd;
  std::string folder;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<HandedOver> files;
  std::uint64_t handedOver = 0;  // files ever handed over
  std::uint64_t flushed = 0;     // of those, the first this many are on the disk
  bool flushing = false;
};

// Never destroyed: a flush may still run while the process exits.
Queue& Q() {
  static Queue* queue = new Queue;
  return *queue;
}

void Flush(const std::vector<HandedOver>& files) {
  std::set<std::string> folders;
  for (const HandedOver& file : files) {
    if (fsync(file.fd) != 0)
      g_message("a saved file could not be flushed to the disk: %s", strerror(errno));
    close(file.fd);
    folders.insert(file.folder);
  }
  // The renames that put them in place.
  for (const std::string& folder : folders) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
}

}  // namespace

void FlushBeforeNextRecord(int fd, std::string folder) {
  if (fd < 0) return;
  Queue& q = Q();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.files.push_back({fd, std::move(folder)});
  ++q.handedOver;
}

void FlushFilesHandedOver() {
  Queue& q = Q();
  std::unique_lock<std::mutex> lock(q.mutex);
  // Also what is handed over while this runs: a change recorded meanwhile may be on its way to
  // the disk right after this returns.
  while (q.flushed < q.handedOver) {
    if (q.flushing) {
      q.done.wait(lock);
      continue;
    }
    // Whatever was handed over meanwhile goes too.
    q.flushing = true;
    std::vector<HandedOver> files = std::move(q.files);
    q.files.clear();
    const std::uint64_t through = q.handedOver;
    lock.unlock();
    Flush(files);
    lock.lock();
    q.flushing = false;
    q.flushed = through;
    q.done.notify_all();
  }
}

}  // namespace stashwell
