// Note boxes driven by the real pointer: X input events (XTest) on a shown view, through GTK and
// the engine's own event handling, drag and drop included. The test process runs on a display of
// its own (OwnDisplayMain.cpp), so no other test's window overlaps it or takes its focus.

#include "capture/SavedTextRequest.h"
#include "markup/InfoTipScript.h"
#include "markup/NoteBoxMarkup.h"
#include "tests/markup/PointerFixture.h"

namespace stashwell::test {
namespace {

constexpr char kBox[] = "document.querySelector('[id=annotation]')";

TEST_F(PointerTest, NoteBoxFollowsThePointer) {
  LoadPage("<p>article</p><div style='height: 2000px'></div>",
           "<style>body { margin: 0 }</style>"
           "<script>window.pageClicks = 0; document.onclick = () => { window.pageClicks++; };"
           "</script>");
  const std::string box = kBox;
  const std::string where = "return " + box + ".style.left + ' ' + " + box + ".style.top";
  const std::string size = "return " + box + ".style.width + ' ' + " + box + ".style.height";

  // Armed, the reader's click drops one box at the click point; the page's handler gets none.
  ASSERT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk);
  ClickAt(100, 50);
  ASSERT_TRUE(h.RunUntil([&] { return !drops.empty(); })) << "no box dropped";
  EXPECT_EQ(drops[0], page::kOk);
  EXPECT_EQ(h.Js(where), "100px 48px");
  EXPECT_EQ(h.Js("return window.pageClicks", true), "0");

  // Drag by the title bar: the box follows the pointer's offset.
  DragFrom(120, 55, 200, 105);
  EXPECT_EQ(Await(where, "180px 98px"), "180px 98px");

  // Resize by dragging the grip: the box's corner goes where the pointer is let go.
  auto [gripX, gripY] = CentreOf(box + ".children[1].children[0]");
  DragFrom(gripX, gripY, gripX + 150, gripY + 110);
  EXPECT_EQ(Await(size, std::to_string(gripX + 150 - 180) + "px " +
                            std::to_string(gripY + 110 - 98) + "px"),
            std::to_string(gripX + 150 - 180) + "px " + std::to_string(gripY + 110 - 98) + "px");

  // A click in the text area focuses it, which raises the box.
  auto [areaX, areaY] = CentreOf(box + ".children[2]");
  h.Js(box + ".style.zIndex = 100", true);
  ClickAt(areaX, areaY);
  EXPECT_EQ(
      Await("return document.activeElement === " + box + ".children[2] && " + box + ".style.zIndex",
            "101"),
      "101");
  // What the reader types there is in the snapshot.
  pointer_.Type("typed by hand");
  EXPECT_EQ(Await("return " + box + ".children[2].value", "typed by hand"), "typed by hand");
  auto saved = std::make_shared<std::optional<page::SavedText>>();
  capture::RequestSavedText(h.view(), [saved](page::SavedText s) { *saved = std::move(s); });
  ASSERT_TRUE(h.RunUntil([&] { return saved->has_value(); }));
  EXPECT_NE((*saved)->text.find(">typed by hand</textarea>"), std::string::npos);

  // Fold, unfold, close, each by a click on its image.
  auto [hideX, hideY] = CentreOf(box + ".children[0].children[0].children[0]");
  ClickAt(hideX, hideY);
  EXPECT_EQ(
      Await("return " + box + ".style.display + ' ' + " + box + ".nextElementSibling.style.display",
            "none block"),
      "none block");
  auto [showX, showY] = CentreOf(box + ".nextElementSibling.children[0]");
  ClickAt(showX, showY);
  EXPECT_EQ(
      Await("return " + box + ".style.display + ' ' + " + box + ".nextElementSibling.style.display",
            "block none"),
      "block none");
  auto [closeX, closeY] = CentreOf(box + ".children[0].children[0].children[1]");
  ClickAt(closeX, closeY);
  EXPECT_EQ(Await("return document.querySelectorAll('[id=annotation]').length + ' ' +"
                  " [...document.body.children].filter(e => e.style.zIndex === '102').length",
                  "0 0"),
            "0 0");
  EXPECT_EQ(drops.size(), 1u) << "one press, one box";
  EXPECT_NE(h.Js("return window.pageClicks", true), "0") << "the later clicks were the page's";
}

// What a reader sees around a note box on a page with the usual margins: the page stays where it
// was, the text area stays inside its box, and a drag by the title bar selects nothing.
TEST_F(PointerTest, NoteBoxKeepsToItselfOnThePage) {
  const std::string article =
      "<h1>Heading</h1><p>The quick brown fox jumps over the lazy dog.</p>"
      "<p>Second paragraph with more words.</p><div style='height: 800px'></div>";
  const std::string box = kBox;
  const std::string heading = "return document.querySelector('h1').getBoundingClientRect().top";
  const std::string areaInside =
      "const a = " + box + ".children[2].getBoundingClientRect(), b = " + box +
      ".getBoundingClientRect(); return (a.left >= b.left && a.right <= b.right && a.bottom <="
      " b.bottom) + ' ' + getComputedStyle(" + box + ".children[2]).resize";
  const std::string where = "return " + box + ".style.left + ' ' + " + box + ".style.top";
  const std::string selected = "return getSelection().toString().length";

  LoadPage(article);
  const std::string top = h.Js(heading);
  ASSERT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk);
  EXPECT_EQ(h.Js(heading), top) << "the script block moved the page";
  ClickAndDrop(300, 150);
  EXPECT_EQ(h.Js(heading), top) << "the note box moved the page";
  EXPECT_EQ(h.Js(areaInside), "true none");
  auto [gripX, gripY] = CentreOf(box + ".children[1].children[0]");
  DragFrom(gripX, gripY, gripX + 120, gripY + 60);
  EXPECT_EQ(Await("return parseInt(" + box + ".style.width) > 250", "true"), "true");
  EXPECT_EQ(h.Js(areaInside), "true none") << "after a resize";

  // The box as inserted against the box as written: the text area sticks out of the box on this
  // engine, and a drag by the title bar selects the page's text.
  std::string written = markup::NoteBoxMarkup(markup::NotePositionText(300, 150, 0, 0));
  for (auto [mended, original] :
       {std::pair<std::string, std::string>{"return beginDrag(this);", "beginDrag(this);"},
        {"overflow:auto; resize: none; box-sizing: border-box; max-width: calc(100% - 6px)'",
         "overflow:auto'"}}) {
    size_t at = written.find(mended);
    ASSERT_NE(at, std::string::npos) << mended;
    written.replace(at, mended.size(), original);
  }
  struct Row {
    const char* name;
    std::string markup;
    bool holds;
  } rows[] = {
      {"as inserted", markup::NoteBoxMarkup(markup::NotePositionText(300, 150, 0, 0)), true},
      {"as written", written, false},
  };
  for (const Row& row : rows) {
    LoadPage(row.markup + markup::InfoTipScript() + article);
    EXPECT_EQ(h.Js(areaInside) == "true none", row.holds) << row.name << ": " << h.Js(areaInside);
    h.Js("getSelection().removeAllRanges()", true);
    // Small steps, so that the pointer stays over the box it moves.
    DragFrom(400, 157, 200, 147);
    EXPECT_EQ(Await(where, "100px 138px"), "100px 138px") << row.name << ": the drag moves the box";
    // A pointer faster than the box leaves it and passes over the page's text.
    DragFrom(200, 147, 200, 20);
    EXPECT_EQ(h.Js(selected) == "0", row.holds) << row.name << ": " << h.Js(selected)
                                                << " characters selected by the drag";
  }
}

}  // namespace
}  // namespace stashwell::test
