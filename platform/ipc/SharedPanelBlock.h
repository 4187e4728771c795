#pragma once
// The shared panel block: a POSIX shared-memory object private to the user, one per collection
// directory, holding the panel table and the latest notice in the fixed 2,728-byte layout that all
// processes of this build read, followed by fields of our own: a process-shared robust mutex that
// serialises senders and registration, the owner process of every table entry, and the table of
// live processes (so that a dead process's entries can be pruned).
//
// Any process of the user can write anything into the block, so nothing read from it is trusted:
// counts and indexes are clamped, and each time the lock is taken the tables are put back into
// shape. A block that makes no sense at all (its header or its mutex destroyed) is set up afresh,
// and every process enters itself and its windows again at its next lock.

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell {

// The fixed layout (little-endian).
constexpr size_t kPanelBlockSize = 0xAA8;
constexpr size_t kWindowCountOffset = 0x000;
constexpr size_t kCurrentWindowOffset = 0x004;
constexpr size_t kWindowTableOffset = 0x008;
constexpr size_t kParentKeyOffset = 0x408;
constexpr size_t kNodeKeyOffset = 0x458;
constexpr size_t kNameOffset = 0x4A8;
constexpr size_t kLinkOffset = 0x6A8;
constexpr size_t kValueOffset = 0x8A8;
constexpr int kMaxPanelWindows = 256;
constexpr int kMaxPanelProcesses = 256;

enum class NoticeSlot { kParentKey, kNodeKey, kName, kLink, kValue };
// Byte offset of a slot in the block.
size_t SlotOffset(NoticeSlot slot);
// Capacity of a slot in UTF-16 units, terminator included (40 for keys, 256 for the others).
size_t SlotUnits(NoticeSlot slot);

constexpr uint32_t kProcessHoldsStore = 1;

struct PanelProcess {
  int32_t pid = 0;
  uint32_t flags = 0;
  uint64_t startTime = 0;  // from /proc, so that a reused pid is not taken for the dead process
  uint64_t storeSeq = 0;   // order in which processes loaded their collection store (1 = first)
};

// Start time of a running process (clock ticks since boot), or 0 when it does not run.
uint64_t ProcessStartTime(pid_t pid);
// getpid() without a system call each time (the notice path asks dozens of times per change);
// a forked child learns its own.
pid_t CurrentProcessId();

class SharedPanelBlock {
 public:
  class Guard {
   public:
    explicit Guard(SharedPanelBlock* block) : block_(block) {}
    Guard(Guard&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (block_ != nullptr) block_->Unlock();
    }

   private:
    SharedPanelBlock* block_;
  };

  // Opens the block of the current collection directory, creating it zero-filled when missing, and
  // enters this process into its process table. The block goes by NameForCollection(); when an
  // object under that name is not plainly ours (another user may create names in /dev/shm), or not
  // of this build, it goes by a random name instead, kept in the private runtime folder where only
  // the user's processes read it.
  static std::unique_ptr<SharedPanelBlock> OpenForCollection(std::string* error);
  // Opens the object `shmName` (a leading '/' and no other) serialising creation with `lockPath`.
  static std::unique_ptr<SharedPanelBlock> Open(const std::string& shmName,
                                                const std::string& lockPath, std::string* error);
  // "/stashwell-<uid>-<hash of the real collection directory path>".
  static std::string NameForCollection();
  // Whether `name` is one this user's blocks go by ("/stashwell-<uid>-" and lower-case hex).
  static bool IsBlockName(const std::string& name);
  // Unlinks this user's blocks in which no process runs any more, left by processes that were
  // killed, each checked under its creation lock (in `runtime`, with its trailing '/') when it has
  // one, and only when untouched for a while; returns how many.
  static int RemoveAbandonedBlocks(const std::string& runtime);

  ~SharedPanelBlock();
  SharedPanelBlock(const SharedPanelBlock&) = delete;
  SharedPanelBlock& operator=(const SharedPanelBlock&) = delete;

  const std::string& name() const { return name_; }
  // The 2,728 bytes of the fixed layout.
  const uint8_t* Layout() const { return base_; }

  // Takes the lock; while another process holds it, calls `whileWaiting` every few milliseconds;
  // nothing after `timeoutMs`. A holder that died is taken over and the tables are repaired.
  std::optional<Guard> Lock(const std::function<void()>& whileWaiting, int timeoutMs);

  // Everything below: with the lock held.
  int32_t WindowCount() const;
  uint32_t WindowAt(int index) const;
  int32_t WindowOwner(int index) const;
  uint32_t CurrentWindow() const;
  void SetCurrentWindow(uint32_t window);
  // Writes `text` with its terminator, cut at a UTF-16 boundary to fit the slot.
  void WriteSlot(NoticeSlot slot, std::u16string_view text);
  std::u16string ReadSlot(NoticeSlot slot) const;

  // Appends at the end of the table; false when all 256 entries are in use.
  bool AppendWindow(uint32_t window, int32_t ownerPid);
  // Removes the first entry equal to `window`, keeping the order of the others; false if absent.
  bool RemoveWindow(uint32_t window);
  // A handle that is not 0 and not in use in the table.
  uint32_t NewWindowHandle();

  // Adds or refreshes this process's entry; false when the process table is full.
  bool AddProcess(pid_t pid, uint64_t startTime);
  // Removes the process's entry and its table entries.
  void RemoveProcess(pid_t pid);
  PanelProcess* FindProcess(pid_t pid);
  std::vector<PanelProcess> Processes() const;
  uint64_t NextStoreSeq();
  // The next number of the one order in which every process takes the notices (1, 2, ...).
  uint64_t NextNoticeSeq();
  // Removes processes that no longer run (and their windows) and windows without a live owner;
  // returns the number of windows removed.
  int PruneDead();
  // Called, with the lock held, for each process that PruneDead found dead (to clear its traces).
  void SetOnDeadProcess(std::function<void(pid_t)> callback) { onDead_ = std::move(callback); }

  // Takes this process out (with its windows) and unlinks the object when no live process is left.
  void Leave();

 private:
  struct Own;
  SharedPanelBlock(std::string name, std::string lockPath, uint8_t* base, size_t size);
  // With the creation lock held: opens (or, with `fresh`, creates exclusively) the object.
  static std::unique_ptr<SharedPanelBlock> OpenLocked(const std::string& shmName,
                                                      const std::string& lockPath, bool fresh,
                                                      std::string* error);
  Own* own() const;
  int32_t ProcessCount() const;
  void RepairAfterDeadOwner();
  // With the lock held: clamps the counts and drops entries that make no sense.
  void Tidy();
  // Sets the whole block up afresh (serialised by the creation lock); false when that failed.
  bool Rebuild(const char* why);
  // Whether the object open at `fd` is of this build and none of its processes runs.
  static bool HoldsNoLiveProcess(int fd);
  // True when the recorded holder of the lock is not a process of the table that still runs.
  bool HolderIsGone() const;
  // With the lock just taken: enters this process and its windows again where they were lost (to
  // a rebuild, or to counts another process wrote out of range).
  void EnterAgainWhereLost();
  void Unlock();

  // What this process had in the block at its last unlock, to enter it again after a rebuild.
  uint64_t generation_ = 0;
  PanelProcess self_{};
  std::vector<uint32_t> ownWindows_;
  uint64_t lastNoticeSeq_ = 0;
  uint64_t lastStoreSeq_ = 0;
  bool holdsCreationLock_ = false;  // set while Open or Leave holds it, so Rebuild does not wait

  std::string name_;
  std::string lockPath_;
  uint8_t* base_;
  size_t size_;
  std::function<void(pid_t)> onDead_;
};

}  // namespace stashwell
