/*
 * Checks the encoding of the page messages without a web process: values are turned into GVariant
 * payloads and read back in the same test. The first test encodes and decodes well-formed values,
 * the second feeds decoders payloads that they must refuse entirely, and the last checks message
 * names and status classification. Payloads start out as floating GVariants, and the small owner
 * type takes each one over and releases it, so no test frees one by hand. Hand-built tuples stand
 * in where the wrong shape or type is the point of the check.
 */
#include "platform/dom/PageProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace stashwell::page {
namespace {

// Owns a GVariant built by the test (floating ones are sunk).
struct Variant {
  // g_variant_ref_sink turns the floating reference of a new GVariant into an owned one, which the
  // destructor then drops. A null value stays null, so the row with no payload can go through the
  // same path.
  explicit Variant(GVariant* value) : v(value ? g_variant_ref_sink(value) : nullptr) {}
  ~Variant() {
    if (v) g_variant_unref(v);
  }
  GVariant* v;
};

// Each temporary Variant is destroyed at the end of its statement, before the decoded fields are
// compared. The decoded results must therefore not point into the payload.
TEST(PageProtocol, RoundTripsEveryPayload) {
  EXPECT_EQ(DecodeFormat(Variant(EncodeFormat(FormatOp::kBackColor)).v), FormatOp::kBackColor);
  EXPECT_EQ(DecodeFormatLink(Variant(EncodeFormatLink("https://a.example/x")).v),
            "https://a.example/x");
  EXPECT_EQ(DecodeStatus(Variant(EncodeStatus(kAccessDenied)).v), kAccessDenied);

  auto text = DecodeStatusText(Variant(EncodeStatusText(kOk, "http://h/")).v);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "http://h/");

  auto info = DecodeDocumentInfo(Variant(EncodeDocumentInfo({kOk, 7, true, "file:///a"})).v);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, 7u);
  EXPECT_TRUE(info->complete);
  EXPECT_EQ(info->href, "file:///a");

  auto found = DecodeScriptFound(Variant(EncodeScriptFound({kOk, true, "file:///b"})).v);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->found);

  // The document id is 9 because zero is refused, and the negative x shows that the sign of a
  // coordinate survives.
  auto point = DecodeClickPoint(Variant(EncodeClickPoint({9, -3, 50})).v);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->x, -3);
  EXPECT_EQ(point->y, 50);

  // The text itself travels in a memory file; the reply names its descriptor and length.
  auto saved = DecodeSavedText(Variant(EncodeSavedText(
      {kOk, "", "T", "u", "h", "n0nce", {"http://a/i.png"}, 0, 18})).v);
  // Handle 0 is a valid descriptor index here; -1 stands for none. The resource list is accepted
  // because a nonce of letters and digits comes with it.
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->textHandle, 0);
  EXPECT_EQ(saved->textBytes, 18u);
  EXPECT_EQ(saved->title, "T");
  EXPECT_EQ(saved->nonce, "n0nce");
  EXPECT_EQ(saved->resources, std::vector<std::string>{"http://a/i.png"});
}

// Each row is a payload a decoder must refuse as a whole.
TEST(PageProtocol, RefusesMalformedPayloads) {
  // One character past the limit, so the rows test the boundary itself.
  const std::string longAddress(kMaxAddressBytes + 1, 'a');
  // The payloads are still floating here and belong to nobody until the loop wraps them. The
  // lambdas capture nothing, which lets them convert to plain function pointers.
  struct Row {
    const char* name;
    GVariant* payload;
    bool (*decodes)(GVariant*);
  } rows[] = {
      {"no payload", nullptr, [](GVariant* v) { return DecodeFormat(v).has_value(); }},
      {"unknown operation", g_variant_new("(s)", "strike"),
       [](GVariant* v) { return DecodeFormat(v).has_value(); }},
      {"format with wrong type", g_variant_new("(u)", 1u),
       [](GVariant* v) { return DecodeFormat(v).has_value(); }},
      {"address over the limit", g_variant_new("(s)", longAddress.c_str()),
       [](GVariant* v) { return DecodeFormatLink(v).has_value(); }},
      {"status as a signed number", g_variant_new("(i)", 0),
       [](GVariant* v) { return DecodeStatus(v).has_value(); }},
      {"document id zero", g_variant_new("(t)", static_cast<guint64>(0)),
       [](GVariant* v) { return DecodeDocument(v).has_value(); }},
      {"success without a document", g_variant_new("(utbs)", 0u, static_cast<guint64>(0), TRUE, ""),
       [](GVariant* v) { return DecodeDocumentInfo(v).has_value(); }},
      {"click without a document", g_variant_new("(tii)", static_cast<guint64>(0), 1, 2),
       [](GVariant* v) { return DecodeClickPoint(v).has_value(); }},
      {"click with short tuple", g_variant_new("(ti)", static_cast<guint64>(4), 1),
       [](GVariant* v) { return DecodeClickPoint(v).has_value(); }},
      {"saved text missing a field", g_variant_new("(usss)", 0u, "", "", ""),
       [](GVariant* v) { return DecodeSavedText(v).has_value(); }},
      {"text without a descriptor",
       EncodeSavedText({kOk, "", "", "", "", "", {}, -1, 10}),
       [](GVariant* v) { return DecodeSavedText(v).has_value(); }},
      {"text over the size limit",
       EncodeSavedText({kOk, "", "", "", "", "", {}, 0, kMaxSavedTextBytes + 1}),
       [](GVariant* v) { return DecodeSavedText(v).has_value(); }},
      {"token nonce that is not letters and digits",
       EncodeSavedText({kOk, "", "", "", "", "a\"b", {"http://a/"}, -1, 0}),
       [](GVariant* v) { return DecodeSavedText(v).has_value(); }},
      {"resources without a nonce", EncodeSavedText({kOk, "", "", "", "", "", {"http://a/"}, -1, 0}),
       [](GVariant* v) { return DecodeSavedText(v).has_value(); }},
      {"href over the limit", g_variant_new("(ubs)", 0u, TRUE, longAddress.c_str()),
       [](GVariant* v) { return DecodeScriptFound(v).has_value(); }},
  };
  // Each row's payload is used once: the wrapper releases it at the end of the pass.
  for (const Row& row : rows) {
    Variant payload(row.payload);
    EXPECT_FALSE(row.decodes(payload.v)) << row.name;
  }
}

TEST(PageProtocol, NamesAreDottedAndPrefixed) {
  for (const char* name : {kFormat, kFormatLink, kCurrentLink, kDescribe, kFindScript,
                           kInsertScript, kArm, kDrop, kClicked, kSavedText}) {
    EXPECT_TRUE(IsProtocolName(name)) << name;
  }
  EXPECT_FALSE(IsProtocolName("Other.Format"));
  EXPECT_FALSE(IsProtocolName(nullptr));
  // kFalse is a status that Failed must not count as a failure, unlike kFail.
  EXPECT_TRUE(Failed(kFail));
  EXPECT_FALSE(Failed(kFalse));
}

}  // namespace
}  // namespace stashwell::page
