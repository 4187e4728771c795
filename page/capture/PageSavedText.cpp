/*
 * Takes the snapshot of a live document and packs it into the reply for the UI side.
 * BuildSavedText runs the snapshot script in the document's script context, then checks and
 * converts the object it returns: text, title and the addresses that tokens in the text refer to.
 * SavedTextReply moves the text into a memory file and sends its descriptor, with the remaining
 * fields as message parameters. A result that is malformed or over a limit becomes a failure
 * status, not a shortened snapshot; only the title may be cut.
 */
#include "page/capture/PageSavedText.h"

#include <gio/gunixfdlist.h>
#include <glib.h>
#include <unistd.h>

#include "page/capture/PageSnapshotScript.h"
#include "capture/SavedTextBody.h"
#include "capture/SavedText.h"
#include "page/markup/AddOnScript.h"
#include "markup/InfoTipScript.h"
#include "platform/text/Wtf8.h"

namespace stashwell::capture {

using dom::JsValue;

namespace {

// At most `limit` bytes, cut between two characters (the text is valid UTF-8).
std::string CutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped; while it is a continuation byte the cut would split
  // a character. For the bytes 61 C3 A9 and a limit of 2, A9 moves the end to 1, C3 stops it
  // there, and "a" remains.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// A fresh token prefix for each save: the page cannot know it, so no text of the page is taken
// for a token.
std::string NewNonce() {
  // Five letters, three groups of eight digits and the final "z" make 30 characters, which fit
  // with the terminator.
  char nonce[40];
  g_snprintf(nonce, sizeof nonce, "swres%08x%08x%08xz", g_random_int(), g_random_int(),
             g_random_int());
  return nonce;
}

// The text as WTF-8: a well-formed string as the engine's own UTF-8 (NUL kept, its length
// counted), one with lone surrogates from its code units.
std::optional<std::string> TextOf(const JsValue& result) {
  JsValue text = result.Get("text");
  if (!text || !jsc_value_is_string(text.get())) return std::nullopt;
  if (result.Get("wellFormed").AsBool().value_or(false)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(text.get());
    if (bytes == nullptr) return std::nullopt;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    return out;
  }
  // The script fills units only when the text is not well formed. The element type is checked
  // because the data is read as 16-bit units below, and count is in elements, not bytes.
  JsValue units = result.Get("units");
  if (!units || !jsc_value_is_typed_array(units.get()) ||
      jsc_value_typed_array_get_type(units.get()) != JSC_TYPED_ARRAY_UINT16)
    return std::nullopt;
  gsize count = 0;
  const auto* data =
      static_cast<const char16_t*>(jsc_value_typed_array_get_data(units.get(), &count));
  std::string out;
  if (data != nullptr) AppendUtf16AsWtf8(out, data, count);
  return out;
}

std::optional<std::vector<std::string>> ResourcesOf(const JsValue& result) {
  JsValue list = result.Get("resources");
  std::optional<double> length = list.Get("length").AsNumber();
  // The length comes from a script result, so it is bounded before it sizes the reservation and
  // the loop.
  if (!length || *length < 0 || *length > page::kMaxResources) return std::nullopt;
  std::vector<std::string> addresses;
  addresses.reserve(static_cast<size_t>(*length));
  for (unsigned i = 0; i < static_cast<unsigned>(*length); ++i) {
    std::optional<std::string> address = list.At(i).AsString();
    // Tokens refer to addresses by index: one ending in "a3_" means entry 3. Skipping a bad entry
    // would shift those after it, so the whole list is refused.
    if (!address) return std::nullopt;
    addresses.push_back(std::move(*address));
  }
  return addresses;
}

}  // namespace

page::SavedText BuildSavedText(const dom::DomDocument& document) {
  page::SavedText saved;
  std::optional<std::string> href = document.Href();
  if (!href) return saved;  // no location: not a page that can be saved
  saved.href = *href;
  saved.url = document.Url().value_or("");

  JSCContext* context = document.value().context();
  JsValue serialise = markup::AddOnFunction(context, "__stashwellSnapshot", kPageSnapshotScript);
  saved.nonce = NewNonce();
  // The arguments match the script's parameters by position: nonce, noteMarker, webPage. The
  // temporary values live until the end of this statement and so outlast the call that uses their
  // raw pointers.
  JsValue result = markup::CallAddOnFunction(
      serialise, {document.value().NewString(saved.nonce).get(),
                  document.value().NewString(std::string(markup::InfoTipScriptMarker())).get(),
                  document.value().NewBool(IsWebAddress(*href)).get()});
  std::optional<std::string> text = result ? TextOf(result) : std::nullopt;
  std::optional<std::vector<std::string>> resources =
      result ? ResourcesOf(result) : std::nullopt;
  if (!text || !resources) {
    saved.status = page::kFail;
    return saved;
  }
  // A title longer than the wire takes is cut rather than losing the whole snapshot.
  saved.title = CutUtf8(result.Get("title").AsString().value_or(""), page::kMaxTitleBytes);
  saved.text = SavedMarkLine() + *text;
  saved.resources = std::move(*resources);
  // Measured after the mark line is added, so that line counts towards the limit. A size equal to
  // a limit still passes.
  bool tooLong = saved.text.size() > page::kMaxSavedTextBytes ||
                 saved.href.size() > page::kMaxAddressBytes ||
                 saved.url.size() > page::kMaxAddressBytes;
  for (const std::string& address : saved.resources)
    tooLong = tooLong || address.size() > page::kMaxAddressBytes;
  if (tooLong) return page::SavedText{page::kOutOfMemory, {}, {}, {}, {}, {}, {}, -1, 0};
  saved.status = page::kOk;
  return saved;
}

WebKitUserMessage* SavedTextReply(const dom::DomDocument* document) {
  page::SavedText saved = document != nullptr ? BuildSavedText(*document) : page::SavedText{};
  GUnixFDList* descriptors = nullptr;
  if (!page::Failed(saved.status)) {
    const int fd = WriteTextToMemoryFile(saved.text);
    descriptors = g_unix_fd_list_new();
    // The list duplicates the descriptor, so our own is closed next whether or not the append
    // worked. The result is a position in the list, 0 for this first entry, and not a descriptor
    // number.
    const int index = fd >= 0 ? g_unix_fd_list_append(descriptors, fd, nullptr) : -1;
    if (fd >= 0) close(fd);
    if (index < 0) {
      saved = page::SavedText{page::kOutOfMemory, {}, {}, {}, {}, {}, {}, -1, 0};
    } else {
      saved.textHandle = index;
      saved.textBytes = saved.text.size();
    }
  }
  // The text travels only through the memory file, so it is emptied before encoding; its size had
  // to be taken first.
  saved.text.clear();
  WebKitUserMessage* reply = webkit_user_message_new_with_fd_list(
      page::kSavedText, page::EncodeSavedText(saved), descriptors);
  // The message keeps its own reference to the list, so ours is released here.
  if (descriptors != nullptr) g_object_unref(descriptors);
  return reply;
}

}  // namespace stashwell::capture
