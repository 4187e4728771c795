/*
 * Checks how searchable text is drawn from saved pages. Two tests hand HTML strings straight to
 * VisibleText and look for substrings, which leaves exact spacing open. The third writes raw bytes
 * to files in a temporary home and passes their paths to ExtractSnapshotWords, which must report
 * either decoded text or a problem.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture/SnapshotFile.h"
#include "search/SnapshotText.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::search {
namespace {

// Only what a reader sees is kept: text and note boxes, not scripts, styles or markup.
TEST(SnapshotText, VisibleTextOnly) {
  const std::string html =
      "<!DOCTYPE html><html><head><title>The title</title><style>.hidden{color:red}</style>"
      "<script>var secretScript = 1;</script></head><body><p>First <b>bold</b>word</p>"
      "<div>Second</div><template>templated</template><div hidden>gone</div>"
      "<!-- a comment --><textarea>typed note</textarea><noscript>noscripted</noscript>"
      "<span title=\"attribute\">end</span></body></html>";
  const std::string text = VisibleText(html);
  // Inline tags must not split a word: "<b>bold</b>word" has to come out as "boldword".
  for (const char* seen : {"The title", "First boldword", "Second", "typed note", "end"})
    EXPECT_NE(text.find(seen), std::string::npos) << seen << " in: " << text;
  for (const char* unseen : {"secretScript", "color", "templated", "gone", "comment",
                             "noscripted", "attribute", "<"})
    EXPECT_EQ(text.find(unseen), std::string::npos) << unseen << " in: " << text;
  EXPECT_EQ(text.find("Secondtyped"), std::string::npos) << "blocks are kept apart";
}

TEST(SnapshotText, DeeplyNestedPageKeepsItsText) {
  std::string html;
  // The divs are never closed, so the text sits 5000 elements deep, where a depth limit could drop
  // it or a recursive walk exhaust the stack.
  for (int i = 0; i < 5000; ++i) html += "<div>";
  html += "deep";
  EXPECT_NE(VisibleText(html).find("deep"), std::string::npos);
}

struct FileCase {
  const char* name;
  std::string bytes;
  bool decoded;
};

class SnapshotFiles : public test::TempHomeTest {};

TEST_F(SnapshotFiles, DecodeOrSayWhy) {
  // The last case needs its explicit length of 8 because the literal holds NUL bytes: the mark FF
  // FE, the unpaired unit D800, then "<" and "p". It must still count as decoded.
  const FileCase cases[] = {
      {"snapshot", EncodeSnapshot("<p>Caf\xC3\xA9 text</p>"), true},
      {"no mark", "<p>plain bytes</p>", false},
      {"odd length", EncodeSnapshot("<p>x</p>") + "a", false},
      {"empty", "", false},
      {"lone surrogate", std::string("\xFF\xFE\x00\xD8<\x00p\x00", 8), true},
  };
  for (const FileCase& c : cases) {
    const std::string path = temp_.root() + "/" + c.name + ".html";
    test::WriteFile(path, c.bytes);
    SnapshotWords words = ExtractSnapshotWords(path);
    EXPECT_EQ(words.decoded, c.decoded) << c.name;
    EXPECT_EQ(words.problem.empty(), c.decoded) << c.name << ": " << words.problem;
  }
  // Reads the file that the loop's first case left behind.
  EXPECT_EQ(ExtractSnapshotWords(temp_.root() + "/snapshot.html").text, "Caf\xC3\xA9 text");
  EXPECT_FALSE(ExtractSnapshotWords(temp_.root() + "/missing.html").decoded);
  EXPECT_FALSE(ExtractSnapshotWords(temp_.root()).decoded) << "a folder is no snapshot";
}

}  // namespace
}  // namespace stashwell::search
