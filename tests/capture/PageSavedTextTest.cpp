// The snapshot text of real pages.

#include <gtest/gtest.h>

#include "capture/SavedText.h"
#include "capture/SavedTextRequest.h"
#include "tests/platform/dom/PageHarness.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::test {
namespace {

// Loads pages in the shared PageHarness, takes a snapshot of each through
// capture::RequestSavedText and compares its text, title or addresses with what the page really
// holds. Snapshot turns the callback request into a plain call: the callback fills a shared
// optional and RunUntil waits for it. The callback owns a share of that optional, so an answer
// after the wait has ended still has somewhere to go. Without an answer the check fails and a
// default SavedText is returned.
page::SavedText Snapshot() {
  PageHarness& h = PageHarness::Get();
  auto saved = std::make_shared<std::optional<page::SavedText>>();
  capture::RequestSavedText(h.view(), [saved](page::SavedText s) { *saved = std::move(s); });
  EXPECT_TRUE(h.RunUntil([&] { return saved->has_value(); }));
  return saved->value_or(page::SavedText{});
}

constexpr char kPage[] =
    "<!DOCTYPE html><!-- outside --><html><head><title>A page</title></head>"
    "<body><p>text</p></body></html>";

// The mark line, the document type, a base element with the document's own base address (scheme,
// host, port and path) for web pages only, then the root element.
TEST(PageSavedText, MarkDoctypeBaseAndRootByAddress) {
  PageHarness& h = PageHarness::Get();
  TempHome home;
  WriteFile(home.home() + "local.html", kPage);
  // The comment ahead of the root element in kPage is left out on purpose: the snapshot keeps the
  // document type but not that comment.
  const std::string root =
      "<html><head><title>A page</title></head><body><p>text</p></body></html>";
  struct Row {
    const char* name;
    std::string address;
    bool file;
    std::string base;  // the base element's href; "" for none
  } rows[] = {
      {"https with port and path", "https://example.com:8443/deep/path/page.html?q=1#top", false,
       "https://example.com:8443/deep/path/page.html?q=1#top"},
      {"local page", "file://" + home.home() + "local.html", true, ""},
      {"local path with http:// inside", "file:///tmp/http://inside/page.html", false,
       "file:///tmp/http://inside/page.html"},
      {"served page below the root", h.ServerUrl("/deep/served.html"), false,
       h.ServerUrl("/deep/served.html")},
  };
  h.Serve("/deep/served.html", kPage);
  for (const Row& row : rows) {
    if (row.file || row.address.rfind("http://127", 0) == 0) {
      ASSERT_TRUE(h.Load(row.address)) << row.name;
    } else {
      ASSERT_TRUE(h.LoadHtml(kPage, row.address)) << row.name;
    }
    if (!row.base.empty()) {
      ASSERT_EQ(h.Js("return document.baseURI"), row.base) << row.name;
    }
    page::SavedText saved = Snapshot();
    EXPECT_EQ(saved.status, page::kOk) << row.name;
    const std::string base = row.base.empty() ? "" : "<base href=\"" + row.base + "\">";
    EXPECT_EQ(saved.text, capture::SavedMarkLine() + "<!DOCTYPE html>" + base + root) << row.name;
    EXPECT_EQ(saved.title, "A page") << row.name;
    EXPECT_EQ(saved.href, row.address) << row.name;
    EXPECT_EQ(saved.url, row.address) << row.name;
  }
}

TEST(PageSavedText, CarriesTypedTextAndIgnoresThePagesRedefinitions) {
  // Each redefinition hits something a serialiser may lean on: outerHTML, title and value return
  // 'forged', and createElement returns null. The script runs while the page loads, so a snapshot
  // that read through the page's own prototypes would fail the checks below.
  PageHarness& h = PageHarness::Get();
  ASSERT_TRUE(h.Load(
      h.Serve("/typed.html",
              "<!DOCTYPE html><html><head><script>"
              "Object.defineProperty(Element.prototype, 'outerHTML', {get() { return 'forged'; }});"
              "Object.defineProperty(Document.prototype, 'title', {get() { return 'forged'; }});"
              "Object.defineProperty(HTMLTextAreaElement.prototype, 'value',"
              " {get() { return 'forged'; }});"
              "document.createElement = () => null;"
              "</script><title>Real title</title></head>"
              "<body><textarea id='n'>old</textarea></body></html>")));
  // Typed as a reader types: into the text area's real value (the page's world reads a forgery).
  h.Js("document.getElementById('n').value = 'typed <b>note</b> & more'");
  page::SavedText saved = Snapshot();
  EXPECT_EQ(saved.status, page::kOk);
  // Typing changes a text area's value but not its child text, so plain serialisation would still
  // give 'old'. The snapshot has to write the value in, with angle brackets and ampersands
  // escaped.
  EXPECT_NE(
      saved.text.find("<textarea id=\"n\">typed &lt;b&gt;note&lt;/b&gt; &amp; more</textarea>"),
      std::string::npos)
      << saved.text;
  EXPECT_EQ(saved.text.rfind(capture::SavedMarkLine() + "<!DOCTYPE html><base href=\"" +
                                 h.ServerUrl("/typed.html") + "\"><html><head>",
                             0),
            0u)
      << "the add-on's own serialisation, not the page's forged one";
  EXPECT_EQ(saved.title, "Real title");
  EXPECT_EQ(h.Js("return document.getElementById('n').value"), "typed <b>note</b> & more")
      << "the reader's text is untouched";
}

TEST(PageSavedText, TypedTextCannotLeaveItsTextArea) {
  PageHarness& h = PageHarness::Get();
  ASSERT_TRUE(h.Load(h.Serve("/breakout.html",
                             "<!DOCTYPE html><html><body><p>article</p>"
                             "<textarea id='n'></textarea><textarea id='m'>kept</textarea>"
                             "</body></html>")));
  const std::string typed =
      "note </textarea><script>window.broke = 1</script><img src=x onerror=\"window.broke = 2\">"
      " </TEXTAREA > <!-- ]]> & end";
  // The same text as typed, written as a JavaScript literal; the two must be changed together,
  // which the next assertion checks.
  h.Js("document.getElementById('n').value = " + std::string("'note </textarea><script>") +
           "window.broke = 1</script><img src=x onerror=\"window.broke = 2\"> </TEXTAREA >"
           " <!-- ]]> & end'",
       true);
  ASSERT_EQ(h.Js("return document.getElementById('n').value", true), typed);
  page::SavedText saved = Snapshot();
  ASSERT_EQ(saved.status, page::kOk);
  EXPECT_EQ(saved.text.find("<script>"), std::string::npos) << saved.text;

  // Opened again, the snapshot has the two text areas with their texts, and nothing ran.
  ASSERT_TRUE(h.LoadHtml(saved.text, "file:///tmp/stashwell-snapshot.html"));
  // Had the typed closing tag ended the text area, the parser would have made one script and one
  // image, and the unclosed comment would have swallowed the second text area, giving counts of 1
  // 1 1 instead of 2 0 0.
  EXPECT_EQ(h.Js("return document.querySelectorAll('textarea').length + ' ' +"
                 " document.scripts.length + ' ' + document.images.length + ' ' + window.broke",
                 true),
            "2 0 0 undefined");
  EXPECT_EQ(h.Js("return document.getElementById('n').value", true), typed);
  EXPECT_EQ(h.Js("return document.getElementById('m').value", true), "kept");
}

TEST(PageSavedText, LongTitleIsCutAndLongAddressKept) {
  PageHarness& h = PageHarness::Get();
  const std::string title(70 * 1024, 'a');
  const std::string address = h.ServerUrl("/long.html?q=" + std::string(20 * 1024, 'q'));
  h.Serve("/long.html", "<!DOCTYPE html><html><head><title>" + title +
                            "\xC3\xA9</title></head>"
                            "<body><p>long</p></body></html>");
  ASSERT_TRUE(h.Load(address));
  page::SavedText saved = Snapshot();
  EXPECT_EQ(saved.status, page::kOk);
  // The title is 71,680 letters plus a two-byte character. The comparison holds only while
  // kMaxTitleBytes is at most 71,680; well above that, substr would return the letters without the
  // last character.
  EXPECT_EQ(saved.title, title.substr(0, page::kMaxTitleBytes));
  EXPECT_EQ(saved.href, address);
  EXPECT_NE(saved.text.find("<p>long</p>"), std::string::npos);
}

TEST(PageSavedText, PageWithoutBodyStillSaves) {
  PageHarness& h = PageHarness::Get();
  // Served as image/svg+xml, the file becomes an XML document whose root is the svg element, so
  // code that counts on a body or head would find none.
  ASSERT_TRUE(h.Load(h.Serve("/image.svg",
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>",
                             "image/svg+xml")));
  page::SavedText saved = Snapshot();
  EXPECT_EQ(saved.status, page::kOk);
  EXPECT_NE(saved.text.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos)
      << saved.text;
}

}  // namespace
}  // namespace stashwell::test
