#include "collection/JournalFront.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#include <cstring>

#include "platform/ipc/PrivateSharedMemory.h"

namespace stashwell {

// The same build on every end, so a plain struct will do; the records follow at kDataOffset.
struct JournalFront::Block {
  std::uint32_t magic;
  std::uint32_t version;
  pthread_mutex_t mutex;
  char id[32];
  std::uint64_t last;                // the last number handed out
  std::atomic<std::uint64_t> begin;  // the records not in the file yet: [begin, end)
  std::atomic<std::uint64_t> end;
  std::uint32_t refusing;            // the last move into the file failed
  std::uint32_t pathLength;          // the journal file's path as its last opener named it
  char path[3072];
};

namespace {

constexpr std::uint32_t kMagic = 0x544E5246;  // "FRNT"
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kDataOffset = 4096;
static_assert(sizeof(JournalFront::Block) <= kDataOffset);
constexpr std::size_t kTotalSize = kDataOffset + JournalFront::kCapacity;
constexpr std::size_t kJournalIdAt = 8;  // in the journal file's header, after its magic

// Whether the journal file the front names still has the front's id: if not (its folder went,
// or the journal was replaced), nobody will ever move what waits in the front.
bool JournalStands(const JournalFront::Block& block) {
  if (block.pathLength == 0 || block.pathLength >= sizeof block.path) return true;  // unknown
  const std::string path(block.path, block.pathLength);
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT && errno != ENOTDIR;
  char id[sizeof block.id] = {};
  const bool same = pread(fd, id, sizeof id, kJournalIdAt) == static_cast<ssize_t>(sizeof id) &&
                    std::memcmp(id, block.id, sizeof id) == 0;
  close(fd);
  return same;
}

// A shared object someone else could read or write is not ours to trust; its size when it is.
bool IsPrivate(int fd, std::size_t* size, std::string* error) {
  struct stat st {};
  if (!CheckPrivate(fd, error) || fstat(fd, &st) != 0) return false;
  *size = static_cast<std::size_t>(st.st_size);
  return true;
}

// pthread_self, not a thread_local: this code is also in a module loaded at run time, where
// thread_local storage is dynamic, which the leak checker's scan of threads trips over.
std::uint64_t ThisThread() { return static_cast<std::uint64_t>(pthread_self()); }

}  // namespace

std::string JournalFront::NameOf(const std::string& id) {
  return "/stashwell-" + std::to_string(geteuid()) + "-journal-" + id;
}

std::unique_ptr<JournalFront> JournalFront::Open(const std::string& id, std::uint64_t last,
                                                 const std::string& path, std::string* error) {
  if (id.size() != sizeof(Block::id)) return *error = "the journal's id is not one", nullptr;
  const std::string name = NameOf(id);
  int fd = -1;
  for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
    fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return *error = "cannot open " + name + ": " + strerror(errno), nullptr;
    // Every process using the front holds it shared: the last one out may remove it, and so
    // may a tidy-up that found it unused a moment ago (then it has no name: open it again).
    struct stat st {};
    if (flock(fd, LOCK_SH) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) close(fd), fd = -1;
  }
  if (fd < 0) return *error = "cannot hold " + name, nullptr;
  std::size_t size = 0;
  bool ok = IsPrivate(fd, &size, error);
  if (ok && size == 0 && ftruncate(fd, static_cast<off_t>(kTotalSize)) != 0)
    *error = strerror(errno), ok = false;
  if (ok && size != 0 && size != kTotalSize) *error = "it has the wrong size", ok = false;
  void* map = ok ? mmap(nullptr, kTotalSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                 : MAP_FAILED;
  if (ok && map == MAP_FAILED) *error = strerror(errno), ok = false;
  if (!ok) {
    if (map != MAP_FAILED) munmap(map, kTotalSize);
    close(fd);
    *error = "refusing " + name + ": " + *error;
    return nullptr;
  }
  auto* block = static_cast<Block*>(map);
  if (block->magic != kMagic) {
    // New, or its maker died before it was whole (both under the journal's lock, so nobody
    // else is making it now): set up from the journal file.
    std::memset(static_cast<void*>(block), 0, sizeof(Block));
    if (!InitRobustSharedMutex(&block->mutex)) {
      munmap(map, kTotalSize);
      close(fd);
      return *error = "cannot set up the lock of " + name, nullptr;
    }
    std::memcpy(block->id, id.data(), sizeof block->id);
    block->last = last;
    block->version = kVersion;
    __atomic_store_n(&block->magic, kMagic, __ATOMIC_RELEASE);
  } else if (block->version != kVersion || std::memcmp(block->id, id.data(), sizeof block->id)) {
    munmap(map, kTotalSize);
    close(fd);
    return *error = name + " is not of this build", nullptr;
  }
  std::unique_ptr<JournalFront> front(new JournalFront(name, fd, block));
  if (Hold hold(*front); hold.ok()) {
    // A file written past the front (by a process without one) never has its numbers given
    // again.
    if (front->Last() < last) front->SetLast(last);
    if (path.size() < sizeof block->path) {
      std::memcpy(block->path, path.data(), path.size());
      block->pathLength = static_cast<std::uint32_t>(path.size());
    }
  }
  return front;
}

std::unique_ptr<JournalFront> JournalFront::OpenExisting(const std::string& id) {
  if (id.size() != sizeof(Block::id)) return nullptr;
  const std::string name = NameOf(id);
  const int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::size_t size = 0;
  std::string error;
  void* map = IsPrivate(fd, &size, &error) && size == kTotalSize
                  ? mmap(nullptr, kTotalSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
  auto* block = static_cast<Block*>(map);
  if (map == MAP_FAILED || __atomic_load_n(&block->magic, __ATOMIC_ACQUIRE) != kMagic ||
      block->version != kVersion || std::memcmp(block->id, id.data(), sizeof block->id)) {
    if (map != MAP_FAILED) munmap(map, kTotalSize);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<JournalFront>(new JournalFront(name, fd, block));
}

JournalFront::JournalFront(std::string name, int fd, Block* block)
    : name_(std::move(name)), fd_(fd), block_(block) {}

JournalFront::~JournalFront() {
  munmap(block_, kTotalSize);
  close(fd_);  // lets go of the shared lock
}

unsigned char* JournalFront::Data() const {
  return reinterpret_cast<unsigned char*>(block_) + kDataOffset;
}

bool JournalFront::Lock() {
  if (holdingThread_.load() == ThisThread()) return ++depth_, true;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 2;
  const int rc = pthread_mutex_timedlock(&block_->mutex, &deadline);
  if (rc != 0 && rc != EOWNERDEAD) return false;
  // A holder that died left everything whole: the end moves only after a record is complete.
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&block_->mutex);
  holdingThread_.store(ThisThread());
  depth_ = 1;
  return true;
}

void JournalFront::Unlock() {
  if (--depth_ > 0) return;
  holdingThread_.store(0);
  pthread_mutex_unlock(&block_->mutex);
}

JournalFront::PutResult JournalFront::Put(
    std::string& bytes, std::uint32_t count,
    const std::function<void(std::string&, std::uint64_t)>& number, std::uint64_t* first) {
  if (bytes.size() > kCapacity) return PutResult::kFull;
  if (!Lock()) return PutResult::kLocked;
  PutResult result = PutResult::kDone;
  const std::uint64_t end = block_->end.load();
  if (block_->refusing != 0) {
    result = PutResult::kRefusing;
  } else if (end > kCapacity || bytes.size() > kCapacity - end) {
    result = PutResult::kFull;
  } else {
    *first = block_->last + 1;
    number(bytes, *first);
    block_->last += count;
    std::memcpy(Data() + end, bytes.data(), bytes.size());
    block_->end.store(end + bytes.size());
  }
  Unlock();
  return result;
}

JournalFront::Pending JournalFront::Peek() {
  Pending pending;
  if (!Lock()) return pending;
  const std::uint64_t begin = block_->begin.load();
  pending.end = block_->end.load();
  if (begin <= pending.end && pending.end <= kCapacity)
    pending.bytes.assign(reinterpret_cast<const char*>(Data() + begin), pending.end - begin);
  else
    pending.end = begin;  // not ours: nothing to move
  Unlock();
  return pending;
}

void JournalFront::Moved(std::uint64_t end) {
  if (!Lock()) return;
  block_->begin.store(end);
  // Emptied: the next records start at the beginning again.
  if (block_->begin.load() >= block_->end.load()) {
    block_->begin.store(0);
    block_->end.store(0);
  }
  block_->refusing = 0;
  Unlock();
}

void JournalFront::Refused() {
  if (!Lock()) return;
  block_->refusing = 1;
  Unlock();
}

JournalFront::Hold::Hold(JournalFront& front) : front_(front), ok_(front.Lock()) {}
JournalFront::Hold::~Hold() {
  if (ok_) front_.Unlock();
}

std::uint64_t JournalFront::Last() const { return block_->last; }
void JournalFront::SetLast(std::uint64_t last) { block_->last = last; }

bool JournalFront::HasPending() const { return block_->begin.load() != block_->end.load(); }

void JournalFront::RemoveUnused() {
  // The fronts of journals whose processes all ended without closing them: those that hold
  // nothing, and those whose journal is gone (its folder removed), which nobody could move.
  const std::string prefix = NameOf("").substr(1);
  GDir* dir = g_dir_open("/dev/shm", 0, nullptr);
  if (dir == nullptr) return;
  while (const gchar* entry = g_dir_read_name(dir)) {
    const std::string name = entry;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) continue;
    std::size_t size = 0;
    std::string error;
    if (IsPrivate(fd, &size, &error) && size == kTotalSize && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Read, not mapped: this runs on a thread of its own while the process may be ending.
      alignas(Block) unsigned char bytes[sizeof(Block)];
      const auto* block = reinterpret_cast<const Block*>(bytes);
      if (pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes) &&
          (block->magic != kMagic || block->version != kVersion ||
           block->begin.load() == block->end.load() || !JournalStands(*block)))
        shm_unlink(("/" + name).c_str());
    }
    close(fd);
  }
  g_dir_close(dir);
}

void JournalFront::RemoveIfLast() {
  if (HasPending() || flock(fd_, LOCK_EX | LOCK_NB) != 0) return;
  shm_unlink(name_.c_str());
}

}  // namespace stashwell
