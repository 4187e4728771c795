// Characters XML 1.0 does not allow never reach a saved collection file: every saved file is one
// that xmllint accepts, and old files holding them as character references still load.

#include "collection/XmlCharacters.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "collection/XmlDocumentWrapper.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// True when xmllint, run as a user would, finds the file well-formed; *why holds what it said.
bool XmllintAccepts(const std::string& path, std::string* why) {
  gchar* argv[] = {const_cast<gchar*>("xmllint"), const_cast<gchar*>("--noout"),
                   const_cast<gchar*>(path.c_str()), nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &err, &status, &error)) {
    *why = error->message;
    g_error_free(error);
    return false;
  }
  *why = err != nullptr ? err : "";
  g_free(err);
  return g_spawn_check_wait_status(status, nullptr);
}

// Names as the store sets them: each is saved, the file must satisfy xmllint, and reading it back
// gives the name with U+FFFD in place of each character XML does not allow.
TEST(XmlCharacters, NamesSavedWithControlCharactersStayWellFormed) {
  struct Row {
    const char* name;
    std::string set;
    std::string readBack;
  } rows[] = {
      {"U+0001 from a file name", "a\x01" "b", "a" + kFFFD + "b"},
      {"every C0 control but tab, LF, CR", "\x02\x08\x0B\x0C\x0E\x1F",
       kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
      {"tab, line feed and carriage return are allowed", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"U+FFFE and U+FFFF", "x\xEF\xBF\xBEy\xEF\xBF\xBF", "x" + kFFFD + "y" + kFFFD},
      {"U+FFFD and astral characters stay", "\xEF\xBF\xBD\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"a control next to bytes that are not UTF-8", "\x01\xFF", kFFFD + kFFFD},
      {"a literal reference is text", "&#01;", "&#01;"},
  };
  test::TempHome home;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = home.home() + "names.xml";
    CXmlDocumentWrapper document;
    CXmlNodeWrapper root = document.CreateDocument("FOLDER");
    ASSERT_TRUE(root.SetNamedItem("NAME", row.set));
    std::string held;
    ASSERT_TRUE(root.GetAttribute("NAME", held));
    EXPECT_EQ(held, row.readBack) << "the document holds what the file will";
    ASSERT_TRUE(document.Save(path)) << document.LastError();
    std::string why;
    EXPECT_TRUE(XmllintAccepts(path, &why)) << why << test::ReadFile(path);
    CXmlDocumentWrapper again;
    ASSERT_TRUE(again.Load(path)) << again.LastError();
    std::string name;
    ASSERT_TRUE(again.GetDocumentElement().GetAttribute("NAME", name));
    EXPECT_EQ(name, row.readBack);
  }
}

// Files written before: control characters as references or raw bytes, in attributes, text,
// comments and CDATA. They load as before, and saving them gives a file xmllint accepts.
TEST(XmlCharacters, OldFilesWithControlCharactersLoadAndSaveWellFormed) {
  struct Row {
    const char* name;
    std::string file;
    std::string name1;  // the document element's NAME after a save and a load
  } rows[] = {
      {"reference in an attribute", "<FOLDER NAME=\"a&#01;b\"/>", "a" + kFFFD + "b"},
      {"hex reference", "<FOLDER NAME=\"&#x1f;\"/>", kFFFD},
      {"allowed references", "<FOLDER NAME=\"&#09;&#10;&#13;\"/>", "\t\n\r"},
      {"reference in text", "<FOLDER NAME=\"n\">t&#02;</FOLDER>", "n"},
      {"raw control byte in an attribute", "<FOLDER NAME=\"a\x01\"/>", "a" + kFFFD},
      {"raw control byte in a comment", "<FOLDER NAME=\"n\"><!-- c\x01 --></FOLDER>", "n"},
      {"raw control byte in CDATA", "<FOLDER NAME=\"n\"><![CDATA[c\x03]]></FOLDER>", "n"},
  };
  test::TempHome home;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = home.home() + "old.xml";
    CXmlDocumentWrapper old;
    ASSERT_TRUE(old.LoadText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + row.file))
        << old.LastError();
    ASSERT_TRUE(old.Save(path)) << old.LastError();
    std::string why;
    EXPECT_TRUE(XmllintAccepts(path, &why)) << why << test::ReadFile(path);
    CXmlDocumentWrapper again;
    ASSERT_TRUE(again.Load(path)) << again.LastError();
    std::string name;
    ASSERT_TRUE(again.GetDocumentElement().GetAttribute("NAME", name));
    EXPECT_EQ(name, row.name1);
  }
}

// Serialised text arrives in pieces of any size; a reference or character cut between two writes
// is still found, and nothing is lost or doubled at the cut.
TEST(XmlCharacters, FilterFindsSequencesCutBetweenWrites) {
  const std::string text =
      "<a n=\"x&#01;y&amp;z&#10;\xEF\xBF\xBE\xEF\xBF\xBD\x01\">&#32;&#31;&</a>&#0";
  const std::string wanted =
      "<a n=\"x" + kFFFD + "y&amp;z&#10;" + kFFFD + "\xEF\xBF\xBD" + kFFFD + "\">&#32;" + kFFFD +
      "&</a>&#0";
  for (std::size_t piece = 1; piece <= text.size(); ++piece) {
    std::string out;
    struct Collect : pugi::xml_writer {
      std::string& out;
      explicit Collect(std::string& o) : out(o) {}
      void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
      }
    } collect(out);
    XmlCharacterFilter filter(collect);
    for (std::size_t i = 0; i < text.size(); i += piece)
      filter.write(text.data() + i, std::min(piece, text.size() - i));
    filter.Finish();
    EXPECT_EQ(out, wanted) << "in pieces of " << piece;
  }
}

// A character to replace is found wherever it falls in a long run of plain text (the filter
// tests several bytes at a time), and the allowed look-alikes beside it stay as they are.
TEST(XmlCharacters, FilterFindsCharactersAtEveryOffsetOfLongText) {
  struct Row {
    const char* name;
    std::string put;
    std::string wanted;
  } rows[] = {
      {"raw control", "\x01", kFFFD},
      {"last C0 control", "\x1F", kFFFD},
      {"control as a reference", "&#08;", kFFFD},
      {"U+FFFF", "\xEF\xBF\xBF", kFFFD},
      {"tab, line feed, carriage return", "\t\n\r", "\t\n\r"},
      {"an entity", "&amp;", "&amp;"},
      {"a reference to an allowed character", "&#32;", "&#32;"},
      {"U+FFFD", kFFFD, kFFFD},
      {"a character from the same lead byte", "\xEF\xBC\x8C", "\xEF\xBC\x8C"},
  };
  const std::string plain(70, 'p');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + row.put + plain.substr(at) + row.put;
      std::string out;
      struct Collect : pugi::xml_writer {
        std::string& out;
        explicit Collect(std::string& o) : out(o) {}
        void write(const void* data, std::size_t size) override {
          out.append(static_cast<const char*>(data), size);
        }
      } collect(out);
      XmlCharacterFilter filter(collect);
      filter.write(text.data(), text.size());
      filter.Finish();
      EXPECT_EQ(out, plain.substr(0, at) + row.wanted + plain.substr(at) + row.wanted)
          << "at offset " << at;
    }
  }
}

}  // namespace
}  // namespace stashwell
