// Note boxes on real pages: the script, the armed click (the reader's, by the real pointer), the
// box's place, and every behaviour of the box driven by mouse events dispatched to its parts (the
// real pointer drives them too, in RealPointerTest.cpp).

#include <glib/gstdio.h>

#include "capture/SavedTextRequest.h"
#include "markup/InfoTipScript.h"
#include "markup/NoteBoxMarkup.h"
#include "tests/markup/PointerFixture.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::test {
namespace {

class NoteBoxTest : public PointerTest {
 protected:
  page::Status Press() { return Run(&CWebTextProcess::AddInfoTip); }
  void Click(int x, int y) { ClickAt(x, y); }

  // A mouse event of `type` at client point (x, y) on the element `target` (an expression).
  void Mouse(const std::string& target, const std::string& type, int x, int y,
             const std::string& kind = "MouseEvent") {
    h.Js("const t = " + target + "; t.dispatchEvent(new " + kind + "('" + type +
             "', {bubbles: true, cancelable: true, view: window, clientX: " + std::to_string(x) +
             ", clientY: " + std::to_string(y) + "})); return 1",
         true);
  }

  std::string Boxes() { return h.Js("return document.querySelectorAll('[id=annotation]').length"); }
  std::string Scripts() {
    return h.Js("return [...document.scripts].filter(s => s.text.includes('" +
                std::string(markup::InfoTipScriptMarker()) + "')).length");
  }
};

constexpr char kBox[] = "document.querySelector('[id=annotation]')";

TEST_F(NoteBoxTest, FirstPressInsertsTheScriptOnce) {
  LoadPage("<p>article</p>");
  EXPECT_EQ(Press(), page::kOk);
  EXPECT_EQ(Scripts(), "1");
  // The block is the first content of the body, as inserted, and its script is live.
  const std::string& block = markup::InfoTipScript();
  size_t open = block.find('>', block.find("<SCRIPT")) + 1;
  std::string text = block.substr(open, block.size() - open - std::string("</SCRIPT>").size());
  EXPECT_EQ(h.Js("const b = document.body; return b.children[0].outerHTML + b.children[1].tagName"),
            "<span style=\"display: none\">&nbsp;</span>SCRIPT");
  EXPECT_EQ(h.Js("return document.body.children[1].text"), text)
      << "the page keeps the script text";
  EXPECT_EQ(h.Js("return typeof beginDrag + typeof stopDrag + typeof onHide", true),
            "functionfunctionfunction");
  EXPECT_EQ(Press(), page::kOk);
  EXPECT_EQ(Scripts(), "1") << "a second press inserts no second script";
  EXPECT_EQ(process.ScriptedPages().size(), 1u);

  // Same document, another address: the script goes in again.
  h.Js("history.pushState(null, '', 'elsewhere.html')", true);
  EXPECT_EQ(Press(), page::kOk);
  EXPECT_EQ(Scripts(), "2");
  EXPECT_EQ(process.ScriptedPages().begin()->second.address, h.ServerUrl("/elsewhere.html"));
}

TEST_F(NoteBoxTest, ClickDropsOneBoxAtTheClickPoint) {
  LoadPage(
      "<p>article</p><div style='height: 3000px'></div>",
      "<script>window.pageClicks = 0; document.onclick = () => { window.pageClicks++; };</script>");
  EXPECT_EQ(Press(), page::kOk);
  EXPECT_EQ(Press(), page::kOk);  // two presses, still one box
  ClickAndDrop(100, 50);
  EXPECT_EQ(Boxes(), "1");
  EXPECT_EQ(h.Js(std::string("return ") + kBox + ".style.left + ' ' + " + kBox + ".style.top"),
            "100px 48px");
  EXPECT_EQ(h.Js("return window.pageClicks", true), "0") << "the armed click is the add-on's";

  // The page's own handler is back: the next click is the page's and drops nothing.
  Click(300, 300);
  EXPECT_EQ(h.Js("return window.pageClicks", true), "1");
  EXPECT_EQ(Boxes(), "1");

  // Scrolled by 200: the box is placed in page coordinates.
  h.Js("document.documentElement.scrollTop = 200", true);
  ASSERT_EQ(h.Js("return document.documentElement.scrollTop"), "200");
  EXPECT_EQ(Press(), page::kOk);
  ClickAndDrop(100, 50);
  EXPECT_EQ(Boxes(), "2");
  EXPECT_EQ(h.Js(std::string("return ") + kBox + ".style.top"), "248px") << "newest box first";
  EXPECT_EQ(h.Js("return document.body.firstElementChild.id"), "annotation");

  // A page calling the armed handler by itself drops nothing.
  EXPECT_EQ(Press(), page::kOk);
  h.Js("document.onclick()", true);
  h.RunUntil([] { return false; }, 200);
  EXPECT_EQ(Boxes(), "2");
}

TEST_F(NoteBoxTest, PageInQuirksModeScrollsByItsBody) {
  // Without a doctype the body is the page's scrolling element and the root reads 0.
  ASSERT_TRUE(h.Load(h.Serve("/quirks.html",
                             "<html><body><p>old article</p><div style='height: 3000px'></div>"
                             "</body></html>")));
  h.Js("document.scrollingElement.scrollTop = 200; document.scrollingElement.scrollLeft = 0", true);
  ASSERT_EQ(h.Js("return document.compatMode + ' ' + document.body.scrollTop + ' ' +"
                 " document.documentElement.scrollTop"),
            "BackCompat 200 0");
  ASSERT_EQ(Press(), page::kOk);
  ClickAndDrop(100, 50);
  EXPECT_EQ(h.Js(std::string("return ") + kBox + ".style.left + ' ' + " + kBox + ".style.top"),
            "100px 248px");
}

TEST_F(NoteBoxTest, OnePressDropsOneBoxForTheReadersClickOnly) {
  LoadPage("<p>article</p>",
           "<script>window.pageClicks = 0; document.onclick = () => { window.pageClicks++; };"
           "</script>");
  ASSERT_EQ(Press(), page::kOk);
  // Clicks the page makes itself, by the hundred (an automatic slide show calls click() too), are
  // not the reader's: they drop nothing and leave the page armed.
  h.Js(
      "for (let i = 0; i < 200; i++) document.body.dispatchEvent(new MouseEvent('click',"
      " {bubbles: true, clientX: 10 + i, clientY: 10}));"
      "document.body.click();",
      true);
  h.RunUntil([] { return false; }, 300);
  EXPECT_TRUE(drops.empty());
  EXPECT_EQ(Boxes(), "0");

  // The reader's double click: the first click drops the box, the second is the page's.
  MoveTo(100, 50);
  for (bool press : {true, false, true, false}) Button(press);
  ASSERT_TRUE(h.RunUntil([&] { return !drops.empty(); })) << "no box dropped";
  h.RunUntil([] { return false; }, 300);
  EXPECT_EQ(drops.size(), 1u);
  EXPECT_EQ(Boxes(), "1");
  EXPECT_EQ(h.Js(std::string("return ") + kBox + ".style.left"), "100px");
  EXPECT_EQ(h.Js("return window.pageClicks", true), "1") << "the second click is the page's";

  // Without a press, clicks drop nothing.
  Click(200, 200);
  h.RunUntil([] { return false; }, 200);
  EXPECT_EQ(Boxes(), "1");
  EXPECT_EQ(drops.size(), 1u);
}

TEST_F(NoteBoxTest, BoxMovesResizesFoldsAndCloses) {
  LoadPage("<p>article</p>");
  ASSERT_EQ(Press(), page::kOk);
  ClickAndDrop(100, 50);
  const std::string box = kBox;
  const std::string title = box + ".children[0]";

  // Drag by the title bar: moves by the pointer's offset, never above 10 pixels.
  Mouse(title, "mousedown", 120, 55);
  Mouse(box, "mousemove", 150, 75);
  EXPECT_EQ(h.Js("return " + box + ".style.left + ' ' + " + box + ".style.top"), "130px 68px");
  Mouse(box, "mousemove", 0, 0);
  EXPECT_EQ(h.Js("return " + box + ".style.left + ' ' + " + box + ".style.top"), "10px 10px");
  Mouse(title, "mouseup", 0, 0);
  Mouse(box, "mousemove", 200, 200);
  EXPECT_EQ(h.Js("return " + box + ".style.left"), "10px") << "released: no more moving";

  // Resize by the grip: to the pointer, at least 150 by 60; the title bar and text area follow.
  Mouse(box + ".children[1].children[0]", "drag", 310, 210, "DragEvent");
  EXPECT_EQ(h.Js("const b = " + box +
                 "; return [b.style.width, b.style.height, b.children[0].style.width,"
                 " b.children[2].cols, b.children[2].rows].join(' ')"),
            "300px 200px 300px 50 11");
  Mouse(box + ".children[1].children[0]", "drag", 20, 20, "DragEvent");
  EXPECT_EQ(h.Js("return " + box + ".style.width + ' ' + " + box + ".style.height"), "150px 60px");

  // Fold: the box hides and its marker shows at the box's place; unfold brings it back.
  h.Js(box + ".children[0].children[0].children[0].click()", true);  // "Hide Annotation"
  EXPECT_EQ(h.Js("const b = " + box +
                 "; const m = b.nextElementSibling; return [b.style.display,"
                 " m.style.display, m.style.left, m.style.top].join(' ')"),
            "none block 10px 10px");
  h.Js(box + ".nextElementSibling.children[0].click()", true);  // "Expand Annotation"
  EXPECT_EQ(h.Js("const b = " + box +
                 "; return b.style.display + ' ' + b.nextElementSibling.style.display"),
            "block none");

  // Close: the box and its marker leave the page.
  std::string before = h.Js("return document.body.children.length");
  h.Js(box + ".children[0].children[0].children[1].click()", true);  // "Close Annotation"
  EXPECT_EQ(Boxes(), "0");
  EXPECT_EQ(h.Js("return document.body.children.length"), std::to_string(std::stoi(before) - 2));
}

// Each mend of the note script, and the box markup's space mend, is what makes one behaviour of the
// box work on this engine: with the mend left out, that behaviour fails.
TEST_F(NoteBoxTest, EachMendIsWhatMakesItsBehaviourWork) {
  const std::string box = kBox;
  const std::string boxes = "document.querySelectorAll('[id=annotation]')";
  const std::string grip = box + ".children[1].children[0]";
  struct Row {
    const char* behaviour;
    int piece;  // the script piece whose mends are left out; 0: the box markup's
    std::function<std::string()> act;  // does it, and reads what shows it worked
    const char* works;
  } rows[] = {
      {"the script block takes no room in the page", 1,
       [&] {
         // The page's text after the block (here the block ends the body): where it would be
         // without the block, at the top margin of its paragraph.
         return h.Js("const p = document.createElement('p'); p.textContent = 'article';"
                     " document.body.append(p); return p.getBoundingClientRect().top");
       },
       "16"},
      {"drag moves the box", 4,
       [&] {
         Mouse(box + ".children[0]", "mousedown", 120, 55);
         Mouse(box, "mousemove", 150, 75);
         return h.Js("return " + box + ".style.left + ' ' + " + box + ".style.top");
       },
       "130px 68px"},
      {"drag stops 10 pixels from the top", 5,
       [&] {
         Mouse(box + ".children[0]", "mousedown", 120, 55);
         Mouse(box, "mousemove", 150, 0);
         return h.Js("return " + box + ".style.top");
       },
       "10px"},
      {"the grip resizes the box", 16,
       [&] {
         Mouse(grip, "drag", 310, 210, "DragEvent");
         return h.Js("return " + box + ".style.width + ' ' + " + box + ".style.height");
       },
       "210px 162px"},  // the box's corner is at (100, 48)
      {"the title bar follows the width", 17,
       [&] {
         Mouse(grip, "drag", 310, 210, "DragEvent");
         return h.Js("return " + box + ".children[0].style.width");
       },
       "210px"},
      {"focus raises one box above the others", 19,
       [&] {
         for (int i : {1, 0}) {
           h.Js(boxes + "[" + std::to_string(i) +
                    "].children[2].dispatchEvent(new FocusEvent('focusin', {bubbles: true}))",
                true);
         }
         return h.Js("const b = " + boxes + "; return b[0].style.zIndex + ' ' + b[1].style.zIndex");
       },
       "101 100"},
      {"fold shows the marker", 0,
       [&] {
         h.Js(box + ".children[0].children[0].children[0].click()", true);
         return h.Js(
             "return " + box +
             ".style.display + ' ' + [...document.body.children]"
             ".filter(e => e.style.zIndex === '102' && e.style.display === 'block').length");
       },
       "none 1"},
      {"close takes the marker too", 0,
       [&] {
         h.Js(box + ".children[0].children[0].children[1].click()", true);
         return h.Js(
             "return [...document.body.children].filter(e => e.style.zIndex === '102')"
             ".length");
       },
       "1"},
  };
  // A page carrying the script (with or without a mend) and two boxes, the newest first.
  auto load = [&](int piece, bool mended) {
    std::string script =
        mended || piece == 0 ? markup::InfoTipScript() : markup::InfoTipScriptWithoutMendsOf(piece);
    std::string markup = markup::NoteBoxMarkup(markup::NotePositionText(100, 50, 0, 0));
    if (piece == 0 && !mended) {
      // As written: a space between the box and its folded marker.
      markup.replace(markup.find("</textarea></div><div"), 21, "</textarea></div> <div");
    }
    LoadPage(markup + markup::NoteBoxMarkup(markup::NotePositionText(300, 300, 0, 0)) + script);
  };
  for (const Row& row : rows) {
    load(row.piece, true);
    std::string with = row.act();
    load(row.piece, false);
    std::string without = row.act();
    EXPECT_EQ(with, row.works) << row.behaviour << ": with the mend";
    if (std::string(row.behaviour) == "close takes the marker too") {
      EXPECT_EQ(with, "1") << "two boxes, one closed: one marker left";
      EXPECT_EQ(without, "2") << row.behaviour << ": the closed box's marker stays";
    } else {
      EXPECT_NE(without, row.works) << row.behaviour << ": fails without the mend";
    }
  }
}

TEST_F(NoteBoxTest, FocusRaisesTheBoxAndImagesLoad) {
  LoadPage("<p>article</p>");
  ASSERT_EQ(Press(), page::kOk);
  ClickAndDrop(100, 50);
  ASSERT_EQ(Press(), page::kOk);
  ClickAndDrop(300, 300);
  const std::string boxes = "document.querySelectorAll('[id=annotation]')";
  // Real focus moves, made by the engine: the text area of the older box, then of the newer.
  h.Js(boxes + "[1].children[2].focus()", true);
  EXPECT_EQ(h.Js("const b = " + boxes + "; return b[0].style.zIndex + ' ' + b[1].style.zIndex"),
            "100 101");
  h.Js(boxes + "[0].children[2].focus()", true);
  EXPECT_EQ(h.Js("const b = " + boxes + "; return b[0].style.zIndex + ' ' + b[1].style.zIndex"),
            "101 100");

  // The four images come from the add-on's own resources.
  EXPECT_TRUE(h.RunUntil([&] {
    return h.Js("return [...document.images].every(i => i.complete && i.naturalWidth > 0)") ==
           "true";
  })) << h.Js("return [...document.images].map(i => i.src + ':' + i.naturalWidth).join(' ')");
}

TEST_F(NoteBoxTest, ImagesShowOnHttpsPages) {
  ASSERT_TRUE(h.LoadHtml("<!DOCTYPE html><html><body><p>secure article</p></body></html>",
                         "https://secure.example/article.html"));
  ASSERT_EQ(Press(), page::kOk);
  ClickAndDrop(100, 50);
  EXPECT_TRUE(h.RunUntil([&] {
    return h.Js("return [...document.images].every(i => i.complete && i.naturalWidth > 0)") ==
           "true";
  })) << "not blocked as mixed content";
}

TEST_F(NoteBoxTest, ReopenedSnapshotKeepsItsOneScript) {
  TempHome home;
  LoadPage("<p>article</p>");
  ASSERT_EQ(Press(), page::kOk);
  ClickAndDrop(100, 50);
  h.Js(std::string(kBox) + ".children[2].value = 'typed note'", true);
  auto saved = std::make_shared<std::optional<page::SavedText>>();
  capture::RequestSavedText(h.view(), [saved](page::SavedText s) { *saved = std::move(s); });
  ASSERT_TRUE(h.RunUntil([&] { return saved->has_value(); }));
  std::string path = home.home() + "snapshot.html";
  WriteFile(path, (*saved)->text);

  ASSERT_TRUE(h.Load("file://" + path));
  EXPECT_EQ(Scripts(), "1");
  EXPECT_EQ(h.Js(std::string("return ") + kBox + ".children[2].value"), "typed note");
  EXPECT_EQ(h.Js("return typeof beginDrag", true), "function") << "the saved script runs";
  EXPECT_EQ(Press(), page::kOk);
  EXPECT_EQ(Scripts(), "1") << "recognised by its marker: no second script";
  ClickAndDrop(200, 150);
  EXPECT_EQ(Boxes(), "2");
  EXPECT_TRUE(h.RunUntil([&] {
    return h.Js("return [...document.images].every(i => i.complete && i.naturalWidth > 0)") ==
           "true";
  })) << "images in a file snapshot";
}

}  // namespace
}  // namespace stashwell::test
