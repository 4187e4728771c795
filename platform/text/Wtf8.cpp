#include "platform/text/Wtf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stashwell {
namespace {

// The length of the run of ASCII at the start of `s` (at most `n`), looked at 16 bytes at a time.
size_t AsciiRun(const unsigned char* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint64_t a, b;
    std::memcpy(&a, s + i, 8);
    std::memcpy(&b, s + i + 8, 8);
    if ((a | b) & 0x8080808080808080u) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Writes the `n` ASCII bytes at `s` as UTF-16 LE units at `w`; the end of what it wrote.
char* WidenAscii(const unsigned char* s, size_t n, char* w) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16, w += 32) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < n; ++i) {
    *w++ = static_cast<char>(s[i]);
    *w++ = 0;
  }
  return w;
}

// The code point of the sequence at `i` and its length; length 0 when it is not WTF-8.
struct Decoded {
  uint32_t code = 0;
  size_t length = 0;
};

Decoded DecodeAt(const unsigned char* s, size_t n, size_t i) {
  const unsigned char b = s[i];
  if (b < 0x80) return {b, 1};
  size_t length = 0;
  uint32_t code = 0, min = 0;
  if ((b & 0xE0) == 0xC0) {
    length = 2, code = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, code = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, code = b & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (i + length > n) return {};
  for (size_t k = 1; k < length; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return {};
    code = (code << 6) | (s[i + k] & 0x3F);
  }
  if (code < min || code > 0x10FFFF) return {};
  return {code, length};
}

}  // namespace

bool IsWtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    i += AsciiRun(s + i, n - i);
    if (i >= n) break;
    Decoded d = DecodeAt(s, n, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

void AppendUtf16AsWtf8(std::string& out, const char16_t* units, size_t count) {
  out.reserve(out.size() + count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

void AppendWtf8AsUtf16Le(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Every byte gives at most one unit, so this is the most the text can take: one allocation.
  const size_t start = out.size();
  out.resize(start + 2 * n);
  char* w = out.data() + start;
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, the bulk of any page, go through without decoding, many bytes at a time.
    const size_t run = AsciiRun(s + i, n - i);
    w = WidenAscii(s + i, run, w);
    i += run;
    if (i >= n) break;
    Decoded d = DecodeAt(s, n, i);
    uint32_t c = d.length == 0 ? 0xFFFD : d.code;
    i += d.length == 0 ? 1 : d.length;
    auto put = [&w](uint32_t unit) {
      *w++ = static_cast<char>(unit & 0xFF);
      *w++ = static_cast<char>(unit >> 8);
    };
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

}  // namespace stashwell
