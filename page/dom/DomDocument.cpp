/*
 * Reaches a frame's document through its JavaScript objects. ForFrame takes the window and
 * document from one script world's context, and the other methods read, call or set properties on
 * that pair. A failed step yields an empty value that later steps pass along, so a failure ends as
 * an empty result or false.
 */
#include "page/dom/DomDocument.h"

namespace stashwell::dom {

std::optional<DomDocument> DomDocument::ForFrame(WebKitFrame* frame, WebKitScriptWorld* world) {
  if (frame == nullptr || world == nullptr) return std::nullopt;
  GObjectPtr<JSCContext> context =
      GObjectPtr<JSCContext>::Adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return std::nullopt;
  JsValue window = JsValue::Adopt(jsc_context_get_global_object(context.get()));
  JsValue document = window.Get("document");
  if (!document.IsInstanceOf("Document")) return std::nullopt;
  return DomDocument(std::move(window), std::move(document));
}

JsValue DomDocument::Location() const {
  // A document without a window has a null location; the type test turns that into an empty value,
  // and Href and Hostname then give nothing.
  JsValue location = document_.Get("location");
  return location.IsInstanceOf("Location") ? location : JsValue();
}

std::optional<std::string> DomDocument::Href() const { return Location().Get("href").AsString(); }
std::optional<std::string> DomDocument::Hostname() const {
  return Location().Get("hostname").AsString();
}
std::optional<std::string> DomDocument::Title() const { return document_.Get("title").AsString(); }
std::optional<std::string> DomDocument::Url() const { return document_.Get("URL").AsString(); }

bool DomDocument::IsComplete() const {
  // An unreadable state counts as not complete, just like "loading" and "interactive".
  return document_.Get("readyState").AsString().value_or("") == "complete";
}

std::optional<DomElement> DomDocument::Body() const {
  JsValue body = document_.Get("body");
  if (!body.IsInstanceOf("HTMLBodyElement")) return std::nullopt;
  return DomElement::From(std::move(body));
}

std::optional<DomElement> DomDocument::DocumentElement() const {
  return DomElement::From(document_.Get("documentElement"));
}

std::optional<DomElement> DomDocument::CreateElement(const char* tag) const {
  return DomElement::From(document_.Call("createElement", {document_.NewString(tag)}));
}

JsValue DomDocument::QuerySelectorAll(const char* selector) const {
  // A selector the engine cannot parse throws and gives an empty value, while a valid one without
  // matches gives a list of length 0. The list is static, so changing the tree does not shift its
  // indexes.
  JsValue list = document_.Call("querySelectorAll", {document_.NewString(selector)});
  return list.IsInstanceOf("NodeList") ? list : JsValue();
}

JsValue DomDocument::Selection() const {
  JsValue selection = window_.Call("getSelection");
  return selection.IsInstanceOf("Selection") ? selection : JsValue();
}

// An unset handler reads as JavaScript null, which is a non-empty JsValue and so can be handed
// back to SetOnClick.
JsValue DomDocument::OnClick() const { return document_.Get("onclick"); }

bool DomDocument::SetOnClick(const JsValue& handler) const {
  return document_.Set("onclick", handler);
}

std::optional<std::string> DomDocument::DesignMode() const {
  return document_.Get("designMode").AsString();
}

bool DomDocument::SetDesignMode(const std::string& mode) const {
  return document_.SetString("designMode", mode);
}

}  // namespace stashwell::dom
