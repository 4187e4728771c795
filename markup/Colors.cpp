#include "markup/Colors.h"

#include <glib.h>

#include <cstdio>
#include <vector>

namespace stashwell::markup {
namespace {

std::string Trim(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The comma-separated numbers inside "name(...)".
std::optional<std::vector<double>> FunctionArguments(const std::string& text,
                                                     std::string_view name) {
  if (text.size() < name.size() + 2 || text.compare(0, name.size(), name) != 0 ||
      text[name.size()] != '(' || text.back() != ')') {
    return std::nullopt;
  }
  std::vector<double> numbers;
  std::string inner = text.substr(name.size() + 1, text.size() - name.size() - 2);
  gchar** parts = g_strsplit(inner.c_str(), ",", -1);
  bool ok = true;
  for (gchar** part = parts; *part != nullptr && ok; ++part) {
    std::string item = Trim(*part);
    gchar* end = nullptr;
    double value = g_ascii_strtod(item.c_str(), &end);
    ok = !item.empty() && end != nullptr && *end == '\0';
    numbers.push_back(value);
  }
  g_strfreev(parts);
  if (!ok) return std::nullopt;
  return numbers;
}

uint32_t Channel(double value) {
  if (value < 0) return 0;
  if (value > 255) return 255;
  return static_cast<uint32_t>(value + 0.5);
}

}  // namespace

std::string ColorToCss(uint32_t color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color & 0xFF, (color >> 8) & 0xFF,
                (color >> 16) & 0xFF);
  return text;
}

std::optional<uint32_t> CssToColor(std::string_view css) {
  std::string text = Trim(css);
  for (char& c : text) c = g_ascii_tolower(c);
  if (!text.empty() && text[0] == '#') {
    std::string hex = text.substr(1);
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.size() != 6) return std::nullopt;
    for (char c : hex) {
      if (!g_ascii_isxdigit(c)) return std::nullopt;
    }
    uint32_t rgb = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  }
  std::optional<std::vector<double>> args = FunctionArguments(text, "rgb");
  if (!args) args = FunctionArguments(text, "rgba");
  if (!args || args->size() < 3 || args->size() > 4) return std::nullopt;
  if (args->size() == 4 && (*args)[3] <= 0) return std::nullopt;  // transparent
  return Channel((*args)[0]) | (Channel((*args)[1]) << 8) | (Channel((*args)[2]) << 16);
}

std::string NormalizeColor(std::string_view css) {
  std::optional<uint32_t> color = CssToColor(css);
  return color ? ColorToCss(*color) : std::string(css);
}

}  // namespace stashwell::markup
