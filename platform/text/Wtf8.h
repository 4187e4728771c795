#pragma once
// Text that may hold what a page's string holds but UTF-8 cannot: lone UTF-16 surrogates. Such
// text travels as generalised UTF-8 ("WTF-8"): UTF-8 in which a surrogate code point is written
// as its three-byte sequence. NUL is an ordinary character here.

#include <string>
#include <string_view>

namespace stashwell {

// True when `text` is UTF-8 in which surrogate code points (U+D800 to U+DFFF) are also allowed;
// overlong forms and values over U+10FFFF are not.
bool IsWtf8(std::string_view text);

// Appends the UTF-16 code units `units` (`count` of them), lone surrogates included, as WTF-8.
void AppendUtf16AsWtf8(std::string& out, const char16_t* units, size_t count);

// The UTF-16 little-endian bytes of `text`, each surrogate code point as its own unit; sequences
// that are not WTF-8 become U+FFFD. Written straight into `out` after what it already holds.
void AppendWtf8AsUtf16Le(std::string& out, std::string_view text);

}  // namespace stashwell
