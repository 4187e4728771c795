#pragma once
// One process's end of the panel messages: a Unix datagram socket in the private runtime folder,
// named after the process id, read on the GLib main loop. Every datagram is checked against the
// sender's kernel-supplied credentials (same user, and the pid it claims) and decoded defensively.
// Sends to other processes are bounded in time; while waiting, the port keeps reading its own
// socket and serves the requests addressed to it, so two processes waiting on each other go on.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/PanelWire.h"

namespace stashwell {

class MessagePort {
 public:
  // Takes every decoded message other than replies; for a request, its result is the reply.
  using Handler = std::function<int32_t(const PanelWireMessage&)>;
  enum class SendResult { kDelivered, kGone, kTimedOut };

  // Binds "<directory><prefix>.<pid>.sock" and starts reading it on the default main context.
  static std::unique_ptr<MessagePort> Open(const std::string& directory, const std::string& prefix,
                                           Handler handler, std::string* error);
  ~MessagePort();
  MessagePort(const MessagePort&) = delete;
  MessagePort& operator=(const MessagePort&) = delete;

  // The socket path of process `pid`.
  std::string PathFor(pid_t pid) const;

  // Queues `datagram` at process `peer`, waiting at most `timeoutMs` for room in its queue.
  SendResult Post(pid_t peer, const std::string& datagram, int timeoutMs);
  // Post to several processes at once, in one system call when none of them is full.
  std::vector<SendResult> PostMany(const std::vector<pid_t>& peers, const std::string& datagram,
                                   int timeoutMs);
  // Sends `request` (its id and sender filled in here) and waits for the reply; nothing when the
  // peer is gone or does not answer in time (`result` says which).
  std::optional<int32_t> Request(pid_t peer, PanelWireMessage request, int timeoutMs,
                                 SendResult* result);
  // Reads every datagram waiting on the socket and hands each to the handler.
  void Drain();
  // Runs after each read from the main loop (not after reads made while waiting), where queued
  // posts may be handled at once.
  void SetAfterMainLoopRead(std::function<void()> callback) {
    afterMainLoopRead_ = std::move(callback);
  }
  void ReadFromMainLoop();
  // Bound on the wait for room in a requester's queue when answering it (default 3000 ms).
  void SetReplyTimeout(int ms) { replyTimeoutMs_ = ms; }

 private:
  MessagePort(std::string directory, std::string prefix, int fd, Handler handler);
  int PeerSocket(pid_t peer, bool reconnect);
  // The process has exited or closed its socket.
  bool PeerGone(pid_t peer) const;
  void Receive(const char* data, size_t size, pid_t credPid, uid_t credUid);

  std::string directory_;
  std::string prefix_;
  int fd_;
  unsigned sourceId_ = 0;
  Handler handler_;
  std::function<void()> afterMainLoopRead_;
  std::map<pid_t, int> peers_;
  std::map<uint64_t, std::optional<int32_t>>
      replies_;  // requests waiting, with their answer once in
  uint64_t nextRequestId_ = 1;
  int replyTimeoutMs_ = 3000;
  // Decoding copies everything out, so a nested Drain may reuse it.
  std::vector<char> buffer_;
};

}  // namespace stashwell
