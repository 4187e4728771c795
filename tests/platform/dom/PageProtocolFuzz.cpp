// libFuzzer target for the page protocol decoders, whose input a hostile page may control through
// its web process: the first byte picks a decoder, the second a GVariant type (the decoder's own or
// another), the rest is the serialised value, read as untrusted. Every payload is refused or
// decodes to values within the contract that encode and decode again to the same values.
// Built only with -DSTASHWELL_FUZZ=ON (clang); run: page_protocol_fuzz -max_total_time=60.

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "platform/dom/PageProtocol.h"

namespace stashwell::page {
namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "page_protocol_fuzz: %s\n", what);
  std::abort();
}

bool Utf8Within(const std::string& text, size_t limit) {
  return text.size() <= limit && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Decodes `encoded` (a floating or owned reference, taken here) with `decode`.
template <typename Decode>
auto DecodeOwned(GVariant* encoded, Decode decode) {
  GVariant* owned = g_variant_ref_sink(encoded);
  auto result = decode(owned);
  g_variant_unref(owned);
  return result;
}

// One decoder: what it accepts must hold to the limits and survive an encode and a decode.
void Fuzz(unsigned which, GVariant* value) {
  switch (which) {
    case 0:
      if (auto op = DecodeFormat(value)) Check(DecodeOwned(EncodeFormat(*op), DecodeFormat) == op, "format");
      break;
    case 1:
      if (auto address = DecodeFormatLink(value)) {
        Check(Utf8Within(*address, kMaxAddressBytes), "link address out of contract");
        Check(DecodeOwned(EncodeFormatLink(*address), DecodeFormatLink) == address, "link");
      }
      break;
    case 2:
      if (auto status = DecodeStatus(value))
        Check(DecodeOwned(EncodeStatus(*status), DecodeStatus) == status, "status");
      break;
    case 3:
      if (auto text = DecodeStatusText(value)) {
        Check(Utf8Within(text->text, kMaxAddressBytes), "status text out of contract");
        auto again = DecodeOwned(EncodeStatusText(text->status, text->text), DecodeStatusText);
        Check(again && again->status == text->status && again->text == text->text, "status text");
      }
      break;
    case 4:
      if (auto info = DecodeDocumentInfo(value)) {
        Check(Utf8Within(info->href, kMaxAddressBytes), "document href out of contract");
        auto again = DecodeOwned(EncodeDocumentInfo(*info), DecodeDocumentInfo);
        Check(again && again->status == info->status && again->id == info->id &&
                  again->complete == info->complete && again->href == info->href,
              "document info");
      }
      break;
    case 5:
      if (auto id = DecodeDocument(value))
        Check(DecodeOwned(EncodeDocument(*id), DecodeDocument) == id, "document id");
      break;
    case 6:
      if (auto found = DecodeScriptFound(value)) {
        Check(Utf8Within(found->href, kMaxAddressBytes), "script href out of contract");
        auto again = DecodeOwned(EncodeScriptFound(*found), DecodeScriptFound);
        Check(again && again->status == found->status && again->found == found->found &&
                  again->href == found->href,
              "script found");
      }
      break;
    case 7:
      if (auto point = DecodeClickPoint(value)) {
        auto again = DecodeOwned(EncodeClickPoint(*point), DecodeClickPoint);
        Check(again && again->id == point->id && again->x == point->x && again->y == point->y,
              "click point");
      }
      break;
    default:
      if (auto saved = DecodeSavedText(value)) {
        Check(Utf8Within(saved->text, kMaxSavedTextBytes) && Utf8Within(saved->title, kMaxTitleBytes) &&
                  Utf8Within(saved->url, kMaxAddressBytes) && Utf8Within(saved->href, kMaxAddressBytes),
              "saved text out of contract");
        auto again = DecodeOwned(EncodeSavedText(*saved), DecodeSavedText);
        Check(again && again->status == saved->status && again->text == saved->text &&
                  again->title == saved->title && again->url == saved->url && again->href == saved->href,
              "saved text");
      }
      break;
  }
}

// The formats of the protocol, and some it never uses, so that wrong types are tried too.
constexpr const char* kTypes[] = {"(s)",  "(u)",   "(us)", "(utbs)", "(t)",  "(ubs)", "(tii)",
                                  "(ussss)", "()", "s",    "v",      "(sv)", "ay",    "(uuuuu)"};

}  // namespace
}  // namespace stashwell::page

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace stashwell::page;
  if (size < 2) return 0;
  const unsigned which = data[0] % 9;
  const char* type = kTypes[data[1] % std::size(kTypes)];
  // Copied, so that the value's alignment is GLib's and not the fuzzer's.
  GBytes* bytes = g_bytes_new(data + 2, size - 2);
  GVariant* value = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
  g_bytes_unref(bytes);
  Fuzz(which, value);
  g_variant_unref(value);
  // A missing payload is refused too.
  Fuzz(which, nullptr);
  return 0;
}
