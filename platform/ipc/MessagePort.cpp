/*
 * Carries panel messages between processes over Unix datagram sockets and builds requests with
 * replies on top. Drain is the one place that reads: it passes each datagram to Receive, which
 * either files a reply in `replies_` or runs the handler and posts its result back. Post and
 * Request call Drain while they wait, so the handler can run inside a send and these calls can
 * nest. Nothing is locked, so a port must stay on one thread.
 */
#include "platform/ipc/MessagePort.h"

#include <errno.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace stashwell {
namespace {

// Monotonic, so setting the system clock does not move a deadline.
int64_t NowMs() { return g_get_monotonic_time() / 1000; }

bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// How often a waiting request looks whether its peer has gone meanwhile.
constexpr int kGoneCheckMs = 20;

bool FillAddress(const std::string& path, sockaddr_un* address) {
  // Equal length is refused as well, because the terminating NUL needs a byte: with Linux's
  // 108-byte `sun_path`, 107 characters fit.
  if (path.size() >= sizeof(address->sun_path)) return false;
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

gboolean OnReadable(gint, GIOCondition, gpointer port) {
  static_cast<MessagePort*>(port)->ReadFromMainLoop();
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::unique_ptr<MessagePort> MessagePort::Open(const std::string& directory,
                                               const std::string& prefix, Handler handler,
                                               std::string* error) {
  // Must be built the same way as in PathFor, which peers use to find this socket and the
  // destructor uses to remove it.
  const std::string path = directory + prefix + "." + std::to_string(getpid()) + ".sock";
  sockaddr_un address{};
  if (!FillAddress(path, &address)) return *error = "socket path is too long: " + path, nullptr;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return *error = std::string("cannot make a socket: ") + strerror(errno), nullptr;
  const int on = 1;
  // Makes the kernel attach the sender's credentials to each datagram; Drain drops those without.
  // It is set before bind, so no peer can reach the socket earlier.
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  // A socket file of this pid can only be left over from a dead process: the folder is private.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    *error = "cannot bind " + path + ": " + strerror(errno);
    close(fd);
    return nullptr;
  }
  std::unique_ptr<MessagePort> port(new MessagePort(directory, prefix, fd, std::move(handler)));
  // The source keeps a raw pointer. Moving the unique_ptr does not change the object's address,
  // and the destructor removes the source.
  port->sourceId_ = g_unix_fd_add(fd, G_IO_IN, OnReadable, port.get());
  return port;
}

// The buffer is one byte larger than the biggest message, so a message at the limit fits, and a
// datagram that overruns the buffer is flagged with MSG_TRUNC in Drain.
MessagePort::MessagePort(std::string directory, std::string prefix, int fd, Handler handler)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      fd_(fd),
      handler_(std::move(handler)),
      buffer_(kMaxPanelMessageBytes + 1) {}

MessagePort::~MessagePort() {
  // The source goes first, while its descriptor is still open and before the object it points to
  // is gone.
  if (sourceId_ != 0) g_source_remove(sourceId_);
  for (const auto& [pid, fd] : peers_) close(fd);
  close(fd_);
  unlink(PathFor(getpid()).c_str());
}

std::string MessagePort::PathFor(pid_t pid) const {
  return directory_ + prefix_ + "." + std::to_string(pid) + ".sock";
}

// Returns the cached socket for `peer`, or connects a new one; `reconnect` closes the cached one
// first. On failure it returns -1 and leaves no entry, so the next call tries afresh.
int MessagePort::PeerSocket(pid_t peer, bool reconnect) {
  auto found = peers_.find(peer);
  if (found != peers_.end()) {
    if (!reconnect) return found->second;
    close(found->second);
    peers_.erase(found);
  }
  sockaddr_un address{};
  if (!FillAddress(PathFor(peer), &address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Connected, so that poll() tells when the peer's queue has room again.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  peers_[peer] = fd;
  return fd;
}

// kDelivered means the datagram is in the peer's queue, not that it was read. The deadline is
// looked at only after a full queue, so a timeout of 0 still makes one attempt.
MessagePort::SendResult MessagePort::Post(pid_t peer, const std::string& datagram, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  bool reconnected = false;
  int fd = PeerSocket(peer, false);
  for (;;) {
    if (fd < 0) return SendResult::kGone;
    if (send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) >= 0)
      return SendResult::kDelivered;
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED || errno == ENOTCONN || errno == ENOENT) {
      // The peer closed its socket; a process that took its place binds a new one.
      if (reconnected) return SendResult::kGone;
      // One reconnect per call; without this limit a peer that keeps refusing would hold the loop
      // for ever.
      reconnected = true;
      fd = PeerSocket(peer, true);
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SendResult::kGone;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return SendResult::kTimedOut;
    // The peer's queue is full: wait for room, and keep our own queue moving meanwhile, since the
    // peer may itself be waiting for room at ours.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {fd_, POLLIN, 0}};
    // The result of poll is not needed: the loop tries the send again and then checks the
    // deadline. With 120 ms left it waits at most 50 ms before the next try.
    poll(fds, 2, static_cast<int>(left < 50 ? left : 50));
    if (fds[1].revents & POLLIN) Drain();
  }
}

std::vector<MessagePort::SendResult> MessagePort::PostMany(const std::vector<pid_t>& peers,
                                                           const std::string& datagram,
                                                           int timeoutMs) {
  // One deadline for all of them, so that several stuck peers cost one timeout, not one each.
  const int64_t deadline = NowMs() + timeoutMs;
  // Starts as delivered, so only peers that go through Post need their entry written.
  std::vector<SendResult> results(peers.size(), SendResult::kDelivered);
  std::vector<sockaddr_un> addresses(peers.size());
  std::vector<iovec> io(peers.size());
  std::vector<mmsghdr> messages(peers.size());
  for (size_t i = 0; i < peers.size(); ++i) {
    FillAddress(PathFor(peers[i]), &addresses[i]);
    io[i] = {const_cast<char*>(datagram.data()), datagram.size()};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &addresses[i];
    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_un);
    messages[i].msg_hdr.msg_iov = &io[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  // One call queues the notice at every peer before any of them runs; a peer that cannot take it
  // now goes the careful way of Post.
  for (size_t i = 0; i < peers.size();) {
    // The call stops at the first peer that fails and returns how many it served before. With five
    // peers and the third one full, it returns 2, the next call fails at index 2, Post handles
    // that peer, and the batch resumes at index 3.
    const int sent = sendmmsg(fd_, &messages[i], static_cast<unsigned>(peers.size() - i),
                              MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      i += static_cast<size_t>(sent);
      continue;
    }
    const int64_t left = deadline - NowMs();
    // Once the shared deadline has passed, the remaining peers still get one attempt each, without
    // waiting.
    results[i] = Post(peers[i], datagram, left > 0 ? static_cast<int>(left) : 0);
    ++i;
  }
  return results;
}

std::optional<int32_t> MessagePort::Request(pid_t peer, PanelWireMessage request, int timeoutMs,
                                            SendResult* result) {
  const int64_t deadline = NowMs() + timeoutMs;
  request.senderPid = static_cast<uint32_t>(getpid());
  request.requestId = nextRequestId_++;
  const uint64_t id = request.requestId;
  // Registered before posting, because Post may drain the socket and Receive files an answer only
  // for an id it finds here.
  replies_[id] = std::nullopt;
  *result = Post(peer, EncodePanelMessage(request), timeoutMs);
  while (*result == SendResult::kDelivered) {
    // Looked at before the deadline, so an answer read in the last slice still counts.
    if (replies_[id].has_value()) {
      const int32_t value = *replies_[id];
      replies_.erase(id);
      return value;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      *result = SendResult::kTimedOut;
    } else {
      // In short slices: a peer that dies or closes its socket after taking the request never
      // answers, and nobody should wait the whole bound for it.
      pollfd own{fd_, POLLIN, 0};
      // With 50 ms left and no traffic the waits are 20, 20 and 10 ms. A datagram ends a slice
      // early, whether or not it is the awaited reply.
      if (poll(&own, 1, static_cast<int>(std::min<int64_t>(left, kGoneCheckMs))) > 0) Drain();
      // An answer already filed wins over a peer that has gone since.
      if (!replies_[id].has_value() && PeerGone(peer)) *result = SendResult::kGone;
    }
  }
  // A late answer finds no entry and is dropped.
  replies_.erase(id);
  return std::nullopt;
}

// A port removes its socket file when destroyed, so a missing file shows that a process still
// running has closed its end.
bool MessagePort::PeerGone(pid_t peer) const {
  return ProcessGone(peer) || access(PathFor(peer).c_str(), F_OK) != 0;
}

void MessagePort::ReadFromMainLoop() {
  Drain();
  if (afterMainLoopRead_) afterMainLoopRead_();
}

// Reads until the queue is empty or recvmsg fails otherwise. A handler that posts or requests may
// enter this loop again; the inner run then takes the later datagrams and the outer one finds what
// is left.
void MessagePort::Drain() {
  for (;;) {
    iovec io{buffer_.data(), buffer_.size()};
    // Room for exactly one credentials record, aligned because it is read through a cmsghdr
    // pointer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t size = recvmsg(fd_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (size < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const cmsghdr* c = CMSG_FIRSTHDR(&header);
    if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) {
      g_message("dropped a panel message without sender credentials");
      continue;
    }
    ucred cred{};
    memcpy(&cred, CMSG_DATA(c), sizeof(cred));
    // The kernel discards the part that did not fit, so the message cannot be completed by another
    // read.
    if (header.msg_flags & MSG_TRUNC) {
      g_message("dropped an oversized panel message from process %d", cred.pid);
      continue;
    }
    Receive(buffer_.data(), static_cast<size_t>(size), cred.pid, cred.uid);
  }
}

// Checks the user before decoding, and the claimed pid after it, since that pid is part of the
// message. A mismatch drops the message before the handler or `replies_` sees it.
void MessagePort::Receive(const char* data, size_t size, pid_t credPid, uid_t credUid) {
  if (credUid != getuid()) {
    g_message("dropped a panel message from another user (uid %u)", credUid);
    return;
  }
  std::string error;
  auto message = DecodePanelMessage(std::string_view(data, size), &error);
  if (!message) {
    g_message("dropped a bad panel message from process %d: %s", credPid, error.c_str());
    return;
  }
  if (static_cast<pid_t>(message->senderPid) != credPid) {
    g_message("dropped a panel message from process %d claiming to be %u", credPid,
              message->senderPid);
    return;
  }
  if (message->type == PanelWireType::kReply) {
    auto waiting = replies_.find(message->requestId);
    if (waiting != replies_.end()) waiting->second = message->result;
    return;
  }
  // The handler runs for one-way messages as well; their result is discarded.
  const int32_t result = handler_(*message);
  if (!WaitsForReply(message->type)) return;
  PanelWireMessage reply;
  reply.type = PanelWireType::kReply;
  reply.senderPid = static_cast<uint32_t>(getpid());
  reply.requestId = message->requestId;
  reply.result = result;
  // The outcome is ignored: if the reply cannot be queued, the requester ends its own wait by its
  // deadline or by finding this process gone.
  Post(credPid, EncodePanelMessage(reply), replyTimeoutMs_);
}

}  // namespace stashwell
