#include "capture/SavedTextRequest.h"

#include "platform/dom/PageChannel.h"

namespace stashwell::capture {

void RequestSavedText(WebKitWebView* view, std::function<void(page::SavedText)> done) {
  dom::SendToPage(view, page::kSavedText, nullptr, [done = std::move(done)](GVariant* reply) {
    std::optional<page::SavedText> saved = page::DecodeSavedText(reply);
    if (done) done(saved ? std::move(*saved) : page::SavedText{});
  });
}

}  // namespace stashwell::capture
