/*
 * Checks how typed text turns into a full-text match expression and a host filter, and how CJK
 * text is spaced out into single characters and joined again. The two meet in the query tests,
 * where a CJK word comes out as a phrase of its characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "search/CjkText.h"
#include "search/SearchQuery.h"

namespace stashwell::search {
namespace {

struct QueryCase {
  const char* typed;
  const char* match;
  const char* host;
};

// What the reader types becomes quoted words and phrases only; the word still being typed is a
// prefix.
TEST(SearchQuery, TypedTextBecomesQuotedTerms) {
  // A last word gets the star only while it may still grow: a blank, a quoted phrase or a site
  // term after it ends it.
  const QueryCase cases[] = {
      {"cafe", "\"cafe\" *", ""},
      {"cafe ", "\"cafe\"", ""},
      {"quick brown", "\"quick\" \"brown\" *", ""},
      {"\"quick brown\"", "\"quick brown\"", ""},
      {"\"open phrase", "\"open phrase\"", ""},
      {"a\"b", "\"a\"\"b\" *", ""},
      {"fox AND NOT (dog) OR", "\"fox\" \"AND\" \"NOT\" \"(dog)\" \"OR\" *", ""},
      {"NEAR(a b) col:x ^y -z", "\"NEAR(a\" \"b)\" \"col:x\" \"^y\" \"-z\" *", ""},
      {"- * ( ) \" \"", "", ""},
      {"site:www.Example.com dough", "\"dough\" *", "www.example.com"},
      {"dough site:https://example.org/x", "\"dough\"", "example.org"},
      {"東京", "\"東 京\" *", ""},
      {"", "", ""},
  };
  for (const QueryCase& c : cases) {
    ParsedQuery q = ParseReaderQuery(c.typed);
    EXPECT_EQ(q.match, c.match) << c.typed;
    EXPECT_EQ(q.host, c.host) << c.typed;
  }
}

TEST(SearchQuery, LongAndInvalidInputIsBounded) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "w" + std::to_string(i) + " ";
  ParsedQuery q = ParseReaderQuery(many);
  // Counting starts at 0, so w31 is the 32nd term and the last one kept.
  EXPECT_NE(q.match.find("\"w31\""), std::string::npos);
  EXPECT_EQ(q.match.find("\"w32\""), std::string::npos) << "at most kMaxQueryTerms terms";
  ParsedQuery invalid = ParseReaderQuery(std::string("caf\xC3\x28\x01\x7F", 6));
  EXPECT_TRUE(g_utf8_validate(invalid.match.c_str(), -1, nullptr));
}

TEST(CjkText, SplitAndJoinRoundTrip) {
  EXPECT_EQ(SplitCjkRuns("Tokyo東京タワーtower 한국"), "Tokyo 東 京 タ ワ ー tower 한 국");
  // The marker characters do not stop the joining, and the blank before the Latin word stays.
  EXPECT_EQ(JoinCjkRuns("東 \x02京\x03 タ ワ ー tower", "\x02\x03"), "東\x02京\x03タワー tower");
  EXPECT_EQ(SplitCjkRuns("plain text"), "plain text");
}

}  // namespace
}  // namespace stashwell::search
