#pragma once
// UTF-8 inside the program, UTF-16 at the boundaries that count in UTF-16 units (snapshot files,
// the shared block's slots, length limits).

#include <string>
#include <string_view>

namespace stashwell {

// Converts UTF-8 to UTF-16; invalid input sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// Converts UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The longest prefix of `text` with at most `maxUnits` UTF-16 units that does not end inside a
// surrogate pair.
std::u16string_view TruncateUtf16(std::u16string_view text, size_t maxUnits);

// Number of UTF-16 units `utf8` takes.
size_t Utf16Length(std::string_view utf8);

}  // namespace stashwell
