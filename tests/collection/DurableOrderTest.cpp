// A file handed over before a change reaches the disk before the change does: while the journal's
// flush runs, the page cache is watched, and the change's record is never seen on the disk with
// the file still waiting.

#include "collection/DurableOrder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "collection/CollectionJournal.h"
#include "tests/support/PageCacheState.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using test::PageCacheStateOf;

CollectionChange Change(const std::string& name) {
  CollectionChange change;
  change.type = ChangeType::kFlagCleared;
  change.name = name;
  return change;
}

class DurableOrderTest : public test::TempHomeTest {};

TEST_F(DurableOrderTest, AFileHandedOverIsOnTheDiskBeforeTheChangeAfterIt) {
  const std::string directory = temp_.home();
  if (!test::DirtyPagesShowIn(directory.c_str()))
    GTEST_SKIP() << "this file system does not show what waits to be written";
  std::string error;
  auto journal = CollectionJournal::Open(directory, &error);
  ASSERT_TRUE(journal) << error;
  ASSERT_NE(journal->Append(Change("before"), &error), 0u) << error;
  journal->Flush();
  const int journalFd = open(CollectionJournal::PathIn(directory).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(journalFd, 0);
  ASSERT_TRUE(PageCacheStateOf(journalFd).Clean());

  // A large file written and renamed into place without a flush, as a snapshot is: its flush
  // takes long enough for the watch below to see it under way.
  const std::string folder = directory + "Stashwell/";
  test::WriteFile(folder + "k.html.tmp", "");
  const int fd = open((folder + "k.html.tmp").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string bytes(1 << 20, 's');
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(rename((folder + "k.html.tmp").c_str(), (folder + "k.html").c_str()), 0);
  const int file = open((folder + "k.html").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_FALSE(PageCacheStateOf(file).Clean()) << "written, not yet on the disk";

  FlushBeforeNextRecord(fd, folder);
  // The record waits in the journal's front: the flush thread writes it into the file and
  // flushes it, after the file handed over.
  struct stat st {};
  ASSERT_EQ(fstat(journalFd, &st), 0);
  const off_t withoutRecord = st.st_size;
  ASSERT_NE(journal->Append(Change("after"), &error), 0u) << error;

  std::atomic<bool> reported{false};
  std::thread flusher([&] {
    journal->Flush();
    reported = true;
  });
  // The journal first, then the file: a record seen on the disk with the file seen waiting
  // afterwards was written before the file was.
  bool recordFirst = false;
  int looks = 0;
  while (!reported) {
    const bool recordOnDisk = fstat(journalFd, &st) == 0 && st.st_size > withoutRecord &&
                              PageCacheStateOf(journalFd).Clean();
    if (recordOnDisk && !PageCacheStateOf(file).Clean()) recordFirst = true;
    ++looks;
  }
  flusher.join();
  EXPECT_FALSE(recordFirst) << "the change reached the disk before the file it names";
  EXPECT_TRUE(PageCacheStateOf(file).Clean()) << "the file is on the disk once the change is";
  EXPECT_TRUE(PageCacheStateOf(journalFd).Clean());
  EXPECT_GT(looks, 1);
  close(file);
  close(journalFd);
}

}  // namespace
}  // namespace stashwell
