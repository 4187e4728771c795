/*
 * Turns a PanelWireMessage into the bytes of one datagram and back. The encoder appends fields
 * through Writer without checking them; the decoder pulls them through Reader, which remembers the
 * first failure and yields zeros or empty strings from then on, so checks can wait until a group
 * of fields is read. Encoder and decoder spell out the field order separately, so a change to one
 * needs the same change in the other and a new protocol version.
 */
#include "platform/ipc/PanelWire.h"

#include <glib.h>

namespace stashwell {
namespace {

class Writer {
 public:
  void U16(uint16_t v) { Bytes(v, 2); }
  void U32(uint32_t v) { Bytes(v, 4); }
  void U64(uint64_t v) { Bytes(v, 8); }
  void String(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  std::string Take() { return std::move(out_); }

 private:
  void Bytes(uint64_t v, int n) {
    // Lowest byte first, whatever the host's byte order: 0x0102 in two bytes goes out as 02 01.
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// Reads fields in order; the first short read or bad value latches an error.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  uint16_t U16() { return static_cast<uint16_t>(Bytes(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Bytes(4)); }
  uint64_t U64() { return Bytes(8); }
  std::string String(const char* what) {
    const uint32_t size = U32();
    if (!error_.empty()) return {};
    // The claimed length is checked against the limit and the bytes left before anything is
    // copied.
    if (size > kMaxNoticeFieldBytes)
      return Fail(std::string(what) + " is longer than the limit"), std::string();
    if (in_.size() - pos_ < size) return Fail(std::string(what) + " is cut short"), std::string();
    std::string s(in_.substr(pos_, size));
    pos_ += size;
    // GLib's validation refuses NUL too; testing first gives that case its own reason.
    if (s.find('\0') != std::string::npos)
      return Fail(std::string(what) + " holds a NUL"), std::string();
    if (!g_utf8_validate_len(s.data(), s.size(), nullptr))
      return Fail(std::string(what) + " is not UTF-8"), std::string();
    return s;
  }
  void Fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
  }
  bool AtEnd() const { return pos_ == in_.size(); }
  const std::string& error() const { return error_; }

 private:
  uint64_t Bytes(int n) {
    if (!error_.empty()) return 0;
    // pos_ never passes the end, so this subtraction cannot wrap, whereas pos_ + n is not compared
    // at all.
    if (in_.size() - pos_ < static_cast<size_t>(n)) return Fail("message is cut short"), 0;
    uint64_t v = 0;
    // Going through uint8_t keeps a byte of 0x80 or more from sign-extending over the higher bits.
    for (int i = 0; i < n; ++i)
      v |= static_cast<uint64_t>(static_cast<uint8_t>(in_[pos_ + i])) << (8 * i);
    pos_ += n;
    return v;
  }
  std::string_view in_;
  size_t pos_ = 0;
  std::string error_;
};

bool IsNoticeType(PanelWireType type) {
  return type == PanelWireType::kPost || type == PanelWireType::kSend;
}

void DecodeNotice(Reader& in, PanelWireMessage& m) {
  m.message = in.U32();
  m.wParam = static_cast<int32_t>(in.U32());
  m.lParam = static_cast<int32_t>(in.U32());
  m.currentWindow = in.U32();
  m.targetWindow = in.U32();
  m.sequence = in.U64();
  m.text.parentKey = in.String("parentKey");
  m.text.nodeKey = in.String("nodeKey");
  m.text.name = in.String("name");
  m.text.value = in.String("value");
  m.text.link = in.String("link");
  if (in.error().empty() && (m.message < WM_PANEL_SAVE || m.message > WM_PANEL_NODE_MOVED))
    in.Fail("unknown window message " + std::to_string(m.message));
  if (in.error().empty() && m.type == PanelWireType::kSend && m.targetWindow == 0)
    in.Fail("a sent notice names no window");
}

}  // namespace

bool WaitsForReply(PanelWireType type) {
  return type == PanelWireType::kSend || type == PanelWireType::kSaveRequest;
}

std::string EncodePanelMessage(const PanelWireMessage& m) {
  Writer out;
  out.U32(kPanelWireMagic);
  out.U16(kPanelWireVersion);
  out.U16(static_cast<uint16_t>(m.type));
  out.U32(m.senderPid);
  out.U64(m.requestId);
  if (IsNoticeType(m.type)) {
    out.U32(m.message);
    out.U32(static_cast<uint32_t>(m.wParam));
    out.U32(static_cast<uint32_t>(m.lParam));
    out.U32(m.currentWindow);
    out.U32(m.targetWindow);
    out.U64(m.sequence);
    // Same order as the String calls in DecodeNotice; the strings carry no tags, so a swap would
    // go unnoticed.
    for (const std::string* s :
         {&m.text.parentKey, &m.text.nodeKey, &m.text.name, &m.text.value, &m.text.link})
      out.String(*s);
  } else if (m.type == PanelWireType::kSaveRequest) {
    out.U32(m.targetWindow);
  } else if (m.type == PanelWireType::kBatch) {
    out.U64(m.sequence);
    out.U32(m.count);
  } else {
    out.U32(static_cast<uint32_t>(m.result));
  }
  return out.Take();
}

std::optional<PanelWireMessage> DecodePanelMessage(std::string_view bytes, std::string* error) {
  Reader in(bytes);
  PanelWireMessage m;
  // The limit is the 20-byte header, 28 bytes of fixed notice fields and five full strings with
  // their lengths. After this failure the checks below also fail, but the first reason stands.
  if (bytes.size() > kMaxPanelMessageBytes) in.Fail("message is larger than the limit");
  if (in.U32() != kPanelWireMagic) in.Fail("not a panel message");
  if (in.U16() != kPanelWireVersion) in.Fail("unknown protocol version");
  const uint16_t type = in.U16();
  m.senderPid = in.U32();
  m.requestId = in.U64();
  if (in.error().empty()) {
    if (type < 1 || type > 5) in.Fail("unknown message type " + std::to_string(type));
    m.type = static_cast<PanelWireType>(type);
  }
  if (in.error().empty()) {
    if (IsNoticeType(m.type)) {
      DecodeNotice(in, m);
    } else if (m.type == PanelWireType::kSaveRequest) {
      m.targetWindow = in.U32();
    } else if (m.type == PanelWireType::kBatch) {
      m.sequence = in.U64();
      m.count = in.U32();
      // The sum is 64-bit, so a run past the last number wraps: sequence 2^64-1 with count 1 gives
      // 0 and is refused.
      if (in.error().empty() && (m.sequence == 0 || m.count == 0 || m.sequence + m.count < m.sequence))
        in.Fail("a batch names no changes");
    } else {
      m.result = static_cast<int32_t>(in.U32());
    }
  }
  // Zero is the default requestId, so a reply to it could not be matched to a request.
  if (in.error().empty() && WaitsForReply(m.type) && m.requestId == 0)
    in.Fail("a request carries no id");
  if (in.error().empty() && !in.AtEnd()) in.Fail("trailing bytes after the message");
  if (!in.error().empty()) {
    if (error != nullptr) *error = in.error();
    return std::nullopt;
  }
  return m;
}

std::string_view CutUtf8(std::string_view utf8, size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8;
  // utf8[end] is the first byte left out, and it exists because the text is longer than maxBytes.
  // For 61 C3 A9 cut to 2, A9 is a continuation byte, so end drops to 1 and only 61 remains.
  size_t end = maxBytes;
  // Step back over continuation bytes so that no character is split.
  while (end > 0 && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

}  // namespace stashwell
