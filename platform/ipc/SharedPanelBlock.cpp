#include "platform/ipc/SharedPanelBlock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <algorithm>
#include <atomic>

#include "platform/ipc/DeadProcessSockets.h"
#include "platform/ipc/PrivateSharedMemory.h"
#include "platform/paths/Directories.h"
#include "platform/text/Utf16.h"

namespace stashwell {

// Our own fields, after the fixed layout. Same build on both ends, so a plain struct will do.
struct SharedPanelBlock::Own {
  uint32_t magic;
  uint32_t version;
  pthread_mutex_t mutex;
  uint32_t nextWindow;
  int32_t processCount;
  uint64_t nextStoreSeq;
  uint64_t nextNoticeSeq;
  int32_t windowOwner[kMaxPanelWindows];
  PanelProcess processes[kMaxPanelProcesses];
  uint64_t generation;  // new at every set-up, so that each process sees a rebuild
  int32_t lockHolder;   // the process holding the mutex, 0 when free
};

namespace {

constexpr uint32_t kOwnMagic = 0x4B4C4253;  // "SBLK"
constexpr uint32_t kOwnVersion = 3;
constexpr size_t kOwnOffset = kPanelBlockSize;  // 0xAA8 is a multiple of 8
static_assert(kOwnOffset % 8 == 0);

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Holds the creation lock file for the length of a scope.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

timespec DeadlineAfterMs(int ms) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  ts.tv_sec += ms / 1000 + ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  return ts;
}

int64_t NowMs() { return g_get_monotonic_time() / 1000; }

// A generation no process has seen: random, never 0.
uint64_t NewGeneration() {
  uint64_t value = 0;
  while (value == 0) value = uint64_t{g_random_int()} << 32 | g_random_int();
  return value;
}

// "/stashwell-<uid>-" and 16 to 64 lowercase hex digits: the only names a record may hold.
bool IsOurBlockName(const std::string& name) {
  const std::string prefix = "/stashwell-" + std::to_string(geteuid()) + "-";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view tail = std::string_view(name).substr(prefix.size());
  if (tail.size() < 16 || tail.size() > 64) return false;
  for (char c : tail)
    if (!g_ascii_isxdigit(c) || g_ascii_isupper(c)) return false;
  return true;
}

std::string RandomBlockName() {
  gchar* uuid = g_uuid_string_random();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, uuid, -1);
  std::string name = "/stashwell-" + std::to_string(geteuid()) + "-" + std::string(digest, 32);
  g_free(digest);
  g_free(uuid);
  return name;
}

// The name recorded in the private runtime folder, when there is a sound one.
std::string RecordedName(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  char text[128] = {};
  const bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                     st.st_size > 0 && st.st_size < static_cast<off_t>(sizeof text);
  const ssize_t n = plain ? read(fd, text, sizeof text - 1) : -1;
  close(fd);
  const std::string name = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
  return IsOurBlockName(name) ? name : std::string();
}

bool IsLive(const PanelProcess& p) {
  if (p.pid <= 0) return false;
  const uint64_t start = ProcessStartTime(p.pid);
  if (start == 0) return kill(p.pid, 0) == 0 && p.startTime == 0;
  return start == p.startTime;
}

}  // namespace

size_t SlotOffset(NoticeSlot slot) {
  switch (slot) {
    case NoticeSlot::kParentKey:
      return kParentKeyOffset;
    case NoticeSlot::kNodeKey:
      return kNodeKeyOffset;
    case NoticeSlot::kName:
      return kNameOffset;
    case NoticeSlot::kLink:
      return kLinkOffset;
    case NoticeSlot::kValue:
      return kValueOffset;
  }
  return kNameOffset;
}

size_t SlotUnits(NoticeSlot slot) {
  return slot == NoticeSlot::kParentKey || slot == NoticeSlot::kNodeKey ? 40 : 256;
}

namespace {
std::atomic<pid_t> cachedPid{0};
}  // namespace

pid_t CurrentProcessId() {
  static const bool forgetInChild = [] {
    pthread_atfork(nullptr, nullptr, [] { cachedPid.store(0, std::memory_order_relaxed); });
    return true;
  }();
  (void)forgetInChild;
  pid_t pid = cachedPid.load(std::memory_order_relaxed);
  if (pid == 0) cachedPid.store(pid = getpid(), std::memory_order_relaxed);
  return pid;
}

uint64_t ProcessStartTime(pid_t pid) {
  gchar* contents = nullptr;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (!g_file_get_contents(path.c_str(), &contents, nullptr, nullptr)) return 0;
  // The command name may hold spaces and parentheses; fields resume after the last ')'.
  const char* rest = strrchr(contents, ')');
  uint64_t start = 0;
  if (rest != nullptr) {
    gchar** fields = g_strsplit(rest + 2, " ", 0);
    // After ')': field 3 (state) is index 0, so field 22 (starttime) is index 19.
    if (g_strv_length(fields) > 19) start = g_ascii_strtoull(fields[19], nullptr, 10);
    g_strfreev(fields);
  }
  g_free(contents);
  return start;
}

std::string SharedPanelBlock::NameForCollection() {
  const std::string dir = CollectionDirectory();
  char* real = realpath(dir.c_str(), nullptr);
  gchar* canonical = g_canonicalize_filename(dir.c_str(), nullptr);
  const std::string path = real != nullptr ? real : canonical;
  free(real);
  g_free(canonical);
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), -1);
  std::string name = "/stashwell-" + std::to_string(geteuid()) + "-" + std::string(digest, 16);
  g_free(digest);
  return name;
}

bool SharedPanelBlock::IsBlockName(const std::string& name) { return IsOurBlockName(name); }

namespace {

// How long a block must have been left alone before it may be taken for abandoned: longer than
// any process takes from creating one to entering itself.
constexpr time_t kAbandonedAfterSeconds = 10;

// The lock a process opening `name` takes: the record that names it, or the name's own.
std::string CreationLockFor(const std::string& name, const std::string& runtime) {
  if (DIR* dir = opendir(runtime.c_str())) {
    std::string found;
    while (const dirent* entry = readdir(dir)) {
      const std::string file = entry->d_name;
      if (!g_str_has_suffix(file.c_str(), ".name")) continue;
      if (RecordedName(runtime + file) == name) found = file.substr(0, file.size() - 5) + ".lock";
    }
    closedir(dir);
    if (!found.empty()) return runtime + found;
  }
  return runtime + name.substr(1) + ".lock";
}

}  // namespace

// Whether the object is of this build and none of the processes in its table runs.
bool SharedPanelBlock::HoldsNoLiveProcess(int fd) {
  const size_t size = kOwnOffset + sizeof(Own);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return false;
  const auto* own = reinterpret_cast<const Own*>(static_cast<const uint8_t*>(mapped) + kOwnOffset);
  bool anyLive = own->magic != kOwnMagic || own->version != kOwnVersion;
  const int count = std::clamp(own->processCount, 0, kMaxPanelProcesses);
  for (int i = 0; i < count && !anyLive; ++i) anyLive = IsLive(own->processes[i]);
  munmap(mapped, size);
  return !anyLive;
}

int SharedPanelBlock::RemoveAbandonedBlocks(const std::string& runtime) {
  DIR* shm = opendir("/dev/shm");
  if (shm == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(shm)) {
    std::string name = "/";
    name += entry->d_name;
    if (!IsOurBlockName(name)) continue;
    // A process opening or leaving the block holds this lock; one that holds it is alive.
    const int lock = open(CreationLockFor(name, runtime).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
      close(lock);
      continue;
    }
    const int fd = shm_open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    struct stat st {};
    std::string why;
    const bool abandoned = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                           CheckPrivate(fd, &why) &&
                           st.st_size == static_cast<off_t>(kOwnOffset + sizeof(Own)) &&
                           time(nullptr) - st.st_mtim.tv_sec >= kAbandonedAfterSeconds &&
                           HoldsNoLiveProcess(fd);
    if (fd >= 0) close(fd);
    if (abandoned && shm_unlink(name.c_str()) == 0) ++removed;
    if (lock >= 0) close(lock);
  }
  closedir(shm);
  return removed;
}

std::unique_ptr<SharedPanelBlock> SharedPanelBlock::OpenForCollection(std::string* error) {
  const auto runtime = RuntimeDirectory();
  if (!runtime) return *error = "no private runtime directory", nullptr;
  // What killed processes left: their blocks and sockets, once per process.
  static pid_t tidiedBy = 0;
  if (tidiedBy != getpid()) {
    tidiedBy = getpid();
    RemoveAbandonedBlocks(*runtime);
    RemoveDeadProcessSockets(*runtime);
  }
  const std::string tag = NameForCollection().substr(1);
  const std::string lockPath = *runtime + tag + ".lock";
  const std::string recordPath = *runtime + tag + ".name";
  FileLock creation(lockPath);
  if (!creation.ok()) return *error = "cannot lock " + lockPath + ": " + strerror(errno), nullptr;
  std::string name = RecordedName(recordPath);
  if (name.empty()) name = "/" + tag;
  std::string why;
  if (auto block = OpenLocked(name, lockPath, false, &why)) return block;
  if (why.find("stays locked") != std::string::npos || why.find("no room") != std::string::npos)
    return *error = why, nullptr;
  // Not ours, or not of this build: a name nobody else knows, recorded where only we can read.
  const std::string fresh = RandomBlockName();
  auto block = OpenLocked(fresh, lockPath, true, error);
  if (!block) return nullptr;
  GError* gerror = nullptr;
  if (!g_file_set_contents_full(recordPath.c_str(), fresh.c_str(), -1,
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &gerror)) {
    *error = "cannot record the shared block's name in " + recordPath + ": " + gerror->message;
    g_error_free(gerror);
    block->Leave();
    return nullptr;
  }
  g_message("%s; the panels share %s instead", why.c_str(), fresh.c_str());
  return block;
}

std::unique_ptr<SharedPanelBlock> SharedPanelBlock::Open(const std::string& shmName,
                                                         const std::string& lockPath,
                                                         std::string* error) {
  FileLock creation(lockPath);
  if (!creation.ok()) return *error = "cannot lock " + lockPath + ": " + strerror(errno), nullptr;
  return OpenLocked(shmName, lockPath, false, error);
}

std::unique_ptr<SharedPanelBlock> SharedPanelBlock::OpenLocked(const std::string& shmName,
                                                               const std::string& lockPath,
                                                               bool fresh, std::string* error) {
  const size_t size = kOwnOffset + sizeof(Own);
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (fresh ? O_EXCL : 0);
  const int fd = shm_open(shmName.c_str(), flags, 0600);
  if (fd < 0)
    return *error = "cannot open shared block " + shmName + ": " + strerror(errno), nullptr;
  std::string why;
  struct stat st {};
  bool ok = CheckPrivate(fd, &why) && fstat(fd, &st) == 0;
  const bool empty = ok && st.st_size == 0;
  if (ok && empty && ftruncate(fd, static_cast<off_t>(size)) != 0)
    why = strerror(errno), ok = false;
  if (ok && !empty && static_cast<size_t>(st.st_size) != size)
    why = "it has the wrong size", ok = false;
  void* map = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (!ok || map == MAP_FAILED) {
    *error = "refusing shared block " + shmName + ": " + (ok ? strerror(errno) : why);
    return nullptr;
  }
  auto* base = static_cast<uint8_t*>(map);
  std::unique_ptr<SharedPanelBlock> block(new SharedPanelBlock(shmName, lockPath, base, size));
  Own* own = block->own();
  if (empty) {
    // ftruncate zero-filled everything, the fixed layout included.
    if (!InitRobustSharedMutex(&own->mutex))
      return *error = "cannot set up the shared lock", nullptr;
    own->nextWindow = 1;
    own->generation = NewGeneration();
    own->version = kOwnVersion;
    own->magic = kOwnMagic;
  } else if (own->magic != kOwnMagic || own->version != kOwnVersion) {
    return *error = "shared block " + shmName + " is not of this build", nullptr;
  }
  // Entered while the creation lock is held, so that a process leaving cannot unlink it under us.
  block->generation_ = own->generation;
  block->holdsCreationLock_ = true;
  auto guard = block->Lock(nullptr, 2000);
  if (!guard)
    return *error = "shared block " + shmName + " stays locked by another process", nullptr;
  block->PruneDead();
  if (!block->AddProcess(CurrentProcessId(), ProcessStartTime(CurrentProcessId())))
    return *error = "shared block " + shmName + " has no room for another process", nullptr;
  guard.reset();
  block->holdsCreationLock_ = false;
  return block;
}

SharedPanelBlock::SharedPanelBlock(std::string name, std::string lockPath, uint8_t* base,
                                   size_t size)
    : name_(std::move(name)), lockPath_(std::move(lockPath)), base_(base), size_(size) {}

SharedPanelBlock::~SharedPanelBlock() { munmap(base_, size_); }

SharedPanelBlock::Own* SharedPanelBlock::own() const {
  return reinterpret_cast<Own*>(base_ + kOwnOffset);
}

std::optional<SharedPanelBlock::Guard> SharedPanelBlock::Lock(
    const std::function<void()>& whileWaiting, int timeoutMs) {
  const int64_t started = NowMs();
  const int64_t giveUp = started + timeoutMs;
  int64_t nextHolderCheck = started + 100;
  int rebuilds = 0;
  for (;;) {
    const timespec slice = DeadlineAfterMs(2);
    const int rc = pthread_mutex_timedlock(&own()->mutex, &slice);
    if (rc == 0 || rc == EOWNERDEAD) {
      if (rc == EOWNERDEAD) pthread_mutex_consistent(&own()->mutex);
      if (own()->magic != kOwnMagic || own()->version != kOwnVersion) {
        // Held, but the header around it is gone: set up afresh and take the new lock.
        if (rebuilds++ > 0 || !Rebuild("its header was overwritten")) {
          pthread_mutex_unlock(&own()->mutex);
          return std::nullopt;
        }
        continue;
      }
      own()->lockHolder = CurrentProcessId();
      Tidy();
      if (rc == EOWNERDEAD) RepairAfterDeadOwner();
      EnterAgainWhereLost();
      return Guard(this);
    }
    if (rc != ETIMEDOUT) {
      // A mutex that cannot be locked at all was overwritten.
      if (rebuilds++ > 0 || !Rebuild("its lock was overwritten")) return std::nullopt;
      continue;
    }
    const int64_t now = NowMs();
    if (now >= nextHolderCheck) {
      // A robust mutex frees itself when its holder dies; one held by nobody we know was forged.
      nextHolderCheck = now + 100;
      if (HolderIsGone()) {
        if (rebuilds++ > 0 || !Rebuild("its lock is held by no running process")) return std::nullopt;
        continue;
      }
    }
    if (now >= giveUp) return std::nullopt;
    if (whileWaiting) whileWaiting();
  }
}

void SharedPanelBlock::Unlock() {
  // Kept for a rebuild: this process's entry and its windows, as they stand now.
  if (own()->generation == generation_) {
    const PanelProcess* self = FindProcess(CurrentProcessId());
    self_ = self != nullptr ? *self : PanelProcess{};
    ownWindows_.clear();
    for (int i = 0; i < WindowCount(); ++i)
      if (WindowOwner(i) == CurrentProcessId()) ownWindows_.push_back(WindowAt(i));
  }
  own()->lockHolder = 0;
  pthread_mutex_unlock(&own()->mutex);
}

bool SharedPanelBlock::HolderIsGone() const {
  const int32_t holder = own()->lockHolder;
  if (holder == 0) return false;  // just taken, or between a lock and its first write
  const Own* o = own();
  for (int i = 0; i < ProcessCount(); ++i)
    if (o->processes[i].pid == holder) return !IsLive(o->processes[i]);
  return true;
}

bool SharedPanelBlock::Rebuild(const char* why) {
  const uint64_t seen = own()->generation;
  std::optional<FileLock> creation;
  if (!holdsCreationLock_) {
    creation.emplace(lockPath_);
    if (!creation->ok()) return false;
    // Another process may have set it up while this one waited for the file lock.
    if (own()->magic == kOwnMagic && own()->version == kOwnVersion && own()->generation != seen)
      return true;
  }
  g_message("the shared panel block %s made no sense (%s); it is set up afresh", name_.c_str(),
            why);
  memset(base_, 0, size_);
  Own* o = own();
  if (!InitRobustSharedMutex(&o->mutex)) return false;
  o->nextWindow = 1;
  o->generation = NewGeneration();
  o->version = kOwnVersion;
  o->magic = kOwnMagic;
  return true;
}

void SharedPanelBlock::EnterAgainWhereLost() {
  generation_ = own()->generation;
  if (self_.pid == CurrentProcessId() && FindProcess(CurrentProcessId()) == nullptr &&
      AddProcess(self_.pid, self_.startTime)) {
    PanelProcess* self = FindProcess(CurrentProcessId());
    self->flags = self_.flags;
    self->storeSeq = self_.storeSeq;
    if (own()->nextStoreSeq < self_.storeSeq) own()->nextStoreSeq = self_.storeSeq;
  }
  for (uint32_t window : ownWindows_) {
    bool present = false;
    for (int i = 0; i < WindowCount() && !present; ++i) present = WindowAt(i) == window;
    if (!present) AppendWindow(window, CurrentProcessId());
  }
}

void SharedPanelBlock::RepairAfterDeadOwner() {
  // The dead holder may have stopped half-way through a change; pruning drops whatever it owned.
  PruneDead();
}

int32_t SharedPanelBlock::ProcessCount() const {
  const int32_t count = own()->processCount;
  return count < 0 ? 0 : (count > kMaxPanelProcesses ? kMaxPanelProcesses : count);
}

void SharedPanelBlock::Tidy() {
  Own* o = own();
  StoreU32(base_ + kWindowCountOffset, static_cast<uint32_t>(WindowCount()));
  // Processes: a pid of their own each, in range.
  int kept = 0;
  for (int i = 0; i < ProcessCount(); ++i) {
    const PanelProcess p = o->processes[i];
    bool repeated = false;
    for (int j = 0; j < kept && !repeated; ++j) repeated = o->processes[j].pid == p.pid;
    if (p.pid > 0 && !repeated) o->processes[kept++] = p;
  }
  for (int i = kept; i < kMaxPanelProcesses; ++i) o->processes[i] = PanelProcess{};
  o->processCount = kept;
  // Windows: a handle of their own each, owned by a process of the table.
  int windows = 0;
  const int count = WindowCount();
  for (int i = 0; i < count; ++i) {
    const uint32_t handle = WindowAt(i);
    const int32_t owner = WindowOwner(i);
    bool repeated = false;
    for (int j = 0; j < windows && !repeated; ++j) repeated = WindowAt(j) == handle;
    if (handle == 0 || repeated || FindProcess(owner) == nullptr) continue;
    StoreU32(base_ + kWindowTableOffset + 4 * windows, handle);
    o->windowOwner[windows++] = owner;
  }
  for (int i = windows; i < kMaxPanelWindows; ++i) {
    StoreU32(base_ + kWindowTableOffset + 4 * i, 0);
    o->windowOwner[i] = 0;
  }
  StoreU32(base_ + kWindowCountOffset, static_cast<uint32_t>(windows));
}

int32_t SharedPanelBlock::WindowCount() const {
  const int32_t count = static_cast<int32_t>(LoadU32(base_ + kWindowCountOffset));
  return count < 0 ? 0 : (count > kMaxPanelWindows ? kMaxPanelWindows : count);
}

uint32_t SharedPanelBlock::WindowAt(int index) const {
  if (index < 0 || index >= kMaxPanelWindows) return 0;
  return LoadU32(base_ + kWindowTableOffset + 4 * index);
}
int32_t SharedPanelBlock::WindowOwner(int index) const {
  return index < 0 || index >= kMaxPanelWindows ? 0 : own()->windowOwner[index];
}
uint32_t SharedPanelBlock::CurrentWindow() const { return LoadU32(base_ + kCurrentWindowOffset); }
void SharedPanelBlock::SetCurrentWindow(uint32_t window) {
  StoreU32(base_ + kCurrentWindowOffset, window);
}

void SharedPanelBlock::WriteSlot(NoticeSlot slot, std::u16string_view text) {
  const std::u16string_view fit = TruncateUtf16(text, SlotUnits(slot) - 1);
  uint8_t* p = base_ + SlotOffset(slot);
  memset(p, 0, SlotUnits(slot) * 2);
  for (size_t i = 0; i < fit.size(); ++i) {
    p[2 * i] = static_cast<uint8_t>(fit[i] & 0xFF);
    p[2 * i + 1] = static_cast<uint8_t>(fit[i] >> 8);
  }
}

std::u16string SharedPanelBlock::ReadSlot(NoticeSlot slot) const {
  const uint8_t* p = base_ + SlotOffset(slot);
  std::u16string text;
  for (size_t i = 0; i < SlotUnits(slot); ++i) {
    const char16_t unit = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

bool SharedPanelBlock::AppendWindow(uint32_t window, int32_t ownerPid) {
  const int32_t count = WindowCount();
  if (count >= kMaxPanelWindows) return false;
  StoreU32(base_ + kWindowTableOffset + 4 * count, window);
  own()->windowOwner[count] = ownerPid;
  StoreU32(base_ + kWindowCountOffset, static_cast<uint32_t>(count + 1));
  return true;
}

bool SharedPanelBlock::RemoveWindow(uint32_t window) {
  const int32_t count = WindowCount();
  for (int i = 0; i < count; ++i) {
    if (WindowAt(i) != window) continue;
    for (int j = i + 1; j < count; ++j) {
      StoreU32(base_ + kWindowTableOffset + 4 * (j - 1), WindowAt(j));
      own()->windowOwner[j - 1] = own()->windowOwner[j];
    }
    StoreU32(base_ + kWindowTableOffset + 4 * (count - 1), 0);
    own()->windowOwner[count - 1] = 0;
    StoreU32(base_ + kWindowCountOffset, static_cast<uint32_t>(count - 1));
    return true;
  }
  return false;
}

uint32_t SharedPanelBlock::NewWindowHandle() {
  for (;;) {
    const uint32_t candidate = own()->nextWindow++;
    if (candidate == 0) continue;
    bool used = false;
    for (int i = 0; i < WindowCount() && !used; ++i) used = WindowAt(i) == candidate;
    if (!used) return candidate;
  }
}

bool SharedPanelBlock::AddProcess(pid_t pid, uint64_t startTime) {
  if (PanelProcess* existing = FindProcess(pid)) {
    // A second open by the same process keeps what it holds; a reused pid starts afresh.
    if (existing->startTime != startTime) *existing = PanelProcess{pid, 0, startTime, 0};
    return true;
  }
  Own* o = own();
  if (ProcessCount() >= kMaxPanelProcesses) PruneDead();
  const int32_t count = ProcessCount();
  if (count >= kMaxPanelProcesses) return false;
  o->processes[count] = PanelProcess{pid, 0, startTime, 0};
  o->processCount = count + 1;
  return true;
}

void SharedPanelBlock::RemoveProcess(pid_t pid) {
  for (int i = WindowCount() - 1; i >= 0; --i)
    if (WindowOwner(i) == pid) RemoveWindow(WindowAt(i));
  Own* o = own();
  const int32_t count = ProcessCount();
  for (int i = 0; i < count; ++i) {
    if (o->processes[i].pid != pid) continue;
    for (int j = i + 1; j < count; ++j) o->processes[j - 1] = o->processes[j];
    o->processes[count - 1] = PanelProcess{};
    o->processCount = count - 1;
    return;
  }
}

PanelProcess* SharedPanelBlock::FindProcess(pid_t pid) {
  Own* o = own();
  for (int i = 0; i < ProcessCount(); ++i)
    if (o->processes[i].pid == pid) return &o->processes[i];
  return nullptr;
}

std::vector<PanelProcess> SharedPanelBlock::Processes() const {
  const Own* o = own();
  return std::vector<PanelProcess>(o->processes, o->processes + ProcessCount());
}

// Both orders only go forward: a counter another process set back (or a rebuild reset) resumes
// after the last number this process took.
uint64_t SharedPanelBlock::NextStoreSeq() {
  uint64_t& next = own()->nextStoreSeq;
  next = std::max(next, lastStoreSeq_) + 1;
  return lastStoreSeq_ = next;
}
uint64_t SharedPanelBlock::NextNoticeSeq() {
  uint64_t& next = own()->nextNoticeSeq;
  next = std::max(next, lastNoticeSeq_) + 1;
  return lastNoticeSeq_ = next;
}

int SharedPanelBlock::PruneDead() {
  const int before = WindowCount();
  for (const PanelProcess& p : Processes()) {
    if (IsLive(p)) continue;
    RemoveProcess(p.pid);
    if (onDead_) onDead_(p.pid);
  }
  for (int i = WindowCount() - 1; i >= 0; --i)
    if (FindProcess(WindowOwner(i)) == nullptr) RemoveWindow(WindowAt(i));
  return before - WindowCount();
}

void SharedPanelBlock::Leave() {
  // Under the creation lock, so that no process opens the object between the check and the unlink.
  FileLock creation(lockPath_);
  holdsCreationLock_ = true;
  auto guard = Lock(nullptr, 2000);
  holdsCreationLock_ = false;
  if (!guard) return;
  RemoveProcess(CurrentProcessId());
  PruneDead();
  // Also without the lock file: when its folder has been removed (as a test's temporary folder
  // is), the last process out must still take the block away rather than leave it for good.
  if (ProcessCount() == 0) shm_unlink(name_.c_str());
}

}  // namespace stashwell
