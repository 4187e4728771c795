// Several writers of one journal (each open journal stands for a process): every change gets a
// number of its own in one order, whoever wrote last and whatever compaction replaced the file
// in between, and every record is in the file that stands at the journal's path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection/CollectionJournal.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

CollectionChange Add(const std::string& key) {
  return {ChangeType::kAdded, NODE_LINK, "root", key, "Name of " + key, "", "https://x/" + key};
}

// What a fresh reader of the journal's path finds.
std::vector<std::uint64_t> OnDisk(const std::string& directory, std::uint64_t* last) {
  auto reader = CollectionJournal::OpenReadOnly(directory);
  EXPECT_TRUE(reader);
  std::vector<JournalRecord> records;
  JournalHeader header;
  EXPECT_TRUE(reader->ReadAfter(0, records, header));
  *last = header.last;
  std::vector<std::uint64_t> out;
  for (const JournalRecord& r : records) out.push_back(r.sequence);
  return out;
}

using JournalSharingTest = test::TempHomeTest;

TEST_F(JournalSharingTest, WritersTakeTurnsAcrossCompactionsWithoutANumberTwice) {
  std::string error;
  std::unique_ptr<CollectionJournal> writers[2];
  for (auto& w : writers) {
    w = CollectionJournal::Open(temp_.home(), &error);
    ASSERT_TRUE(w) << error;
  }
  struct Step {
    int writer;
    std::uint64_t compactThrough;  // 0: an append
    std::uint64_t number;          // the append's number
    std::vector<std::uint64_t> onDisk;  // what a reader of the path finds then
  };
  const Step steps[] = {
      {0, 0, 1, {1}}, {0, 0, 2, {1, 2}},  // the same writer twice: it knows the file as it left it
      {1, 0, 3, {1, 2, 3}},               // the other one finds what the first wrote
      {0, 0, 4, {1, 2, 3, 4}},            // and the first what the other wrote
      {1, 2, 0, {3, 4}},                  // the other replaces the file, keeping 3 and 4
      {0, 0, 5, {3, 4, 5}},               // the first writes into the new file, not the old one
      {0, 4, 0, {5}},                     // its own compaction
      {0, 0, 6, {5, 6}}, {1, 0, 7, {5, 6, 7}}, {0, 0, 8, {5, 6, 7, 8}},
  };
  for (const Step& step : steps) {
    CollectionJournal& w = *writers[step.writer];
    if (step.compactThrough != 0)
      ASSERT_TRUE(w.Compact(step.compactThrough, &error)) << error;
    else
      EXPECT_EQ(w.Append(Add("k" + std::to_string(step.number)), &error), step.number) << error;
    std::uint64_t last = 0;
    EXPECT_EQ(OnDisk(temp_.home(), &last), step.onDisk) << "after writing " << step.number;
  }
  std::uint64_t last = 0;
  EXPECT_EQ(OnDisk(temp_.home(), &last), (std::vector<std::uint64_t>{5, 6, 7, 8}));
  EXPECT_EQ(last, 8u);
}

}  // namespace
}  // namespace stashwell
