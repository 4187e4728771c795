#include "collection/CollectionJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glib.h>

#include <algorithm>

#include "collection/DurableOrder.h"
#include "platform/keys/NodeKey.h"

namespace stashwell {
namespace {

constexpr const char* kJournalName = "stashwell.journal";
constexpr char kHeaderMagic[8] = {'S', 'W', 'J', 'R', 'N', 'L', '0', '1'};
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kIdSize = 32;
constexpr std::uint32_t kRecordMagic = 0x52574A53;  // "SJWR"
constexpr std::size_t kRecordFixed = 4 + 4 + 8 + 4;  // magic, length, sequence, type/kind
// A record holds at most five notice strings; anything longer is not one of ours.
constexpr std::size_t kMaxStringBytes = 16u << 10;
constexpr std::size_t kMaxRecordBytes = kRecordFixed + 5 * (4 + kMaxStringBytes);
// A batch is one record of its own type: the fixed part, a count, each change's type, kind and
// five strings, and an MD5 digest of everything before it, so that a batch whose end was lost
// (and whose place later records took) is never read as one.
constexpr unsigned char kBatchType = 6;
constexpr std::size_t kDigestBytes = 16;
constexpr std::size_t kMaxBatchBytes = std::size_t{1} << 30;

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
std::uint32_t GetU32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint64_t GetU64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

bool WriteAll(int fd, const char* data, std::size_t size, off_t at, std::string* error) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    data += n, size -= static_cast<std::size_t>(n), at += n;
  }
  return true;
}

bool ReadAll(int fd, std::string& out) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

bool SameFile(int fd, const std::string& path, struct stat& a) {
  struct stat b {};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Opened without access-time updates where the file is ours: a read of the journal would
// otherwise write its inode (and the file system's journal) on the next change's path.
int OpenJournalFile(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = open(path.c_str(), flags | O_NOATIME, mode);
  if (fd >= 0 || errno != EPERM) return fd;
  return open(path.c_str(), flags, mode);
}

// As every process names it, whatever its working folder.
std::string AbsolutePath(const std::string& path) {
  if (g_path_is_absolute(path.c_str())) return path;
  gchar* current = g_get_current_dir();
  std::string absolute = std::string(current) + "/" + path;
  g_free(current);
  return absolute;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

void SyncDirectory(const std::string& path) {
  const int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

std::string EncodeHeader(const JournalHeader& header) {
  std::string out(kHeaderMagic, sizeof kHeaderMagic);
  std::string id = header.id;
  id.resize(kIdSize, '0');
  out += id;
  PutU64(out, header.base);
  PutU64(out, header.last);
  out.resize(kHeaderSize, '\0');
  return out;
}

}  // namespace

std::string EncodeJournalRecord(const JournalRecord& record) {
  const CollectionChange& c = record.change;
  std::string out;
  PutU32(out, kRecordMagic);
  PutU32(out, 0);  // the length, filled in below
  PutU64(out, record.sequence);
  out.push_back(static_cast<char>(c.type));
  out.push_back(static_cast<char>(c.kind));
  out.push_back(0);
  out.push_back(0);
  for (const std::string* s : {&c.parentKey, &c.nodeKey, &c.name, &c.value, &c.link}) {
    PutU32(out, static_cast<std::uint32_t>(s->size()));
    out += *s;
  }
  const auto size = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(size >> (8 * i));
  return out;
}

std::optional<JournalRecord> DecodeJournalRecord(const char* data, std::size_t size,
                                                 std::size_t* used) {
  *used = kRecordFixed;
  if (size < kRecordFixed || GetU32(data) != kRecordMagic) return std::nullopt;
  const std::uint32_t length = GetU32(data + 4);
  *used = length;
  if (length < kRecordFixed + 5 * 4 || length > kMaxRecordBytes || length > size)
    return std::nullopt;
  JournalRecord record;
  record.sequence = GetU64(data + 8);
  const auto type = static_cast<unsigned char>(data[16]);
  const auto kind = static_cast<unsigned char>(data[17]);
  if (type < 1 || type > 5 || kind > 3 || record.sequence == 0) return std::nullopt;
  record.change.type = static_cast<ChangeType>(type);
  record.change.kind = static_cast<NodeKind>(kind);
  std::size_t at = kRecordFixed;
  CollectionChange& c = record.change;
  for (std::string* s : {&c.parentKey, &c.nodeKey, &c.name, &c.value, &c.link}) {
    if (at + 4 > length) return std::nullopt;
    const std::uint32_t n = GetU32(data + at);
    at += 4;
    if (n > length - at) return std::nullopt;
    s->assign(data + at, n);
    at += n;
  }
  if (at != length) return std::nullopt;
  return record;
}

namespace {

void PutChange(std::string& out, const CollectionChange& c) {
  out.push_back(static_cast<char>(c.type));
  out.push_back(static_cast<char>(c.kind));
  for (const std::string* s : {&c.parentKey, &c.nodeKey, &c.name, &c.value, &c.link}) {
    PutU32(out, static_cast<std::uint32_t>(s->size()));
    out += *s;
  }
}

// One change of a batch at `at`, which moves past it; false when it does not fit before `end`.
// Without `c` it is only checked and stepped over.
bool GetChange(const char* data, std::size_t& at, std::size_t end, CollectionChange* c) {
  if (end - at < 2) return false;
  const auto type = static_cast<unsigned char>(data[at]);
  const auto kind = static_cast<unsigned char>(data[at + 1]);
  if (type < 1 || type > 5 || kind > 3) return false;
  at += 2;
  std::string* fields[5] = {};
  if (c != nullptr) {
    c->type = static_cast<ChangeType>(type);
    c->kind = static_cast<NodeKind>(kind);
    std::string* all[5] = {&c->parentKey, &c->nodeKey, &c->name, &c->value, &c->link};
    std::copy(all, all + 5, fields);
  }
  for (std::string* s : fields) {
    if (end - at < 4) return false;
    const std::uint32_t n = GetU32(data + at);
    at += 4;
    if (n > kMaxStringBytes || n > end - at) return false;
    if (s != nullptr) s->assign(data + at, n);
    at += n;
  }
  return true;
}

std::string DigestOf(const char* data, std::size_t size) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_MD5);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(data), static_cast<gssize>(size));
  std::string digest(kDigestBytes, '\0');
  gsize length = kDigestBytes;
  g_checksum_get_digest(checksum, reinterpret_cast<guint8*>(digest.data()), &length);
  g_checksum_free(checksum);
  return digest;
}

}  // namespace

std::string EncodeJournalBatch(std::uint64_t first, const std::vector<CollectionChange>& changes) {
  std::string out;
  PutU32(out, kRecordMagic);
  PutU32(out, 0);  // the length, filled in below
  PutU64(out, first);
  out.push_back(static_cast<char>(kBatchType));
  out.append(3, '\0');
  PutU32(out, static_cast<std::uint32_t>(changes.size()));
  for (const CollectionChange& c : changes) PutChange(out, c);
  const auto size = static_cast<std::uint32_t>(out.size() + kDigestBytes);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(size >> (8 * i));
  out += DigestOf(out.data(), out.size());
  return out;
}

bool IsJournalBatch(const char* data, std::size_t size) {
  return size >= kRecordFixed && GetU32(data) == kRecordMagic &&
         static_cast<unsigned char>(data[16]) == kBatchType;
}

bool DecodeJournalBatch(const char* data, std::size_t size, std::size_t* used,
                        std::vector<JournalRecord>& out, std::uint64_t after, std::uint64_t* last) {
  *used = kRecordFixed;
  if (!IsJournalBatch(data, size)) return false;
  const std::uint32_t length = GetU32(data + 4);
  *used = length;
  if (length < kRecordFixed + 4 + kDigestBytes || length > kMaxBatchBytes || length > size)
    return false;
  const std::size_t end = length - kDigestBytes;
  if (DigestOf(data, end) != std::string(data + end, kDigestBytes)) return false;
  const std::uint64_t first = GetU64(data + 8);
  const std::uint32_t count = GetU32(data + kRecordFixed);
  if (first == 0 || count == 0 || first + count < first) return false;
  // Those already read (a store catching up, a compaction) are checked but not copied.
  std::vector<JournalRecord> records;
  std::size_t at = kRecordFixed + 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool wanted = first + i > after;
    if (wanted) records.push_back({first + i, {}});
    if (!GetChange(data, at, end, wanted ? &records.back().change : nullptr)) return false;
  }
  if (at != end) return false;
  for (JournalRecord& record : records) out.push_back(std::move(record));
  if (last != nullptr) *last = first + count - 1;
  return true;
}

namespace {

// The number field of a record or batch, filled in once the number is known (in the front).
void NumberRecord(std::string& bytes, std::uint64_t sequence) {
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<char>(sequence >> (8 * i));
}
void NumberBatch(std::string& bytes, std::uint64_t first) {
  NumberRecord(bytes, first);
  const std::size_t end = bytes.size() - kDigestBytes;
  bytes.replace(end, kDigestBytes, DigestOf(bytes.data(), end));
}

// The last number of the whole record or batch at `data` (checked), 0 when it is not one.
std::uint64_t LastNumberOf(const char* data, std::size_t size, std::size_t* used) {
  if (IsJournalBatch(data, size)) {
    std::vector<JournalRecord> none;
    std::uint64_t last = 0;
    // Everything is numbered at or below UINT64_MAX: nothing is copied out.
    if (DecodeJournalBatch(data, size, used, none, UINT64_MAX, &last)) return last;
    return 0;
  }
  const auto record = DecodeJournalRecord(data, size, used);
  return record ? record->sequence : 0;
}

}  // namespace

std::string CollectionJournal::PathIn(const std::string& directory) {
  return directory + kJournalName;
}

CollectionJournal::CollectionJournal(std::string path, bool writable)
    : path_(std::move(path)), writable_(writable) {}

CollectionJournal::~CollectionJournal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (syncer_.joinable()) syncer_.join();
  // The last process out moves what is left and removes the front; one that finds records it
  // cannot move (the disk refuses) leaves them in it for the next.
  if (front_ && Relock()) {
    JournalHeader header;
    std::string error;
    bool wrote = false;
    if (ReadHeader(header) && MoveFrontLocked(header, &error, &wrote) && wrote) fdatasync(fd_);
    front_->RemoveIfLast();
    Unlock();
  }
  CloseRetired();
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<CollectionJournal> CollectionJournal::Open(const std::string& directory,
                                                           std::string* error, bool withFront) {
  std::unique_ptr<CollectionJournal> journal(new CollectionJournal(PathIn(directory), true));
  journal->fd_ = OpenJournalFile(journal->path_, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (journal->fd_ < 0) return *error = strerror(errno), nullptr;
  struct stat st {};
  if (fstat(journal->fd_, &st) != 0 || !S_ISREG(st.st_mode))
    return *error = "the journal is not a regular file", nullptr;
  bool ok = false;
  if (journal->Relock()) {
    JournalHeader header;
    ok = journal->ReadHeader(header);
    if (!ok) {
      // New (or cut short before its header was whole): a journal of its own id, empty.
      header = JournalHeader{NewNodeKey(), 0, 0};
      ok = ftruncate(journal->fd_, 0) == 0 && journal->WriteHeader(header) &&
           fdatasync(journal->fd_) == 0;
      if (!ok) *error = strerror(errno);
    }
    std::string why;
    if (ok && withFront)
      journal->front_ =
          JournalFront::Open(header.id, header.last, AbsolutePath(journal->path_), &why);
    if (ok && withFront && !journal->front_)
      g_message("changes go to the journal file directly (%s)", why.c_str());
    // What a killed writer left in the front goes into the file now.
    bool wrote = false;
    if (ok && journal->front_ && journal->MoveFrontLocked(header, &why, &wrote) && wrote)
      fdatasync(journal->fd_);
    journal->Unlock();
  } else {
    *error = strerror(errno);
  }
  if (!ok) return nullptr;
  // Started now, so that it looks after the front even before this process changes anything.
  if (journal->front_) {
    std::lock_guard<std::mutex> lock(journal->mutex_);
    journal->syncer_ = std::thread([j = journal.get()] { j->SyncLoop(); });
  }
  return journal;
}

std::unique_ptr<CollectionJournal> CollectionJournal::OpenReadOnly(const std::string& directory) {
  std::unique_ptr<CollectionJournal> journal(new CollectionJournal(PathIn(directory), false));
  journal->fd_ = OpenJournalFile(journal->path_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (journal->fd_ < 0) return nullptr;
  struct stat st {};
  if (fstat(journal->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return journal;
}

bool CollectionJournal::Relock() {
  // The flush thread moves the front under the same lock: a file lock does not tell two
  // threads of one process apart.
  fileMutex_.lock();
  if (lockDepth_ > 0) return ++lockDepth_, true;
  const bool locked = LockFile();
  if (!locked) fileMutex_.unlock();
  return locked;
}

bool CollectionJournal::LockFile() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    // A compaction renames the new journal over the old one, which leaves the old one without a
    // name: a file still linked and just as we left it is the journal, without a look at the
    // path.
    const bool asLeft = st.st_nlink > 0 && st.st_ino == leftInode_ && st.st_size == leftSize_;
    if (asLeft || SameFile(fd_, path_, st)) {
      lockDepth_ = 1;
      return true;
    }
    // A compaction put a new file in place while we waited: lock that one.
    const int fresh =
        OpenJournalFile(path_, (writable_ ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fresh < 0) return false;
    flock(fd_, LOCK_UN);
    Retire(fd_);
    fd_ = fresh;
    leftSize_ = -1;
  }
  return false;
}

void CollectionJournal::Leave(off_t size) {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return;
  leftInode_ = st.st_ino;
  leftSize_ = size;
}

void CollectionJournal::Retire(int fd) {
  // Closing the last handle of a replaced file frees its blocks (a discard on some disks): a
  // millisecond that belongs on the flush thread, not on the caller's.
  std::lock_guard<std::mutex> lock(mutex_);
  retired_.push_back(fd);
}

void CollectionJournal::CloseRetired() {
  std::vector<int> retired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retired.swap(retired_);
  }
  for (int fd : retired) close(fd);
}

void CollectionJournal::Unlock() {
  if (lockDepth_ == 0) return;
  if (--lockDepth_ == 0) flock(fd_, LOCK_UN);
  fileMutex_.unlock();
}

bool CollectionJournal::WithLock(const std::function<void()>& work) {
  if (!Relock()) return false;
  work();
  Unlock();
  return true;
}

bool CollectionJournal::ReadHeader(JournalHeader& header) {
  char bytes[kHeaderSize];
  if (pread(fd_, bytes, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize)) return false;
  if (memcmp(bytes, kHeaderMagic, sizeof kHeaderMagic) != 0) return false;
  header.id.assign(bytes + 8, kIdSize);
  for (char c : header.id)
    if (!g_ascii_isxdigit(c)) return false;
  header.base = GetU64(bytes + 8 + kIdSize);
  header.last = GetU64(bytes + 16 + kIdSize);
  return header.last >= header.base;
}

bool CollectionJournal::WriteHeader(const JournalHeader& header) {
  const std::string bytes = EncodeHeader(header);
  return WriteAll(fd_, bytes.data(), bytes.size(), 0, nullptr);
}

std::optional<JournalHeader> CollectionJournal::Header() {
  if (!Relock()) return std::nullopt;
  JournalHeader header;
  const bool ok = ReadHeader(header);
  std::string error;
  std::vector<JournalRecord> pending;
  // A reader that may not write takes the front's records into account; so does a writer whose
  // move the disk refused.
  const bool moved = ok && writable_ && front_ && MoveFrontLocked(header, &error);
  if (ok && !moved && (!writable_ || front_)) ReadFrontLocked(header.last, pending, header);
  Unlock();
  if (!ok) return std::nullopt;
  return header;
}

std::uint64_t CollectionJournal::Append(const CollectionChange& change, std::string* error) {
  if (!writable_) return *error = "the journal is open for reading only", 0;
  std::string bytes = EncodeJournalRecord({1, change});
  return Record(bytes, 1, NumberRecord, error);
}

std::uint64_t CollectionJournal::AppendBatch(const std::vector<CollectionChange>& changes,
                                             std::string* error) {
  if (!writable_) return *error = "the journal is open for reading only", 0;
  if (changes.empty() || changes.size() > UINT32_MAX) return *error = "no changes to append", 0;
  std::string bytes = EncodeJournalBatch(1, changes);
  if (bytes.size() > kMaxBatchBytes) return *error = "the changes are too many to record at once", 0;
  return Record(bytes, static_cast<std::uint32_t>(changes.size()), NumberBatch, error);
}

std::uint64_t CollectionJournal::Record(
    std::string& bytes, std::uint32_t count,
    const std::function<void(std::string&, std::uint64_t)>& number, std::string* error) {
  std::uint64_t first = 0;
  if (front_) {
    switch (front_->Put(bytes, count, number, &first)) {
      case JournalFront::PutResult::kDone:
        NoteAppended();
        return first;
      case JournalFront::PutResult::kLocked:
        return *error = "the journal is held by another process", 0;
      case JournalFront::PutResult::kFull:
      case JournalFront::PutResult::kRefusing:
        break;  // through the file, which tells whether the disk takes it
    }
  }
  return AppendToFile(bytes, count, number, error);
}

std::uint64_t CollectionJournal::AppendToFile(
    std::string& bytes, std::uint32_t count,
    const std::function<void(std::string&, std::uint64_t)>& number, std::string* error) {
  if (!Relock()) return *error = strerror(errno), 0;
  // The front stays held: nobody is numbered between the records it holds and these.
  std::optional<JournalFront::Hold> hold;
  if (front_) hold.emplace(*front_);
  std::uint64_t first = 0;
  JournalHeader header;
  struct stat st {};
  if (hold && !hold->ok()) {
    *error = "the journal is held by another process";
  } else if (!ReadHeader(header)) {
    *error = "the journal cannot be read";
  } else if (front_ && !MoveFrontLocked(header, error)) {
    // The disk refuses what waits already: this change is refused with it.
  } else if (fstat(fd_, &st) != 0) {
    *error = strerror(errno);
  } else {
    // The numbers are taken first: records that then fail leave a gap, never a number twice.
    const std::uint64_t next = std::max(header.last, front_ ? front_->Last() : 0) + 1;
    header.last = next + count - 1;
    number(bytes, next);
    if (!WriteHeader(header)) {
      *error = strerror(errno);
    } else {
      if (front_) front_->SetLast(header.last);
      if (!WriteAll(fd_, bytes.data(), bytes.size(), st.st_size, error)) {
        if (ftruncate(fd_, st.st_size) != 0) { /* the reader skips a torn record */ }
      } else {
        first = next;
        Leave(st.st_size + static_cast<off_t>(bytes.size()));
      }
    }
  }
  hold.reset();
  Unlock();
  if (first != 0) NoteAppended();
  return first;
}

void CollectionJournal::NoteAppended() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++appended_;
    if (!syncer_.joinable()) syncer_ = std::thread([this] { SyncLoop(); });
    // A syncer that is gathering or flushing takes this record too, without a wake-up.
    wake = syncerIdle_;
  }
  if (wake) wake_.notify_all();
}

bool CollectionJournal::MoveFrontLocked(JournalHeader& header, std::string* error, bool* wrote) {
  const JournalFront::Pending pending = front_->Peek();
  // Only whole records numbered past the file's last go in: a move cut short after its
  // records were written (and before the front heard of it) is not written twice.
  std::string bytes;
  std::uint64_t last = header.last;
  std::size_t at = 0;
  while (at < pending.bytes.size()) {
    std::size_t used = 0;
    const std::uint64_t number =
        LastNumberOf(pending.bytes.data() + at, pending.bytes.size() - at, &used);
    if (number == 0 || used == 0 || used > pending.bytes.size() - at) {
      g_warning("dropping %zu bytes of the journal's front that are no records",
                pending.bytes.size() - at);
      break;
    }
    if (number > header.last) bytes.append(pending.bytes, at, used), last = number;
    at += used;
  }
  if (bytes.empty()) {
    front_->Moved(pending.end);
    return true;
  }
  struct stat st {};
  JournalHeader moved = header;
  moved.last = last;
  // Records first, then the header that counts them: a crash in between leaves records the
  // header does not count yet, which the next move finds and skips.
  if (fstat(fd_, &st) != 0 || !WriteAll(fd_, bytes.data(), bytes.size(), st.st_size, error) ||
      !WriteHeader(moved)) {
    if (error->empty()) *error = strerror(errno);
    if (st.st_size > 0 && ftruncate(fd_, st.st_size) != 0) { /* a torn record is skipped */ }
    front_->Refused();
    return false;
  }
  header = moved;
  Leave(st.st_size + static_cast<off_t>(bytes.size()));
  front_->Moved(pending.end);
  if (wrote != nullptr) *wrote = true;
  return true;
}

void CollectionJournal::ReadFrontLocked(std::uint64_t after, std::vector<JournalRecord>& out,
                                        JournalHeader& header) {
  std::unique_ptr<JournalFront> opened;
  JournalFront* front = front_.get();
  if (front == nullptr) front = (opened = JournalFront::OpenExisting(header.id)).get();
  if (front == nullptr) return;
  const JournalFront::Pending pending = front->Peek();
  std::uint64_t previous = out.empty() ? header.last : std::max(header.last, out.back().sequence);
  std::size_t at = 0;
  while (at < pending.bytes.size()) {
    const char* data = pending.bytes.data() + at;
    const std::size_t size = pending.bytes.size() - at;
    std::size_t used = 0;
    std::vector<JournalRecord> records;
    if (IsJournalBatch(data, size)) {
      if (!DecodeJournalBatch(data, size, &used, records)) break;
    } else if (auto record = DecodeJournalRecord(data, size, &used)) {
      records.push_back(std::move(*record));
    } else {
      break;
    }
    at += used;
    if (records.front().sequence <= previous) continue;
    previous = records.back().sequence;
    header.last = std::max(header.last, previous);
    for (JournalRecord& record : records)
      if (record.sequence > after) out.push_back(std::move(record));
  }
}

void CollectionJournal::OnRefusal(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  onRefusal_ = std::move(observer);
}

void CollectionJournal::MoveFront() {
  if (!front_) return;
  std::string error;
  bool moved = false;
  if (Relock()) {
    JournalHeader header;
    moved = ReadHeader(header) && MoveFrontLocked(header, &error);
    if (error.empty() && !moved) error = "the journal cannot be read";
    Unlock();
  } else {
    error = strerror(errno);
  }
  if (error == refusal_) return;
  refusal_ = error;
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observer = onRefusal_;
  }
  if (observer) observer(error);
}

void CollectionJournal::SyncLoop() {
  static std::once_flag tidied;
  std::call_once(tidied, JournalFront::RemoveUnused);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    syncerIdle_ = true;
    // Now and then a look at the front too: records of a writer killed before its move, or
    // kept while the disk refused them, go in without waiting for a change of this process.
    const bool woken = wake_.wait_for(lock, kLookAtFrontEvery,
                                      [this] { return stopping_ || appended_ != synced_; });
    syncerIdle_ = false;
    if (appended_ == synced_ && stopping_) return;
    if (!woken && !(front_ && front_->HasPending())) continue;
    // Changes come in bursts (typing a name, a drag of many entries, notices from a script): one
    // flush a moment after the first serves the whole burst, instead of a disk flush per change
    // competing with the announcements for the CPU.
    if (woken) {
      // Into the file at once (a record in shared memory alone is lost with a reboot before
      // the next start); the flush waits for the rest of the burst.
      lock.unlock();
      MoveFront();
      lock.lock();
      wake_.wait_for(lock, kGatherBeforeFlush, [this] { return stopping_ || flushWanted_; });
    }
    flushWanted_ = false;
    const std::uint64_t target = appended_;
    lock.unlock();
    MoveFront();
    // Files that the changes name (snapshots) reach the disk before the changes do.
    FlushFilesHandedOver();
    // By path: after a compaction the records live in the new file (which was flushed whole).
    const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      fdatasync(fd);
      close(fd);
    }
    CloseRetired();
    lock.lock();
    synced_ = target;
    flushed_.notify_all();
  }
}

void CollectionJournal::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (synced_ != appended_) {
    flushWanted_ = true;
    wake_.notify_all();
  }
  flushed_.wait(lock, [this] { return synced_ == appended_ || !syncer_.joinable(); });
}

bool CollectionJournal::ReadRecordsLocked(std::uint64_t after, std::vector<JournalRecord>& out,
                                          off_t* validEnd) {
  std::string bytes;
  if (!ReadAll(fd_, bytes) || bytes.size() < kHeaderSize) return false;
  std::size_t at = kHeaderSize;
  std::uint64_t previous = 0;
  *validEnd = static_cast<off_t>(at);
  while (at < bytes.size()) {
    std::size_t used = 0;
    if (IsJournalBatch(bytes.data() + at, bytes.size() - at)) {
      std::vector<JournalRecord> batch;
      std::uint64_t last = 0;
      // Numbered after everything before it, as every record is.
      if (GetU64(bytes.data() + at + 8) > previous &&
          DecodeJournalBatch(bytes.data() + at, bytes.size() - at, &used, batch, after, &last)) {
        at += used;
        *validEnd = static_cast<off_t>(at);
        previous = last;
        for (JournalRecord& record : batch) out.push_back(std::move(record));
        continue;
      }
    }
    auto record = DecodeJournalRecord(bytes.data() + at, bytes.size() - at, &used);
    if (!record || record->sequence <= previous) {
      // A torn record (a write cut short by a crash): look for the next whole one.
      const std::size_t next = bytes.find("SJWR", at + 1);
      if (next == std::string::npos) break;
      at = next;
      continue;
    }
    at += used;
    *validEnd = static_cast<off_t>(at);
    previous = record->sequence;
    if (record->sequence > after) out.push_back(std::move(*record));
  }
  return true;
}

bool CollectionJournal::ReadAfter(std::uint64_t after, std::vector<JournalRecord>& out,
                                  JournalHeader& header) {
  if (!Relock()) return false;
  off_t end = 0;
  std::string error;
  bool ok = ReadHeader(header);
  // A reader that cannot move the front's records (read-only, or the disk refuses) reads them.
  const bool moved = ok && writable_ && front_ && MoveFrontLocked(header, &error);
  ok = ok && ReadRecordsLocked(after, out, &end);
  if (ok && !moved && (!writable_ || front_)) ReadFrontLocked(after, out, header);
  Unlock();
  return ok;
}

bool CollectionJournal::Compact(std::uint64_t through, std::string* error) {
  if (!writable_) return *error = "the journal is open for reading only", false;
  if (!Relock()) return *error = strerror(errno), false;
  bool ok = false;
  JournalHeader header;
  std::vector<JournalRecord> keep;
  off_t end = 0;
  if (!ReadHeader(header) || (front_ && !MoveFrontLocked(header, error)) ||
      !ReadRecordsLocked(through, keep, &end)) {
    if (error->empty()) *error = "the journal cannot be read";
  } else if (through <= header.base) {
    ok = true;  // nothing to drop
  } else {
    header.base = std::min(through, header.last);
    std::string bytes = EncodeHeader(header);
    for (const JournalRecord& r : keep) bytes += EncodeJournalRecord(r);
    const std::string temp = path_ + ".new";
    unlink(temp.c_str());
    const int fd = OpenJournalFile(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Locked before it takes the journal's place, so that nobody appends to it before we let go.
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || !WriteAll(fd, bytes.data(), bytes.size(), 0, error) ||
        fsync(fd) != 0 || rename(temp.c_str(), path_.c_str()) != 0) {
      if (error->empty()) *error = strerror(errno);
      if (fd >= 0) close(fd);
      unlink(temp.c_str());
    } else {
      SyncDirectory(path_);
      const int depth = lockDepth_;
      close(fd_);  // lets go of the old file; waiters find the new one
      fd_ = fd;
      leftSize_ = -1;
      lockDepth_ = depth;
      ok = true;
    }
  }
  Unlock();
  return ok;
}

}  // namespace stashwell
