// A run of changes made as one batch in one process: every panel of another process is told of
// each change, in order, once its store holds the whole run, and the disk holds all of it.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <memory>
#include <string>

#include "collection/CollectionJournal.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "platform/ipc/SharedPanelBlock.h"
#include "tests/browser/notification/HelperProcess.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

class NoticeBatchTest : public test::TempHomeTest {
 protected:
  // A process with its store read and one registered panel; the panel's handle.
  std::string Spawn(std::unique_ptr<test::HelperProcess>& h, const char* name) {
    h = std::make_unique<test::HelperProcess>(temp_.root() + "/" + name + ".err");
    h->Ok({"start"});
    h->Ok({"load"});
    const std::string panel = h->Ok({"panel"});
    EXPECT_EQ(h->Ok({"register", panel}), "1");
    return panel;
  }
  void TearDown() override { shm_unlink(SharedPanelBlock::NameForCollection().c_str()); }
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(NoticeBatchTest, AnotherProcessTakesTheWholeBatchAndItsPanelIsToldOfEachInOrder) {
  std::unique_ptr<test::HelperProcess> sender, receiver;
  const std::string sent = Spawn(sender, "sender");
  const std::string seen = Spawn(receiver, "receiver");
  const std::string dump = sender->Ok({"dump"});
  const std::string rootKey = dump.substr(2, dump.find(':', 2) - 2);  // "1:KEY:..."
  constexpr int kEntries = 300;
  // The sender's panel was asked to save when the receiver's registered.
  const int before = std::stoi(sender->Ok({"count", sent}));
  ASSERT_EQ(sender->Ok({"batch", std::to_string(kEntries), rootKey, "imp"}), "1");
  EXPECT_EQ(sender->Ok({"count", sent}), std::to_string(before + kEntries))
      << "the sender's own panel is told before the batch returns";

  std::string count;
  for (int i = 0; i < 200 && count != std::to_string(kEntries); ++i) {
    count = receiver->Ok({"count", seen});
    if (count != std::to_string(kEntries)) usleep(20 * 1000);
  }
  ASSERT_EQ(count, std::to_string(kEntries));
  // In the order of the batch, each as the notice of an added folder.
  const std::string log = receiver->Ok({"log", seen});
  EXPECT_EQ(log.find("144/1/0/imp0/imp0/"), 0u) << log.substr(0, 200);
  EXPECT_NE(log.find("144/1/0/imp" + std::to_string(kEntries - 1) + "/"), std::string::npos);
  EXPECT_LT(log.find("/imp1/"), log.find("/imp2/"));
  EXPECT_EQ(Count(receiver->Ok({"dump"}), "imp"), Count(sender->Ok({"dump"}), "imp"));

  // On disk: the file and the journal hold the whole run.
  CCollectionStore disk(temp_.home());
  disk.LoadReadOnly();
  auto journal = CollectionJournal::OpenReadOnly(temp_.home());
  ReplayJournal(disk, journal.get());
  for (int i = 0; i < kEntries; i += kEntries / 3) {
    CStashwellNode* node = nullptr;
    EXPECT_TRUE(disk.FindNode("imp" + std::to_string(i), node)) << i;
  }
  sender->Quit();
  receiver->Quit();
}

}  // namespace
}  // namespace stashwell
