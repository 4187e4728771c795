#pragma once
// Colours as the toolbar speaks them (0x00BBGGRR integers) and as the engine writes them (CSS).

#include <cstdint>
#include <string>

namespace stashwell::markup {

inline constexpr uint32_t kYellow = 0x00FFFF;  // "#FFFF00", the highlight
inline constexpr uint32_t kRed = 0x0000FF;     // "#FF0000", the text colour

// 0x00BBGGRR as "#rrggbb".
std::string ColorToCss(uint32_t color);
// The engine's colours are read back in the page, by the one cssColor() of CssColorScript.h.

}  // namespace stashwell::markup
