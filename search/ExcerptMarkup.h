#pragma once
// Excerpts of search matches as Pango markup for the panel.

#include <string>
#include <string_view>

namespace stashwell::search {

// `excerpt` with its text escaped and each marked word (between kMarkOpen and kMarkClose) bold.
std::string ExcerptMarkup(std::string_view excerpt);

}  // namespace stashwell::search
