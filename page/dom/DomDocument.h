#pragma once
// A page's document as one script world sees it. The add-on reads and serialises through its own
// isolated world, where the page's redefinitions of DOM methods do not reach; it uses the page's
// main world only where the page itself must see the effect (the note script, the armed click).

#include <webkit/webkit-web-process-extension.h>

#include <optional>
#include <string>

#include "page/dom/DomElement.h"
#include "page/dom/JsValue.h"

namespace stashwell::dom {

class DomDocument {
 public:
  // The current document of `frame` in `world`, or nothing when the frame has none.
  static std::optional<DomDocument> ForFrame(WebKitFrame* frame, WebKitScriptWorld* world);

  const JsValue& value() const { return document_; }
  const JsValue& window() const { return window_; }

  std::optional<std::string> Href() const;      // location.href
  std::optional<std::string> Hostname() const;  // location.hostname
  std::optional<std::string> Title() const;
  std::optional<std::string> Url() const;  // document.URL
  bool IsComplete() const;                 // readyState is "complete"

  std::optional<DomElement> Body() const;  // only a BODY element; a FRAMESET is no body
  std::optional<DomElement> DocumentElement() const;
  std::optional<DomElement> CreateElement(const char* tag) const;
  JsValue QuerySelectorAll(const char* selector) const;  // a NodeList, or empty

  // window.getSelection(), or empty when the page has none.
  JsValue Selection() const;

  JsValue OnClick() const;  // the document's click handler (any value the page put there)
  bool SetOnClick(const JsValue& handler) const;

  std::optional<std::string> DesignMode() const;
  bool SetDesignMode(const std::string& mode) const;

 private:
  DomDocument(JsValue window, JsValue document)
      : window_(std::move(window)), document_(std::move(document)) {}
  JsValue Location() const;
  JsValue window_;
  JsValue document_;
};

}  // namespace stashwell::dom
