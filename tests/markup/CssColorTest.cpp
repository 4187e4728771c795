// The page scripts' one colour reader, cssColor(), run in a real page: the colours the engine
// writes, read as the toolbar's 0x00BBGGRR, and every other text refused.

#include <optional>
#include <string>

#include "markup/Colors.h"
#include "markup/CssColorScript.h"
#include "tests/markup/MarkupFixture.h"

namespace stashwell::test {
namespace {

using markup::kRed;
using markup::kYellow;

// cssColor(css, opaqueOnly) in the page, as text: the number, or "null".
std::string ReadColor(PageHarness& h, const std::string& cssExpression, bool opaqueOnly) {
  return h.Js(std::string(markup::kCssColorFunction) + "return String(cssColor(" + cssExpression +
              ", " + (opaqueOnly ? "true" : "false") + "));");
}

std::string Expected(std::optional<uint32_t> color) {
  return color ? std::to_string(*color) : "null";
}

TEST_F(MarkupTest, CssColorReadsTheEnginesColoursAndNothingElse) {
  LoadPage("<p>x</p>");
  struct Row {
    const char* css;
    std::optional<uint32_t> color;        // any visible alpha
    std::optional<uint32_t> opaqueColor;  // opaque only
  } rows[] = {
      {"rgb(255, 255, 0)", kYellow, kYellow},
      {"rgb(255,0,0)", kRed, kRed},
      {"rgb(18, 52, 86)", 0x563412, 0x563412},
      {"rgba(255, 255, 0, 1)", kYellow, kYellow},
      {"rgba(255, 255, 0, 0.5)", kYellow, std::nullopt},
      {"rgba(0, 0, 0, 0)", std::nullopt, std::nullopt},
      {"rgb(127.6, 300, 0)", 0x00FF80, 0x00FF80},  // rounded and held to 255
      {"transparent", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"rgb(1, 2)", std::nullopt, std::nullopt},
      {"rgb(-1, 0, 0)", std::nullopt, std::nullopt},
      // Written forms the engine never gives back from a computed style.
      {"#FFFF00", std::nullopt, std::nullopt},
      {"#f00", std::nullopt, std::nullopt},
      {" rgb(18, 52, 86) ", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    const std::string css = std::string("'") + row.css + "'";
    EXPECT_EQ(ReadColor(h, css, false), Expected(row.color)) << row.css;
    EXPECT_EQ(ReadColor(h, css, true), Expected(row.opaqueColor)) << row.css << " (opaque)";
  }
}

TEST_F(MarkupTest, CssColorReadsWhatTheToolbarWrote) {
  // The toolbar writes "#rrggbb"; the page gives it back computed, and the reader takes that.
  for (uint32_t color : {kYellow, kRed, 0x563412u}) {
    LoadPage("<p id='p' style='color: " + markup::ColorToCss(color) + "'>x</p>");
    EXPECT_EQ(ReadColor(h, "getComputedStyle(document.getElementById('p')).color", true),
              Expected(color))
        << markup::ColorToCss(color);
  }
}

}  // namespace
}  // namespace stashwell::test
