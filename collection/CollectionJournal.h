#pragma once
// stashwell.journal beside stashwell.xml: every change to the collection, in the one order of all
// processes, appended as it is made (before anyone is told of it) and flushed to disk in the
// background. stashwell.xml is the collection as of the journal's base; loading replays what is
// newer. A header holds the journal's id (which the file's mark names), the base (the last change
// already written into stashwell.xml) and the last sequence number in the file. Writes, reads and
// compaction are serialised between processes by a lock on the journal file itself; a compaction
// replaces the file, and a writer that locked the old one notices and locks again.
// A change is put into the journal's shared front (collection/JournalFront.h) rather than the
// file: no file system call on the change's path. The flush thread moves the front's records
// into the file and flushes them; every read moves them first (or, read-only, reads them too).

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collection/CollectionChange.h"
#include "collection/JournalFront.h"

namespace stashwell {

struct JournalRecord {
  std::uint64_t sequence = 0;
  CollectionChange change;
};

struct JournalHeader {
  std::string id;             // 32 lower-case hex digits
  std::uint64_t base = 0;     // changes up to here are in stashwell.xml
  std::uint64_t last = 0;     // the last sequence number handed out
};

// The bytes of one record; DecodeJournalRecord reads them back (nothing for a torn or foreign
// record, with the number of bytes it would have needed).
std::string EncodeJournalRecord(const JournalRecord& record);
std::optional<JournalRecord> DecodeJournalRecord(const char* data, std::size_t size,
                                                 std::size_t* used);
// The bytes of a batch: one record holding `changes` under the sequence numbers first, first + 1,
// and so on, so that they are in the journal all together or not at all (a batch cut short by a
// crash is no record). DecodeJournalBatch reads back those numbered above `after`, appending them
// to `out`; false (nothing appended) for a torn or foreign batch, with the bytes it would have
// needed in `used`. `last` is the batch's last sequence number.
std::string EncodeJournalBatch(std::uint64_t first, const std::vector<CollectionChange>& changes);
bool DecodeJournalBatch(const char* data, std::size_t size, std::size_t* used,
                        std::vector<JournalRecord>& out, std::uint64_t after = 0,
                        std::uint64_t* last = nullptr);
// Whether the bytes at `data` begin a batch rather than a single record.
bool IsJournalBatch(const char* data, std::size_t size);

class CollectionJournal {
 public:
  // Opens (creating when missing) <directory>stashwell.journal. Null with a reason when it cannot
  // be opened or written. Without the front (`withFront` false: a background writer that only
  // reads and compacts) it neither moves nor reads the records waiting in the front, and starts
  // no thread.
  static std::unique_ptr<CollectionJournal> Open(const std::string& directory, std::string* error,
                                                 bool withFront = true);
  // The journal of `directory` for reading only; null when there is none (or it cannot be read).
  static std::unique_ptr<CollectionJournal> OpenReadOnly(const std::string& directory);
  static std::string PathIn(const std::string& directory);
  ~CollectionJournal();
  CollectionJournal(const CollectionJournal&) = delete;
  CollectionJournal& operator=(const CollectionJournal&) = delete;

  // Appends `change` with the next sequence number, which it returns; 0 with a reason when the
  // disk refused it (full, read-only): then nobody must be told of the change. The bytes are in
  // the shared front (a killed process loses nothing) at once; the move into the file and the
  // flush to the disk follow within a few milliseconds on a thread of its own, one flush for a
  // burst of appends. The disk's refusal of a move is learnt there (see OnRefusal): the records
  // wait in the front until it takes them, and appends go to the file directly meanwhile, so
  // that each learns whether the disk takes it.
  std::uint64_t Append(const CollectionChange& change, std::string* error);
  // Appends `changes` (not empty) as one batch under consecutive sequence numbers and returns the
  // first; 0 with a reason when the disk refused it, and then none of them is in the journal.
  std::uint64_t AppendBatch(const std::vector<CollectionChange>& changes, std::string* error);
  // Every record newer than `after`, in order, and the header as it stood. False when the
  // journal cannot be read.
  bool ReadAfter(std::uint64_t after, std::vector<JournalRecord>& out, JournalHeader& header);
  // The header as it stands.
  std::optional<JournalHeader> Header();
  // Drops the records up to `through` (which stashwell.xml now holds) and makes it the base.
  bool Compact(std::uint64_t through, std::string* error);
  // Waits until everything appended so far is flushed to the disk.
  void Flush();
  // Takes the journal lock for `work` (appends from other processes wait meanwhile). False when
  // the lock cannot be had.
  bool WithLock(const std::function<void()>& work);
  // Called on the flush thread when moving the front's records into the file fails (with the
  // reason), and again with "" once the disk takes them.
  void OnRefusal(std::function<void(const std::string&)> observer);

 private:
  CollectionJournal(std::string path, bool writable);
  bool Relock();
  bool LockFile();
  void Unlock();
  bool ReadHeader(JournalHeader& header);
  bool WriteHeader(const JournalHeader& header);
  bool ReadRecordsLocked(std::uint64_t after, std::vector<JournalRecord>& out,
                         off_t* validEnd);
  void SyncLoop();
  // Puts `count` changes, numbered by `number`, into the front, or into the file when the front
  // cannot take them.
  std::uint64_t Record(std::string& bytes, std::uint32_t count,
                       const std::function<void(std::string&, std::uint64_t)>& number,
                       std::string* error);
  // Writes `count` changes, numbered by `number`, straight into the file (the front moved first).
  std::uint64_t AppendToFile(std::string& bytes, std::uint32_t count,
                             const std::function<void(std::string&, std::uint64_t)>& number,
                             std::string* error);
  void NoteAppended();
  // With the lock held and `header` as the file has it: the front's records into the file
  // (`wrote` says whether there were any).
  bool MoveFrontLocked(JournalHeader& header, std::string* error, bool* wrote = nullptr);
  // The front's records that a reader who cannot move them takes on top of the file's.
  void ReadFrontLocked(std::uint64_t after, std::vector<JournalRecord>& out,
                       JournalHeader& header);
  // One move on the flush thread, told to the observer when it fails or mends.
  void MoveFront();
  // Remembers the file and the size this process left it with.
  void Leave(off_t size);
  // Hands a handle of a replaced file to the flush thread to close.
  void Retire(int fd);
  void CloseRetired();

  std::string path_;
  bool writable_;
  int fd_ = -1;
  std::recursive_mutex fileMutex_;  // held with the file lock, for its depth
  int lockDepth_ = 0;
  // What this process last wrote: the file's inode and size after it.
  ino_t leftInode_ = 0;
  off_t leftSize_ = -1;
  // The background flush.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  // How long the syncer gathers appends before it flushes them together.
  static constexpr std::chrono::milliseconds kGatherBeforeFlush{4};
  // How often an idle syncer looks for records that wait in the front.
  static constexpr std::chrono::milliseconds kLookAtFrontEvery{500};
  std::uint64_t appended_ = 0;
  std::uint64_t synced_ = 0;
  bool stopping_ = false;
  bool syncerIdle_ = false;   // waiting for an append to wake it
  bool flushWanted_ = false;  // Flush() waits: no more gathering
  std::vector<int> retired_;   // handles of replaced files, closed by the flush thread
  std::thread syncer_;
  std::unique_ptr<JournalFront> front_;
  std::function<void(const std::string&)> onRefusal_;
  std::string refusal_;  // the reason the last move failed (flush thread only)
};

}  // namespace stashwell
