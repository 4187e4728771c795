#pragma once
// The shared front of a journal: a block of shared memory (one per journal id, private to the
// user) into which every process puts its records as it makes a change, so that a change costs
// the main loop no call into the file system. The journal's flush thread moves the records into
// the journal file, in order, a few milliseconds later. The block outlives a killed process:
// a record that peers were told of is moved by whoever locks the journal next, and a record the
// disk refused to take stays in it until the disk takes it.
//
// The numbers of the one order of all processes are handed out here while a front exists (it is
// set up from the journal file's header, under the journal's file lock).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace stashwell {

class JournalFront {
 public:
  // Opens the front of the journal `id` (32 hex digits) at `path`, making it when missing with
  // `last` as the last number handed out. Called with the journal's file lock held, so that
  // making and removing a front never race. Null with a reason when there is no shared memory.
  static std::unique_ptr<JournalFront> Open(const std::string& id, std::uint64_t last,
                                            const std::string& path, std::string* error);
  // The front of `id` when it exists, without making one (for readers).
  static std::unique_ptr<JournalFront> OpenExisting(const std::string& id);
  ~JournalFront();
  JournalFront(const JournalFront&) = delete;
  JournalFront& operator=(const JournalFront&) = delete;

  enum class PutResult { kDone, kFull, kRefusing, kLocked };
  // Puts `bytes`, a record or batch of `count` changes, after the last one, with the next
  // `count` numbers, the first of which `number` writes into the bytes (and `first` returns).
  // kFull: no room; kRefusing: the last move into the file failed (the caller then writes to
  // the file itself, and so learns whether the disk takes it); kLocked: another process held
  // the front too long. Nothing is numbered unless kDone.
  PutResult Put(std::string& bytes, std::uint32_t count,
                const std::function<void(std::string&, std::uint64_t)>& number,
                std::uint64_t* first);

  // The records not yet in the file, as a copy, with the offset that marks their end.
  struct Pending {
    std::string bytes;
    std::uint64_t end = 0;
  };
  Pending Peek();
  // The file holds everything before `end` now (and the disk takes writes again).
  void Moved(std::uint64_t end);
  // The move into the file failed: records wait, and Put refuses until a move succeeds.
  void Refused();
  // Numbers taken past the front (a batch too large for it, or a change made while the disk
  // refused, written to the file directly while the caller holds the front with Hold). `Last`
  // and `SetLast` only under Hold. Peek, Moved and Refused may be called under it.
  class Hold {
   public:
    explicit Hold(JournalFront& front);
    ~Hold();
    bool ok() const { return ok_; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    JournalFront& front_;
    bool ok_ = false;
  };
  std::uint64_t Last() const;
  void SetLast(std::uint64_t last);
  // Whether records wait to be moved (a look without the lock: a hint for the flush thread).
  bool HasPending() const;
  // Removes the front when this is the last process using it and nothing waits to be moved.
  // Called with the journal's file lock held.
  void RemoveIfLast();
  // Removes the fronts of this user that no process uses and that hold nothing, or whose
  // journal file is gone.
  static void RemoveUnused();

  static std::string NameOf(const std::string& id);
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;

 public:
  struct Block;

 private:
  JournalFront(std::string name, int fd, Block* block);
  // Lock is re-entered by the thread holding it (under Hold).
  bool Lock();
  void Unlock();
  unsigned char* Data() const;

  std::string name_;
  int fd_ = -1;  // held with a shared lock while in use
  Block* block_ = nullptr;
  std::atomic<std::uint64_t> holdingThread_{0};  // a token of the thread under Hold, 0 when none
  int depth_ = 0;
};

}  // namespace stashwell
