// The page-side module in a real web process: it loads, answers the protocol, and refuses what
// it does not understand.

#include <gtest/gtest.h>

#include "platform/dom/PageChannel.h"
#include "platform/dom/PageProtocol.h"
#include "tests/platform/dom/PageHarness.h"

namespace stashwell {
namespace {

using test::PageHarness;

// Sends one request and returns a copy of the reply parameters (nullptr when none came).
GVariant* Request(const char* name, GVariant* params) {
  PageHarness& h = PageHarness::Get();
  auto reply = std::make_shared<std::pair<bool, GVariant*>>(false, nullptr);
  dom::SendToPage(h.view(), name, params, [reply](GVariant* v) {
    reply->first = true;
    reply->second = v ? g_variant_ref(v) : nullptr;
  });
  EXPECT_TRUE(h.RunUntil([&] { return reply->first; })) << name;
  return reply->second;
}

page::DocumentInfo Describe() {
  GVariant* reply = Request(page::kDescribe, nullptr);
  std::optional<page::DocumentInfo> info = page::DecodeDocumentInfo(reply);
  if (reply) g_variant_unref(reply);
  EXPECT_TRUE(info.has_value());
  return info.value_or(page::DocumentInfo{});
}

TEST(PageSide, EachDocumentHasItsOwnIdentity) {
  PageHarness& h = PageHarness::Get();
  ASSERT_TRUE(h.Load(h.Serve("/one.html", "<!DOCTYPE html><body><p>one</p></body>")));
  page::DocumentInfo first = Describe();
  EXPECT_EQ(first.status, page::kOk);
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.href, h.ServerUrl("/one.html"));
  EXPECT_EQ(Describe().id, first.id) << "same document, same identity";

  // The page cannot see or forge the mark that gives the identity.
  EXPECT_EQ(h.Js("return String(document.__stashwellDocument)", true), "undefined");

  ASSERT_TRUE(h.Load(h.Serve("/two.html", "<!DOCTYPE html><body><p>two</p></body>")));
  page::DocumentInfo second = Describe();
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.href, h.ServerUrl("/two.html"));
}

TEST(PageSide, RefusesMalformedAndStaleRequests) {
  PageHarness& h = PageHarness::Get();
  ASSERT_TRUE(h.Load(h.Serve("/plain.html", "<!DOCTYPE html><body><p>plain</p></body>")));
  page::DocumentId current = Describe().id;
  struct Row {
    const char* what;
    const char* name;
    GVariant* params;
    page::Status expected;
  } rows[] = {
      {"format without payload", page::kFormat, nullptr, page::kInvalidArg},
      {"unknown operation", page::kFormat, g_variant_new("(s)", "strike"), page::kInvalidArg},
      {"arm without a document", page::kArm, g_variant_new("(t)", static_cast<guint64>(0)),
       page::kInvalidArg},
      {"arm for another document", page::kArm, page::EncodeDocument(current + 1), page::kFail},
      {"drop for another document", page::kDrop, page::EncodeClickPoint({current + 1, 5, 5}),
       page::kFail},
      {"drop with no armed click", page::kDrop, page::EncodeClickPoint({current, 5, 5}),
       page::kFail},
      {"refused link sent straight to the page", page::kFormatLink,
       page::EncodeFormatLink(" JAVA\tscript:alert(1)"), page::kAccessDenied},
  };
  for (const Row& row : rows) {
    GVariant* reply = Request(row.name, row.params);
    EXPECT_EQ(page::DecodeStatus(reply), row.expected) << row.what;
    if (reply) g_variant_unref(reply);
  }
  EXPECT_EQ(h.Js("return document.querySelectorAll('[id=annotation]').length"), "0");

  // A name the page side does not know gets no reply of ours.
  GVariant* unknown = Request("Stashwell.No.Such", nullptr);
  EXPECT_EQ(unknown, nullptr);
}

TEST(PageSide, AHungPageGivesNoAnswerInTime) {
  PageHarness& h = PageHarness::Get();
  // The page's own script hangs its web process in the middle of the add-on's editing command.
  ASSERT_TRUE(h.Load(h.Serve("/hang.html",
                             "<!DOCTYPE html><body><p id='t'>text</p><script>"
                             "document.addEventListener('input', () => { for (;;) {} });"
                             "</script></body>")));
  h.Js(
      "const r = document.createRange(); r.selectNodeContents(document.getElementById('t'));"
      " getSelection().removeAllRanges(); getSelection().addRange(r)");
  bool answered = false;
  GVariant* reply = reinterpret_cast<GVariant*>(&answered);  // anything but nullptr
  dom::SendToPage(
      h.view(), page::kFormat, page::EncodeFormat(page::FormatOp::kBold),
      [&](GVariant* v) {
        EXPECT_FALSE(answered) << "answered once";
        answered = true;
        reply = v;
      },
      500);
  ASSERT_TRUE(h.RunUntil([&] { return answered; }, 5000));
  EXPECT_EQ(reply, nullptr) << "no answer counts as none";

  // A fresh web process for the view, and the page side answers again.
  webkit_web_view_terminate_web_process(h.view());
  h.RunUntil([] { return false; }, 300);
  ASSERT_TRUE(h.Load(h.Serve("/after.html", "<!DOCTYPE html><body><p>after</p></body>")));
  EXPECT_EQ(Describe().status, page::kOk);
}

}  // namespace
}  // namespace stashwell
