// The journal's shared front: a change is numbered and kept in shared memory at once, and reaches
// the journal file a moment later, in the one order, whoever writes next and whatever happens
// to the process that made it (killed, or the disk refusing).

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "collection/CollectionJournal.h"
#include "collection/JournalFront.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

CollectionChange Add(const std::string& key, std::size_t nameBytes = 8) {
  return {ChangeType::kAdded, NODE_LINK, "root", key, std::string(nameBytes, 'n') + key, "",
          "https://x/" + key};
}

std::vector<std::uint64_t> Sequences(CollectionJournal& journal) {
  std::vector<JournalRecord> records;
  JournalHeader header;
  EXPECT_TRUE(journal.ReadAfter(0, records, header));
  std::vector<std::uint64_t> out;
  for (const JournalRecord& r : records) out.push_back(r.sequence);
  return out;
}

bool FrontExists(const std::string& id) {
  const int fd = shm_open(JournalFront::NameOf(id).c_str(), O_RDONLY, 0);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

class JournalFrontTest : public test::TempHomeTest {
 protected:
  std::string JournalBytes() const {
    return test::ReadFile(CollectionJournal::PathIn(temp_.home()));
  }
  std::unique_ptr<CollectionJournal> OpenJournal() {
    std::string error;
    auto journal = CollectionJournal::Open(temp_.home(), &error);
    EXPECT_TRUE(journal) << error;
    return journal;
  }
};

TEST_F(JournalFrontTest, AKilledWritersChangeIsReadAtOnceAndMovedByTheNextWriter) {
  std::string id = OpenJournal()->Header()->id;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    auto journal = CollectionJournal::Open(temp_.home(), &error);
    // Killed before its flush thread could move it (the journal's file lock, taken here on a
    // handle of its own, keeps the thread from it).
    const int held = open(CollectionJournal::PathIn(temp_.home()).c_str(), O_RDONLY);
    if (journal && held >= 0 && flock(held, LOCK_EX) == 0 &&
        journal->Append(Add("kept"), &error) == 1)
      kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not get to make its change";
  EXPECT_EQ(JournalBytes().find("nnnnnnnnkept"), std::string::npos) << "not in the file yet";

  // A reader that may not write takes it from the front.
  auto reader = CollectionJournal::OpenReadOnly(temp_.home());
  ASSERT_TRUE(reader);
  EXPECT_EQ(Sequences(*reader), (std::vector<std::uint64_t>{1}));
  // The next writer moves it into the file and numbers on after it; the last one out removes
  // the front.
  {
    auto journal = OpenJournal();
    EXPECT_NE(JournalBytes().find("nnnnnnnnkept"), std::string::npos);
    std::string error;
    EXPECT_EQ(journal->Append(Add("next"), &error), 2u) << error;
    journal->Flush();
    EXPECT_EQ(Sequences(*reader), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(FrontExists(id));
  }
  EXPECT_FALSE(FrontExists(id));
  auto again = OpenJournal();
  EXPECT_EQ(Sequences(*again), (std::vector<std::uint64_t>{1, 2}));
}

// A writer in another process that makes one change and is killed before it is moved (holding
// the journal's file lock on a handle of its own); the id of the journal in `directory`.
std::string KilledAfterAChange(const std::string& directory) {
  std::string error;
  std::string id;
  if (auto journal = CollectionJournal::Open(directory, &error)) id = journal->Header()->id;
  const pid_t child = fork();
  if (child == 0) {
    auto journal = CollectionJournal::Open(directory, &error);
    const int held = open(CollectionJournal::PathIn(directory).c_str(), O_RDONLY);
    if (journal && held >= 0 && flock(held, LOCK_EX) == 0 &&
        journal->Append(Add("kept"), &error) != 0)
      kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  return id;
}

TEST_F(JournalFrontTest, ATidyUpKeepsWhatWaitsForAJournalThatStandsAndDropsTheRest) {
  const std::string gone = temp_.home() + "gone/";
  ASSERT_EQ(g_mkdir_with_parents(gone.c_str(), 0700), 0);
  const std::string standingId = KilledAfterAChange(temp_.home());
  const std::string goneId = KilledAfterAChange(gone);
  test::RemoveTree(gone);
  JournalFront::RemoveUnused();
  EXPECT_TRUE(FrontExists(standingId)) << "its change waits for the next writer";
  EXPECT_FALSE(FrontExists(goneId)) << "nobody could ever move it";
  auto journal = OpenJournal();
  EXPECT_EQ(Sequences(*journal), (std::vector<std::uint64_t>{1}));
}

TEST_F(JournalFrontTest, ABatchTooLargeForTheFrontGoesToTheFileInItsPlaceInTheOrder) {
  // 100 changes of 15 KB: more than the front holds, so written straight into the file.
  std::vector<CollectionChange> batch;
  for (int i = 0; i < 100; ++i) batch.push_back(Add("b" + std::to_string(i), 15000));
  ASSERT_GT(EncodeJournalBatch(1, batch).size(), JournalFront::kCapacity);
  auto writer = OpenJournal();
  std::string error;
  // Another writer's change waits in the front (put there as its main loop does, before its
  // flush thread moved it).
  auto front = JournalFront::Open(writer->Header()->id, 0,
                                  CollectionJournal::PathIn(temp_.home()), &error);
  ASSERT_TRUE(front) << error;
  std::string bytes = EncodeJournalRecord({1, Add("first")});
  std::uint64_t first = 0;
  const auto number = [](std::string& b, std::uint64_t n) {
    for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<char>(n >> (8 * i));
  };
  ASSERT_EQ(front->Put(bytes, 1, number, &first), JournalFront::PutResult::kDone);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(writer->AppendBatch(batch, &error), 2u) << error;
  EXPECT_EQ(writer->Append(Add("last"), &error), 102u) << error;
  writer->Flush();
  std::vector<std::uint64_t> wanted;
  for (std::uint64_t n = 1; n <= 102; ++n) wanted.push_back(n);
  EXPECT_EQ(Sequences(*writer), wanted);
  const std::string file = JournalBytes();
  EXPECT_LT(file.find("nnnnnnnnfirst"), file.find("nb0"));
  EXPECT_LT(file.find("nb99"), file.find("nnnnnnnnlast"));
}

TEST_F(JournalFrontTest, AChangeTheDiskRefusesToTakeIsKeptAndTheNextOnesAreRefused) {
  auto journal = OpenJournal();
  const std::string id = journal->Header()->id;
  std::vector<std::string> told;
  journal->OnRefusal([&](const std::string& why) { told.push_back(why); });
  std::string error;
  {
    test::FileSizeLimit full(static_cast<off_t>(JournalBytes().size()));
    EXPECT_EQ(journal->Append(Add("kept"), &error), 1u) << "taken before the disk is asked";
    journal->Flush();
    EXPECT_EQ(told, (std::vector<std::string>{"File too large"}));
    EXPECT_EQ(journal->Append(Add("refused"), &error), 0u);
    EXPECT_EQ(error, "File too large");
    // The process ends with the change still refused: it stays in the front for the next.
    journal.reset();
    EXPECT_TRUE(FrontExists(id));
  }
  journal = OpenJournal();
  EXPECT_NE(JournalBytes().find("nnnnnnnnkept"), std::string::npos);
  EXPECT_EQ(JournalBytes().find("nnnnnnnnrefused"), std::string::npos);
  // The refused change took no number: the next one follows the kept one.
  EXPECT_EQ(journal->Append(Add("mended"), &error), 2u) << error;
  EXPECT_EQ(Sequences(*journal), (std::vector<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace stashwell
