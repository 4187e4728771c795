// Note boxes driven by the real pointer: X input events (XTest) on a shown view, through GTK and
// the engine's own event handling, drag and drop included. The test process runs on a display of
// its own (OwnDisplayMain.cpp), so no other test's window overlaps it or takes its focus.

#include "capture/SavedTextRequest.h"
#include "markup/InfoTipScript.h"
#include "markup/NoteBoxMarkup.h"
#include "tests/markup/PointerFixture.h"
#include "tests/toolbar/RealKeys.h"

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
      " b.bottom) + ' ' + getComputedStyle(" +
      box + ".children[2]).resize";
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
    EXPECT_EQ(h.Js(selected) == "0", row.holds)
        << row.name << ": " << h.Js(selected) << " characters selected by the drag";
  }
}

// A title bar dragged at a reader's speed: the pointer leaves the box at the first step, and the
// box still follows it to wherever it goes; letting go anywhere ends the drag.
TEST_F(PointerTest, DraggedNoteFollowsAFastPointerAndStopsOnRelease) {
  LoadPage("<p>article</p><div style='height: 2000px'></div>", "<style>body { margin: 0 }</style>");
  const std::string box = kBox;
  const std::string where = "return " + box + ".style.left + ' ' + " + box + ".style.top";
  ASSERT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk);
  ClickAndDrop(100, 50);
  MoveTo(120, 55);
  Button(true);
  for (auto [x, y] : {std::pair{250, 140}, {420, 260}, {600, 420}}) MoveTo(x, y);
  EXPECT_EQ(Await(where, "580px 413px"), "580px 413px") << "the box followed the pointer";
  Button(false);  // far outside the box's old place
  MoveTo(300, 300);
  MoveTo(200, 200);
  EXPECT_EQ(h.Js(where), "580px 413px") << "released: the box stays";
  EXPECT_EQ(h.Js("return getSelection().toString().length"), "0") << "the drag selected text";
}

// While armed the pointer shows the tool; the armed click places the box and follows no link; the
// reader's Escape puts the tool down.
TEST_F(PointerTest, ArmedToolShowsPlacesOnLinksAndEscapeDisarms) {
  LoadPage("<p><a id='link' href='/elsewhere.html' style='font-size: 40px'>a link</a></p>",
           "<style>body { margin: 0 }</style>");
  const std::string cursor = "return getComputedStyle(document.querySelector('p')).cursor";
  const std::string page = h.Js("return location.href");
  EXPECT_EQ(h.Js(cursor), "auto");
  ASSERT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk);
  EXPECT_EQ(h.Js(cursor), "crosshair") << "the armed page looks armed";
  auto [linkX, linkY] = CentreOf("document.getElementById('link')");
  ClickAndDrop(linkX, linkY);
  Settle(300);
  EXPECT_EQ(h.Js("return location.href"), page) << "the armed click followed the link";
  EXPECT_EQ(h.Js("return document.querySelectorAll('[id=annotation]').length"), "1");
  EXPECT_EQ(h.Js(cursor), "auto") << "placed: the tool is down";
  EXPECT_EQ(h.Js("return document.adoptedStyleSheets.length + ' ' + document.documentElement"
                 ".outerHTML.includes('crosshair')"),
            "0 false")
      << "the armed look is not part of the page";

  ASSERT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk);
  EXPECT_EQ(h.Js(cursor), "crosshair");
  ASSERT_TRUE(PressKey(GTK_WIDGET(h.view()), "Escape"));
  EXPECT_EQ(Await("return getComputedStyle(document.querySelector('p')).cursor", "auto"), "auto");
  ClickAt(400, 400);
  Settle(300);
  EXPECT_EQ(drops.size(), 1u) << "disarmed: the click drops nothing";
}

// A page's content security policy forbids inline scripts, inline styles or images: the box is
// placed, styled, drawn, moved, folded and closed all the same, by the reader's pointer.
TEST_F(PointerTest, NoteBoxWorksUnderThePagesSecurityPolicy) {
  const char* policies[] = {"img-src 'self'", "script-src 'self'", "style-src 'self'",
                            "default-src 'none'"};
  const std::string box = kBox;
  const std::string where = "return " + box + ".style.left + ' ' + " + box + ".style.top";
  const std::string folded =
      "return " + box + ".style.display + ' ' + " + box + ".nextElementSibling.style.display";
  // Every image of the note is shown: loaded, or drawn where the policy refused it.
  const std::string imagesShown =
      "return [...document.querySelectorAll('[id=annotation] img, [id=annotation] + div img')]"
      ".every(i => (i.complete && i.naturalWidth > 0) ||"
      " getComputedStyle(i).backgroundImage.includes('gradient'))";
  for (const char* policy : policies) {
    LoadPage("<p>article</p><div style='height: 2000px'></div>",
             std::string("<meta http-equiv='Content-Security-Policy' content=\"") + policy +
                 "\"><style>body { margin: 0 }</style>");
    ASSERT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk) << policy;
    ClickAndDrop(100, 50);
    EXPECT_EQ(h.Js("return getComputedStyle(" + box + ").position + ' ' + " + box +
                   ".getBoundingClientRect().width"),
              "absolute 182")
        << policy << ": the box is styled";
    EXPECT_EQ(Await(imagesShown, "true"), "true") << policy;
    DragFrom(120, 55, 220, 155);
    EXPECT_EQ(Await(where, "200px 148px"), "200px 148px") << policy << ": moved";
    auto [hideX, hideY] = CentreOf(box + ".children[0].children[0].children[0]");
    ClickAt(hideX, hideY);
    EXPECT_EQ(Await(folded, "none block"), "none block") << policy << ": folded";
    auto [showX, showY] = CentreOf(box + ".nextElementSibling.children[0]");
    ClickAt(showX, showY);
    EXPECT_EQ(Await(folded, "block none"), "block none") << policy << ": unfolded";
    auto [closeX, closeY] = CentreOf(box + ".children[0].children[0].children[1]");
    ClickAt(closeX, closeY);
    EXPECT_EQ(Await("return document.querySelectorAll('[id=annotation]').length", "0"), "0")
        << policy << ": closed";
  }
}

// Page layers over the click point (a see-through loading screen, a cookie bar): the placed box is
// above them, so the reader can type into it.
TEST_F(PointerTest, PlacedNoteBoxIsAboveThePagesLayers) {
  struct Row {
    const char* name;
    const char* layer;
  } rows[] = {
      {"see-through loading screen",
       "<div style='position: fixed; inset: 0; z-index: 10000; background: rgba(255, 255, 255, "
       "0.05)'></div>"},
      {"cookie bar",
       "<div style='position: fixed; left: 0; right: 0; top: 0; height: 300px; z-index: "
       "999999; background: rgb(40, 40, 40)'></div>"},
      {"layer inside a positioned wrapper",
       "<div style='position: relative; z-index: 5000'><div style='position: fixed; inset: 0; "
       "z-index: 1; background: rgba(0, 0, 0, 0.05)'></div></div>"},
  };
  const std::string area = std::string(kBox) + ".children[2]";
  for (const Row& row : rows) {
    LoadPage(std::string("<p>article</p>") + row.layer, "<style>body { margin: 0 }</style>");
    ASSERT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk) << row.name;
    ClickAndDrop(100, 50);
    auto [x, y] = CentreOf(area);
    EXPECT_EQ(h.Js("return document.elementFromPoint(" + std::to_string(x) + ", " +
                   std::to_string(y) + ") === " + area),
              "true")
        << row.name;
    ClickAt(x, y);
    pointer_.Type("above");
    EXPECT_EQ(Await("return " + area + ".value", "above"), "above") << row.name;
  }
}

}  // namespace
}  // namespace stashwell::test
