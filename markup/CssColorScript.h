#pragma once
// The page scripts' one reading of a CSS colour, spliced into each script that compares colours.

#include <string>

namespace stashwell::markup {

// JavaScript: cssColor(css, opaqueOnly) reads "rgb(r, g, b)" or "rgba(r, g, b, a)" (as the engine
// writes colours) as 0x00BBGGRR, or null for other text, for a transparent colour (alpha 0), and
// with opaqueOnly for any colour that is not fully opaque.
extern const char kCssColorFunction[];

// The script `head` + kCssColorFunction + `body`.
std::string WithCssColor(const char* head, const char* body);

}  // namespace stashwell::markup
