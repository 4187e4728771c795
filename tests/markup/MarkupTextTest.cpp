// The fixed texts of the markup: the note script, the note box markup, colours and link rules.

#include <gtest/gtest.h>

#include <algorithm>

#include "markup/Colors.h"
#include "markup/InfoTipScript.h"
#include "markup/LinkAddress.h"
#include "markup/NoteBoxMarkup.h"

namespace stashwell::markup {
namespace {

TEST(InfoTipScript, PiecesAsWrittenAndTheMends) {
  EXPECT_EQ(OriginalInfoTipScript().size(), 3437u);
  EXPECT_EQ(InfoTipScriptMarker(), "function stopDrag(object){dragapproved = false;}");
  EXPECT_EQ(InfoTipScriptPiece(8), InfoTipScriptMarker());
  EXPECT_EQ(InfoTipScriptPiece(0), "");
  EXPECT_EQ(InfoTipScriptPiece(35), "");

  const std::string& script = InfoTipScript();
  EXPECT_NE(script.find(InfoTipScriptMarker()), std::string::npos) << "the marker survives";
  EXPECT_EQ(script.rfind("<SPAN style='display: none'>&nbsp;</SPAN><SCRIPT language='JavaScript' "
                         "defer type=\"text/javascript\">",
                         0),
            0u);
  EXPECT_EQ(script.substr(script.size() - 9), "</SCRIPT>");
  // Each mend took effect; nothing of the unitless writes or the name lookup is left.
  for (const char* mended :
       {"target.style.left = tmpXpos + 'px';", "target.style.top = '10px';",
        "object.style.width = newXsize + 'px';", "children[0].style.width = newXsize + 'px';",
        "document.querySelectorAll('#annotation')"}) {
    EXPECT_NE(script.find(mended), std::string::npos) << mended;
  }
  EXPECT_EQ(script.find("getElementsByName"), std::string::npos);
  // Five "+ 'px'" (7 characters each), two "'10px'" (4 each), the hidden SPAN's style (22); the
  // lookup by id is as long as the lookup by name it replaces.
  EXPECT_EQ(script.size(), 3437u + 5 * 7 + 2 * 4 + 22);

  // The list of mended pieces is the list of pieces that differ; piece 8 is never one.
  for (int piece = 1; piece <= kInfoTipScriptPieces; ++piece) {
    bool listed = std::find(std::begin(kMendedPieces), std::end(kMendedPieces), piece) !=
                  std::end(kMendedPieces);
    EXPECT_EQ(InfoTipScriptWithoutMendsOf(piece) != script, listed) << "piece " << piece;
  }
}

TEST(NoteBoxMarkup, PositionTextAndPlaces) {
  EXPECT_EQ(NotePositionText(100, 50, 0, 0), " left: 100px;top: 48px;");
  EXPECT_EQ(NotePositionText(100, 50, 30, 200), " left: 130px;top: 248px;");
  EXPECT_EQ(NotePositionText(0, 0, 0, 0), " left: 0px;top: -2px;");

  std::string box = NoteBoxMarkup(NotePositionText(100, 50, 0, 0));
  EXPECT_NE(box.find("z-index: 100; left: 100px;top: 48px; width: 180px; height:90px'"),
            std::string::npos);
  for (const char* image : kAnnotationImages) {
    EXPECT_NE(box.find(std::string(AnnotationImageBase()) + image), std::string::npos) << image;
  }
  EXPECT_EQ(AnnotationImageBase().back(), '/');
  EXPECT_NE(box.find("</textarea></div><div style='padding: 0pt; display: none;"),
            std::string::npos)
      << "the box and its folded marker are adjacent siblings";
  EXPECT_NE(box.find("onmousedown = 'return beginDrag(this);'"), std::string::npos)
      << "the title bar's press starts no selection";
  EXPECT_NE(box.find("overflow:auto; resize: none; box-sizing: border-box; max-width: calc(100% - "
                     "6px)' rows='4' cols='30'"),
            std::string::npos)
      << "the text area is held inside the box";
}

TEST(Colors, WritesTheToolbarsColoursForTheEngine) {
  EXPECT_EQ(ColorToCss(kYellow), "#ffff00");
  EXPECT_EQ(ColorToCss(kRed), "#ff0000");
  EXPECT_EQ(ColorToCss(0x563412), "#123456");
}

TEST(LinkAddress, RefusesSchemesThatRunCode) {
  struct Row {
    const char* address;
    bool refused;
  } rows[] = {
      {"javascript:alert(1)", true},
      {"JavaScript:alert(1)", true},
      {"  javascript:x", true},
      {"java\tscript:x", true},
      {"data:text/html,x", true},
      {"vbscript:x", true},
      {"\x01javascript:x", true},
      {"  JaVa\nScRiPt:x", true},
      {"java\r\nscript:x", true},
      {"vbscript\t:x", true},
      {"\tDaTa:text/html,x", true},
      {"java script:x", false},  // no scheme: a relative address
      {"javascript", false},
      {"https://example.com/", false},
      {"mailto:a@b", false},
      {"data", false},
      {"page.html#javascript:", false},
      {"", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(IsRefusedLinkAddress(row.address), row.refused) << row.address;
}

}  // namespace
}  // namespace stashwell::markup
