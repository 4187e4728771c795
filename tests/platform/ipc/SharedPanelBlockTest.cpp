// The shared block on a real shared-memory object: its layout, its privacy, its tables, and the
// lock surviving a holder that dies.

#include "platform/ipc/SharedPanelBlock.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// Each test works in its own temporary home, which also decides the block's name, so tests do not
// meet in one block.
class SharedPanelBlockTest : public test::TempHomeTest {
 protected:
  // A shared-memory object lies outside the temporary home and outlives the process, so it has to
  // be unlinked separately.
  void TearDown() override { shm_unlink(SharedPanelBlock::NameForCollection().c_str()); }
  std::unique_ptr<SharedPanelBlock> Open() {
    std::string error;
    auto block = SharedPanelBlock::OpenForCollection(&error);
    EXPECT_NE(block, nullptr) << error;
    return block;
  }
  // Reads four raw bytes, lowest first, without going through the block's accessors. The top byte
  // is cast before the shift because a value such as 0xA1 would otherwise be shifted into the sign
  // bit of an int.
  uint32_t U32At(const SharedPanelBlock& block, size_t offset) {
    const uint8_t* p = block.Layout() + offset;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
};

TEST_F(SharedPanelBlockTest, LayoutIsTheFixedOneAndStartsZero) {
  // These numbers are shared by every process that maps the block, so a changed offset breaks the
  // others. The last slot runs from 0x8A8, which is 2216, for 2 * 256 bytes and ends exactly at
  // 2728.
  EXPECT_EQ(kPanelBlockSize, 2728u);
  EXPECT_EQ(SlotOffset(NoticeSlot::kParentKey), 0x408u);
  EXPECT_EQ(SlotOffset(NoticeSlot::kNodeKey), 0x458u);
  EXPECT_EQ(SlotOffset(NoticeSlot::kName), 0x4A8u);
  EXPECT_EQ(SlotOffset(NoticeSlot::kLink), 0x6A8u);
  EXPECT_EQ(SlotOffset(NoticeSlot::kValue), 0x8A8u);
  EXPECT_EQ(SlotOffset(NoticeSlot::kValue) + 2 * SlotUnits(NoticeSlot::kValue), kPanelBlockSize);
  auto block = Open();
  ASSERT_TRUE(block);
  for (size_t i = 0; i < kPanelBlockSize; ++i) ASSERT_EQ(block->Layout()[i], 0) << "byte " << i;

  auto guard = block->Lock(nullptr, 1000);
  ASSERT_TRUE(guard);
  block->AppendWindow(0x11223344, getpid());
  block->SetCurrentWindow(0xA1B2C3D4);
  block->WriteSlot(NoticeSlot::kName, u"\u00e9x");
  // The values are read back as raw bytes, so a setter and getter that agree on a wrong place
  // would still be caught.
  EXPECT_EQ(U32At(*block, kWindowCountOffset), 1u);
  EXPECT_EQ(U32At(*block, kCurrentWindowOffset), 0xA1B2C3D4u);
  EXPECT_EQ(U32At(*block, kWindowTableOffset), 0x11223344u);
  const uint8_t* name = block->Layout() + kNameOffset;
  // Two characters and the terminator take six bytes: E9 00, 78 00, 00 00.
  EXPECT_EQ(std::vector<int>(name, name + 6), (std::vector<int>{0xE9, 0, 'x', 0, 0, 0}))
      << "UTF-16LE, terminated";
}

TEST_F(SharedPanelBlockTest, ObjectIsPrivateAndNamedPerCollection) {
  auto block = Open();
  ASSERT_TRUE(block);
  // Opened a second time by name, to see the mode and owner that another process would find.
  const int fd = shm_open(block->name().c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  fstat(fd, &st);
  close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  const std::string first = SharedPanelBlock::NameForCollection();
  // A second temporary home is a second collection for as long as it is in scope.
  test::TempHome other;
  EXPECT_NE(SharedPanelBlock::NameForCollection(), first) << "two collections never share a block";
  block->Leave();
}

// Whatever stands at the block's name or in the runtime folder and is not plainly ours is refused,
// never used. Rows that need another user's files run only where the test may make them (root).
TEST_F(SharedPanelBlockTest, RefusesWhatIsNotPlainlyOurs) {
  // Giving a file to another user needs privilege, so for an ordinary user the fchown rows report
  // that they are not possible.
  constexpr uid_t kOther = 65534;
  struct Row {
    const char* what;
    std::function<bool(int fd)> prepare;  // on the pre-created object; false: row not possible
    const char* reason;
  };
  // The third row is wrong in both mode and owner, yet expects the owner to be named, so ownership
  // has to be judged before the mode.
  const std::vector<Row> rows = {
      {"an object others may read", [](int fd) { return fchmod(fd, 0644) == 0; }, "0600"},
      {"an object of another user", [](int fd) { return fchown(fd, kOther, kOther) == 0; },
       "another user"},
      {"another user's object open to all",
       [](int fd) { return fchmod(fd, 0666) == 0 && fchown(fd, kOther, kOther) == 0; },
       "another user"},
      {"an object of the wrong size", [](int fd) { return ftruncate(fd, 100) == 0; }, "wrong size"},
  };
  for (const Row& row : rows) {
    // The pid keeps test processes that run side by side from using the same object.
    const std::string name = "/stashwell-test-" + std::to_string(getpid());
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << row.what;
    const bool possible = row.prepare(fd);
    // Taken after the preparation, so the later comparison shows whether Open resized an object
    // that it refused.
    struct stat before {};
    fstat(fd, &before);
    close(fd);
    std::string error;
    auto block = possible ? SharedPanelBlock::Open(name, temp_.root() + "/lock", &error) : nullptr;
    struct stat st {};
    const int still = shm_open(name.c_str(), O_RDONLY, 0);
    if (still >= 0) fstat(still, &st), close(still);
    // Unlinked before the skip and the checks below, so that no row leaves its object for the next
    // one, which creates it with O_EXCL.
    shm_unlink(name.c_str());
    if (!possible) continue;
    EXPECT_EQ(block, nullptr) << row.what;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.what << ": " << error;
    EXPECT_EQ(st.st_size, before.st_size) << row.what << " was changed";
  }

  // The runtime folder holds the sockets and the creation lock: another user's folder is refused.
  const std::string runtime = temp_.runtime() + "/stashwell";
  ASSERT_EQ(g_mkdir_with_parents(runtime.c_str(), 0700), 0);
  // Succeeds only with privilege; otherwise this last check does not run.
  if (chown(runtime.c_str(), kOther, kOther) == 0) {
    std::string error;
    EXPECT_EQ(SharedPanelBlock::OpenForCollection(&error), nullptr);
    EXPECT_NE(error.find("runtime"), std::string::npos) << error;
  }
}

TEST_F(SharedPanelBlockTest, TableKeepsOrderRefusesThe257thAndCutsSlots) {
  auto block = Open();
  ASSERT_TRUE(block);
  auto guard = block->Lock(nullptr, 1000);
  // Handle w sits at index w - 1. Once 100 is removed the later entries move down by one: index 98
  // still holds 99, index 99 now holds 101, and index 254 holds 256.
  for (uint32_t w = 1; w <= 256; ++w) ASSERT_TRUE(block->AppendWindow(w, getpid()));
  EXPECT_FALSE(block->AppendWindow(257, getpid())) << "the 257th entry";
  EXPECT_TRUE(block->RemoveWindow(100));
  EXPECT_FALSE(block->RemoveWindow(100));
  EXPECT_EQ(block->WindowCount(), 255);
  EXPECT_EQ(block->WindowAt(98), 99u);
  EXPECT_EQ(block->WindowAt(99), 101u);
  EXPECT_EQ(block->WindowAt(254), 256u);
  const uint32_t fresh = block->NewWindowHandle();
  EXPECT_NE(fresh, 0u);
  for (int i = 0; i < block->WindowCount(); ++i)
    EXPECT_NE(block->WindowAt(i), fresh) << "a handle in use";
  // The first handle was never put in the table, yet the next call must not return it again.
  // Checking the table for free values would not be enough.
  EXPECT_NE(block->NewWindowHandle(), fresh);

  // The slot holds 40 units including the terminator, so 100 characters are cut to 39.
  block->WriteSlot(NoticeSlot::kNodeKey, std::u16string(100, u'k'));
  EXPECT_EQ(block->ReadSlot(NoticeSlot::kNodeKey), std::u16string(39, u'k'));
  // The first half of the pair alone would still fit as unit 39, but it would be an unpaired
  // surrogate, so the whole character is dropped.
  std::u16string pair(38, u'a');
  pair += u"\U0001F600";  // units 39 and 40: the pair does not fit
  block->WriteSlot(NoticeSlot::kParentKey, pair);
  EXPECT_EQ(block->ReadSlot(NoticeSlot::kParentKey), std::u16string(38, u'a'));
}

TEST_F(SharedPanelBlockTest, ADeadHolderNeitherBlocksTheLockNorKeepsItsEntries) {
  // The parent is in the block before the fork, so its own entry must survive the pruning of the
  // child's.
  auto block = Open();
  ASSERT_TRUE(block);
  const pid_t child = fork();
  if (child == 0) {
    std::string error;
    auto mine = SharedPanelBlock::OpenForCollection(&error);
    if (!mine) _exit(2);
    auto guard = mine->Lock(nullptr, 1000);
    mine->AppendWindow(77, getpid());
    // _exit runs no destructors, so the guard is never released; returning normally would unlock
    // and defeat the test.
    _exit(0);  // dies holding the lock
  }
  int status = 0;
  // The child must be dead and reaped before the lock is tried, or the parent would just be
  // waiting for a live holder.
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const int64_t start = g_get_monotonic_time();
  auto guard = block->Lock(nullptr, 2000);
  ASSERT_TRUE(guard) << "the lock of a dead holder is taken over";
  // The wait may last 2000 ms, but taking over must need less than 500,000 microseconds, half a
  // second. A lock that merely waited for the timeout would fail here.
  EXPECT_LT(g_get_monotonic_time() - start, 500000);
  EXPECT_EQ(block->WindowCount(), 0) << "the dead process's window is pruned";
  EXPECT_EQ(block->FindProcess(child), nullptr);
  EXPECT_NE(block->FindProcess(getpid()), nullptr);
}

// Runs `check` in a forked child, as another process of the user; its exit status: 0 is success.
int InChild(const std::function<int()>& check) {
  // The child leaves through _exit, so copies of the parent's objects are not destroyed there. A
  // death by signal is reported as 100 plus its number, for example 111 for SIGSEGV (11), which
  // stays apart from the 0 and 1 that the checks return.
  const pid_t child = fork();
  if (child == 0) _exit(check());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The predictable name is in /dev/shm, where another user may create it first. Whatever stands
// there and is not ours is left alone; the panels share a block under a random name, found by
// every process of the user through the private runtime folder, so that sync stays on.
TEST_F(SharedPanelBlockTest, ATakenNameMovesTheBlockToARandomOneThatEveryProcessFinds) {
  constexpr uid_t kOther = 65534;
  struct Row {
    const char* what;
    std::function<bool(int fd)> prepare;  // false: the row is not possible here
  };
  const std::vector<Row> rows = {
      {"an object others may write", [](int fd) { return fchmod(fd, 0666) == 0; }},
      {"another user's object", [](int fd) { return fchown(fd, kOther, kOther) == 0; }},
      {"an object of the wrong size", [](int fd) { return ftruncate(fd, 100) == 0; }},
      {"an object not of this build",
       [](int fd) {
         // The write extends the empty object to 64 * 1024 = 65,536 bytes, none of them zero, so
         // it cannot pass for a fresh block.
         std::vector<uint8_t> junk(64 << 10, 0x5A);
         return pwrite(fd, junk.data(), junk.size(), 0) == static_cast<ssize_t>(junk.size());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new home for each row gives it its own predictable name and runtime folder, so a random
    // name chosen in one row is not found by the next.
    test::TempHome home;
    const std::string predictable = SharedPanelBlock::NameForCollection();
    // The name has to be occupied before the block is opened, and O_EXCL ensures that this row
    // made the object.
    const int fd = shm_open(predictable.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const bool possible = row.prepare(fd);
    struct stat before {};
    fstat(fd, &before);
    close(fd);
    if (possible) {
      std::string error;
      // Moving to another name has to be reported on stderr with the name now in use. The capture
      // is ended before the first assertion that could leave the test.
      testing::internal::CaptureStderr();
      auto block = SharedPanelBlock::OpenForCollection(&error);
      const std::string said = testing::internal::GetCapturedStderr();
      ASSERT_NE(block, nullptr) << error;
      EXPECT_NE(block->name(), predictable);
      EXPECT_NE(said.find(block->name()), std::string::npos) << said;
      const std::string shared = block->name();
      // Test assertions in the child would not reach the parent's results, so the child returns 1
      // for a failure and 0 for success.
      EXPECT_EQ(InChild([&] {
                  std::string childError;
                  auto mine = SharedPanelBlock::OpenForCollection(&childError);
                  if (!mine || mine->name() != shared) return 1;
                  mine->Leave();
                  return 0;
                }),
                0)
          << "a second process finds the same block";
      auto guard = block->Lock(nullptr, 1000);
      ASSERT_TRUE(guard);
      // Only the parent is left: leaving removes the entry of the process that calls it and keeps
      // the block for the others.
      EXPECT_EQ(block->Processes().size(), 1u) << "the child entered and left again";
      guard.reset();
      block->Leave();
      struct stat after {};
      const int still = shm_open(predictable.c_str(), O_RDONLY, 0);
      ASSERT_GE(still, 0) << "the object that was there first is left alone";
      fstat(still, &after);
      close(still);
      // The size and owner must be those noted before the open, which shows that the object was
      // neither resized nor taken over.
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_uid, before.st_uid);
    }
    // Done for rows that were not possible as well, since the object was created before that was
    // known.
    shm_unlink(predictable.c_str());
  }
}

// Our own fields after the fixed layout, as another process of the user sees them.
constexpr size_t kMagicOffset = kPanelBlockSize;
// Counts past the fixed layout: 8 bytes, the mutex and a 4-byte field. With the 40-byte mutex of
// 64-bit x86 glibc that is 2728 + 8 + 40 + 4 = 2780. The sum repeats the block's own layout by
// hand and must change with it.
constexpr size_t kProcessCountOffset = kPanelBlockSize + 8 + sizeof(pthread_mutex_t) + 4;

// Another process of the user writes nonsense into a block in use. Nothing aborts or waits: the
// next lock clamps and tidies what it reads, a block past repair is set up afresh, and this process
// and its window are in it again, so that sync goes on.
TEST_F(SharedPanelBlockTest, NonsenseWrittenIntoTheBlockIsClampedOrRebuilt) {
  struct Row {
    const char* what;
    std::function<void(uint8_t* block, size_t size)> scribble;
  };
  auto putU32 = [](uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); };
  const std::vector<Row> rows = {
      {"processCount 0x7fffffff", [&](uint8_t* b, size_t) { putU32(b + kProcessCountOffset, 0x7fffffff); }},
      {"processCount -5", [&](uint8_t* b, size_t) { putU32(b + kProcessCountOffset, uint32_t(-5)); }},
      {"windowCount 0x7fffffff and -1 in turn",
       [&](uint8_t* b, size_t) { putU32(b + kWindowCountOffset, 0x7fffffff); }},
      {"windowCount -1", [&](uint8_t* b, size_t) { putU32(b + kWindowCountOffset, 0xffffffff); }},
      {"every byte 0xFF", [](uint8_t* b, size_t size) { std::memset(b, 0xFF, size); }},
      {"the header overwritten", [&](uint8_t* b, size_t) { putU32(b + kMagicOffset, 0); }},
      {"random tables behind a sound header",
       [](uint8_t* b, size_t size) {
         GRand* rand = g_rand_new_with_seed(7);
         // Starts at the 4-byte field before the process count, so the header and mutex keep their
         // values. The next loop fills the fixed layout, leaving only the tables as nonsense.
         for (size_t i = kProcessCountOffset - 4; i < size; ++i) b[i] = uint8_t(g_rand_int(rand));
         for (size_t i = 0; i < kPanelBlockSize; ++i) b[i] = uint8_t(g_rand_int(rand));
         g_rand_free(rand);
       }},
      {"every byte random",
       [](uint8_t* b, size_t size) {
         GRand* rand = g_rand_new_with_seed(11);
         for (size_t i = 0; i < size; ++i) b[i] = uint8_t(g_rand_int(rand));
         g_rand_free(rand);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempHome home;
    auto block = Open();
    ASSERT_TRUE(block);
    uint32_t window = 0;
    {
      // The guard ends with this scope, so the damage below hits a block whose lock nobody holds.
      auto guard = block->Lock(nullptr, 1000);
      ASSERT_TRUE(guard);
      window = block->NewWindowHandle();
      ASSERT_TRUE(block->AppendWindow(window, getpid()));
    }
    // The hostile process maps the object itself.
    const int fd = shm_open(block->name().c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    fstat(fd, &st);
    // MAP_SHARED makes the writes reach the block's own mapping. The mapping stays valid after the
    // descriptor is closed.
    void* map = mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(map, MAP_FAILED);
    row.scribble(static_cast<uint8_t*>(map), st.st_size);
    munmap(map, st.st_size);

    // Whatever Lock prints while it repairs the block is swallowed, not checked.
    testing::internal::CaptureStderr();
    // This call has to do the repair; everything below reads what it left behind, still under the
    // lock.
    auto guard = block->Lock(nullptr, 2000);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(guard) << "the lock is usable again";
    EXPECT_GE(block->WindowCount(), 0);
    EXPECT_LE(block->WindowCount(), kMaxPanelWindows);
    const auto processes = block->Processes();
    EXPECT_LE(processes.size(), size_t{kMaxPanelProcesses});
    for (const PanelProcess& p : processes) EXPECT_GT(p.pid, 0);
    EXPECT_NE(block->FindProcess(getpid()), nullptr) << "this process is in the table";
    // No window may be left whose owner is missing from the process table. This process's window
    // must come back with its old handle and owner, even in the row where every byte was 0xFF and
    // the block itself kept no trace of it.
    bool found = false;
    for (int i = 0; i < block->WindowCount(); ++i) {
      EXPECT_NE(block->FindProcess(block->WindowOwner(i)), nullptr) << "window " << i;
      found = found || (block->WindowAt(i) == window && block->WindowOwner(i) == getpid());
    }
    EXPECT_TRUE(found) << "this process's window is in the table";
    // Successive notice numbers must still rise after the damage.
    const uint64_t first = block->NextNoticeSeq();
    EXPECT_GT(block->NextNoticeSeq(), first);
    // Released before the fork, because the child waits up to 2000 ms for the same lock and would
    // time out if the parent kept it.
    guard.reset();
    EXPECT_EQ(InChild([] {
                std::string error;
                auto other = SharedPanelBlock::OpenForCollection(&error);
                auto otherGuard = other ? other->Lock(nullptr, 2000) : std::nullopt;
                // Seen from the child, getppid is this test process, so the check proves that its
                // entry is visible to others and not just in its own memory.
                return otherGuard && other->FindProcess(getppid()) != nullptr ? 0 : 1;
              }),
              0)
        << "another process joins the block and sees this one";
    block->Leave();
  }
}

}  // namespace
}  // namespace stashwell
