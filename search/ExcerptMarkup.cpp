/*
 * Cuts an excerpt at its control-character marks and turns it into Pango markup. The text is made
 * valid UTF-8 first, and each piece is escaped before its tag is added, so the tags themselves
 * stay unescaped.
 */
#include "search/ExcerptMarkup.h"

#include <glib.h>

#include "search/IndexedEntry.h"

namespace stashwell::search {

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  out += escaped;
  g_free(escaped);
}

}  // namespace

std::string ExcerptMarkup(std::string_view excerpt) {
  gchar* valid = g_utf8_make_valid(excerpt.data(), static_cast<gssize>(excerpt.size()));
  const std::string text = valid;
  g_free(valid);
  std::string out;
  bool open = false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (!end && text[i] != kMarkOpen && text[i] != kMarkClose) continue;
    AppendEscaped(out, std::string_view(text).substr(start, i - start));
    start = i + 1;
    if (end) break;
    if (text[i] == kMarkOpen && !open) out += "<b>";
    if (text[i] == kMarkClose && open) out += "</b>";
    // A repeated mark changes nothing, so the tags never nest.
    open = text[i] == kMarkOpen ? true : text[i] == kMarkClose ? false : open;
  }
  // Unclosed bold would make the markup unparsable.
  if (open) out += "</b>";
  return out;
}

}  // namespace stashwell::search
