#pragma once
// The wire contract between Stashwell processes of one user and one collection: every datagram that
// travels over the panel sockets, its layout, its limits and whether the sender waits for a reply.
// Both ends are the same build; anything else that arrives is refused by DecodePanelMessage.
//
// Layout (little-endian, no padding):
//   u32 magic 'SWPN'  u16 version  u16 type  u32 senderPid  u64 requestId
//   kPost / kSend:  u32 message (143..147)  i32 wParam  i32 lParam  u32 currentWindow
//                   u32 targetWindow  u64 sequence  then five strings, each u32 byte length + UTF-8
//                   bytes, in the order parentKey, nodeKey, name, value, link
//   kSaveRequest:   u32 targetWindow (0: the process's collection store)
//   kReply:         i32 result
//   kBatch:         u64 sequence (the first)  u32 count (at least 1): the changes under those
//                   sequence numbers, which the receiver reads from the collection's journal
// Nothing may follow the last field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stashwell {

// Window messages of the panel notices (plain numbers, not offsets).
constexpr uint32_t WM_PANEL_SAVE = 143;
constexpr uint32_t WM_PANEL_NODE_ADDED = 144;
constexpr uint32_t WM_PANEL_NODE_DELETED = 145;
constexpr uint32_t WM_PANEL_LABEL_CHANGED = 146;
constexpr uint32_t WM_PANEL_NODE_MOVED = 147;

enum class PanelWireType : uint16_t {
  kPost = 1,         // a notice, delivered later on the receiver's main loop; no reply
  kSend = 2,         // a notice handled before the reply; the sender waits (bounded)
  kSaveRequest = 3,  // save the collection now; the sender waits (bounded)
  kReply = 4,        // answer to kSend or kSaveRequest, carrying its requestId
  kBatch = 5,        // a run of changes recorded together, delivered later like kPost; no reply
};

constexpr uint32_t kPanelWireMagic = 0x4E505753;  // "SWPN"
constexpr uint16_t kPanelWireVersion = 1;
// Each string of a notice travels whole up to this many bytes; longer ones are cut by the sender
// (at a character boundary, with a note on stderr). Five of them keep a datagram far below the
// socket buffer.
constexpr size_t kMaxNoticeFieldBytes = 16 * 1024;
constexpr size_t kMaxPanelMessageBytes = 48 + 5 * (4 + kMaxNoticeFieldBytes);

// The five strings of a notice, UTF-8, in full.
struct NoticeText {
  std::string parentKey;
  std::string nodeKey;
  std::string name;
  std::string value;
  std::string link;
  bool operator==(const NoticeText&) const = default;
};

struct PanelWireMessage {
  PanelWireType type = PanelWireType::kPost;
  uint32_t senderPid = 0;
  uint64_t requestId = 0;
  // kPost, kSend
  uint32_t message = 0;
  int32_t wParam = 0;
  int32_t lParam = 0;
  uint32_t currentWindow = 0;
  uint32_t targetWindow =
      0;  // kPost: 0 (every panel of the process but currentWindow); kSend: one window
  // Place in the one order in which all processes take the notices (from the shared block); 0 for
  // a notice outside it (no transport). kBatch: the first change's place.
  uint64_t sequence = 0;
  // kBatch: how many changes, under sequence, sequence + 1, ...
  uint32_t count = 0;
  NoticeText text;
  // kReply
  int32_t result = 0;
  bool operator==(const PanelWireMessage&) const = default;
};

// True for kSend and kSaveRequest.
bool WaitsForReply(PanelWireType type);

// The datagram for `message`; strings longer than kMaxNoticeFieldBytes must have been cut before.
std::string EncodePanelMessage(const PanelWireMessage& message);

// The message in `bytes`, or nothing with a reason in `error` when anything is out of contract.
std::optional<PanelWireMessage> DecodePanelMessage(std::string_view bytes, std::string* error);

// The longest prefix of `utf8` of at most `maxBytes` bytes that ends on a character boundary.
std::string_view CutUtf8(std::string_view utf8, size_t maxBytes);

}  // namespace stashwell
