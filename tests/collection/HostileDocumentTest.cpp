// Hostile and broken documents: each gives a clear error (or loads without harm), never a crash.

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "collection/XmlDocumentWrapper.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// Opens and closes the same number of elements, so the text is well formed at any depth and only
// the depth itself can get it refused. Nested(2) gives two FOLDER start tags with keys k0 and k1,
// then two end tags.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<FOLDER KEY=\"k" + std::to_string(i) + "\">";
  for (int i = 0; i < depth; ++i) text += "</FOLDER>";
  return text;
}

// Builds entities that each refer ten times to the one before. The text is under a kilobyte, but
// expanding lol9 would give 10^9 copies of "lol", about 3 GB.
std::string LaughingEntities() {
  std::string text = "<?xml version=\"1.0\"?><!DOCTYPE FOLDER [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    text += "<!ENTITY lol" + std::to_string(i) + " \"";
    // The first level refers to the plain &lol; because that entity has no number; from i = 2 on
    // the reference is to i - 1, so lol2 holds ten times &lol1;.
    for (int j = 0; j < 10; ++j)
      text += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    text += "\">";
  }
  return text + "]><FOLDER NAME=\"&lol9;\">&lol9;</FOLDER>";
}

TEST(HostileDocument, RefusedWithAClearError) {
  struct Row {
    const char* name;
    // A std::string rather than a C string, because some rows hold NUL bytes. Those rows pass
    // their length explicitly; without it the constructor would stop at the first NUL and the row
    // would test a shorter document.
    std::string bytes;
    // Only a part of the message, so the wording around it may change as long as the cause is
    // still named.
    const char* errorMentions;
  };
  // Rows built from kMaxDepth + 1 and kMaxAttributeBytes + 1 are one past the limit, and the tests
  // below load the limit itself, so together they pin the exact boundary. The truncated UTF-16 row
  // is 9 bytes: a 2-byte mark, three whole units and half of a fourth.
  const Row rows[] = {
      {"empty file", "", "exactly one top-level element"},
      {"only whitespace", " \n\t ", "exactly one top-level element"},
      {"only a comment", "<!-- nothing -->", "exactly one top-level element"},
      {"truncated element", "<FOLDER KEY=\"a\"><HTML KEY=\"b\"", "malformed"},
      {"truncated end tag", "<FOLDER><FOLDER></FOLDER>", "malformed"},
      {"unclosed attribute", "<FOLDER NAME=\"abc/>", "malformed"},
      {"mismatched tags", "<FOLDER></LINK>", "malformed"},
      {"two top-level elements", "<FOLDER/><FOLDER/>", "exactly one top-level element"},
      {"text beside the element", "<FOLDER/>garbage", "text outside"},
      {"nested too deep", Nested(CXmlDocumentWrapper::kMaxDepth + 1), "nested deeper"},
      {"nested far too deep", Nested(100000), "nested deeper"},
      {"huge attribute",
       "<FOLDER NAME=\"" + std::string(CXmlDocumentWrapper::kMaxAttributeBytes + 1, 'a') + "\"/>",
       "longer than"},
      {"huge attribute between others",
       "<FOLDER><LINK KEY=\"a\"/><HTML KEY=\"b\" NAME=\"" +
           std::string(CXmlDocumentWrapper::kMaxAttributeBytes + 1, 'b') +
           "\"/><LINK KEY=\"c\"/></FOLDER>",
       "longer than"},
      {"invalid UTF-8", "<FOLDER NAME=\"\xC3\x28\"/>", "not valid UTF-8"},
      {"overlong UTF-8", "<FOLDER NAME=\"\xC0\xAF\"/>", "not valid UTF-8"},
      {"NUL byte", std::string("<FOLDER NAME=\"a\0b\"/>", 20), "NUL"},
      {"Latin-1 bytes without declaration", "<FOLDER NAME=\"caf\xE9\"/>", "not valid UTF-8"},
      {"unknown declared encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><FOLDER/>",
       "x-no-such"},
      {"truncated UTF-16", std::string("\xFF\xFE<\0F\0/\0>", 9), "UTF-16LE"},
      {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not valid UTF-8"},
      {"text garbage", "@@@ ### !!!", "text outside"},
      {"text before the element", "garbage<FOLDER/>", "text outside"},
      // Each would be cut short or saved as bytes that are not UTF-8, which no load reads again.
      {"reference to U+0000", "<FOLDER NAME=\"a&#0;b\"/>", "character reference"},
      {"reference to U+0000 in hex", "<FOLDER>a&#x000;b</FOLDER>", "character reference"},
      {"reference to a surrogate", "<FOLDER NAME=\"&#xD800;\"/>", "character reference"},
      {"reference past U+10FFFF", "<FOLDER NAME=\"&#1114112;\"/>", "character reference"},
      {"overflowing reference", "<FOLDER NAME=\"&#x100000000000041;\"/>", "character reference"},
      {"absurdly long reference", "<FOLDER NAME=\"&#" + std::string(100, '0') + "65;\"/>",
       "character reference"},
  };
  for (const Row& row : rows) {
    // A new document for each row, so neither the error nor the tree can be left over from the row
    // before.
    CXmlDocumentWrapper document;
    EXPECT_FALSE(document.LoadText(row.bytes)) << row.name;
    EXPECT_NE(document.LastError().find(row.errorMentions), std::string::npos)
        << row.name << ": " << document.LastError();
    // A refused load must not leave a partly built tree that a caller could take for the document.
    EXPECT_TRUE(document.GetDocumentElement().IsEmpty()) << row.name;
  }
}

// The other side of the refusals above: the attribute limit is inclusive and does not apply to
// text between elements. In the last row "&#x;" has no digits, "&#12 " has no semicolon, "&#X0;"
// has a capital X and "&amp;#0;" is an escaped ampersand, so none of them is a character reference
// to refuse.
TEST(HostileDocument, LargeButAllowedContentLoads) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  const std::size_t limit = CXmlDocumentWrapper::kMaxAttributeBytes;
  const Row rows[] = {
      {"attribute at the limit", "<FOLDER NAME=\"" + std::string(limit, 'a') + "\"/>"},
      {"long text between elements", "<FOLDER><LINK KEY=\"a\"/><note>" +
                                         std::string(limit + 10, 't') +
                                         "</note><LINK KEY=\"b\"/></FOLDER>"},
      {"character references to real characters and look-alikes",
       "<FOLDER NAME=\"&#x1F4DA;&#233;&#9;&#x;&#12 &#X0;\">&amp;#0;</FOLDER>"},
  };
  for (const Row& row : rows) {
    CXmlDocumentWrapper document;
    EXPECT_TRUE(document.LoadText(row.bytes)) << row.name << ": " << document.LastError();
  }
}

TEST(HostileDocument, NestingUpToTheLimitLoads) {
  CXmlDocumentWrapper document;
  EXPECT_TRUE(document.LoadText(Nested(CXmlDocumentWrapper::kMaxDepth))) << document.LastError();
  // Comments and text beside the elements do not hide depth.
  std::string sneaky = "<FOLDER>";
  // With the FOLDER already open this makes kMaxDepth + 1 levels. The closing loop runs to
  // kMaxDepth inclusive to match, so the tags balance and depth is the only reason to refuse.
  for (int i = 0; i < CXmlDocumentWrapper::kMaxDepth; ++i) sneaky += "<!--c-->x<FOLDER>";
  for (int i = 0; i <= CXmlDocumentWrapper::kMaxDepth; ++i) sneaky += "</FOLDER>";
  EXPECT_FALSE(document.LoadText(sneaky));
}

TEST(HostileDocument, EntityDeclarationsAreNeverExpanded) {
  CXmlDocumentWrapper document;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(document.LoadText(LaughingEntities())) << document.LastError();
  // A generous bound: it tells expansion from none and does not measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::string name;
  document.GetDocumentElement().GetAttribute("NAME", name);
  // The reference stays in the value as literal text, so the attribute is six characters long.
  EXPECT_EQ(name, "&lol9;");
  EXPECT_LT(document.SaveToString().size(), 4096u);
}

TEST(HostileDocument, ExternalEntitiesAreNeverRead) {
  test::TempHome home;
  // The file really exists at the path the entity names, so a parser that followed it would find
  // the marker text and the search of the saved document would show it.
  test::WriteFile(home.home() + "secret.txt", "TOPSECRET");
  std::string text = "<!DOCTYPE FOLDER [<!ENTITY x SYSTEM \"file://" + home.home() +
                     "secret.txt\">]><FOLDER NAME=\"&x;\">&x;</FOLDER>";
  CXmlDocumentWrapper document;
  ASSERT_TRUE(document.LoadText(text)) << document.LastError();
  std::string name;
  document.GetDocumentElement().GetAttribute("NAME", name);
  EXPECT_EQ(name, "&x;");
  EXPECT_EQ(document.SaveToString().find("TOPSECRET"), std::string::npos);
}

TEST(HostileDocument, UnreadablePathsGiveClearErrors) {
  test::TempHome home;
  CXmlDocumentWrapper document;
  EXPECT_FALSE(document.Load(home.home() + "missing.xml"));
  EXPECT_NE(document.LastError().find("cannot open"), std::string::npos) << document.LastError();
  // A directory exists and can often be opened for reading, so it needs an error of its own, apart
  // from a failed open.
  EXPECT_FALSE(document.Load(home.home()));
  EXPECT_NE(document.LastError().find("not a regular file"), std::string::npos)
      << document.LastError();
}

// Every cut of a valid document, and random damage to it, either loads or fails cleanly; what
// loads also saves and loads again.
TEST(HostileDocument, TruncationAndRandomDamageNeverCrash) {
  // Mixes a declaration, a comment, a two-byte character, escaped ampersands, CDATA and a
  // processing instruction, so that the cuts and the damage land inside each kind of syntax.
  const std::string valid =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><FOLDER KEY=\"r\" "
      "NAME=\"T\xC3\xA9st\">"
      "<FOLDER KEY=\"a\" NAME=\"A &amp; B\"><HTML KEY=\"p\" NAME=\"P\" "
      "LINK=\"http://x/?q=1&amp;r\"/>"
      "<![CDATA[raw]]></FOLDER><?pi data?><LINK KEY=\"l\" NAME=\"L\" "
      "LINK=\"http://y\"/></FOLDER>\n";
  // Either outcome passes, but a refusal must carry a message, and a load must save as text that a
  // second, fresh document accepts.
  auto check = [](const std::string& bytes, const std::string& label) {
    CXmlDocumentWrapper document;
    if (!document.LoadText(bytes)) {
      EXPECT_FALSE(document.LastError().empty()) << label;
      return;
    }
    CXmlDocumentWrapper again;
    EXPECT_TRUE(again.LoadText(document.SaveToString())) << label << ": " << again.LastError();
  };
  // Both ends are included: cut 0 is the empty document and the last cut is the whole valid text.
  for (std::size_t cut = 0; cut <= valid.size(); ++cut)
    check(valid.substr(0, cut), "cut at " + std::to_string(cut));
  // The fixed seed gives the same bytes on every run, so the round number in a failure's label is
  // enough to reproduce it.
  std::mt19937 random(20261218);
  for (int round = 0; round < 2000; ++round) {
    std::string damaged = valid;
    // One to four bytes by round. The same position may be drawn twice or get its old value back,
    // so some rounds change less.
    for (int n = 0; n < 1 + round % 4; ++n)
      damaged[random() % damaged.size()] = static_cast<char>(random() % 256);
    check(damaged, "damage round " + std::to_string(round));
  }
  for (int round = 0; round < 200; ++round) {
    std::string garbage(1 + random() % 512, '\0');
    for (char& c : garbage) c = static_cast<char>(random() % 256);
    check(garbage, "garbage round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace stashwell
