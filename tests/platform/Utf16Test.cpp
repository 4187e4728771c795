/*
 * Checks conversion between UTF-8 and UTF-16, the handling of malformed input, and cutting by
 * UTF-16 units.
 */
#include "platform/text/Utf16.h"

#include <gtest/gtest.h>

namespace stashwell {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  // The length counts UTF-16 units: one each for the first three characters and two for the last,
  // so 10 bytes give 5.
  EXPECT_EQ(Utf16Length(text), 5u);
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
  struct Row {
    const char* name;
    std::string utf8;
    std::u16string expected;
  } rows[] = {
      {"lone continuation", "\x80x", u"\ufffdx"},
      {"truncated sequence", "x\xE2\x82", u"x\ufffd\ufffd"},
      {"overlong slash", "\xC0\xAF", u"\ufffd\ufffd"},
      {"encoded surrogate", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},
  };
  // In these rows each bad byte yields its own U+FFFD, so the three-byte encoded surrogate gives
  // three.
  for (const Row& row : rows) EXPECT_EQ(Utf8ToUtf16(row.utf8), row.expected) << row.name;
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx") << "unpaired high surrogate";
}

TEST(Utf16, TruncationNeverSplitsASurrogatePair) {
  const std::u16string text = u"ab\U0001F600c";  // a b [hi lo] c
  EXPECT_EQ(TruncateUtf16(text, 10), text);
  EXPECT_EQ(TruncateUtf16(text, 4), u"ab\U0001F600");
  // A cut at 3 would fall between hi and lo, so it moves back to 2.
  EXPECT_EQ(TruncateUtf16(text, 3), u"ab");
  EXPECT_EQ(TruncateUtf16(text, 0), u"");
}

}  // namespace
}  // namespace stashwell
