// Filling in the resource tokens of a snapshot text.

#include "capture/ResourceTokens.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace stashwell::capture {
namespace {

// Checks how data addresses are built and how tokens in a snapshot text are replaced. A token is
// the nonce, one or two letters, an index and an underscore; the letters choose the escaping or a
// style sheet, and the index picks the entry in the parallel addresses, inlined and sheets
// vectors. An entry without content falls back to its address, and text that isn't a full token
// with a valid index stays as it was.
TEST(ResourceTokens, DataAddressesCarryACleanTypeAndTheBytes) {
  EXPECT_EQ(DataAddress("image/png", "\x89PNG"), "data:image/png;base64,iVBORw==");
  EXPECT_EQ(DataAddress("Text/CSS; charset=utf-8", "a{}"), "data:text/css;base64,YXt9");
  EXPECT_EQ(DataAddress("\"><script>", "x"), "data:application/octet-stream;base64,eA==");
  EXPECT_EQ(DataAddress("", ""), "data:application/octet-stream;base64,");

  // As units, made straight from the bytes: every length of the last group, and every byte value.
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  // Lengths 0 to 5 meet each padding case twice; 256 bytes are 85 groups of three plus one byte,
  // so that run ends in two equals signs.
  for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, all.size()}) {
    const std::string bytes = all.substr(0, length);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    const std::string expected = std::string("data:image/png;base64,") + encoded;
    g_free(encoded);
    std::string units;
    // Each character becomes a two-byte little-endian unit, 'd' giving 64 00. The braces matter:
    // with parentheses the constructor would take c as a repeat count.
    for (char c : expected) units += std::string{c, '\0'};
    EXPECT_EQ(DataAddressUnits("image/PNG", bytes), units) << length << " bytes";
    EXPECT_EQ(NarrowUnits(units), expected);
  }
}

TEST(ResourceTokens, TokensBecomeDataOrTheirEscapedAddress) {
  const std::string nonce = "swresN0nce";
  // The second address has no inlined data, so its rows show the escaping. With letter c a quote
  // becomes \22 and a space; the space ends the escape, as \221 would name another character. With
  // ca the CSS escape comes first, then the ampersand and the closing angle bracket are escaped
  // for the attribute.
  const std::vector<std::string> addresses = {"http://a/i.png", "http://a/q?x=\"1\"&y='<2>'"};
  const std::vector<std::optional<std::string>> inlined = {"data:image/png;base64,AA==",
                                                           std::nullopt};
  struct Row {
    const char* name;
    std::string text;
    std::string filled;
  } rows[] = {
      {"inlined in an attribute", "<img src=\"swresN0ncea0_\">",
       "<img src=\"data:image/png;base64,AA==\">"},
      {"inlined twice in CSS", "a{b:url(\"swresN0ncec0_\")}c{d:url(\"swresN0ncec0_\")}",
       "a{b:url(\"data:image/png;base64,AA==\")}c{d:url(\"data:image/png;base64,AA==\")}"},
      {"missing, in an attribute", "<img src=\"swresN0ncea1_\">",
       "<img src=\"http://a/q?x=&quot;1&quot;&amp;y=&#39;&lt;2&gt;&#39;\">"},
      {"missing, in a style element", "url(\"swresN0ncec1_\")",
       "url(\"http://a/q?x=\\22 1\\22 &y=\\27 \\3c 2>\\27 \")"},
      {"missing, in a style attribute inside a frame's srcdoc", "swresN0nceca1_",
       "http://a/q?x=\\22 1\\22 &amp;y=\\27 \\3c 2&gt;\\27 "},
      {"index out of range", "swresN0ncea7_", "swresN0ncea7_"},
      {"no terminator", "swresN0ncea0", "swresN0ncea0"},
      {"no index", "swresN0ncea_", "swresN0ncea_"},
      {"other text, NUL and a lone surrogate kept", std::string("x\0\xED\xA0\x80swresN0nce", 13),
       std::string("x\0\xED\xA0\x80swresN0nce", 13)},
  };
  for (const Row& row : rows)
    EXPECT_EQ(FillResourceTokens(row.text, nonce, addresses, inlined), row.filled) << row.name;

  // A style element's token: the sheet's text, else an import of its address.
  const std::vector<std::optional<std::string>> sheets = {"a{b:\"<\\/style\"}", std::nullopt};
  struct SheetRow {
    const char* name;
    std::string text;
    std::string filled;
  } sheetRows[] = {
      {"written in", "<style>swresN0nces0_</style>", "<style>a{b:\"<\\/style\"}</style>"},
      {"written in inside a frame's srcdoc", "swresN0ncesa0_", "a{b:&quot;&lt;\\/style&quot;}"},
      {"no text: imported from its address", "<style>swresN0nces1_</style>",
       "<style>@import url(\"http://a/q?x=\\22 1\\22 &y=\\27 \\3c 2>\\27 \");</style>"},
      {"an attribute token of the same resource is its data: address", "swresN0ncea0_",
       "data:image/png;base64,AA=="},
  };
  for (const SheetRow& row : sheetRows)
    EXPECT_EQ(FillResourceTokens(row.text, nonce, addresses, inlined, sheets), row.filled)
        << row.name;
  // Uses come back in text order; the bare nonce at the end has no letter, index or underscore and
  // isn't counted.
  const std::vector<TokenUse> uses = FindResourceTokens("swresN0nces1_ x swresN0ncea0_ swresN0nce", nonce);
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_TRUE(uses[0].sheet && uses[0].index == 1);
  EXPECT_TRUE(!uses[1].sheet && uses[1].index == 0);
  EXPECT_EQ(FillResourceTokens("swresN0ncea0_", "", addresses, inlined), "swresN0ncea0_")
      << "no nonce, no tokens";
}

}  // namespace
}  // namespace stashwell::capture
