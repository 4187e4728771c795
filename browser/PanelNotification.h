#pragma once
// Panel notification across all Stashwell processes of one user and collection: the table of open
// panel tree windows and the latest notice live in the shared panel block; the five window
// messages travel over the panel sockets. A notice is posted to every other registered window and
// then sent to the sender's own window, which has handled it when BroadcastPanelNotice returns.
// Every posted message carries its own full copy of the notice, and every process whose collection
// store is loaded applies every change notice to its store, so that all copies stay equal.
// Everything here runs on the GLib main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "collection/CollectionChange.h"
#include "platform/ipc/PanelWire.h"

namespace stashwell {

// The 32-bit handle of a panel tree window, unique among live processes; 0 is no window.
using PanelWindow = uint32_t;
using PanelNotice = NoticeText;

enum PanelNoticeKind : int {
  NOTICE_ADDED = 0,          // WM_PANEL_NODE_ADDED
  NOTICE_DELETED = 1,        // WM_PANEL_NODE_DELETED
  NOTICE_LABEL_CHANGED = 2,  // WM_PANEL_LABEL_CHANGED
  NOTICE_MOVED = 3,          // WM_PANEL_NODE_MOVED
};

// What a panel's tree control implements to receive messages 143 to 147.
class IPanelNoticeReceiver {
 public:
  virtual ~IPanelNoticeReceiver() = default;
  // Handles one message; `notice` is the notice that was sent (the five readers answer the same
  // while this runs). The result goes back to a synchronous sender.
  virtual int32_t OnPanelMessage(uint32_t message, int32_t wParam, int32_t lParam,
                                 const PanelNotice& notice) = 0;
};

// Attaches this process to the shared block and its socket (call it at start-up, before anything
// reads the store; the first panel or broadcast otherwise starts it). False with a reason when the
// transport is refused; this process's own panels are then still told of its own changes.
bool StartPanelNotification(std::string* error);
// Leaves the tables, applies every notice still waiting to the store, and closes the transport.
// Call before the store's final save.
void StopPanelNotification();
bool IsPanelNotificationRunning();
// Bound on every wait for another process (default 3000 ms).
void SetPanelSendTimeout(int milliseconds);

// A new window handle bound to `receiver` in this process, unique among live processes.
PanelWindow CreatePanelWindow(IPanelNoticeReceiver* receiver);
// Unbinds the handle (unregister it first).
void DestroyPanelWindow(PanelWindow window);

// Sends WM_PANEL_SAVE synchronously to the oldest registered window, then appends `window`.
// 1; 0 (with a message on stderr) when the table is full.
int RegisterPanelWindow(PanelWindow window);
// Removes the first entry equal to `window`, keeping the order of the others. 1.
int UnregisterPanelWindow(PanelWindow window);
// Stores the notice (full strings kept for the broadcast; slots written cut to their size). 1.
int SetPanelNotice(PanelWindow currentWindow, const std::string& parentKey,
                   const std::string& nodeKey, const std::string& name, const std::string& value,
                   const std::string& link);
// Posts the notice set last to every registered window but currentWindow and to every process
// holding a store, applies it to this process's store, then delivers it synchronously to
// currentWindow. 1; 0 for a kind outside 0 to 3.
int BroadcastPanelNotice(int kind, int32_t wParam, int32_t lParam);
// A run of changes made as one (an import): recorded together, so that the journal holds all of
// them or none, also after a crash while they were written; applied in order to this process's
// store; then each told to every panel of this process as its notice, none before the whole run
// is in the store and nothing else in between. Every other process gets one batch notice and
// takes the run from the journal the same way. 1; 0 when the disk refused it (nothing changed
// anywhere, CollectionWriteProblem says why).
int BroadcastPanelNoticeBatch(const std::vector<CollectionChange>& changes);

// While a message is being handled: that message's strings; otherwise the slots of the block.
std::string GetNoticeParentKey();
std::string GetNoticeNodeKey();
std::string GetNoticeName();
std::string GetNoticeLink();
std::string GetNoticeValue();

}  // namespace stashwell
