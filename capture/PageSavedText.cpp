#include "capture/PageSavedText.h"

#include "capture/SavedText.h"

namespace stashwell::capture {

using dom::DomElement;
using dom::JsValue;

namespace {

// outerHTML leaves out what the reader typed into a text area (its value); written into the
// area's content, it is part of the markup and of the snapshot.
void CarryTypedText(const dom::DomDocument& document) {
  JsValue areas = document.QuerySelectorAll("textarea");
  std::optional<unsigned> count = dom::CollectionLength(areas);
  for (unsigned i = 0; count && i < *count; ++i) {
    std::optional<DomElement> area = DomElement::From(areas.At(i));
    if (!area || !area->IsTextArea()) continue;
    JsValue value = area->value().Get("value");
    std::optional<std::string> typed = value.AsString();
    if (typed && area->value().Get("textContent").AsString() != typed) {
      area->value().Set("textContent", value);
    }
  }
}

// At most `limit` bytes, cut between two characters (the text is valid UTF-8).
std::string CutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

page::SavedText BuildSavedText(const dom::DomDocument& document) {
  page::SavedText saved;
  std::optional<std::string> href = document.Href();
  if (!href) return saved;  // no location: not a page that can be saved
  saved.href = *href;
  // A title longer than the wire takes is cut rather than losing the whole snapshot.
  saved.title = CutUtf8(document.Title().value_or(""), page::kMaxTitleBytes);
  saved.url = document.Url().value_or("");
  saved.text = SavedMarkLine();
  if (IsWebAddress(*href)) {
    std::optional<DomElement> base = document.CreateElement("base");
    if (base && base->value().SetString("href", BaseHref(document.Hostname().value_or("")))) {
      saved.text += base->OuterHtml().value_or("");
    }
  }
  CarryTypedText(document);
  std::optional<DomElement> root = document.DocumentElement();
  if (root) saved.text += root->OuterHtml().value_or("");
  const bool tooLong = saved.text.size() > page::kMaxSavedTextBytes ||
                       saved.href.size() > page::kMaxAddressBytes ||
                       saved.url.size() > page::kMaxAddressBytes;
  saved.status = tooLong ? page::kOutOfMemory : page::kOk;
  if (tooLong) saved = page::SavedText{page::kOutOfMemory, {}, {}, {}, {}};
  return saved;
}

}  // namespace stashwell::capture
