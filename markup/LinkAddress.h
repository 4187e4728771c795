#pragma once
// Which link addresses the hyperlink command accepts.

#include <string_view>

namespace stashwell::markup {

// What the reader is told when an address is refused.
inline constexpr char kRefusedLinkMessage[] =
    "This address cannot be used for a link: addresses starting with \"javascript:\", \"data:\" "
    "or \"vbscript:\" could run code or hide content.";

// True for addresses whose scheme is javascript:, data: or vbscript:, read the way the engine
// reads a URL (surrounding spaces and control characters, and tabs and line breaks anywhere, do
// not count; letter case does not matter).
bool IsRefusedLinkAddress(std::string_view address);

}  // namespace stashwell::markup
