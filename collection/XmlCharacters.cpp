#include "collection/XmlCharacters.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace stashwell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

constexpr bool IsAllowedControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Bytes that may start something to replace: C0 controls, the lead byte of U+FFFE/U+FFFF, and
// '&' of a character reference.
constexpr std::array<bool, 256> kSuspect = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = !IsAllowedControl(static_cast<unsigned char>(c));
  table[0xEF] = true;
  table['&'] = true;
  return table;
}();

// How many bytes at the start of `rest` (which begins with a suspect byte) are one character XML
// does not allow: 0 when they are fine, -1 when `rest` ends too soon to tell.
int BadLength(std::string_view rest) {
  const auto c = static_cast<unsigned char>(rest[0]);
  if (c < 0x20) return 1;
  if (c == 0xEF) {
    if (rest.size() < 3) return -1;
    return rest[1] == '\xBF' && (rest[2] == '\xBE' || rest[2] == '\xBF') ? 3 : 0;
  }
  // pugixml writes a C0 control as '&#' and two decimal digits; longer references it never
  // writes, since '&' in text always goes out as "&amp;".
  if (rest.size() < 5) return -1;
  if (rest[1] != '#' || rest[4] != ';') return 0;
  const char tens = rest[2], ones = rest[3];
  if (tens < '0' || tens > '3' || ones < '0' || ones > '9') return 0;
  const int value = (tens - '0') * 10 + (ones - '0');
  return value < 0x20 && !IsAllowedControl(static_cast<unsigned char>(value)) ? 5 : 0;
}

// The first suspect byte at or after `i`, or text.size(). Saving runs through every byte of the
// document and suspects are rare, so sixteen bytes are tested at a time (the compiler turns the
// vector comparisons into a few SIMD instructions). There an '&' counts only before a '#': the
// "&amp;" in nearly every address is no reference. The last bytes go one at a time, every '&'
// counting, so that a reference cut by the end of a write is held.
std::size_t NextSuspect(std::string_view text, std::size_t i) {
  if constexpr (std::endian::native == std::endian::little) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    for (; i + sizeof(Bytes) + 1 <= text.size(); i += sizeof(Bytes)) {
      Bytes c, next;
      std::memcpy(&c, text.data() + i, sizeof c);
      std::memcpy(&next, text.data() + i + 1, sizeof next);
      const auto hit = ((c < 0x20) & (c != '\t') & (c != '\n') & (c != '\r')) | (c == 0xEF) |
                       ((c == '&') & (next == '#'));
      std::uint64_t low, high;
      std::memcpy(&low, &hit, 8);
      std::memcpy(&high, reinterpret_cast<const char*>(&hit) + 8, 8);
      if (low != 0) return i + std::countr_zero(low) / 8;
      if (high != 0) return i + 8 + std::countr_zero(high) / 8;
    }
  }
  while (i < text.size() && !kSuspect[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// The length of the character XML does not allow at text[i], or 0.
std::size_t NonXmlCharacterAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20) return IsAllowedControl(c) ? 0 : 1;
  const bool nonCharacter = c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                            (text[i + 2] == '\xBE' || text[i + 2] == '\xBF');
  return nonCharacter ? 3 : 0;
}

}  // namespace

std::string ReplaceNonXmlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t bad = NonXmlCharacterAt(text, i);
    if (bad > 0) {
      out += kReplacement;
      i += bad;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool HasNonXmlCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (NonXmlCharacterAt(text, i) > 0) return true;
  return false;
}

void XmlCharacterFilter::write(const void* data, std::size_t size) {
  std::string_view text(static_cast<const char*>(data), size);
  if (held_.empty()) return Filter(text, false);
  held_.append(text);
  std::string joined = std::move(held_);
  held_.clear();
  Filter(joined, false);
}

void XmlCharacterFilter::Finish() {
  std::string rest = std::move(held_);
  held_.clear();
  Filter(rest, true);
}

void XmlCharacterFilter::Filter(std::string_view text, bool last) {
  // Runs of good bytes go on in one write; only a replacement or a held tail breaks a run.
  std::size_t run = 0;
  for (std::size_t i = NextSuspect(text, 0); i < text.size(); i = NextSuspect(text, i)) {
    int bad = BadLength(text.substr(i));
    if (bad < 0 && !last) {
      next_.write(text.data() + run, i - run);
      held_.assign(text.substr(i));
      return;
    }
    if (bad <= 0) {
      ++i;
      continue;
    }
    next_.write(text.data() + run, i - run);
    next_.write(kReplacement.data(), kReplacement.size());
    i += static_cast<std::size_t>(bad);
    run = i;
  }
  if (run < text.size()) next_.write(text.data() + run, text.size() - run);
}

}  // namespace stashwell
