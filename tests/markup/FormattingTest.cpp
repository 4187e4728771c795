// Selection formatting on real pages: the engine's toggles, the colour toggles and their clearing
// walk.

#include <sstream>

#include "markup/CWebTextProcess.h"
#include "markup/LinkAddress.h"
#include "tests/markup/MarkupFixture.h"

namespace stashwell::test {
namespace {

using Op = void (CWebTextProcess::*)(CWebTextProcess::StatusCallback);

// The colour every selected letter shows (background: the nearest painted ancestor), "mixed" when
// they differ.
constexpr char kSelectionColors[] = R"(
  const bg = BG;
  const range = getSelection().getRangeAt(0);
  const walker = document.createTreeWalker(range.commonAncestorContainer.nodeType === 3 ?
      range.commonAncestorContainer.parentNode : range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!range.intersectsNode(n) || !n.data.trim()) continue;
    let e = n.parentElement, c = '';
    for (; e; e = e.parentElement) {
      c = getComputedStyle(e)[bg ? 'backgroundColor' : 'color'];
      if (!bg || c !== 'rgba(0, 0, 0, 0)') break;
    }
    seen.add(c);
  }
  return seen.size === 1 ? [...seen][0] : 'mixed';
)";

// The script is a template: its first "BG", the value given to the constant bg, is replaced by
// true or false. The search is case-sensitive, so the constant's own name is not hit. The template
// must keep the placeholder ahead of any other "BG".
std::string SelectionColors(PageHarness& h, bool background) {
  std::string script = kSelectionColors;
  script.replace(script.find("BG"), 2, background ? "true" : "false");
  return h.Js(script);
}

// Each style starts on a fresh page, is pressed twice on the same selection, and is read back
// through the engine's own command state rather than through the markup, so the test does not
// depend on which tags the engine inserts.
TEST_F(MarkupTest, StyleTogglesSwitchOnAndOff) {
  struct Row {
    const char* name;
    Op op;
    const char* state;  // the command whose state shows the style
  } rows[] = {
      {"bold", &CWebTextProcess::ToggleBold, "bold"},
      {"italic", &CWebTextProcess::ToggleItalic, "italic"},
      {"underline", &CWebTextProcess::ToggleUnderline, "underline"},
  };
  for (const Row& row : rows) {
    LoadPage("<p id='t'>plain words</p>");
    Select("#t");
    // The script turns design mode on just for the query, since command states are tied to
    // editable content, and turns it off again before returning the answer.
    std::string state =
        std::string("document.designMode = 'on'; const s = document.queryCommandState('") +
        row.state + "'); document.designMode = 'off'; return s";
    EXPECT_EQ(Run(row.op), page::kOk) << row.name;
    EXPECT_EQ(h.Js(state), "true") << row.name;
    EXPECT_EQ(h.Js("return document.designMode"), "off") << row.name << ": page's mode is back";
    // The selection has to survive the first press, because the second press is made without
    // selecting again.
    EXPECT_EQ(h.Js("return getSelection().toString()"), "plain words") << row.name;
    EXPECT_EQ(Run(row.op), page::kOk) << row.name;
    EXPECT_EQ(h.Js(state), "false") << row.name << ": second press switches it off";
  }
}

// The rows with partly coloured text fix the rule for mixed selections: in "one two three" with
// only "two" yellow, the first press paints all three words, and only the second clears. Clearing
// also removes the colour that was there at the start.
TEST_F(MarkupTest, ColourTogglesPaintThenClear) {
  struct Row {
    const char* name;
    Op op;
    bool background;
    const char* body;
    const char* colour;   // after the first press
    const char* cleared;  // after the second press
  } rows[] = {
      {"yellow on plain text", &CWebTextProcess::ToggleBackColor, true, "<p id='t'>plain words</p>",
       "rgb(255, 255, 0)", "rgba(0, 0, 0, 0)"},
      {"red on plain text", &CWebTextProcess::ToggleTextColor, false, "<p id='t'>plain words</p>",
       "rgb(255, 0, 0)", "rgb(0, 0, 0)"},
      {"yellow over partly yellow", &CWebTextProcess::ToggleBackColor, true,
       "<p id='t'>one <span style='background-color: #ffff00'>two</span> three</p>",
       "rgb(255, 255, 0)", "rgba(0, 0, 0, 0)"},
      {"red over partly red", &CWebTextProcess::ToggleTextColor, false,
       "<p id='t'>one <font color='#ff0000'>two</font> three</p>", "rgb(255, 0, 0)",
       "rgb(0, 0, 0)"},
  };
  for (const Row& row : rows) {
    LoadPage(row.body);
    Select("#t");
    EXPECT_EQ(Run(row.op), page::kOk) << row.name;
    // A word left unpainted would make the result "mixed" and fail the comparison.
    EXPECT_EQ(SelectionColors(h, row.background), row.colour) << row.name << ": painted throughout";
    EXPECT_EQ(Run(row.op), page::kOk) << row.name;
    EXPECT_EQ(SelectionColors(h, row.background), row.cleared) << row.name << ": cleared";
  }
}

// The computed colour of each non-blank text below `selector` (background: the nearest painted
// ancestor's), joined by "|".
std::string TextColours(PageHarness& h, const std::string& selector, bool background) {
  // Unlike SelectionColors, this reads the texts below an element whatever is selected, and keeps
  // one entry per text in document order. For backgrounds it climbs from the text until an
  // ancestor paints something; for text colour the parent's computed value is enough. A paragraph
  // with text, a link and more text gives three entries.
  return h.Js(std::string("const bg = ") + (background ? "true" : "false") +
              "; const out = [];"
              "const walker = document.createTreeWalker(document.querySelector('" +
              selector +
              "'), NodeFilter.SHOW_TEXT);"
              "for (let n = walker.nextNode(); n; n = walker.nextNode()) {"
              "  if (!n.data.trim()) continue;"
              "  let c = '';"
              "  for (let e = n.parentElement; e; e = e.parentElement) {"
              "    c = getComputedStyle(e)[bg ? 'backgroundColor' : 'color'];"
              "    if (!bg || c !== 'rgba(0, 0, 0, 0)') break;"
              "  }"
              "  out.push(c);"
              "}"
              "return out.join('|')");
}

// A second press takes off what the first put on, whatever the selection holds and whatever
// was done in between; a third paints again.
TEST_F(MarkupTest, SecondColourPressTakesOffTheFirst) {
  // The rows are cases where colouring an outer element is not enough: links have a colour of
  // their own, a style sheet may set one, and an element with its own background hides its
  // ancestor's. Others change the markup between the presses, or start the selection in the blank
  // text ahead of the first paragraph.
  struct Row {
    const char* name;
    Op toggle;
    bool background;
    const char* body;
    const char* select;  // the element whose contents are selected
    Op between;          // pressed between the two colour presses, or null
  } rows[] = {
      {"red over a link", &CWebTextProcess::ToggleTextColor, false,
       "<p id='t'>one <a href='/x'>link</a> two</p>", "#t", nullptr},
      {"red over a link alone", &CWebTextProcess::ToggleTextColor, false,
       "<p id='t'>one <a id='a' href='/x'>link</a> two</p>", "#a", nullptr},
      {"red over a page-coloured link", &CWebTextProcess::ToggleTextColor, false,
       "<style>a { color: green }</style><p id='t'><a href='/x'>link</a> and text</p>", "#t",
       nullptr},
      {"yellow over an element painting its own background", &CWebTextProcess::ToggleBackColor,
       true, "<style>code { background: #eeeeee }</style><p id='t'>run <code>make</code> now</p>",
       "#t", nullptr},
      {"yellow, bold, yellow", &CWebTextProcess::ToggleBackColor, true, "<p id='t'>plain words</p>",
       "#t", &CWebTextProcess::ToggleBold},
      {"yellow, italic, yellow over a link", &CWebTextProcess::ToggleBackColor, true,
       "<p id='t'>one <a href='/x'>link</a> two</p>", "#t", &CWebTextProcess::ToggleItalic},
      {"red, bold, red", &CWebTextProcess::ToggleTextColor, false, "<p id='t'>plain words</p>",
       "#t", &CWebTextProcess::ToggleBold},
      {"yellow starting in white space", &CWebTextProcess::ToggleBackColor, true,
       "<div id='t'>\n  <p>first words</p>\n  <p>second words</p>\n</div>", "#t", nullptr},
  };
  for (const Row& row : rows) {
    LoadPage(row.body);
    // The state before is taken for the whole of #t, not just the selected part, so that the later
    // comparison also catches changes outside the selection.
    const std::string before = TextColours(h, "#t", row.background);
    Select(row.select);
    EXPECT_EQ(Run(row.toggle), page::kOk) << row.name;
    // Only the selected element is read here. In the row that selects the link alone, the words
    // around it are meant to keep their colour.
    const std::string painted = TextColours(h, row.select, row.background);
    const std::string colour = row.background ? "rgb(255, 255, 0)" : "rgb(255, 0, 0)";
    std::istringstream pieces(painted);
    // Each text's colour is checked by itself, so a failure shows which colour was wrong along
    // with the resulting markup.
    for (std::string piece; std::getline(pieces, piece, '|');) {
      EXPECT_EQ(piece, colour) << row.name << ": painted throughout: "
                               << h.Js("return document.body.innerHTML");
    }
    // Bold or italic can wrap the text in new elements, so the next colour press has to find its
    // marks in changed markup. This style is not taken off again; the later checks look at colours
    // alone.
    if (row.between != nullptr) {
      EXPECT_EQ(Run(row.between), page::kOk) << row.name;
    }
    EXPECT_EQ(Run(row.toggle), page::kOk) << row.name;
    // The joined strings must match exactly, so the number and order of the texts count as well as
    // their colours. A link has to get back the colour it had, not just lose the red.
    EXPECT_EQ(TextColours(h, "#t", row.background), before)
        << row.name << ": " << h.Js("return document.body.innerHTML");
    // The third press starts from cleared text and must give what the first gave, which shows that
    // clearing left nothing behind that makes the toggle take the text for coloured.
    EXPECT_EQ(Run(row.toggle), page::kOk) << row.name;
    EXPECT_EQ(TextColours(h, row.select, row.background), painted) << row.name << ": paints again";
  }
}

// The colours here come from the page itself and not from an earlier press. The toggle goes by the
// colour the text has, so the very first press clears.
TEST_F(MarkupTest, PressOnTextThatHasTheColourClearsIt) {
  LoadPage(
      "<p id='t'><span id='y' style='background-color: rgb(255, 255, 0)'>marked</span></p>"
      "<p id='r'><font id='f' color='#FF0000'>red</font></p>");
  Select("#y");
  EXPECT_EQ(Run(&CWebTextProcess::ToggleBackColor), page::kOk);
  // The background is set to an explicit transparent value, whereas the font element below loses
  // its color attribute altogether, which String() turns into "null".
  EXPECT_EQ(h.Js("return document.getElementById('y').style.backgroundColor"), "transparent");
  Select("#f");
  EXPECT_EQ(Run(&CWebTextProcess::ToggleTextColor), page::kOk);
  EXPECT_EQ(h.Js("return String(document.getElementById('f').getAttribute('color'))"), "null");
}

TEST_F(MarkupTest, ClearingWalkTouchesOnlyItsColour) {
  // Each selection has its colour throughout, so the first press clears. The walk covers
  // everything below the selection's parent element (#box), marks outside the selected text
  // included, and nothing outside it.
  LoadPage(
      "<div id='box'>"
      "<span id='y1' style='background-color: #FFFF00'>first</span>"
      "<span id='y2' style='background-color: rgb(255, 255, 0)'>second</span>"
      "<span id='g' style='background-color: #00ff00'>green</span>"
      "<b><span id='y3' style='background-color: #ffff00'>not selected</span></b>"
      "<font id='b' color='#0000ff'>blue font</font>"
      "<font id='f1' color='#FF0000'>red font</font><span id='s' style='color: #ff0000'>red "
      "style</span>"
      "<font id='f2' color='#ff0000'>not selected</font>"
      "</div><span id='out' style='background-color: #ffff00'>outside</span>"
      "<font id='fout' color='#ff0000'>outside</font>");
  // Selects from the start of one element's text to the end of another's. The check that the
  // common ancestor is #box matters because the expectations below rest on the walk starting
  // there. A failed ASSERT_EQ in a lambda leaves only the lambda, and the test goes on.
  auto selectAcross = [&](const char* from, const char* to) {
    ASSERT_EQ(h.Js(std::string("const r = document.createRange();"
                               "r.setStart(document.getElementById('") +
                   from +
                   "').firstChild, 0);"
                   "const end = document.getElementById('" +
                   to +
                   "').firstChild;"
                   "r.setEnd(end, end.length); getSelection().removeAllRanges();"
                   "getSelection().addRange(r); return r.commonAncestorContainer.id"),
              "box");
  };
  // The two spans touch, with no blank text between them, so the selection is yellow throughout
  // and the press clears instead of painting. The same goes for f1 and s with red.
  selectAcross("y1", "y2");
  EXPECT_EQ(Run(&CWebTextProcess::ToggleBackColor), page::kOk);
  selectAcross("f1", "s");
  EXPECT_EQ(Run(&CWebTextProcess::ToggleTextColor), page::kOk);

  // Style colours are read back in the engine's rgb() form, attributes as they were written. #y3
  // and #f2 are cleared though not selected, because they lie in #box; #out and #fout keep their
  // colours. #s keeps its red as well: for text colour the walk removes the attribute of font
  // elements but leaves an inline style alone.
  struct Row {
    const char* id;
    const char* read;
    const char* expected;
  } rows[] = {
      {"y1", "style.backgroundColor", "transparent"},
      {"y2", "style.backgroundColor", "transparent"},
      {"y3", "style.backgroundColor", "transparent"},
      {"g", "style.backgroundColor", "rgb(0, 255, 0)"},
      {"out", "style.backgroundColor", "rgb(255, 255, 0)"},
      {"f1", "getAttribute('color')", "null"},
      {"f2", "getAttribute('color')", "null"},
      {"b", "getAttribute('color')", "#0000ff"},
      {"s", "style.color", "rgb(255, 0, 0)"},
      {"fout", "getAttribute('color')", "#ff0000"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(h.Js(std::string("return String(document.getElementById('") + row.id + "')." +
                   row.read + ")"),
              row.expected)
        << row.id;
  }
}

// The reply is set before each run, and prompt records the text each question was prefilled with
// and the refusal messages. The steps build on one another: the link made first is the one the
// refused replies must leave unchanged.
TEST_F(MarkupTest, HyperlinkAsksRefusesAndUnlinks) {
  LoadPage("<p id='t'>link me</p>");
  Select("#t");
  prompt.reply = "https://example.com/first";
  EXPECT_EQ(Run(&CWebTextProcess::EditHyperlink), page::kOk);
  EXPECT_EQ(h.Js("return document.querySelector('#t a').href"), "https://example.com/first");
  // Stops the test if nothing was asked, as the next line reads the first entry.
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0], "") << "no link yet";

  Select("#t a");
  // URL parsing ignores upper and lower case in the scheme, leading spaces, and tabs or line
  // breaks inside, so a plain prefix comparison would miss some of these forms. Cancelling is kept
  // apart from a refusal: it gives kFalse, not kAccessDenied.
  struct Row {
    const char* name;
    std::optional<std::string> reply;
    page::Status status;
  } refused[] = {
      {"javascript", "javascript:alert(1)", page::kAccessDenied},
      {"data", " DATA:text/html,x", page::kAccessDenied},
      {"vbscript", "vbscript:msgbox", page::kAccessDenied},
      {"tab inside", "java\tscript:alert(1)", page::kAccessDenied},
      {"spaces, case and a line break", "  JaVa\nScRiPt:alert(1)", page::kAccessDenied},
      {"cancelled", std::nullopt, page::kFalse},
  };
  for (const Row& row : refused) {
    prompt.reply = row.reply;
    EXPECT_EQ(Run(&CWebTextProcess::EditHyperlink), row.status) << row.name;
    EXPECT_EQ(prompt.asked.back(), "https://example.com/first") << row.name << ": prefilled";
    EXPECT_EQ(h.Js("return document.querySelector('#t a').href"), "https://example.com/first")
        << row.name << ": link unchanged";
  }
  // Six replies were tried, but the cancelled one shows no message, which leaves five.
  EXPECT_EQ(prompt.refusals.size(), 5u);
  EXPECT_EQ(prompt.refusals.front(), markup::kRefusedLinkMessage);

  // Unlinking comes last because the checks above need the link in place.
  prompt.reply = "";
  EXPECT_EQ(Run(&CWebTextProcess::EditHyperlink), page::kOk);
  EXPECT_EQ(h.Js("return document.querySelectorAll('#t a').length"), "0") << "empty unlinks";
}

// The prompt is prefilled whenever the selection touches one link: right after the link is made,
// from inside it, across its edge, around it; never with a guess between two links.
TEST_F(MarkupTest, LinkPromptIsPrefilledWhenTheSelectionTouchesOneLink) {
  LoadPage("<p id='t'>link me</p>");
  Select("#t");
  prompt.reply = "https://example.com/made";
  ASSERT_EQ(Run(&CWebTextProcess::EditHyperlink), page::kOk);
  prompt.reply = std::nullopt;  // each later question is cancelled
  // Nothing is selected anew here: the question works on the selection that making the link left
  // behind.
  EXPECT_EQ(Run(&CWebTextProcess::EditHyperlink), page::kFalse);
  EXPECT_EQ(prompt.asked.back(), "https://example.com/made") << "right after the link was made";

  LoadPage(
      "<p id='p'>before <a id='a' href='/one'>first link</a> between "
      "<a id='b' href='/two'>second link</a> after</p>");
  // The paragraph's child nodes are "before ", the first link, " between ", the second link and "
  // after", so p.childNodes[2] is the text between the links. The second row runs from "fore "
  // into "fir" and touches one link; the fifth runs from "irst link" to "se" and touches both, so
  // neither address is offered. The prefilled text is the address as written, "/one", not the full
  // one.
  struct Row {
    const char* name;
    const char* from;  // node expression, offset
    int fromOffset;
    const char* to;
    int toOffset;
    const char* prefill;
  } rows[] = {
      {"inside the link", "a.firstChild", 2, "a.firstChild", 7, "/one"},
      {"ending inside the link", "p.firstChild", 2, "a.firstChild", 3, "/one"},
      {"starting inside the link", "a.firstChild", 3, "p.childNodes[2]", 4, "/one"},
      {"around the link", "p.firstChild", 0, "p.childNodes[2]", 3, "/one"},
      {"two links", "a.firstChild", 1, "b.firstChild", 2, ""},
      {"no link", "p.firstChild", 0, "p.firstChild", 5, ""},
  };
  for (const Row& row : rows) {
    // Sets the ends by node and offset, because these selections start or stop in the middle of a
    // text. As every question is cancelled, the page stays unchanged and one load serves all rows.
    h.Js(std::string("const p = document.getElementById('p'), a = document.getElementById('a'),"
                     " b = document.getElementById('b');"
                     " getSelection().setBaseAndExtent(") +
         row.from + ", " + std::to_string(row.fromOffset) + ", " + row.to + ", " +
         std::to_string(row.toOffset) + ")");
    EXPECT_EQ(Run(&CWebTextProcess::EditHyperlink), page::kFalse) << row.name;
    EXPECT_EQ(prompt.asked.back(), row.prefill) << row.name;
  }
}

TEST_F(MarkupTest, WithoutSelectionOrPageSideEveryOperationFails) {
  LoadPage("<p id='t'>nothing selected</p>");
  h.Js("getSelection().removeAllRanges()");
  // With the range removed there is nothing to format, and the press must report failure instead
  // of passing as a success without effect.
  for (Op op : {&CWebTextProcess::ToggleBold, &CWebTextProcess::ToggleBackColor,
                &CWebTextProcess::ToggleTextColor}) {
    EXPECT_EQ(Run(op), page::kFail);
  }
  // An object that was given no browser still has to call back with a status, since done is the
  // way the result gets out. AddInfoTip is tried as well, to cover an operation that is not a
  // formatting toggle.
  CWebTextProcess unset;
  EXPECT_EQ(h.Wait([&](auto done) { unset.ToggleBold(done); }), page::kFail) << "no browser";
  EXPECT_EQ(h.Wait([&](auto done) { unset.AddInfoTip(done); }), page::kFail) << "no browser";
}

}  // namespace
}  // namespace stashwell::test
