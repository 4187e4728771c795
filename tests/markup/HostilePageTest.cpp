// Pages that fight back: redefined DOM methods, a replaced execCommand, no body, a frameset. The
// add-on fails with a clear status or carries on unharmed; the web process never crashes.

#include <vector>

#include "tests/markup/MarkupFixture.h"

namespace stashwell::test {
namespace {

TEST_F(MarkupTest, RedefinedDomDoesNotReachTheAddOn) {
  LoadPage(
      "<div id='box'><span id='y' style='background-color: #ffff00'>marked</span></div>",
      "<script>"
      "Object.defineProperty(Element.prototype, 'children', {get() { throw new Error('no'); }});"
      "document.execCommand = () => { throw new Error('no'); };"
      "Element.prototype.insertAdjacentHTML = () => { throw new Error('no'); };"
      "Object.defineProperty(Document.prototype, 'body', {get() { return 42; }});"
      "Object.defineProperty(HTMLElement.prototype, 'style', {get() { return 'x'; }});"
      "</script>");
  Select("#y");
  EXPECT_EQ(Run(&CWebTextProcess::ToggleBackColor), page::kOk);
  EXPECT_EQ(h.Js("return document.getElementById('y').style.backgroundColor"), "transparent");
  EXPECT_EQ(Run(&CWebTextProcess::ToggleBold), page::kOk);
  EXPECT_EQ(h.Js("return document.querySelectorAll('#box b').length"), "1");
  EXPECT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk);
  EXPECT_EQ(h.Js("return document.scripts.length"), "2");
}

TEST_F(MarkupTest, ForgedAnswersDoNotDecideTheToggles) {
  // Were the add-on to ask the page's own world, plain text would read as yellow throughout and
  // red, and the presses would clear instead of paint.
  LoadPage("<p id='t'>plain words</p>",
           "<script>"
           "document.queryCommandValue = () => 'rgb(255, 255, 0)';"
           "Document.prototype.queryCommandValue = () => 'rgb(255, 0, 0)';"
           "window.getComputedStyle = () => ({backgroundColor: 'rgb(255, 255, 0)',"
           " color: 'rgb(255, 0, 0)'});"
           "Range.prototype.intersectsNode = () => false;"
           "Selection.prototype.getRangeAt = () => null;"
           "</script>");
  Select("#t");
  EXPECT_EQ(Run(&CWebTextProcess::ToggleBackColor), page::kOk);
  EXPECT_EQ(Run(&CWebTextProcess::ToggleTextColor), page::kOk);
  EXPECT_EQ(h.Js("return [document.querySelectorAll('#t [style*=background]').length > 0,"
                 " document.querySelectorAll('#t font[color]').length > 0].join(' ')"),
            "true true")
      << h.Js("return document.getElementById('t').innerHTML");
}

TEST_F(MarkupTest, FloodOfClickMessagesDropsNothing) {
  // A web process that sends click messages on its own, by the thousand, malformed or not, for
  // the armed document or another: the UI side takes one per press, and the page side drops a box
  // only for a click it saw itself.
  std::vector<page::Status> drops;
  process.SetInfoTipDropped([&](page::Status s) { drops.push_back(s); });
  LoadPage("<p>article</p>");
  ASSERT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk);
  ASSERT_EQ(process.ScriptedPages().size(), 1u);
  const page::DocumentId id = process.ScriptedPages().begin()->first;
  for (int i = 0; i < 3000; ++i) {
    GVariant* params = i % 3 == 0   ? page::EncodeClickPoint({id, i, i})
                       : i % 3 == 1 ? page::EncodeClickPoint({id + 1, i, i})
                                    : g_variant_new("(s)", "not a point");
    WebKitUserMessage* message = webkit_user_message_new(page::kClicked, params);
    g_object_ref_sink(message);
    EXPECT_TRUE(process.HandlePageMessage(message));
    g_object_unref(message);
  }
  h.RunUntil([&] { return !drops.empty(); }, 2000);
  h.RunUntil([] { return false; }, 200);
  ASSERT_EQ(drops.size(), 1u) << "one click message taken for the one press";
  EXPECT_EQ(drops[0], page::kFail) << "no click was seen in the page";
  EXPECT_EQ(h.Js("return document.querySelectorAll('[id=annotation]').length"), "0");
}

TEST_F(MarkupTest, PageThatGuardsItsClickHandlerIsNotArmed) {
  LoadPage("<p>article</p>",
           "<script>Object.defineProperty(Document.prototype, 'onclick', {"
           "get() { throw new Error('no'); }, set() { throw new Error('no'); }});</script>");
  EXPECT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kFail);
  EXPECT_EQ(h.Js("return document.scripts.length"), "2") << "the script went in; arming failed";
  LoadPage("<p id='t'>next page</p>");
  EXPECT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk) << "the web process carries on";
}

TEST_F(MarkupTest, PagesWithoutABodyFailClearly) {
  struct Row {
    const char* name;
    std::string path;
    std::string body;
    const char* type;
  } rows[] = {
      {"frameset", "/frameset.html",
       "<!DOCTYPE html><html><frameset cols='50%,50%'><frame src='about:blank'>"
       "<frame src='about:blank'></frameset></html>",
       "text/html"},
      {"no body", "/nobody.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><text>x</text></svg>",
       "image/svg+xml"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(h.Load(h.Serve(row.path, row.body, row.type))) << row.name;
    EXPECT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kFail) << row.name;
    EXPECT_TRUE(process.ScriptedPages().empty()) << row.name << ": not armed";
    EXPECT_EQ(Run(&CWebTextProcess::ToggleBackColor), page::kFail) << row.name;
    EXPECT_EQ(Run(&CWebTextProcess::ToggleItalic), page::kFail) << row.name;
  }
  // The web process is alive and answers.
  LoadPage("<p id='t'>after</p>");
  Select("#t");
  EXPECT_EQ(Run(&CWebTextProcess::ToggleBold), page::kOk);
}

}  // namespace
}  // namespace stashwell::test
