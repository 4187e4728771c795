/*
 * Keeps the page scripts' colour reader as JavaScript text and splices it between a script's two
 * parts.
 */
#include "markup/CssColorScript.h"

namespace stashwell::markup {

// Channels are rounded and clamped to 0..255 before packing: "rgb(255, 255, 0)" gives 255 | (255
// << 8) = 0x00FFFF.
const char kCssColorFunction[] = R"js(
  const RGB = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/;
  function cssColor(css, opaqueOnly) {
    const m = RGB.exec(css);
    if (!m) return null;
    const alpha = m[4] === undefined ? 1 : +m[4];
    if (opaqueOnly ? alpha < 1 : alpha <= 0) return null;
    const c = n => Math.min(255, Math.max(0, Math.round(+n)));
    return c(m[1]) | (c(m[2]) << 8) | (c(m[3]) << 16);
  }
)js";

std::string WithCssColor(const char* head, const char* body) {
  return std::string(head) + kCssColorFunction + body;
}

}  // namespace stashwell::markup
