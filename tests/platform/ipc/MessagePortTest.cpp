// Two real processes on the panel sockets: a request answered, a peer that does not read, and a
// peer that is gone.

#include "platform/ipc/MessagePort.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths/Directories.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// Forks a peer that opens a port under the same name "t" as the test's own; the two are told apart
// by process id.
class MessagePortTest : public test::TempHomeTest {
 protected:
  // The check for a positive pid matters: kill with -1 would signal every process the user may
  // signal.
  void TearDown() override {
    if (child_ > 0) kill(child_, SIGKILL), waitpid(child_, nullptr, 0);
  }
  // A peer process with its own port: `answer` it does (42 to every request), or sleeps unread.
  void StartPeer(bool answer) {
    // The pipe holds the parent back until the child has tried to open its port, so no request is
    // sent too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    child_ = fork();
    if (child_ == 0) {
      std::string error;
      auto port = MessagePort::Open(
          *RuntimeDirectory(), "t", [](const PanelWireMessage&) { return 42; }, &error);
      if (write(ready[1], "x", 1) != 1 || !port) _exit(2);
      // The child ends by itself after 10,000,000 microseconds, ten seconds, should the test never
      // get to kill it.
      for (int64_t end = g_get_monotonic_time() + 10000000; g_get_monotonic_time() < end;) {
        // The port stays open but is never drained, so messages pile up in its queue.
        if (!answer) {
          usleep(10000);
          continue;
        }
        // With a count of 0, poll watches nothing and merely sleeps for 5 ms between drains.
        pollfd none{-1, 0, 0};
        poll(&none, 0, 5);
        port->Drain();
      }
      // _exit keeps the child from running the test framework's own shutdown.
      _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
  }
  std::unique_ptr<MessagePort> OwnPort() {
    std::string error;
    auto port = MessagePort::Open(
        *RuntimeDirectory(), "t", [](const PanelWireMessage&) { return 0; }, &error);
    EXPECT_TRUE(port) << error;
    return port;
  }
  static PanelWireMessage SaveRequest() {
    PanelWireMessage m;
    m.type = PanelWireType::kSaveRequest;
    return m;
  }
  pid_t child_ = -1;
};

TEST_F(MessagePortTest, ARequestIsAnsweredByThePeer) {
  StartPeer(true);
  auto port = OwnPort();
  MessagePort::SendResult result;
  EXPECT_EQ(port->Request(child_, SaveRequest(), 3000, &result), 42);
  EXPECT_EQ(result, MessagePort::SendResult::kDelivered);
}

TEST_F(MessagePortTest, APeerThatDoesNotReadMakesSendsGiveUpInTime) {
  StartPeer(false);
  auto port = OwnPort();
  MessagePort::SendResult result;
  const int64_t start = g_get_monotonic_time();
  EXPECT_FALSE(port->Request(child_, SaveRequest(), 200, &result));
  EXPECT_EQ(result, MessagePort::SendResult::kTimedOut);
  const std::string datagram = EncodePanelMessage(SaveRequest());
  MessagePort::SendResult last = MessagePort::SendResult::kDelivered;
  // The loop stops at the first post that is not delivered, so at most one 100 ms timeout is spent
  // here. The limit of 1000 keeps it finite if the queue never fills.
  for (int i = 0; i < 1000 && last == MessagePort::SendResult::kDelivered; ++i)
    last = port->Post(child_, datagram, 100);
  EXPECT_EQ(last, MessagePort::SendResult::kTimedOut) << "its queue fills and the post gives up";
  EXPECT_LT(g_get_monotonic_time() - start, 2000000);
}

TEST_F(MessagePortTest, APeerThatIsGoneIsReportedAtOnce) {
  StartPeer(true);
  auto port = OwnPort();
  kill(child_, SIGKILL);
  // Reaping is needed: until then the killed child remains as a zombie and its pid still exists.
  waitpid(child_, nullptr, 0);
  const pid_t gone = child_;
  // Cleared so that TearDown does not signal a pid that is already reaped and may be reused.
  child_ = -1;
  EXPECT_EQ(port->Post(gone, EncodePanelMessage(SaveRequest()), 1000),
            MessagePort::SendResult::kGone);
  MessagePort::SendResult result;
  EXPECT_FALSE(port->Request(gone, SaveRequest(), 1000, &result));
  EXPECT_EQ(result, MessagePort::SendResult::kGone);
}

}  // namespace
}  // namespace stashwell
