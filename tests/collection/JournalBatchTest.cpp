// A batch of changes in the journal: read back whole under consecutive numbers, and never in part,
// whatever is left of it when the writer died while writing it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "collection/CollectionJournal.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

CollectionChange Add(const std::string& key) {
  return {ChangeType::kAdded, NODE_LINK, "root", key, "Name of " + key, "", "https://x/" + key};
}

std::vector<std::uint64_t> Sequences(CollectionJournal& journal, std::uint64_t after = 0) {
  std::vector<JournalRecord> records;
  JournalHeader header;
  EXPECT_TRUE(journal.ReadAfter(after, records, header));
  std::vector<std::uint64_t> out;
  for (const JournalRecord& r : records) out.push_back(r.sequence);
  return out;
}

class JournalBatchTest : public test::TempHomeTest {
 protected:
  // One change, then a batch of three: 1, then 2 to 4. The file's size before the batch.
  std::unique_ptr<CollectionJournal> Written(off_t* beforeBatch) {
    std::string error;
    auto journal = CollectionJournal::Open(temp_.home(), &error);
    EXPECT_TRUE(journal) << error;
    EXPECT_EQ(journal->Append(Add("single"), &error), 1u) << error;
    journal->Flush();  // out of the journal's front and into the file
    *beforeBatch = test::ReadFile(CollectionJournal::PathIn(temp_.home())).size();
    EXPECT_EQ(journal->AppendBatch({Add("b1"), Add("b2"), Add("b3")}, &error), 2u) << error;
    return journal;
  }
};

TEST_F(JournalBatchTest, ABatchIsReadBackWholeInOrderAndFromWithin) {
  off_t before = 0;
  auto journal = Written(&before);
  EXPECT_EQ(Sequences(*journal), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(Sequences(*journal, 2), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(Sequences(*journal, 4), (std::vector<std::uint64_t>{}));
  std::vector<JournalRecord> records;
  JournalHeader header;
  ASSERT_TRUE(journal->ReadAfter(0, records, header));
  EXPECT_EQ(header.last, 4u);
  EXPECT_EQ(records[2].change, Add("b2"));
  std::string error;
  EXPECT_EQ(journal->Append(Add("after"), &error), 5u) << "numbers go on after the batch";
  // A compaction inside the batch keeps the rest of it.
  ASSERT_TRUE(journal->Compact(3, &error)) << error;
  EXPECT_EQ(Sequences(*journal), (std::vector<std::uint64_t>{4, 5}));
}

TEST_F(JournalBatchTest, WhatIsLeftOfABatchCutShortOrDamagedIsNoneOfIt) {
  const std::string path = CollectionJournal::PathIn(temp_.home());
  struct Row {
    const char* name;
    bool cut;       // cut the file short at `at` bytes into the batch, else flip the byte there
    std::size_t at;
  } rows[] = {
      {"cut in its fixed part", true, 10},
      {"cut in the first change", true, 40},
      {"cut in the last change", true, 150},
      {"cut in the digest", true, 0},  // 0: one byte short of its end
      {"a byte of a name changed", false, 60},
  };
  for (const Row& row : rows) {
    off_t before = 0;
    std::string bytes;
    {
      auto journal = Written(&before);
      journal->Flush();
      bytes = test::ReadFile(path);
    }
    const std::size_t batchSize = bytes.size() - static_cast<std::size_t>(before);
    if (row.cut)
      bytes.resize(before + (row.at == 0 ? batchSize - 1 : row.at));
    else
      bytes[before + row.at] ^= 0x20;
    test::WriteFile(path, bytes);
    std::string error;
    auto journal = CollectionJournal::Open(temp_.home(), &error);
    ASSERT_TRUE(journal) << row.name << ": " << error;
    EXPECT_EQ(Sequences(*journal), (std::vector<std::uint64_t>{1})) << row.name;
    // A writer after the crash goes on; what it writes is read, the torn batch still is not.
    EXPECT_EQ(journal->Append(Add("later"), &error), 5u) << row.name;
    EXPECT_EQ(Sequences(*journal), (std::vector<std::uint64_t>{1, 5})) << row.name;
    journal.reset();
    unlink(path.c_str());
  }
}

}  // namespace
}  // namespace stashwell
