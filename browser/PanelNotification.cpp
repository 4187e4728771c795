#include "browser/PanelNotification.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "browser/StoreNoticeApplier.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "platform/ipc/MessagePort.h"
#include "platform/ipc/SharedPanelBlock.h"
#include "platform/paths/Directories.h"
#include "platform/text/Utf16.h"

namespace stashwell {
namespace {

// The lock holder may wait up to the send bound for room at its peers; waiting for the lock a
// little longer than that means a live holder is never given up on.
constexpr int kLockMarginMs = 2000;
constexpr size_t kDispatchBatch = 64;

uint32_t MessageOfKind(int kind) { return WM_PANEL_NODE_ADDED + static_cast<uint32_t>(kind); }

struct Queued {
  PanelWireMessage message;
  bool storeApplied = false;
};

// The process's side of the notification: the mapped block, the socket, the receivers of this
// process and the notices waiting for the main loop.
class PanelNotifier {
 public:
  // The hook makes the process store exist before this object, so that at exit this one goes
  // first: its Stop applies the notices still waiting before the store's final save.
  PanelNotifier() { ArmStoreHook(); }
  ~PanelNotifier() { Stop(); }
  bool Start(std::string* error);
  void Stop();
  bool running() const { return block_ != nullptr; }
  // Starts on first use; false (said once on stderr) when the transport is refused.
  bool EnsureStarted();
  void set_timeout(int ms) {
    timeoutMs_ = ms;
    if (port_) port_->SetReplyTimeout(ms);
  }

  PanelWindow Create(IPanelNoticeReceiver* receiver);
  void Destroy(PanelWindow window) { receivers_.erase(window); }
  int Register(PanelWindow window);
  int Unregister(PanelWindow window);
  int SetNotice(PanelWindow current, PanelNotice notice);
  int Broadcast(int kind, int32_t wParam, int32_t lParam);
  int BroadcastBatch(const std::vector<CollectionChange>& changes);
  std::string Read(std::string PanelNotice::*field, NoticeSlot slot);
  void BeforeStoreLoads();
  // Runs BeforeStoreLoads before the store's next load (the first, or the one after a release).
  void ArmStoreHook() {
    SetBeforeFirstLoad([this] { BeforeStoreLoads(); });
  }
  // Enters this process as a store holder; the other holders, oldest first.
  std::vector<PanelProcess> MarkStoreHolder();

 private:
  std::optional<SharedPanelBlock::Guard> Lock();
  void WriteSlots();
  int32_t OnMessage(const PanelWireMessage& message);
  void Enqueue(PanelWireMessage message, bool storeApplied);
  static gboolean DispatchSome(gpointer self);
  void DispatchOne();
  void DispatchAll();
  void DispatchThrough(uint64_t sequence);
  int32_t OnSent(const PanelWireMessage& message);
  void ApplyToStore(const PanelWireMessage& message);
  void ApplyInOrder(const PanelWireMessage& message);
  void ApplyBatchHere(uint64_t first, const std::vector<CollectionChange>& changes);
  std::set<pid_t> NoticeTargets(pid_t* currentOwner);
  void CatchUp(uint64_t before);
  void ApplyQueuedToStore();
  void ApplyBacklog();
  static gboolean ApplyBacklogLater(gpointer self);
  void ForgetProcess(pid_t pid);
  int32_t Deliver(PanelWindow window, uint32_t message, int32_t wParam, int32_t lParam,
                  const PanelNotice& notice);
  bool SaveVia(PanelWindow window, pid_t owner);
  void PostToProcesses(const std::set<pid_t>& pids, const std::string& datagram);
  std::optional<int32_t> Request(pid_t pid, const PanelWireMessage& request, const char* what);

  std::unique_ptr<SharedPanelBlock> block_;
  std::unique_ptr<MessagePort> port_;
  std::map<PanelWindow, IPanelNoticeReceiver*> receivers_;
  std::vector<PanelWindow> registered_;  // windows of this process in the table, oldest first
  std::deque<Queued> queue_;
  unsigned dispatchSource_ = 0;
  std::vector<const PanelNotice*> delivering_;
  PanelNotice notice_;
  PanelWindow noticeWindow_ = 0;
  // The last journal record this process's panels were told of while catching up.
  uint64_t deliveredThrough_ = 0;
  // Notices that arrived while the store was being read for the first time: applied right after.
  std::deque<PanelWireMessage> storeBacklog_;
  int timeoutMs_ = 3000;
  bool storeLoading_ = false;
  bool dispatching_ = false;
  bool startFailed_ = false;
  pid_t owner_ = 0;  // the process that started it; a forked child only inherits the memory
  std::pair<MessagePort*, SharedPanelBlock*> inherited_{};  // a forked child's, never closed
  uint32_t localWindows_ = 0;
  std::set<pid_t> lagging_;  // processes whose queue stayed full for a whole bound
};

PanelNotifier& Notifier() {
  static PanelNotifier notifier;
  return notifier;
}

bool PanelNotifier::Start(std::string* error) {
  if (running()) return true;
  auto block = SharedPanelBlock::OpenForCollection(error);
  if (!block) return false;
  const auto runtime = RuntimeDirectory();
  if (!runtime) {
    block->Leave();
    return *error = "no private runtime directory for the panel sockets", false;
  }
  auto port = MessagePort::Open(
      *runtime, block->name().substr(1), [this](const PanelWireMessage& m) { return OnMessage(m); },
      error);
  if (!port) {
    block->Leave();
    return false;
  }
  block_ = std::move(block);
  owner_ = getpid();
  port_ = std::move(port);
  port_->SetReplyTimeout(timeoutMs_);
  lagging_.clear();
  // A process that died without leaving keeps its socket file; take it away with its entry.
  block_->SetOnDeadProcess([this](pid_t pid) { unlink(port_->PathFor(pid).c_str()); });
  // Straight from the main loop, posts from other processes need not wait for another turn.
  port_->SetAfterMainLoopRead([this] {
    if (delivering_.empty() && !dispatching_) DispatchAll();
  });
  // A store read before notification started still takes the notices from now on.
  if (IsCollectionStoreLoaded()) MarkStoreHolder();
  return true;
}

void PanelNotifier::Stop() {
  if (!running()) return;
  if (owner_ != getpid()) {
    // A forked child that exits shares its parent's socket and entry: reading the one or leaving
    // the other would take them from the parent. Touch nothing.
    inherited_ = {port_.release(), block_.release()};
    return;
  }
  // From here on no panel is told anything: at exit they may be gone already.
  receivers_.clear();
  if (auto guard = Lock()) block_->RemoveProcess(getpid());
  // Nothing new is sent to us now; whatever was sent before is in the socket: apply it all, so
  // that the final save of this process loses nothing.
  port_->Drain();
  ApplyQueuedToStore();
  queue_.clear();
  if (dispatchSource_ != 0) g_source_remove(dispatchSource_);
  dispatchSource_ = 0;
  // Leaving prunes dead processes, whose socket files the port names: the port goes last.
  block_->Leave();
  block_.reset();
  port_.reset();
  registered_.clear();
}

std::optional<SharedPanelBlock::Guard> PanelNotifier::Lock() {
  // While another process holds the lock it may be waiting for room in our queue: keep reading.
  const int timeout = timeoutMs_ + kLockMarginMs;
  auto guard = block_->Lock([this] { port_->Drain(); }, timeout);
  if (!guard) g_message("the shared panel block stayed locked for %d ms; giving up", timeout);
  return guard;
}

bool PanelNotifier::EnsureStarted() {
  if (running() || startFailed_) return running();
  std::string error;
  if (Start(&error)) return true;
  // Once, and then this process's panels keep each other in step on their own.
  g_message("panels of other processes will not be told of changes: %s", error.c_str());
  startFailed_ = true;
  return false;
}

PanelWindow PanelNotifier::Create(IPanelNoticeReceiver* receiver) {
  PanelWindow window = 0;
  if (EnsureStarted()) {
    if (auto guard = Lock()) window = block_->NewWindowHandle();
  }
  // Without the shared counter, handles from the upper half stay clear of those of live processes.
  if (window == 0) window = 0x80000000u | ++localWindows_;
  receivers_[window] = receiver;
  return window;
}

int PanelNotifier::Register(PanelWindow window) {
  if (window == 0) return 0;
  if (!EnsureStarted()) {
    if (!registered_.empty()) Deliver(registered_.front(), WM_PANEL_SAVE, 0, 0, PanelNotice{});
    registered_.push_back(window);
    return 1;
  }
  PanelWindow oldest = 0;
  pid_t owner = 0;
  {
    auto guard = Lock();
    if (!guard) return 0;
    block_->PruneDead();
    if (block_->WindowCount() >= kMaxPanelWindows) {
      g_message("panel window %u not registered: all %d panel entries are in use", window,
                kMaxPanelWindows);
      return 0;
    }
    if (block_->WindowCount() > 0) oldest = block_->WindowAt(0), owner = block_->WindowOwner(0);
  }
  if (oldest != 0) SaveVia(oldest, owner);
  auto guard = Lock();
  if (!guard) return 0;
  if (!block_->AppendWindow(window, getpid())) {
    g_message("panel window %u not registered: all %d panel entries are in use", window,
              kMaxPanelWindows);
    return 0;
  }
  registered_.push_back(window);
  return 1;
}

int PanelNotifier::Unregister(PanelWindow window) {
  auto mine = std::find(registered_.begin(), registered_.end(), window);
  if (mine != registered_.end()) registered_.erase(mine);
  if (!running()) return 1;
  if (auto guard = Lock()) block_->RemoveWindow(window);
  return 1;
}

int PanelNotifier::SetNotice(PanelWindow current, PanelNotice notice) {
  // Cut only what cannot travel; the slots are cut much shorter below, as the layout says.
  for (std::string* s :
       {&notice.parentKey, &notice.nodeKey, &notice.name, &notice.value, &notice.link}) {
    if (s->size() <= kMaxNoticeFieldBytes) continue;
    g_message("a notice string of %zu bytes was cut to %zu", s->size(), kMaxNoticeFieldBytes);
    *s = std::string(CutUtf8(*s, kMaxNoticeFieldBytes));
  }
  notice_ = std::move(notice);
  noticeWindow_ = current;
  if (!running()) return 1;
  if (auto guard = Lock()) WriteSlots();
  return 1;
}

void PanelNotifier::WriteSlots() {
  block_->SetCurrentWindow(noticeWindow_);
  block_->WriteSlot(NoticeSlot::kParentKey, Utf8ToUtf16(notice_.parentKey));
  block_->WriteSlot(NoticeSlot::kNodeKey, Utf8ToUtf16(notice_.nodeKey));
  block_->WriteSlot(NoticeSlot::kName, Utf8ToUtf16(notice_.name));
  block_->WriteSlot(NoticeSlot::kValue, Utf8ToUtf16(notice_.value));
  block_->WriteSlot(NoticeSlot::kLink, Utf8ToUtf16(notice_.link));
}

int PanelNotifier::Broadcast(int kind, int32_t wParam, int32_t lParam) {
  if (kind < NOTICE_ADDED || kind > NOTICE_MOVED) {
    g_message("unknown panel notice kind %d", kind);
    return 0;
  }
  PanelWireMessage post;
  post.type = PanelWireType::kPost;
  post.senderPid = static_cast<uint32_t>(CurrentProcessId());
  post.message = MessageOfKind(kind);
  post.wParam = wParam;
  post.lParam = lParam;
  post.currentWindow = noticeWindow_;
  post.text = notice_;
  pid_t currentOwner = CurrentProcessId();
  const std::optional<CollectionChange> change =
      ChangeOfNotice(post.message, wParam, lParam, post.text);
  auto guard = EnsureStarted() ? Lock() : std::nullopt;
  // On disk before anyone is told, numbered in the one order of all processes (the block lock,
  // when there is one, keeps that order the order of the posts too). A change the disk refuses
  // is made nowhere.
  const uint64_t recorded = change ? RecordCollectionChange(*change) : 0;
  if (change && recorded == 0) return 0;
  post.sequence = recorded;
  if (guard) {
    // The slots show the notice being broadcast, whoever wrote them since our SetPanelNotice.
    WriteSlots();
    block_->NextNoticeSeq();
    const std::set<pid_t> targets = NoticeTargets(&currentOwner);
    // Posted with the lock held, so that every process sees all notices in one order.
    PostToProcesses(targets, EncodePanelMessage(post));
    // Whatever was broadcast before this notice is in our socket now; apply it first, so that
    // this process takes the notices in the same order as every other one.
    port_->Drain();
    guard.reset();
  }
  DispatchAll();
  ApplyToStore(post);
  Enqueue(post, true);
  if (noticeWindow_ == 0) return 1;
  if (currentOwner == CurrentProcessId()) {
    Deliver(noticeWindow_, post.message, wParam, lParam, post.text);
  } else {
    PanelWireMessage send = post;
    send.type = PanelWireType::kSend;
    send.targetWindow = noticeWindow_;
    Request(currentOwner, send, "a panel notice");
  }
  return 1;
}

std::set<pid_t> PanelNotifier::NoticeTargets(pid_t* currentOwner) {
  std::set<pid_t> targets;
  for (int i = 0; i < block_->WindowCount(); ++i) {
    if (block_->WindowAt(i) == noticeWindow_)
      *currentOwner = block_->WindowOwner(i);
    else
      targets.insert(block_->WindowOwner(i));
  }
  for (const PanelProcess& p : block_->Processes())
    if (p.flags & kProcessHoldsStore) targets.insert(p.pid);
  targets.erase(CurrentProcessId());
  return targets;
}

int PanelNotifier::BroadcastBatch(const std::vector<CollectionChange>& changes) {
  if (changes.empty()) return 1;
  auto guard = EnsureStarted() ? Lock() : std::nullopt;
  // One record for the run, on disk before anyone is told; refused, it is made nowhere.
  const uint64_t first = RecordCollectionChanges(changes);
  if (first == 0) return 0;
  if (guard) {
    block_->NextNoticeSeq();
    PanelWireMessage post;
    post.type = PanelWireType::kBatch;
    post.senderPid = static_cast<uint32_t>(getpid());
    post.sequence = first;
    post.count = static_cast<uint32_t>(changes.size());
    pid_t currentOwner = getpid();
    // Every window's process is told (no window is the batch's own), in the one order.
    const PanelWindow current = noticeWindow_;
    noticeWindow_ = 0;
    const std::set<pid_t> targets = NoticeTargets(&currentOwner);
    noticeWindow_ = current;
    PostToProcesses(targets, EncodePanelMessage(post));
    port_->Drain();
    guard.reset();
  }
  DispatchAll();
  ApplyBatchHere(first, changes);
  return 1;
}

void PanelNotifier::ApplyBatchHere(uint64_t first, const std::vector<CollectionChange>& changes) {
  // A store not read yet takes the run from the journal when it is read.
  if (!IsCollectionStoreLoaded() || storeLoading_) return;
  ApplyBacklog();
  // Whatever came before the run in the one order first.
  if (first > StoreAppliedThrough() + 1) CatchUp(first);
  const uint64_t last = first + changes.size() - 1;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (first + i <= StoreAppliedThrough()) continue;
    NoteStoreApplied(first + i);
    ApplyToProcessStore(changes[i]);
  }
  if (last <= deliveredThrough_) return;
  deliveredThrough_ = last;
  // The whole run is in the store: now the panels, one change after the other.
  const std::vector<PanelWindow> windows = registered_;
  for (const CollectionChange& change : changes) {
    auto notice = NoticeOfChange(change);
    if (!notice) continue;
    for (PanelWindow w : windows)
      Deliver(w, notice->message, notice->wParam, notice->lParam, notice->notice);
  }
}

void PanelNotifier::PostToProcesses(const std::set<pid_t>& pids, const std::string& datagram) {
  // A process that let a notice time out (stopped, or hung) is not waited for again until it
  // takes one: otherwise every later change would stall its sender for the whole bound.
  std::vector<pid_t> waitFor, lagging;
  for (pid_t pid : pids) (lagging_.count(pid) ? lagging : waitFor).push_back(pid);
  for (const auto& [peers, timeout] : {std::pair{waitFor, timeoutMs_}, std::pair{lagging, 0}}) {
    const auto results = port_->PostMany(peers, datagram, timeout);
    for (size_t i = 0; i < peers.size(); ++i) {
      if (results[i] != MessagePort::SendResult::kTimedOut) lagging_.erase(peers[i]);
      if (results[i] == MessagePort::SendResult::kGone) ForgetProcess(peers[i]);
      if (results[i] != MessagePort::SendResult::kTimedOut) continue;
      if (lagging_.insert(peers[i]).second)
        g_message(
            "process %d took no panel notice within %d ms; it misses notices "
            "until it reads again",
            peers[i], timeoutMs_);
    }
  }
}

std::optional<int32_t> PanelNotifier::Request(pid_t pid, const PanelWireMessage& request,
                                              const char* what) {
  MessagePort::SendResult result;
  auto reply = port_->Request(pid, request, timeoutMs_, &result);
  if (result == MessagePort::SendResult::kTimedOut)
    g_message("process %d did not answer %s within %d ms; going on without it", pid, what,
              timeoutMs_);
  if (result == MessagePort::SendResult::kGone) {
    if (auto guard = Lock()) ForgetProcess(pid);
  }
  return reply;
}

bool PanelNotifier::SaveVia(PanelWindow window, pid_t owner) {
  if (owner == getpid()) {
    ApplyQueuedToStore();
    Deliver(window, WM_PANEL_SAVE, 0, 0, PanelNotice{});
    return true;
  }
  PanelWireMessage request;
  request.type = PanelWireType::kSaveRequest;
  request.targetWindow = window;
  return Request(owner, request, "a save request").has_value();
}

std::vector<PanelProcess> PanelNotifier::MarkStoreHolder() {
  std::vector<PanelProcess> others;
  auto guard = Lock();
  if (!guard) return others;
  // A store read again after a release counts as the youngest: the others kept theirs longer.
  if (PanelProcess* self = block_->FindProcess(getpid())) {
    self->flags |= kProcessHoldsStore;
    self->storeSeq = block_->NextStoreSeq();
  }
  block_->PruneDead();
  for (const PanelProcess& p : block_->Processes())
    if ((p.flags & kProcessHoldsStore) && p.pid != getpid()) others.push_back(p);
  std::sort(others.begin(), others.end(), [](auto& a, auto& b) { return a.storeSeq < b.storeSeq; });
  return others;
}

void PanelNotifier::ForgetProcess(pid_t pid) {
  block_->RemoveProcess(pid);
  // Its socket file stays when it died without closing it; a process that runs took its own away.
  if (ProcessStartTime(pid) == 0) unlink(port_->PathFor(pid).c_str());
}

void PanelNotifier::BeforeStoreLoads() {
  // Until the store has been read, notices wait in the backlog, and a save request finds nothing
  // here to save.
  storeLoading_ = true;
  ArmStoreHook();
  if (running()) {
    // Marked first: every change broadcast from now on reaches us and waits until the store is
    // read. Then the oldest store writes its copy, so that ours starts from everything known.
    PanelWireMessage request;
    request.type = PanelWireType::kSaveRequest;
    for (const PanelProcess& p : MarkStoreHolder())
      if (auto saved = Request(p.pid, request, "a save request"); saved && *saved != 0) break;
  }
  storeLoading_ = false;
  // The store is read as soon as this returns; the backlog follows on the main loop, or before
  // whatever reaches the store first.
  if (!storeBacklog_.empty()) g_idle_add(ApplyBacklogLater, this);
}

int32_t PanelNotifier::OnMessage(const PanelWireMessage& m) {
  switch (m.type) {
    case PanelWireType::kPost:
    case PanelWireType::kBatch:
      Enqueue(m, false);
      return 0;
    case PanelWireType::kSend:
      return OnSent(m);
    case PanelWireType::kSaveRequest:
      // A store still being read has nothing to save and must not be read early by a save: the
      // asker goes on to the next store.
      if (storeLoading_) return 0;
      ApplyQueuedToStore();
      if (m.targetWindow != 0)
        return Deliver(m.targetWindow, WM_PANEL_SAVE, 0, 0, PanelNotice{}), 1;
      return IsCollectionStoreLoaded() && AnswerSaveRequest() ? 1 : 0;
    case PanelWireType::kReply:
      return 0;
  }
  return 0;
}

int32_t PanelNotifier::OnSent(const PanelWireMessage& m) {
  // Everything before it in the one order first (its own post, when this process had one,
  // included), and nothing after it: a later notice may already wait in the queue.
  DispatchThrough(m.sequence);
  ApplyToStore(m);
  return Deliver(m.targetWindow, m.message, m.wParam, m.lParam, m.text);
}

void PanelNotifier::Enqueue(PanelWireMessage message, bool storeApplied) {
  queue_.push_back(Queued{std::move(message), storeApplied});
  if (dispatchSource_ == 0) dispatchSource_ = g_idle_add(DispatchSome, this);
}

gboolean PanelNotifier::DispatchSome(gpointer data) {
  auto* self = static_cast<PanelNotifier*>(data);
  for (size_t n = 0; n < kDispatchBatch && !self->queue_.empty(); ++n) self->DispatchOne();
  if (!self->queue_.empty()) return G_SOURCE_CONTINUE;
  self->dispatchSource_ = 0;
  return G_SOURCE_REMOVE;
}

void PanelNotifier::DispatchAll() {
  dispatching_ = true;
  while (!queue_.empty()) DispatchOne();
  dispatching_ = false;
  // Nothing left for the idle to do; dropping it spares the main loop a turn per notice.
  if (dispatchSource_ != 0) g_source_remove(dispatchSource_);
  dispatchSource_ = 0;
}

void PanelNotifier::DispatchThrough(uint64_t sequence) {
  dispatching_ = true;
  while (!queue_.empty() && queue_.front().message.sequence <= sequence) DispatchOne();
  dispatching_ = false;
}

void PanelNotifier::DispatchOne() {
  Queued item = std::move(queue_.front());
  queue_.pop_front();
  if (!item.storeApplied) ApplyToStore(item.message);
  // A batch's panels were told while its run was taken from the journal.
  if (item.message.type == PanelWireType::kBatch) return;
  if (item.message.sequence != 0 && item.message.sequence <= deliveredThrough_) return;
  // Every window of this process registered now, so that a panel that registered after the
  // broadcast, and filled from a store that did not have it yet, still gets it.
  const std::vector<PanelWindow> windows = registered_;
  for (PanelWindow w : windows) {
    if (w == item.message.currentWindow) continue;
    if (std::find(registered_.begin(), registered_.end(), w) == registered_.end()) continue;
    Deliver(w, item.message.message, item.message.wParam, item.message.lParam, item.message.text);
  }
}

void PanelNotifier::ApplyToStore(const PanelWireMessage& m) {
  if (m.message == WM_PANEL_SAVE) return;
  if (storeLoading_) {
    storeBacklog_.push_back(m);
    return;
  }
  // Never read the store for a notice: one that was released reads the file again when it is next
  // used, after the oldest store has saved.
  if (!IsCollectionStoreLoaded()) return;
  ApplyBacklog();
  ApplyInOrder(m);
}

void PanelNotifier::ApplyInOrder(const PanelWireMessage& m) {
  if (m.type == PanelWireType::kBatch) {
    // The run is read from the journal, applied whole, then told to this process's panels.
    if (m.sequence + m.count - 1 > StoreAppliedThrough()) CatchUp(m.sequence + m.count);
    return;
  }
  auto change = ChangeOfNotice(m.message, m.wParam, m.lParam, m.text);
  if (!change) return;
  // Sequence 0: a notice outside the shared order; it is always applied.
  if (m.sequence != 0) {
    if (m.sequence <= StoreAppliedThrough()) return;
    // Notices this process never got (it was stopped, its queue stayed full, or the change came
    // without one) are in the journal: take them from there, in order, first.
    if (m.sequence > StoreAppliedThrough() + 1) CatchUp(m.sequence);
    if (m.sequence <= StoreAppliedThrough()) return;
    NoteStoreApplied(m.sequence);
  }
  ApplyToProcessStore(*change);
}

void PanelNotifier::CatchUp(uint64_t before) {
  for (const JournalRecord& record : CatchUpProcessStore(before)) {
    auto notice = NoticeOfChange(record.change);
    if (!notice) continue;
    // Told to this process's panels as if the notice had come; the notice itself, should it
    // still come, finds them told already.
    deliveredThrough_ = std::max(deliveredThrough_, record.sequence);
    const std::vector<PanelWindow> windows = registered_;
    for (PanelWindow w : windows)
      Deliver(w, notice->message, notice->wParam, notice->lParam, notice->notice);
  }
}

void PanelNotifier::ApplyBacklog() {
  if (storeLoading_) return;
  // Released before its backlog came in: the next load starts from a fresh save instead.
  if (!IsCollectionStoreLoaded()) return storeBacklog_.clear();
  while (!storeBacklog_.empty()) {
    const PanelWireMessage m = std::move(storeBacklog_.front());
    storeBacklog_.pop_front();
    ApplyInOrder(m);
  }
}

gboolean PanelNotifier::ApplyBacklogLater(gpointer self) {
  static_cast<PanelNotifier*>(self)->ApplyBacklog();
  return G_SOURCE_REMOVE;
}

void PanelNotifier::ApplyQueuedToStore() {
  ApplyBacklog();
  for (Queued& item : queue_) {
    if (item.storeApplied) continue;
    ApplyToStore(item.message);
    item.storeApplied = true;
  }
}

int32_t PanelNotifier::Deliver(PanelWindow window, uint32_t message, int32_t wParam, int32_t lParam,
                               const PanelNotice& notice) {
  auto found = receivers_.find(window);
  if (found == receivers_.end() || found->second == nullptr) return 0;
  delivering_.push_back(&notice);
  const int32_t result = found->second->OnPanelMessage(message, wParam, lParam, notice);
  delivering_.pop_back();
  return result;
}

std::string PanelNotifier::Read(std::string PanelNotice::*field, NoticeSlot slot) {
  if (!delivering_.empty()) return delivering_.back()->*field;
  if (!running()) return notice_.*field;
  auto guard = Lock();
  return guard ? Utf16ToUtf8(block_->ReadSlot(slot)) : std::string();
}

}  // namespace

bool StartPanelNotification(std::string* error) { return Notifier().Start(error); }
void StopPanelNotification() { Notifier().Stop(); }
bool IsPanelNotificationRunning() { return Notifier().running(); }
void SetPanelSendTimeout(int milliseconds) { Notifier().set_timeout(milliseconds); }
PanelWindow CreatePanelWindow(IPanelNoticeReceiver* receiver) {
  return Notifier().Create(receiver);
}
void DestroyPanelWindow(PanelWindow window) { Notifier().Destroy(window); }
int RegisterPanelWindow(PanelWindow window) { return Notifier().Register(window); }
int UnregisterPanelWindow(PanelWindow window) { return Notifier().Unregister(window); }

int SetPanelNotice(PanelWindow currentWindow, const std::string& parentKey,
                   const std::string& nodeKey, const std::string& name, const std::string& value,
                   const std::string& link) {
  return Notifier().SetNotice(currentWindow, PanelNotice{parentKey, nodeKey, name, value, link});
}

int BroadcastPanelNotice(int kind, int32_t wParam, int32_t lParam) {
  return Notifier().Broadcast(kind, wParam, lParam);
}

int BroadcastPanelNoticeBatch(const std::vector<CollectionChange>& changes) {
  return Notifier().BroadcastBatch(changes);
}

std::string GetNoticeParentKey() {
  return Notifier().Read(&PanelNotice::parentKey, NoticeSlot::kParentKey);
}
std::string GetNoticeNodeKey() {
  return Notifier().Read(&PanelNotice::nodeKey, NoticeSlot::kNodeKey);
}
std::string GetNoticeName() { return Notifier().Read(&PanelNotice::name, NoticeSlot::kName); }
std::string GetNoticeLink() { return Notifier().Read(&PanelNotice::link, NoticeSlot::kLink); }
std::string GetNoticeValue() { return Notifier().Read(&PanelNotice::value, NoticeSlot::kValue); }

}  // namespace stashwell
