#pragma once
// CJK scripts write words without spaces between them, so the word tokenizer would see a whole
// run as one word. Each CJK character is indexed (and looked for) as a word of its own; a
// run of them is then found as a phrase of consecutive characters, of any length.

#include <glib.h>

#include <string>
#include <string_view>

namespace stashwell::search {

// True for the Han, kana and Hangul characters that are split into words of their own.
bool IsCjkCharacter(gunichar c);

// `utf8` with a space between every CJK character and whatever stands next to it.
std::string SplitCjkRuns(std::string_view utf8);

// Undoes SplitCjkRuns for display: drops a space that stands between two CJK characters,
// looking past the characters in `transparent` (highlight marks).
std::string JoinCjkRuns(std::string_view utf8, std::string_view transparent);

}  // namespace stashwell::search
