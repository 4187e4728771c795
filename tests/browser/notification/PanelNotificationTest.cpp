// Panel notification across real processes: each helper is a Stashwell process with its own store,
// panels and main loop, driven over stdin/stdout.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/PanelNotification.h"
#include "browser/StoreNoticeApplier.h"
#include "collection/CollectionStore.h"
#include "platform/ipc/MessagePort.h"
#include "platform/ipc/SharedPanelBlock.h"
#include "platform/paths/Directories.h"
#include "tests/browser/notification/HelperProcess.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using test::HelperProcess;
using test::TempHome;

std::string Num(long v) { return std::to_string(v); }

// Polls `probe` until it returns `expected` or 10 s have passed; returns the last answer.
std::string Eventually(const std::function<std::string()>& probe, const std::string& expected) {
  std::string last;
  for (int i = 0; i < 1000; ++i) {
    last = probe();
    if (last == expected) break;
    usleep(10000);
  }
  return last;
}

void DumpNode(CStashwellNode* node, std::string& out) {
  std::string key, name, value, link;
  node->GetKey(key), node->GetName(name), node->GetValue(value), node->GetLink(link);
  out += Num(node->GetKind()) + ":" + key + ":" + name + ":" + value + ":" + link;
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  if (children.empty()) return;
  out += "[";
  for (size_t i = 0; i < children.size(); ++i) out += (i ? "," : ""), DumpNode(children[i], out);
  out += "]";
}

std::string DumpFile(const std::string& directory) {
  CCollectionStore store(directory);
  store.Load();
  std::string out;
  DumpNode(store.GetRootNode(), out);
  return out;
}

// The panel table as the block holds it.
std::vector<uint32_t> Table() {
  std::string error;
  auto block = SharedPanelBlock::OpenForCollection(&error);
  EXPECT_NE(block, nullptr) << error;
  std::vector<uint32_t> table;
  if (!block) return table;
  {
    auto guard = block->Lock(nullptr, 2000);
    for (int i = 0; i < block->WindowCount(); ++i) table.push_back(block->WindowAt(i));
  }
  block->Leave();
  return table;
}

// Whether process `pid` is entered in the block as holding a loaded store.
bool HoldsStore(pid_t pid) {
  std::string error;
  auto block = SharedPanelBlock::OpenForCollection(&error);
  if (!block) return false;
  bool holds = false;
  if (auto guard = block->Lock(nullptr, 2000)) {
    const PanelProcess* p = block->FindProcess(pid);
    holds = p != nullptr && (p->flags & kProcessHoldsStore) != 0;
  }
  block->Leave();
  return holds;
}

std::string SocketPath(pid_t pid) {
  return *RuntimeDirectory() + SharedPanelBlock::NameForCollection().substr(1) + "." + Num(pid) +
         ".sock";
}

std::string RootKey(HelperProcess& h) {
  const std::string dump = h.Ok({"dump"});
  return dump.substr(2, dump.find(':', 2) - 2);
}

class PanelNotificationTest : public test::TempHomeTest {
 protected:
  HelperProcess& Spawn() {
    helpers_.push_back(std::make_unique<HelperProcess>(StderrPath(helpers_.size())));
    HelperProcess& h = *helpers_.back();
    h.Ok({"start"});
    return h;
  }
  std::string StderrPath(size_t i) const {
    return temp_.root() + "/helper" + Num(static_cast<long>(i)) + ".err";
  }
  static std::string Panel(HelperProcess& h, bool registered = true) {
    const std::string window = h.Ok({"panel"});
    if (registered) {
      EXPECT_EQ(h.Ok({"register", window}), "1");
    }
    return window;
  }
  static std::string Count(HelperProcess& h, const std::string& window) {
    return h.Ok({"count", window});
  }
  static std::string Notice(HelperProcess& h, const std::string& current, int kind, int w, int l,
                            const std::string& parent, const std::string& key,
                            const std::string& name, const std::string& value = "",
                            const std::string& link = "") {
    return h.Ok({"notice", current, Num(kind), Num(w), Num(l), parent, key, name, value, link});
  }

  // A sanitizer report in any helper fails the test that ran it.
  void TearDown() override {
    helpers_.clear();
    // Killed helpers never leave the block; take it away with the test's collection.
    shm_unlink(SharedPanelBlock::NameForCollection().c_str());
    for (size_t i = 0; i < 64; ++i) {
      const std::string err = test::ReadFile(StderrPath(i));
      EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << "helper " << i << ":\n" << err;
      EXPECT_EQ(err.find("runtime error"), std::string::npos) << "helper " << i << ":\n" << err;
    }
  }

  std::vector<std::unique_ptr<HelperProcess>> helpers_;
};

TEST_F(PanelNotificationTest, RegistrationSavesTheOldestPanelOnceAndAppends) {
  HelperProcess& p1 = Spawn();
  HelperProcess& p2 = Spawn();
  const std::string a = Panel(p1);
  EXPECT_EQ(p1.Ok({"log", a}), "") << "the first registration sends no save request";
  EXPECT_EQ(Table(), std::vector<uint32_t>{static_cast<uint32_t>(std::stoul(a))});
  const std::string b = Panel(p2);
  EXPECT_EQ(p1.Ok({"log", a}), "143/0/0///agree") << "exactly one save request to the oldest panel";
  EXPECT_EQ(p2.Ok({"log", b}), "");
  const std::string c = Panel(p2);
  EXPECT_EQ(p1.Ok({"log", a}), "143/0/0///agree 143/0/0///agree");
  EXPECT_EQ(p2.Ok({"log", b}), "") << "only the oldest panel saves";
  EXPECT_EQ(Table().size(), 3u);
  EXPECT_EQ(p1.Ok({"savecounts", a}), "1 2") << "each save ran before the new window was appended";
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
}

TEST_F(PanelNotificationTest, UnregisteringKeepsTheOrderOfTheOthers) {
  HelperProcess& p = Spawn();
  EXPECT_EQ(p.Ok({"unregister", "77"}), "1") << "unregistering on an empty table";
  EXPECT_TRUE(Table().empty());
  std::vector<uint32_t> windows;
  for (int i = 0; i < 4; ++i) windows.push_back(std::stoul(Panel(p)));
  p.Ok({"unregister", Num(windows[1])});
  EXPECT_EQ(Table(), (std::vector<uint32_t>{windows[0], windows[2], windows[3]}))
      << "middle entry removed";
  p.Ok({"unregister", Num(windows[1])});
  EXPECT_EQ(Table(), (std::vector<uint32_t>{windows[0], windows[2], windows[3]}))
      << "absent handle";
}

TEST_F(PanelNotificationTest, BroadcastDeliversOnceToEveryPanelAndSynchronouslyToTheSender) {
  HelperProcess& p1 = Spawn();
  HelperProcess& p2 = Spawn();
  const std::string a = Panel(p1), b = Panel(p1), c = Panel(p2);
  p1.Ok({"log", a});  // a has its save requests from b and c
  const std::string before = Count(p1, a);

  // No current window: every registered window gets a posted copy, none a send.
  EXPECT_EQ(Notice(p2, "0", NOTICE_DELETED, 0, 0, "", "k1", ""), "1 0");
  EXPECT_EQ(Eventually([&] { return Count(p2, c); }, "1"), "1");
  EXPECT_EQ(Eventually([&] { return Count(p1, b); }, "1"), "1");
  EXPECT_EQ(Eventually([&] { return Count(p1, a); }, Num(std::stol(before) + 1)),
            Num(std::stol(before) + 1));

  // The sender's own window has handled it when the broadcast returns, exactly once.
  EXPECT_EQ(Notice(p1, a, NOTICE_MOVED, 0, 0, "target", "k2", ""),
            "1 " + Num(std::stol(before) + 2));
  EXPECT_EQ(Eventually([&] { return Count(p1, b); }, "2"), "2");
  EXPECT_EQ(Eventually([&] { return Count(p2, c); }, "2"), "2");
  usleep(100000);
  EXPECT_EQ(Count(p1, a), Num(std::stol(before) + 2)) << "handled once, not also posted";
  const std::string log = p2.Ok({"log", c});
  EXPECT_NE(log.find("145/0/0/k1//agree 147/0/0/k2//agree"), std::string::npos) << log;
}

TEST_F(PanelNotificationTest, ReceiversGetTheFullStringsWhileTheSlotsAreCut) {
  HelperProcess& p1 = Spawn();
  HelperProcess& p2 = Spawn();
  const std::string a = Panel(p1);
  const std::string b = Panel(p2);
  const std::string key(32, 'a');
  std::string longName(254, 'n');
  longName += "\xF0\x9F\x98\x80";  // a surrogate pair across the 255-unit limit
  longName += std::string(100, 'x');
  const std::string name255(255, 'v');
  Notice(p1, a, NOTICE_ADDED, 3, 0, key, key, longName, name255,
         "https://example.org/" + std::string(400, 'p'));
  EXPECT_EQ(Eventually([&] { return Count(p2, b); }, "1"), "1");
  EXPECT_EQ(p2.Ok({"full", b}), key + "\t" + key + "\t" + longName + "\t" + name255 +
                                    "\thttps://example.org/" + std::string(400, 'p'));

  std::string error;
  auto block = SharedPanelBlock::OpenForCollection(&error);
  ASSERT_NE(block, nullptr) << error;
  {
    auto guard = block->Lock(nullptr, 2000);
    EXPECT_EQ(block->ReadSlot(NoticeSlot::kNodeKey), std::u16string(32, u'a'))
        << "a 32-digit key fits";
    EXPECT_EQ(block->ReadSlot(NoticeSlot::kValue), std::u16string(255, u'v')) << "255 units fit";
    EXPECT_EQ(block->ReadSlot(NoticeSlot::kName), std::u16string(254, u'n'))
        << "cut before the pair";
    EXPECT_EQ(block->ReadSlot(NoticeSlot::kLink).size(), 255u);
    EXPECT_EQ(block->CurrentWindow(), std::stoul(a));
  }
  block->Leave();
}

TEST_F(PanelNotificationTest, The257thRegistrationIsRefused) {
  HelperProcess& p = Spawn();
  for (int i = 0; i < 256; ++i) Panel(p);
  const std::string extra = p.Ok({"panel"});
  EXPECT_EQ(p.Ok({"register", extra}), "0");
  EXPECT_EQ(Table().size(), 256u);
  EXPECT_NE(test::ReadFile(StderrPath(0)).find("all 256 panel entries are in use"),
            std::string::npos);
}

TEST_F(PanelNotificationTest, AKilledProcessIsPrunedAndNobodyWaitsForIt) {
  HelperProcess& doomed = Spawn();
  HelperProcess& p1 = Spawn();
  doomed.Ok({"load"});
  const std::string dead = Panel(doomed);
  const std::string a = Panel(p1);
  const pid_t doomedPid = doomed.pid();
  doomed.Kill(SIGKILL);
  const int64_t start = g_get_monotonic_time();
  EXPECT_EQ(Notice(p1, a, NOTICE_DELETED, 0, 0, "", "k", ""), "1 1");
  HelperProcess& p2 = Spawn();
  p2.Ok({"load"});
  const std::string b = Panel(p2);
  EXPECT_LT(g_get_monotonic_time() - start, 2000000) << "no wait on the dead panel or store";
  EXPECT_FALSE(g_file_test(SocketPath(doomedPid).c_str(), G_FILE_TEST_EXISTS))
      << "the dead process's socket file is taken away with it";
  EXPECT_EQ(Table(), (std::vector<uint32_t>{static_cast<uint32_t>(std::stoul(a)),
                                            static_cast<uint32_t>(std::stoul(b))}));
  Notice(p2, b, NOTICE_DELETED, 0, 0, "", "k2", "");
  EXPECT_EQ(Eventually([&] { return Count(p1, a); }, "3"), "3")
      << "save request, own notice, p2's notice";
}

TEST_F(PanelNotificationTest, ASendToAStoppedProcessGivesUpInBoundedTime) {
  HelperProcess& frozen = Spawn();
  HelperProcess& p = Spawn();
  Panel(frozen);
  p.Ok({"timeout", "300"});
  frozen.Kill(SIGSTOP);
  const int64_t start = g_get_monotonic_time();
  const std::string b = Panel(p);  // its save request to the oldest panel waits in vain
  const int64_t waited = (g_get_monotonic_time() - start) / 1000;
  frozen.Kill(SIGCONT);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 3000);
  EXPECT_EQ(Table().size(), 2u);
  EXPECT_NE(test::ReadFile(StderrPath(1)).find("did not answer a save request"), std::string::npos);
}

// A stopped process whose queue is full costs its sender the bound once, not on every change,
// and takes notices again once it runs.
TEST_F(PanelNotificationTest, AStoppedStoreStallsItsSenderOnlyOnce) {
  HelperProcess& frozen = Spawn();
  frozen.Ok({"load"});
  HelperProcess& p = Spawn();
  p.Ok({"timeout", "300"});
  const std::string w = Panel(p);
  frozen.Kill(SIGSTOP);
  const int64_t start = g_get_monotonic_time();
  EXPECT_EQ(p.Call({"burst", "40", w, "s"}), "ok");
  const int64_t took = (g_get_monotonic_time() - start) / 1000;
  frozen.Kill(SIGCONT);
  EXPECT_GE(took, 250) << "it waited for room once";
  EXPECT_LT(took, 2000) << "and not again for each of the 40";
  EXPECT_NE(test::ReadFile(StderrPath(1)).find("misses notices until it reads again"),
            std::string::npos);
  frozen.Ok({"loaded"}), frozen.Ok({"loaded"});  // it has read its queue
  Notice(p, w, NOTICE_ADDED, 1, 0, RootKey(frozen), "after", "After", "\\After");
  const auto hasIt = [&] {
    return frozen.Ok({"dump"}).find("1:after:After:") != std::string::npos ? "yes" : "no";
  };
  EXPECT_EQ(Eventually(hasIt, "yes"), "yes") << "it takes notices again";
}

TEST_F(PanelNotificationTest, TwoProcessesSendingToEachOtherBothGoOn) {
  HelperProcess& p1 = Spawn();
  HelperProcess& p2 = Spawn();
  const std::string a = Panel(p1), b = Panel(p2);
  // Each names the other's window as its current one: both wait for the other's answer at once.
  const int64_t start = g_get_monotonic_time();
  p1.Send({"notice", b, Num(NOTICE_DELETED), "0", "0", "", "from1", "", "", ""});
  p2.Send({"notice", a, Num(NOTICE_DELETED), "0", "0", "", "from2", "", "", ""});
  EXPECT_EQ(p1.Answer(), "ok 1 0");  // the current window is the other process's
  EXPECT_EQ(p2.Answer(), "ok 1 0");
  EXPECT_LT(g_get_monotonic_time() - start, 2000000) << "neither waited for its timeout";
  EXPECT_NE(p1.Ok({"log", a}).find("145/0/0/from2//agree"), std::string::npos);
  EXPECT_NE(p2.Ok({"log", b}).find("145/0/0/from1//agree"), std::string::npos);
}

TEST_F(PanelNotificationTest, AStoreLoadingLateReadsWhatTheOldestStoreHad) {
  HelperProcess& p1 = Spawn();
  p1.Ok({"load"});
  const std::string dump = p1.Ok({"dump"});
  const std::string root = dump.substr(2, dump.find(':', 2) - 2);
  // No panel anywhere: the sender changes its own store, and nobody else holds one yet.
  Notice(p1, "0", NOTICE_ADDED, 1, 0, root, "early", "Early", "\\Early");
  HelperProcess& p2 = Spawn();
  p2.Ok({"load"});
  EXPECT_EQ(p2.Ok({"dump"}), p1.Ok({"dump"}))
      << "the oldest store saved before the new one read the file";
  EXPECT_NE(p2.Ok({"dump"}).find("1:early:Early:"), std::string::npos);
}

TEST_F(PanelNotificationTest, AStoreReadBeforeNotificationStartedStillTakesEveryNotice) {
  helpers_.push_back(std::make_unique<HelperProcess>(StderrPath(0)));
  HelperProcess& early = *helpers_.back();
  early.Ok({"load"});
  early.Ok({"start"});
  HelperProcess& p = Spawn();
  p.Ok({"load"});
  Notice(p, "0", NOTICE_ADDED, 1, 0, RootKey(p), "x", "X", "\\X");
  const auto hasIt = [&] {
    return early.Ok({"dump"}).find("1:x:X:") != std::string::npos ? "yes" : "no";
  };
  EXPECT_EQ(Eventually(hasIt, "yes"), "yes");
}

// A released store is not read again for a notice, and when it is next used it first has the
// oldest store save, so that it misses nothing broadcast while it was away.
TEST_F(PanelNotificationTest, AStoreReadAgainAfterAReleaseStartsFromAFreshSave) {
  HelperProcess& p1 = Spawn();
  p1.Ok({"load"});
  HelperProcess& p2 = Spawn();
  p2.Ok({"load"});
  const std::string b = Panel(p2);
  p2.Ok({"release"});
  Notice(p1, "0", NOTICE_ADDED, 1, 0, RootKey(p1), "x", "X", "\\X");
  EXPECT_EQ(Eventually([&] { return Count(p2, b); }, "1"), "1");
  EXPECT_EQ(p2.Ok({"loaded"}), "0") << "the notice did not read the file again";
  p2.Ok({"load"});
  EXPECT_NE(p2.Ok({"dump"}).find("1:x:X:"), std::string::npos) << "the oldest store saved first";
}

TEST_F(PanelNotificationTest, AForkedChildThatExitsTakesNothingFromItsParent) {
  HelperProcess& parent = Spawn();
  HelperProcess& p = Spawn();
  const std::string a = Panel(parent), b = Panel(p);
  EXPECT_EQ(Count(parent, a), "1") << "the save request of b's registration";
  parent.Send({"forkexit", "300"});  // the parent waits, and its socket fills meanwhile
  usleep(50000);
  Notice(p, b, NOTICE_DELETED, 0, 0, "", "k", "");
  EXPECT_EQ(parent.Answer(), "ok");
  EXPECT_EQ(Eventually([&] { return Count(parent, a); }, "2"), "2")
      << "the notice waiting in the parent's socket is still the parent's";
  EXPECT_EQ(Table().size(), 2u);
}

TEST_F(PanelNotificationTest, WithTheTransportRefusedAProcessStillTellsItsOwnPanels) {
  // A runtime folder others may enter is not used for sockets.
  const std::string open = temp_.root() + "/open";
  ASSERT_EQ(g_mkdir_with_parents((open + "/stashwell").c_str(), 0755), 0);
  chmod((open + "/stashwell").c_str(), 0755);
  setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  helpers_.push_back(std::make_unique<HelperProcess>(StderrPath(0)));
  HelperProcess& p = *helpers_.back();
  EXPECT_EQ(p.Call({"start"}).rfind("err", 0), 0u);
  const std::string a = Panel(p), b = Panel(p);
  EXPECT_EQ(p.Ok({"log", a}), "143/0/0///agree") << "the second panel still asks the first to save";
  EXPECT_EQ(Notice(p, b, NOTICE_DELETED, 0, 0, "", "k", ""), "1 1");
  EXPECT_EQ(Eventually([&] { return Count(p, a); }, "2"), "2");
  EXPECT_NE(test::ReadFile(StderrPath(0)).find("will not be told"), std::string::npos);
}

TEST_F(PanelNotificationTest, GarbageOnTheSocketIsDroppedAndTheProcessGoesOn) {
  HelperProcess& p1 = Spawn();
  HelperProcess& p2 = Spawn();
  const std::string a = Panel(p1), b = Panel(p2);
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = *RuntimeDirectory() + SharedPanelBlock::NameForCollection().substr(1) +
                           "." + Num(p2.pid()) + ".sock";
  snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  for (const std::string& junk :
       {std::string("x"), std::string(100, '\xff'), std::string("SWPN\x01\x00\x01\x00", 8)})
    sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  close(fd);
  Notice(p1, a, NOTICE_DELETED, 0, 0, "", "k", "");
  EXPECT_EQ(Eventually([&] { return Count(p2, b); }, "1"), "1");
  EXPECT_NE(test::ReadFile(StderrPath(1)).find("dropped a bad panel message"), std::string::npos);
}

// A notice sent to another process's window can arrive after a later notice's post (its sender
// leaves the lock before it sends). This test plays that sender itself: the window still takes
// the two notices in their order, and the store ends with the later one.
TEST_F(PanelNotificationTest, ASentNoticeKeepsItsPlaceInTheOneOrder) {
  HelperProcess& r = Spawn();
  const std::string w = Panel(r);
  r.Ok({"load"});
  const std::string root = RootKey(r);
  for (const char* folder : {"A", "B", "X"}) Notice(r, w, NOTICE_ADDED, 1, 0, root, folder, folder);
  const std::string before = Count(r, w);

  std::string error;
  auto port = MessagePort::Open(
      *RuntimeDirectory(), SharedPanelBlock::NameForCollection().substr(1),
      [](const PanelWireMessage&) { return 0; }, &error);
  ASSERT_TRUE(port) << error;
  // Moves of X; the later one comes from another process's window.
  auto notice = [&](PanelWireType type, uint64_t sequence, const char* target, const char* name) {
    PanelWireMessage m;
    m.type = type;
    m.senderPid = static_cast<uint32_t>(getpid());
    m.requestId = type == PanelWireType::kSend ? 1 : 0;
    m.message = WM_PANEL_NODE_MOVED;
    m.currentWindow = sequence == 100 ? std::stoul(w) : 0x7FFFFFF0u;
    m.targetWindow = type == PanelWireType::kSend ? std::stoul(w) : 0;
    m.sequence = sequence;
    m.text = {target, "X", name, "", ""};
    return EncodePanelMessage(m);
  };
  // All three wait in its socket together, the later post before the earlier notice's send.
  r.Kill(SIGSTOP);
  EXPECT_EQ(port->Post(r.pid(), notice(PanelWireType::kPost, 100, "A", "first"), 1000),
            MessagePort::SendResult::kDelivered);
  EXPECT_EQ(port->Post(r.pid(), notice(PanelWireType::kPost, 101, "B", "second"), 1000),
            MessagePort::SendResult::kDelivered);
  EXPECT_EQ(port->Post(r.pid(), notice(PanelWireType::kSend, 100, "A", "first"), 1000),
            MessagePort::SendResult::kDelivered);
  r.Kill(SIGCONT);

  const std::string expected = Num(std::stol(before) + 2);
  EXPECT_EQ(Eventually([&] { return Count(r, w); }, expected), expected);
  const std::string log = r.Ok({"log", w});
  EXPECT_NE(log.find("147/0/0/X/first/agree 147/0/0/X/second/agree"), std::string::npos)
      << "the sent notice first, each once: " << log;
  const std::string dump = r.Ok({"dump"});
  EXPECT_NE(dump.find("1:B:B::[1:X:X::]"), std::string::npos)
      << "the later move wins in the store: " << dump;
}

// A process that reads its store while the oldest store does not answer: a notice broadcast
// meanwhile, and a save request that reaches it meanwhile, must not make it miss that notice.
TEST_F(PanelNotificationTest, ANoticeThatArrivesWhileTheStoreIsReadReachesIt) {
  HelperProcess& oldest = Spawn();
  oldest.Ok({"load"});
  const std::string root = RootKey(oldest);
  HelperProcess& reader = Spawn();
  reader.Ok({"timeout", "5000"});
  HelperProcess& late = Spawn();
  late.Ok({"timeout", "300"});
  HelperProcess& sender = Spawn();

  oldest.Kill(SIGSTOP);
  reader.Send({"load"});  // waits for the oldest store's save
  EXPECT_EQ(Eventually([&] { return HoldsStore(reader.pid()) ? "yes" : "no"; }, "yes"), "yes");
  usleep(50000);  // its save request is in the oldest's socket before the notice
  Notice(sender, "0", NOTICE_ADDED, 1, 0, root, "x", "X", "\\X");
  late.Ok({"load"});  // asks the stopped oldest store in vain, then the reader
  oldest.Kill(SIGCONT);
  EXPECT_EQ(reader.Answer().rfind("ok", 0), 0u);
  const auto readerHasIt = [&] {
    return reader.Ok({"dump"}).find("1:x:X:") != std::string::npos ? "yes" : "no";
  };
  EXPECT_EQ(Eventually(readerHasIt, "yes"), "yes") << "the reader's store";
  EXPECT_NE(oldest.Ok({"dump"}).find("1:x:X:"), std::string::npos) << "the oldest store";
}

TEST_F(PanelNotificationTest, StressEveryPanelGetsEveryNoticeOnceInOrder) {
  std::vector<HelperProcess*> p;
  std::vector<std::vector<std::string>> panels;
  for (int i = 0; i < 4; ++i) {
    p.push_back(&Spawn());
    panels.push_back({Panel(*p[i]), Panel(*p[i])});
  }
  for (int i = 0; i < 3; ++i) p[i]->Send({"burst", "1000", panels[i][0], "s" + Num(i)});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i]->Answer(20000), "ok") << "sender " << i;
  for (int i = 0; i < 4; ++i) {
    for (const std::string& w : panels[i]) {
      Eventually([&] { return p[i]->Call({"check", w, "s0,s1,s2", "1000"}); }, "ok");
      EXPECT_EQ(p[i]->Call({"check", w, "s0,s1,s2", "1000"}), "ok")
          << "process " << i << " panel " << w;
    }
  }
}

// Three processes, with two, one and no panels, each add, rename, move (folders with their
// subtrees too) and delete; whatever order they quit in (the first by stopping explicitly, the
// others by a plain exit, one right after a last change), the file holds every change.
TEST_F(PanelNotificationTest, NoEntryIsLostWhateverOrderTheProcessesQuitIn) {
  std::vector<int> order = {0, 1, 2};
  do {
    SCOPED_TRACE("quit order " + Num(order[0]) + Num(order[1]) + Num(order[2]));
    TempHome home;
    std::vector<std::unique_ptr<HelperProcess>> p;
    for (int i = 0; i < 3; ++i)
      p.push_back(std::make_unique<HelperProcess>(home.root() + "/h" + Num(i) + ".err"));
    for (auto& h : p) h->Ok({"start"});
    const std::string a0 = Panel(*p[0]);
    p[0]->Ok({"load"});
    const std::string a1 = Panel(*p[0]);
    const std::string b0 = Panel(*p[1]);
    p[1]->Ok({"load"});
    p[2]->Ok({"load"});
    const std::string dump = p[0]->Ok({"dump"});
    const std::string root = RootKey(*p[0]);
    ASSERT_EQ(dump.find('['), std::string::npos) << "starts from an empty collection";
    // Each process's own panel, or none.
    const std::vector<std::string> own = {a0, b0, "0"};
    auto add = [&](int i, int kind, const std::string& parent, const std::string& key,
                   const std::string& name, const std::string& link = "") {
      const std::string value = kind == 1 ? "\\" + name : (kind == 2 ? name : "");
      Notice(*p[i], own[i], NOTICE_ADDED, kind, 0, parent, key, name, value, link);
    };
    auto rename = [&](int i, int kind, const std::string& key, const std::string& name) {
      Notice(*p[i], own[i], NOTICE_LABEL_CHANGED, 1, kind, "", key, name);
    };
    auto move = [&](int i, const std::string& target, const std::string& key) {
      Notice(*p[i], own[i], NOTICE_MOVED, 0, 0, target, key, "");
    };
    auto remove = [&](int i, const std::string& key) {
      Notice(*p[i], own[i], NOTICE_DELETED, 0, 0, "", key, "");
    };

    add(0, 1, root, "f0", "Zero");
    add(0, 2, "f0", "h0", "Page0", "https://h0/");
    add(1, 1, root, "f1", "One");
    add(1, 3, "f1", "l1", "Link1", "https://l1/");
    add(2, 1, root, "f2", "Two");
    add(2, 2, "f2", "h2", "Page2", "https://h2/");
    add(2, 1, "f2", "f3", "Three");
    add(2, 3, "f3", "l3", "Link3", "https://l3/");
    rename(1, 2, "h0", "Page0 renamed");
    rename(2, 1, "f1", "One renamed");
    rename(0, 1, "f2", "Two renamed");
    move(2, "f0", "f2");  // with h2 and f3 (holding l3) below it
    move(0, "f1", "h0");
    remove(1, "l1");
    add(0, 3, root, "l0", "Link0", "https://l0/");
    move(1, root, "f2");  // the subtree back to the top
    add(0, 1, root, "d0", "Doomed");
    add(1, 2, "d0", "dp", "Doomed page", "https://dp/");
    remove(2, "d0");  // with its page
    remove(0, "h2");
    // The last sender has taken every earlier notice before its own; the others catch up.
    const std::string settled = p[0]->Ok({"dump"});
    for (int i : {1, 2})
      EXPECT_EQ(Eventually([&] { return p[i]->Ok({"dump"}); }, settled), settled) << i;

    p[order[0]]->Quit();
    add(order[1], 2, root, "late", "Late", "https://late/");
    p[order[1]]->Quit("exit");
    p[order[2]]->Quit("exit");

    const std::string expected =
        dump +
        "[1:f0:Zero:\\Zero:,1:f1:One renamed:\\One renamed:[2:h0:Page0 renamed:Page0 "
        "renamed:https://h0/],3:l0:Link0::https://l0/,1:f2:Two renamed:\\Two renamed:[1:f3:"
        "Three:\\Three:[3:l3:Link3::https://l3/]],2:late:Late:Late:https://late/]";
    EXPECT_EQ(DumpFile(home.home()), expected);
    shm_unlink(SharedPanelBlock::NameForCollection().c_str());
  } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
}  // namespace stashwell
