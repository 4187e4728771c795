// Note boxes driven by the real pointer: X input events (XTest) on a shown view, through GTK and
// the engine's own event handling, drag and drop included. The test process runs on a display of
// its own (OwnDisplayMain.cpp), so no other test's window overlaps it or takes its focus.

#include "capture/SavedTextRequest.h"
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

}  // namespace
}  // namespace stashwell::test
