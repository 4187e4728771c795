// The wire contract's decoder: every message round-trips, and anything out of contract is refused
// with a reason, never read past its end.

#include "platform/ipc/PanelWire.h"

#include <gtest/gtest.h>

#include <random>

namespace stashwell {
namespace {

// A valid send with two-byte and four-byte UTF-8 characters in its text, used as the starting
// point for the damaged variants.
PanelWireMessage Notice() {
  PanelWireMessage m;
  m.type = PanelWireType::kSend;
  m.senderPid = 4242;
  m.requestId = 7;
  m.message = WM_PANEL_NODE_ADDED;
  m.wParam = 2;
  m.lParam = -1;
  m.currentWindow = 9;
  m.targetWindow = 9;
  m.sequence = 123456789012ull;
  m.text = {"parent", "0123456789abcdef0123456789abcdef", "N\xC3\xA4me \xF0\x9F\x98\x80", "value",
            "https://x/"};
  return m;
}

// Builds a four-byte length, lowest byte first: 513 is 0x201 and gives 01 02 00 00.
std::string Field(uint32_t size) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(size >> (8 * i)));
  return s;
}

TEST(PanelWire, EveryTypeRoundTrips) {
  // A post may carry neither a request id nor a target window, though a send with either at zero
  // is refused.
  PanelWireMessage post = Notice();
  post.type = PanelWireType::kPost;
  post.requestId = 0;
  post.targetWindow = 0;
  PanelWireMessage save;
  save.type = PanelWireType::kSaveRequest;
  save.senderPid = 1;
  save.requestId = 3;
  save.targetWindow = 5;
  PanelWireMessage reply;
  reply.type = PanelWireType::kReply;
  reply.senderPid = 1;
  reply.requestId = 3;
  reply.result = -7;
  PanelWireMessage batch;
  batch.type = PanelWireType::kBatch;
  batch.senderPid = 1;
  batch.sequence = 41;
  batch.count = 100001;
  for (const PanelWireMessage& m : {Notice(), post, save, reply, batch}) {
    std::string error;
    auto decoded = DecodePanelMessage(EncodePanelMessage(m), &error);
    ASSERT_TRUE(decoded) << "type " << static_cast<int>(m.type) << ": " << error;
    EXPECT_EQ(*decoded, m) << "type " << static_cast<int>(m.type);
  }
}

TEST(PanelWire, RefusesWhatIsOutOfContract) {
  const std::string good = EncodePanelMessage(Notice());
  // This is offset 48, where the length of the first text begins. Its four bytes end at 51, so the
  // text itself starts at 52, which is why some rows write at firstString + 4.
  const size_t firstString = 20 + 28;  // header, then the fixed notice fields
  // Overwrites bytes in place and keeps the total length, so a row differs from the good message
  // only where it means to.
  auto with = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // The encoder writes these broken messages without complaint, so the refusal has to come from
  // the decoder.
  PanelWireMessage noId = Notice();
  noId.requestId = 0;
  PanelWireMessage noTarget = Notice();
  noTarget.targetWindow = 0;
  PanelWireMessage badMessage = Notice();
  badMessage.message = 148;
  // A batch covers count numbers starting at sequence. Starting at 2^64 - 2 with a count of 3
  // would need 2^64 - 2, 2^64 - 1 and one more that wraps to 0, so that row is refused.
  auto batchOf = [](uint64_t sequence, uint32_t count) {
    PanelWireMessage m;
    m.type = PanelWireType::kBatch;
    m.sequence = sequence, m.count = count;
    return EncodePanelMessage(m);
  };
  struct Row {
    const char* name;
    std::string bytes;
    const char* reason;
  } rows[] = {
      {"empty", "", "cut short"},
      {"bad magic", with(0, "XXXX"), "not a panel message"},
      {"other version", with(4, std::string("\x02\x00", 2)), "version"},
      {"unknown type", with(6, std::string("\x09\x00", 2)), "unknown message type"},
      {"cut in the header", good.substr(0, 10), "cut short"},
      {"cut in a string", good.substr(0, good.size() - 3), "cut short"},
      {"string longer than the limit", with(firstString, Field(kMaxNoticeFieldBytes + 1)),
       "longer than the limit"},
      {"string length past the end", with(firstString, Field(0xFFFFFFF0u)),
       "longer than the limit"},
      {"invalid UTF-8", with(firstString + 4, "\xC3\x28"), "not UTF-8"},
      {"NUL inside a string", with(firstString + 4, std::string("\0", 1)), "NUL"},
      {"trailing bytes", good + "x", "trailing"},
      {"request without id", EncodePanelMessage(noId), "no id"},
      {"send without window", EncodePanelMessage(noTarget), "names no window"},
      {"message outside 143..147", EncodePanelMessage(badMessage), "unknown window message"},
      {"oversized", std::string(kMaxPanelMessageBytes + 1, 'x'), "larger than the limit"},
      {"batch of none", batchOf(5, 0), "names no changes"},
      {"batch at sequence 0", batchOf(0, 3), "names no changes"},
      {"batch past the last sequence", batchOf(~uint64_t{0} - 1, 3), "names no changes"},
      {"batch cut short", batchOf(5, 3).substr(0, 25), "cut short"},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(DecodePanelMessage(row.bytes, &error)) << row.name;
    // Matching the reason proves that a row failed on its own defect and not on an earlier check.
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
  }
}

TEST(PanelWire, RandomDamageNeverCrashesAndIsMostlyRefused) {
  const std::string good = EncodePanelMessage(Notice());
  // A fixed seed makes a failing input come back on the next run.
  std::mt19937 random(12345);
  for (int i = 0; i < 20000; ++i) {
    // The + 1 lets the cut land at the full length too, so some inputs are damaged by flips alone
    // or not at all.
    std::string s = good.substr(0, random() % (good.size() + 1));
    // Zero to three bit flips; the empty check avoids a modulo by zero.
    for (int flips = random() % 4; flips > 0 && !s.empty(); --flips)
      s[random() % s.size()] ^= 1 << (random() % 8);
    std::string error;
    auto decoded = DecodePanelMessage(s, &error);
    // Damage can still give a valid message, for instance when a flip turns one letter into
    // another. That is allowed as long as encoding it again gives the same bytes.
    if (decoded) {
      EXPECT_EQ(EncodePanelMessage(*decoded), s) << "what is accepted is exactly what it says";
    }
  }
}

TEST(PanelWire, CutUtf8KeepsCharactersWhole) {
  // The limit counts bytes, not characters. Cutting the second string at 2 would split its
  // two-byte character, so only the first byte is kept; the four-byte character disappears at
  // limit 3 and fits at limit 4.
  EXPECT_EQ(CutUtf8("abc", 5), "abc");
  EXPECT_EQ(CutUtf8("a\xC3\xA4", 2), "a");
  EXPECT_EQ(CutUtf8("\xF0\x9F\x98\x80z", 3), "");
  EXPECT_EQ(CutUtf8("\xF0\x9F\x98\x80z", 4), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace stashwell
