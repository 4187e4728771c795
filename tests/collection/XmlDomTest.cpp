// The XML DOM layer: the guarantees the nodes and the store build on.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "collection/XmlDocumentWrapper.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using test::ReadFile;
using test::WriteFile;

// A document from text; the test fails when it does not load.
void Parse(CXmlDocumentWrapper& document, std::string_view text) {
  // ASSERT returns from this helper, not from the test that called it. The test carries on with
  // the document as it is, already marked failed.
  ASSERT_TRUE(document.LoadText(text)) << document.LastError() << "\n" << text;
}

TEST(XmlDom, SaveWithEmptyPathWritesWhereTheDocumentWasLoaded) {
  test::TempHome home;
  std::string path = home.home() + "doc.xml";
  WriteFile(path, "<FOLDER KEY=\"r\"/>");
  CXmlDocumentWrapper document;
  ASSERT_TRUE(document.Load(path)) << document.LastError();
  std::string url;
  // Load remembers the path, and this is where Save without an argument writes below.
  EXPECT_TRUE(document.GetUrl(url));
  EXPECT_EQ(url, path);
  document.GetDocumentElement().SetNamedItem("NAME", "n");
  ASSERT_TRUE(document.Save());
  EXPECT_NE(ReadFile(path).find("NAME=\"n\""), std::string::npos) << ReadFile(path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. What is left must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(XmlDom, DocumentWithoutLocationOrElementIsNotSaved) {
  CXmlDocumentWrapper document;
  // A new document has neither a path to write to nor a document element.
  EXPECT_FALSE(document.Save());
  EXPECT_TRUE(document.GetDocumentElement().IsEmpty());
  std::string url = "untouched";
  // With no location the string is emptied, not left as it was.
  document.GetUrl(url);
  EXPECT_EQ(url, "");
}

TEST(XmlDom, AppendElementBecomesTheLastChild) {
  CXmlDocumentWrapper document;
  Parse(document, "<FOLDER><A/><B/><C/></FOLDER>");
  CXmlNodeWrapper root = document.GetDocumentElement();
  CXmlNodeWrapper added = root.AppendElement("HTML");
  ASSERT_FALSE(added.IsEmpty());
  EXPECT_EQ(root.ChildCount(), 4);
  EXPECT_EQ(root.ChildAt(3), added);
  EXPECT_EQ(root.ChildAt(3).BaseName(), "HTML");
  // One past the last child gives an empty wrapper instead of an error, so callers test IsEmpty.
  EXPECT_TRUE(root.ChildAt(4).IsEmpty());
  // Calls on an empty wrapper do nothing and return another empty one, which lets calls be chained
  // without checks in between.
  EXPECT_TRUE(CXmlNodeWrapper().AppendElement("X").IsEmpty());
}

TEST(XmlDom, AttributesByIndexStayInOrderWithNewOnesLast) {
  CXmlDocumentWrapper document;
  Parse(document, "<FOLDER KEY=\"k\" NAME=\"n\" other=\"o\"/>");
  CXmlNodeWrapper root = document.GetDocumentElement();
  ASSERT_EQ(root.AttributeCount(), 3);
  EXPECT_EQ(root.AttributeNameAt(2), "other");
  EXPECT_EQ(root.AttributeValueAt(1), "n");
  // Positions outside the list, negative ones included, read as "". An empty result therefore does
  // not tell a missing attribute from an empty one. Writing to such a position returns false.
  EXPECT_EQ(root.AttributeNameAt(3), "");
  EXPECT_EQ(root.AttributeValueAt(-1), "");
  EXPECT_FALSE(root.SetAttributeValueAt("x", 3));
  EXPECT_TRUE(root.SetAttributeValueAt("N2", 1));
  EXPECT_TRUE(root.SetNamedItem("VALUE", "v"));  // new: last
  EXPECT_TRUE(root.SetNamedItem("KEY", "k2"));   // replaced in place
  std::vector<std::string> names;
  for (int i = 0; i < root.AttributeCount(); ++i)
    names.push_back(root.AttributeNameAt(i) + "=" + root.AttributeValueAt(i));
  // The two replaced values kept their places and VALUE came after "other", so a position a caller
  // holds stays right when attributes are set.
  EXPECT_EQ(names, (std::vector<std::string>{"KEY=k2", "NAME=N2", "other=o", "VALUE=v"}));
}

TEST(XmlDom, NamedItemsReplaceAndRemoveTolerantly) {
  CXmlDocumentWrapper document;
  // A hand-edited file may repeat an attribute; replacing it leaves one.
  Parse(document, "<FOLDER NAME=\"a\" KEY=\"k\" NAME=\"b\"/>");
  CXmlNodeWrapper root = document.GetDocumentElement();
  std::string name;
  // Reading a repeated attribute gives the first one, "a".
  ASSERT_TRUE(root.GetAttribute("NAME", name));
  EXPECT_EQ(name, "a");
  root.SetNamedItem("NAME", "c");
  // Three attributes became two: the first NAME was given the new value in place and the second
  // was dropped.
  EXPECT_EQ(root.AttributeCount(), 2);
  EXPECT_EQ(root.AttributeNameAt(0) + root.AttributeValueAt(0), "NAMEc");
  // Removing a name that is not there is allowed and changes nothing.
  root.RemoveNamedItem("missing");
  root.RemoveNamedItem("NAME");
  EXPECT_EQ(root.AttributeCount(), 1);
  EXPECT_FALSE(root.GetAttribute("NAME", name));
  EXPECT_FALSE(root.SetAttribute("NAME", "x")) << "SetAttribute never creates";
  EXPECT_FALSE(root.GetAttribute("key", name)) << "names match case-sensitively";
}

TEST(XmlDom, IndentationLeavesOnlyElementChildren) {
  CXmlDocumentWrapper document;
  // Tabs, spaces and both kinds of line end are mixed here. Kept as text, the white space would
  // make five children of the root instead of two, and three of the inner folder instead of one.
  Parse(document,
        "<FOLDER>\n\t<HTML KEY=\"a\"/>\n  \r\n\t<FOLDER>\n\t\t<LINK/>\n\t</FOLDER>\n</FOLDER>\n");
  CXmlNodeWrapper root = document.GetDocumentElement();
  EXPECT_EQ(root.ChildCount(), 2);
  EXPECT_EQ(root.ChildAt(1).ChildCount(), 1);
}

TEST(XmlDom, LocalNamesDropTheNamespacePrefix) {
  CXmlDocumentWrapper document;
  // The comment is a child node too and takes position 2, so code walking children by position has
  // to expect nodes without a name.
  Parse(document, "<sw:FOLDER xmlns:sw=\"urn:stashwell\"><sw:HTML/><LINK/><!--c--></sw:FOLDER>");
  CXmlNodeWrapper root = document.GetDocumentElement();
  EXPECT_EQ(root.BaseName(), "FOLDER");
  EXPECT_EQ(root.ChildAt(0).BaseName(), "HTML");
  EXPECT_EQ(root.ChildAt(1).BaseName(), "LINK");
  EXPECT_EQ(root.ChildAt(2).BaseName(), "") << "a comment has no element name";
  EXPECT_EQ(CXmlNodeWrapper().BaseName(), "");
}

TEST(XmlDom, RemovedSubtreeStaysReadableAndIsNeverSaved) {
  CXmlDocumentWrapper document;
  Parse(document,
        "<FOLDER><FOLDER KEY=\"gone\" NAME=\"n\"><HTML KEY=\"deep\"/></FOLDER><LINK "
        "KEY=\"stay\"/></FOLDER>");
  CXmlNodeWrapper root = document.GetDocumentElement();
  CXmlNodeWrapper removed = root.ChildAt(0);
  CXmlNodeWrapper another = removed;  // a second wrapper on the same node
  // Takes the subtree out of the document but keeps its nodes alive. Were they freed, both
  // wrappers taken above would point at memory that is gone.
  root.RemoveChildElement(removed);
  EXPECT_EQ(root.ChildCount(), 1);
  EXPECT_EQ(removed.AttributeValueAt(0), "gone");
  EXPECT_EQ(another.BaseName(), "FOLDER");
  EXPECT_EQ(another.ChildAt(0).AttributeValueAt(0), "deep");
  EXPECT_EQ(document.GetDocumentElement(), root);
  // The text is made from the document's tree, which no longer reaches the removed folder or the
  // page inside it.
  std::string saved = document.SaveToString();
  EXPECT_EQ(saved.find("gone"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("deep"), std::string::npos) << saved;
  EXPECT_NE(saved.find("stay"), std::string::npos) << saved;
  // Removing what is not a child changes nothing.
  std::uint64_t before = document.ChangeCount();
  // Already detached, so there is nothing to remove. The next line tries the reverse, with the
  // root as the supposed child.
  root.RemoveChildElement(removed);
  removed.RemoveChildElement(root);
  EXPECT_EQ(document.ChangeCount(), before);
  EXPECT_EQ(root.ChildCount(), 1);
}

// What a hand-edited file may carry, all of which a save must keep.
constexpr const char* kHandEdited = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE FOLDER [ <!ENTITY brand "Stashwell"> ]>
<?stylesheet href="look.css"?>
<!-- my collection, edited by hand -->
<FOLDER KEY="root" NAME="Top" x:extra="kept" xmlns:x="urn:x">
    <!-- reading list -->
    <FOLDER KEY="f1" NAME="Reading &amp; more" VALUE="\Reading">
        <HTML KEY="p1" NAME="A &lt;page&gt;" VALUE="v" LINK="https://example.org/?a=1&amp;b=2"/>
        <unknown attr="1"><child/></unknown>
        <LINK NAME="no key" LINK="https://example.com/"/>
    </FOLDER>
    <note><![CDATA[ <raw> & text ]]></note>
    <text>plain text &brand; here</text>
</FOLDER>
<!-- trailing comment -->
)";

TEST(XmlDom, SaveKeepsEverythingOfAHandEditedFile) {
  CXmlDocumentWrapper document;
  Parse(document, kHandEdited);
  std::string saved = document.SaveToString();
  // Pieces are searched for one by one because the saved layout may differ from the source:
  // <child/>, for example, comes back as <child />. The piece with "page" stops before the closing
  // bracket, so either way of writing that character passes.
  for (const char* piece :
       {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!DOCTYPE FOLDER [ <!ENTITY brand \"Stashwell\"> ]>", "<?stylesheet href=\"look.css\"?>",
        "<!-- my collection, edited by hand -->", "x:extra=\"kept\"", "xmlns:x=\"urn:x\"",
        "<!-- reading list -->", "NAME=\"Reading &amp; more\"", "NAME=\"A &lt;page",
        "LINK=\"https://example.org/?a=1&amp;b=2\"", "<unknown attr=\"1\">", "<child />",
        "NAME=\"no key\"", "<![CDATA[ <raw> & text ]]>", "<!-- trailing comment -->"})
    EXPECT_NE(saved.find(piece), std::string::npos) << "lost: " << piece << "\n" << saved;
  // Saving what was saved gives the same text: nothing drifts from save to save.
  CXmlDocumentWrapper again;
  // The first save may change the layout. From then on, loading and saving must give back
  // identical text.
  Parse(again, saved);
  EXPECT_EQ(again.SaveToString(), saved);
}

TEST(XmlDom, CustomEntitiesAreNeverExpanded) {
  CXmlDocumentWrapper document;
  Parse(document, kHandEdited);
  // The root's children are a comment, a FOLDER, a note and the text element at 3, whose first
  // child is the text node.
  CXmlNodeWrapper text = document.GetDocumentElement().ChildAt(3).FirstChild();
  // The document type declares "brand", yet its replacement text is not put in: the reference
  // stays as the characters that were typed.
  EXPECT_EQ(std::string(text.Node().value()), "plain text &brand; here");
  // Saved as that literal text, which reads back the same.
  CXmlDocumentWrapper again;
  Parse(again, document.SaveToString());
  text = again.GetDocumentElement().ChildAt(3).FirstChild();
  EXPECT_EQ(std::string(text.Node().value()), "plain text &brand; here");
}

TEST(XmlDom, EveryChangeIsCountedAndReadsAreNot) {
  struct Row {
    const char* name;
    // The wrapper is passed by value, but a copy refers to the same node, so the change reaches
    // the document.
    std::function<void(CXmlNodeWrapper)> change;
  };
  const Row rows[] = {
      {"SetAttributeValueAt", [](CXmlNodeWrapper e) { e.SetAttributeValueAt("x", 0); }},
      {"SetAttribute", [](CXmlNodeWrapper e) { e.SetAttribute("KEY", "x"); }},
      {"SetNamedItem new", [](CXmlNodeWrapper e) { e.SetNamedItem("NEW", "x"); }},
      {"SetNamedItem replace", [](CXmlNodeWrapper e) { e.SetNamedItem("KEY", "x"); }},
      {"RemoveNamedItem", [](CXmlNodeWrapper e) { e.RemoveNamedItem("KEY"); }},
      {"AppendElement", [](CXmlNodeWrapper e) { e.AppendElement("LINK"); }},
      {"RemoveChildElement", [](CXmlNodeWrapper e) { e.RemoveChildElement(e.ChildAt(0)); }},
      {"change of a child", [](CXmlNodeWrapper e) { e.ChildAt(0).SetNamedItem("NAME", "x"); }},
  };
  for (const Row& row : rows) {
    // A new document for each row, since a change such as removing KEY would spoil the next one.
    CXmlDocumentWrapper document;
    Parse(document, "<FOLDER KEY=\"k\"><HTML KEY=\"c\"/></FOLDER>");
    CXmlNodeWrapper root = document.GetDocumentElement();
    std::uint64_t before = document.ChangeCount();
    std::string scratch;
    // Reading an attribute, walking to a child and writing the whole text out must leave the count
    // as it was.
    root.GetAttribute("KEY", scratch);
    root.AttributeValueAt(0);
    root.ChildAt(0).BaseName();
    document.SaveToString();
    EXPECT_EQ(document.ChangeCount(), before) << row.name << ": reads counted";
    row.change(root);
    // Greater, not one more: how far a single change moves the count is left open.
    EXPECT_GT(document.ChangeCount(), before) << row.name;
  }
}

TEST(XmlDom, OtherEncodingsAreReadAsUtf8AndSavedAsUtf8) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  // An array, so that sizeof knows its length. The text is full of zero bytes, and a string built
  // from a plain pointer would end at the first of them.
  static const char le[] = "\xFF\xFE<\0F\0 \0N\0=\0\"\0\xE9\0\"\0/\0>\0";
  static const char be[] = "\xFE\xFF\0<\0F\0 \0N\0=\0\"\0\xE9\0\"\0/\0>";
  // The one taken off is the terminating zero the compiler adds. The zero before it is the high
  // byte of the last character and has to stay.
  const std::string utf16le(le, sizeof le - 1);
  const std::string utf16be(be, sizeof be - 1);
  const Row rows[] = {
      {"UTF-8 with BOM", "\xEF\xBB\xBF<F N=\"\xC3\xA9\"/>"},
      {"UTF-16LE with BOM", utf16le},
      {"UTF-16BE with BOM", utf16be},
      {"ISO-8859-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><F N=\"\xE9\"/>"},
      {"windows-1252 declared", "<?xml version='1.0' encoding='windows-1252'?><F N=\"\xE9\"/>"},
      // Only the declaration's own `encoding` counts (found by fuzzing: the saved text then
      // failed to load).
      {"a longer name holding the word",
       "<?xml version=\"1.0\" xencoding=\"latin1\"?><F N=\"\xC3\xA9\"/>"},
      {"an instruction named like a declaration",
       "<?xml-stylesheet encoding=\"latin1\"?><F N=\"\xC3\xA9\"/>"},
      {"spaces around the equals sign",
       "<?xml version='1.0' encoding = 'ISO-8859-1' ?><F N=\"\xE9\"/>"},
      {"UTF-8 BOM outweighs a Latin-1 declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><F N=\"\xC3\xA9\"/>"},
  };
  for (const Row& row : rows) {
    CXmlDocumentWrapper document;
    ASSERT_TRUE(document.LoadText(row.bytes)) << row.name << ": " << document.LastError();
    std::string value;
    ASSERT_TRUE(document.GetDocumentElement().GetAttribute("N", value)) << row.name;
    // The rows spell one letter, U+00E9, as E9, as C3 A9 or as a 16-bit unit, and all must come
    // out as C3 A9. Where the bytes are UTF-8 already, obeying a misleading Latin-1 label would
    // turn them into two letters.
    EXPECT_EQ(value, "\xC3\xA9") << row.name;
    std::string saved = document.SaveToString();
    // The saved text is UTF-8, so keeping the old declaration would make the next load read it
    // wrongly. The load below shows that it does not.
    EXPECT_EQ(saved.find("ISO-8859-1"), std::string::npos) << row.name << "\n" << saved;
    EXPECT_EQ(saved.find("windows-1252"), std::string::npos) << row.name << "\n" << saved;
    CXmlDocumentWrapper again;
    ASSERT_TRUE(again.LoadText(saved)) << row.name << ": " << again.LastError();
    again.GetDocumentElement().GetAttribute("N", value);
    EXPECT_EQ(value, "\xC3\xA9") << row.name;
  }
}

// Files are read and checked in pieces: characters cut by a piece boundary and faults far into
// the file are found all the same.
TEST(XmlDom, LargeFilesAreCheckedAcrossReadPieces) {
  test::TempHome home;
  std::string path = home.home() + "big.xml";
  // 262144 and 1048576 bytes.
  for (std::size_t boundary : {std::size_t{256} << 10, std::size_t{1} << 20}) {
    for (std::size_t shift = 0; shift < 4; ++shift) {
      std::string prefix = "<FOLDER NAME=\"";
      // The opening is 14 bytes long, so the three-byte character starts exactly `shift` bytes
      // before the boundary. Shifts 1 and 2 cut it in two, 0 starts it on the boundary, and 3 ends
      // it there, so the four-byte character after it starts on the boundary.
      std::string text = prefix + std::string(boundary - prefix.size() - shift, 'a') +
                         "\xE6\x97\xA5\xF0\x9F\x93\x9A" + std::string(1000, 'b') + "\"/>";
      WriteFile(path, text);
      CXmlDocumentWrapper document;
      EXPECT_TRUE(document.Load(path)) << boundary << "-" << shift << ": " << document.LastError();
      // Falls among the plain letters after the two characters, so this one byte is all that is
      // wrong with the file.
      text[boundary + 500] = '\xFF';
      WriteFile(path, text);
      EXPECT_FALSE(document.Load(path)) << boundary << "-" << shift;
      EXPECT_NE(document.LastError().find("not valid UTF-8"), std::string::npos)
          << document.LastError();
    }
  }
  // Character references cut by a piece boundary are judged whole.
  const std::size_t piece = std::size_t{256} << 10;
  // The first reference is six characters long, so shifts 1 to 5 cut it after its first to its
  // fifth character.
  for (std::size_t shift = 0; shift < 6; ++shift) {
    // The second one names U+0000, which XML does not allow even as a reference, so that file must
    // be refused.
    for (const char* reference : {"&#x41;", "&#x0000;"}) {
      std::string prefix = "<FOLDER NAME=\"";
      std::string text = prefix + std::string(piece - prefix.size() - shift, 'a') + reference +
                         std::string(1000, 'b') + "\"/>";
      WriteFile(path, text);
      CXmlDocumentWrapper document;
      bool good = std::string(reference) == "&#x41;";
      EXPECT_EQ(document.Load(path), good) << reference << " " << shift << document.LastError();
      std::string name;
      document.GetDocumentElement().GetAttribute("NAME", name);
      if (good) {
        // The value starts after the 14 bytes of the opening, so the run of "a" ends at this
        // offset. There the reference must have become "A", followed directly by the first "b".
        EXPECT_EQ(name.substr(piece - prefix.size() - shift, 2), "Ab") << shift;
      }
    }
  }
}

TEST(XmlDom, EveryCharacterSurvivesASaveAndLoad) {
  struct Row {
    const char* name;
    std::string value;
    std::string readBack;  // when not the value itself
  };
  const Row rows[] = {
      {"markup characters", "<a href=\"x\">&amp; 'quoted' ]]> </a>", {}},
      {"white space", "tab\there\nline\r\nend  two  spaces ", {}},
      // XML 1.0 has no C0 controls but tab and line ends: they come back as U+FFFD.
      {"control character", std::string("bell\x07" "and\x1F"), "bell\xEF\xBF\xBD" "and\xEF\xBF\xBD"},
      {"non-ASCII", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x9A", {}},
      {"empty", "", {}},
  };
  for (const Row& row : rows) {
    // An empty readBack stands for "same as the value", which also holds for the row whose value
    // is empty.
    const std::string& wanted = row.readBack.empty() ? row.value : row.readBack;
    CXmlDocumentWrapper document;
    document.CreateDocument("FOLDER").SetNamedItem("NAME", row.value);
    CXmlNodeWrapper text = document.GetDocumentElement().AppendElement("note");
    // Set on the pugixml node itself, not through the wrapper, so the text stays as given until
    // the document is written out. The CDATA section below is filled the same way.
    text.Node().text().set(row.value.c_str());
    CXmlNodeWrapper cdata = document.GetDocumentElement().AppendElement("raw");
    cdata.Node().append_child(pugi::node_cdata).set_value(row.value.c_str());
    CXmlDocumentWrapper again;
    ASSERT_TRUE(again.LoadText(document.SaveToString())) << row.name << ": " << again.LastError();
    std::string name;
    again.GetDocumentElement().GetAttribute("NAME", name);
    // Line ends are normalised to \n by any XML reader, in text; attributes keep them escaped.
    EXPECT_EQ(name, wanted) << row.name << "\n" << document.SaveToString();
    std::string expectedText = wanted;
    // Erasing one character at the match drops the carriage return and keeps the line feed:
    // "line\r\nend" becomes "line\nend".
    for (std::size_t at; (at = expectedText.find("\r\n")) != std::string::npos;)
      expectedText.erase(at, 1);
    if (!row.value.empty()) {
      EXPECT_EQ(std::string(again.GetDocumentElement().ChildAt(0).Node().text().get()),
                expectedText)
          << row.name;
      // "]]>" cannot stand in one CDATA section; it is split across sections of the same text.
      std::string raw;
      // A value holding "]]>" comes back as several sections, so their texts are joined before
      // comparing.
      for (pugi::xml_node part : again.GetDocumentElement().ChildAt(1).Node().children())
        raw += part.value();
      EXPECT_EQ(raw, expectedText) << row.name;
    }
  }
}

// Text from elsewhere may be broken; stored as it stands it would make the saved file unreadable.
TEST(XmlDom, TextThatIsNotUtf8IsStoredRepairedSoTheFileLoadsAgain) {
  struct Row {
    const char* name;
    std::string value;
    std::string stored;
  };
  // A bad byte is replaced by one U+FFFD of its own: E2 82, a three-byte character missing its
  // last byte, gives two. The NUL row passes its length, because the string would otherwise end at
  // the zero.
  const Row rows[] = {
      {"invalid byte", "caf\xE9!", "caf\xEF\xBF\xBD!"},
      {"cut sequence", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"NUL", std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Row& row : rows) {
    CXmlDocumentWrapper document;
    CXmlNodeWrapper root = document.CreateDocument("FOLDER");
    // All three are created first, because SetAttribute and SetAttributeValueAt write only to
    // attributes that exist. The order makes LINK number 2, the position used below.
    root.SetNamedItem("NAME", "x");
    root.SetNamedItem("VALUE", "x");
    root.SetNamedItem("LINK", "x");
    // Three ways to write a value, one for each attribute. They must all repair it alike, as the
    // loop at the end compares all three with the same text.
    EXPECT_TRUE(root.SetNamedItem("NAME", row.value)) << row.name;
    EXPECT_TRUE(root.SetAttribute("VALUE", row.value)) << row.name;
    EXPECT_TRUE(root.SetAttributeValueAt(row.value, 2)) << row.name;
    CXmlDocumentWrapper again;
    ASSERT_TRUE(again.LoadText(document.SaveToString())) << row.name << ": " << again.LastError();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(again.GetDocumentElement().AttributeValueAt(i), row.stored) << row.name << " " << i;
  }
}

}  // namespace
}  // namespace stashwell
