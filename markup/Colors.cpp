/*
 * Turns a colour integer into CSS text, red from the lowest byte: 0x0000FF gives "#ff0000".
 */
#include "markup/Colors.h"

#include <cstdio>

namespace stashwell::markup {

std::string ColorToCss(uint32_t color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color & 0xFF, (color >> 8) & 0xFF,
                (color >> 16) & 0xFF);
  return text;
}

}  // namespace stashwell::markup
