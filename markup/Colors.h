#pragma once
// Colours as the toolbar speaks them (0x00BBGGRR integers) and as the engine writes them (CSS).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stashwell::markup {

inline constexpr uint32_t kYellow = 0x00FFFF;  // "#FFFF00", the highlight
inline constexpr uint32_t kRed = 0x0000FF;     // "#FF0000", the text colour

// 0x00BBGGRR as "#rrggbb".
std::string ColorToCss(uint32_t color);
// "rgb(r, g, b)", "rgba(r, g, b, a)" with a visible alpha, "#rrggbb" or "#rgb" as 0x00BBGGRR;
// nothing for transparent or any other text. (The page scripts read colours with their one
// cssColor(), page/markup/CssColorScript.h, by the same rules for the forms the engine writes.)
std::optional<uint32_t> CssToColor(std::string_view css);
// The same colour written "#rrggbb" when it can be read; otherwise the text unchanged.
std::string NormalizeColor(std::string_view css);

}  // namespace stashwell::markup
