/*
 * Puts spaces around CJK characters so that each stands as a word of its own, and takes such
 * spaces out again. Joining is not an exact inverse: it also drops a space that stood between two
 * CJK characters originally, and keeps one added between CJK and other text.
 */
#include "search/CjkText.h"

#include <vector>

namespace stashwell::search {

bool IsCjkCharacter(gunichar c) {
  return (c >= 0x2E80 && c <= 0x2FDF) ||   // radicals
         (c >= 0x3040 && c <= 0x30FF) ||   // hiragana, katakana
         (c >= 0x3100 && c <= 0x318F) ||   // bopomofo, Hangul compatibility jamo
         (c >= 0x31F0 && c <= 0x31FF) ||   // katakana extensions
         (c >= 0x3400 && c <= 0x4DBF) ||   // Han extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||   // Han
         (c >= 0xAC00 && c <= 0xD7AF) ||   // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||   // Han compatibility
         (c >= 0xFF66 && c <= 0xFF9F) ||   // halfwidth katakana
         (c >= 0x20000 && c <= 0x3134F);   // Han extensions B and beyond
}

namespace {

void Append(std::string& out, gunichar c) {
  // g_unichar_to_utf8 writes up to six bytes and no terminator, hence the explicit length.
  char buffer[6];
  out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(c, buffer)));
}

std::vector<gunichar> Decode(std::string_view utf8) {
  std::vector<gunichar> chars;
  chars.reserve(utf8.size());
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      chars.push_back(0xFFFD);
      // Moves on by one byte, so each undecodable byte becomes its own U+FFFD.
      ++p;
      continue;
    }
    chars.push_back(c);
    p = g_utf8_next_char(p);
  }
  return chars;
}

}  // namespace

std::string SplitCjkRuns(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* end = p + utf8.size();
  bool lastWasCjk = false;
  while (p < end) {
    // Text without CJK (most of it) is copied a byte at a time without decoding.
    if (*p < 0xE2) {
      // Lead bytes below 0xE2 encode characters under U+2000, before the first CJK range. The
      // space goes before the lead byte; lastWasCjk is then cleared, so continuation bytes follow
      // unbroken.
      if (lastWasCjk && *p != ' ') out.push_back(' ');
      out.push_back(static_cast<char>(*p++));
      lastWasCjk = false;
      continue;
    }
    const char* at = reinterpret_cast<const char*>(p);
    gunichar c = g_utf8_get_char_validated(at, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Undecodable bytes are copied unchanged, with no space added.
      out.push_back(static_cast<char>(*p++));
      lastWasCjk = false;
      continue;
    }
    const char* next = g_utf8_next_char(at);
    const bool cjk = IsCjkCharacter(c);
    // "ab漢字c" becomes "ab 漢 字 c"; the check of out.back() avoids doubling a space already there.
    if ((cjk || lastWasCjk) && !out.empty() && out.back() != ' ') out.push_back(' ');
    out.append(at, next);
    lastWasCjk = cjk;
    p = reinterpret_cast<const unsigned char*>(next);
  }
  return out;
}

std::string JoinCjkRuns(std::string_view utf8, std::string_view transparent) {
  const std::vector<gunichar> chars = Decode(utf8);
  auto isTransparent = [&](gunichar c) {
    // Without the range test the cast could cut a larger character down to a listed one, as U+015B
    // to "[".
    return c < 0x80 && transparent.find(static_cast<char>(c)) != std::string_view::npos;
  };
  auto neighbourIsCjk = [&](size_t i, int step) {
    // The signed index lets the backward walk end at -1. Reaching either end counts as no CJK
    // neighbour, so leading and trailing spaces stay.
    for (long j = static_cast<long>(i) + step; j >= 0 && j < static_cast<long>(chars.size());
         j += step) {
      if (!isTransparent(chars[j])) return IsCjkCharacter(chars[j]);
    }
    return false;
  };
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    // With "[]" transparent, "[漢] [字]" becomes "[漢][字]". Neighbours are looked up in the decoded
    // input, so spaces already dropped do not affect later ones.
    if (chars[i] == ' ' && neighbourIsCjk(i, -1) && neighbourIsCjk(i, 1)) continue;
    Append(out, chars[i]);
  }
  return out;
}

}  // namespace stashwell::search
