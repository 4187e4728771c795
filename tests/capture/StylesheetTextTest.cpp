// A stylesheet's own bytes made into snapshot text: decoding, and its url()s and imports found
// against the sheet's own address.

#include "capture/StylesheetText.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace stashwell::capture {
namespace {

// An empty charset means the response named none. With no declaration at all, bytes that are valid
// UTF-8 stay as they are; otherwise they are read as windows-1252, where 0x80 is the euro sign, E2
// 82 AC in UTF-8.
TEST(StylesheetText, BytesAreDecodedByMarkRuleOrResponse) {
  struct Row {
    const char* name;
    // A std::string, because two rows hold NUL bytes and pass their length: the UTF-16 row is a
    // 2-byte mark plus three 2-byte characters, 8 in all.
    std::string bytes;
    const char* charset;
    std::string text;
  } rows[] = {
      {"plain UTF-8", "a{content:\"\xC3\xA9\"}", "", "a{content:\"\xC3\xA9\"}"},
      {"UTF-8 mark left out",
       "\xEF\xBB\xBF"
       "a{}",
       "", "a{}"},
      {"@charset rule decides and is left out", "@charset \"iso-8859-1\";a{content:\"\xE9\"}", "",
       "a{content:\"\xC3\xA9\"}"},
      {"the response's charset", "a{content:\"\xE9\"}", "windows-1252", "a{content:\"\xC3\xA9\"}"},
      {"undeclared and not UTF-8: windows-1252", "a{content:\"\x80\"}", "",
       "a{content:\"\xE2\x82\xAC\"}"},
      {"UTF-16 mark",
       std::string("\xFF\xFE"
                   "a\0{\0}\0",
                   8),
       "", "a{}"},
      {"NUL becomes U+FFFD", std::string("a{b:c\0}", 7), "", "a{b:c\xEF\xBF\xBD}"},
      {"bytes a declared UTF-8 cannot hold", "a{content:\"\xFF\"}", "utf-8",
       "a{content:\"\xEF\xBF\xBD\"}"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(StylesheetAsUtf8(row.bytes, row.charset), row.text) << row.name;
}

// The sheet lies in /css/, so x.png becomes /css/x.png and ../y.png becomes /y.png. A data:
// address or a bare fragment gives no reference.
TEST(StylesheetText, ReferencesResolveAgainstTheSheetsOwnAddress) {
  const std::string base = "http://site.test/css/main.css";
  struct Row {
    const char* name;
    std::string css;
    std::vector<std::string> found;  // kind letter (u/i), address, and for imports "|" conditions
  } rows[] = {
      {"bare, quoted and spaced url()s",
       "a{b:url(x.png)} c{d:URL( \"../y.png\" )} e{f:url('z w.png')}",
       {"u http://site.test/css/x.png", "u http://site.test/y.png",
        "u http://site.test/css/z%20w.png"}},
      {"escapes in an address", "a{b:url(\"\\61 .png\")}", {"u http://site.test/css/a.png"}},
      {"absolute, other schemes and fragments",
       "a{b:url(//cdn.test/f.woff2)} c{d:url(data:x)} e{f:url(#g)}",
       {"u http://cdn.test/f.woff2"}},
      {"comments and strings are not references", "/* url(a.png) */ a{content:\"url(b.png)\"}", {}},
      {"imports with and without url(), with conditions",
       "@charset \"x\"; @import \"a.css\"; @import url(b.css) layer(base) print; a{}",
       {"i http://site.test/css/a.css|", "i http://site.test/css/b.css|layer(base) print"}},
      {"an import after the first rule is no import", "a{} @import \"late.css\";", {}},
      {"a function whose name ends in url", "a{b:myurl(x.png)}", {}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> found;
    for (const CssReference& r : FindCssReferences(row.css, base)) {
      if (r.kind == CssReference::kUrl) {
        // Compared without regard to case, since one row spells it URL(.
        EXPECT_EQ(g_ascii_strncasecmp(row.css.c_str() + r.begin, "url(", 4), 0) << row.name;
        // The end lies one past the last character, so the closing bracket is at end - 1.
        EXPECT_EQ(row.css[r.end - 1], ')') << row.name << ": the span ends the url()";
        found.push_back("u " + r.address);
      } else {
        EXPECT_EQ(row.css[r.begin], '@') << row.name;
        EXPECT_EQ(row.css[r.end - 1], ';') << row.name << ": the span is the whole rule";
        found.push_back("i " + r.address + "|" + r.conditions);
      }
    }
    // Comparing whole lists also checks order and number: a row with an empty list fails on a
    // single false find.
    EXPECT_EQ(found, row.found) << row.name;
  }
}

TEST(StylesheetText, ImportedTextKeepsItsConditionsAndStylesCannotEndEarly) {
  EXPECT_EQ(WrapImported("", "a{}"), "a{}");
  EXPECT_EQ(WrapImported("print", "a{}"), "@media print {\na{}\n}");
  // The conditions nest in a fixed order whatever they hold: supports outermost, then the layer,
  // then the media query next to the text.
  EXPECT_EQ(WrapImported("layer(base) supports(display: grid) screen", "a{}"),
            "@supports (display: grid) {\n@layer base {\n@media screen {\na{}\n}\n}\n}");
  EXPECT_EQ(WrapImported("layer", "a{}"), "@layer {\na{}\n}");
  // An HTML parser ends a style element at </style in either case, even within a CSS string. The
  // backslash breaks that match, and in the string \/ still means a slash. Other end tags such as
  // </p> are harmless there and stay.
  EXPECT_EQ(GuardStyleText("a{content:\"</STYLE><script>\"} </p>"),
            "a{content:\"<\\/STYLE><script>\"} </p>");
}

}  // namespace
}  // namespace stashwell::capture
