#include "page/markup/PageNoteBoxes.h"

#include <cmath>
#include <limits>

#include "markup/InfoTipScript.h"
#include "page/markup/NoteBoxBehaviour.h"
#include "markup/NoteBoxMarkup.h"

namespace stashwell::markup {

using dom::DomElement;
using dom::JsValue;
using page::Status;

namespace {

constexpr char kWatchMark[] = "__stashwellClickWatch";

// What a JavaScript function made by the add-on knows: the page state (which may be gone by the
// time the page calls it) and the document it was made for.
struct ClickClosure {
  std::weak_ptr<NoteDocumentState> state;
  page::DocumentId document;
};

void FreeClosure(gpointer data) { delete static_cast<ClickClosure*>(data); }

int ToInt(const std::optional<double>& value) {
  if (!value) return 0;
  double v = std::trunc(*value);
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Capture phase on the window, in the add-on's world: the coordinates of the reader's click that
// is about to reach the document's handler. Clicks a page makes itself (dispatchEvent, click())
// are not the reader's and drop no box.
void OnClickCaptured(JSCValue* event, gpointer data) {
  auto* closure = static_cast<ClickClosure*>(data);
  std::shared_ptr<NoteDocumentState> state = closure->state.lock();
  if (!state || state->document != closure->document) return;
  JsValue e = JsValue::Ref(event);
  if (!e.IsInstanceOf("MouseEvent") || !e.Get("isTrusted").AsBool().value_or(false)) return;
  state->clickPending = true;
  state->clickX = ToInt(e.Get("clientX").AsNumber());
  state->clickY = ToInt(e.Get("clientY").AsNumber());
  // The armed click is the note's: a click on a link places the box and does not leave the page.
  if (state->armed) e.Call("preventDefault");
}

void Disarm(NoteDocumentState& state) {
  state.armed = false;
  const JsValue& doc = state.mainDocument;
  if (doc) doc.Set("onclick", state.handlerSaved ? state.savedHandler : doc.NewNull());
  if (state.isolatedDocument) ShowArmedPointer(*state.isolatedDocument, false);
}

// Escape, pressed by the reader while armed, puts the tool down.
void OnKeyCaptured(JSCValue* event, gpointer data) {
  auto* closure = static_cast<ClickClosure*>(data);
  std::shared_ptr<NoteDocumentState> state = closure->state.lock();
  if (!state || state->document != closure->document || !state->armed) return;
  JsValue e = JsValue::Ref(event);
  if (!e.IsInstanceOf("KeyboardEvent") || !e.Get("isTrusted").AsBool().value_or(false) ||
      e.Get("key").AsString().value_or("") != "Escape") {
    return;
  }
  Disarm(*state);
}

// Bubble phase on the window, after the document's handler: the click is over.
void OnClickDone(JSCValue*, gpointer data) {
  auto* closure = static_cast<ClickClosure*>(data);
  if (std::shared_ptr<NoteDocumentState> state = closure->state.lock()) state->clickPending = false;
}

// The armed handler, in the page's world. It reads nothing from the page: the point comes from
// the capture above, so a page calling the handler itself cannot drop a box. The first click
// disarms at once and puts the page's own handler back, so a double click, or a page firing
// clicks by the hundred, gives one box and one message, not one per click.
void OnArmedClick(gpointer data) {
  auto* closure = static_cast<ClickClosure*>(data);
  std::shared_ptr<NoteDocumentState> state = closure->state.lock();
  if (!state || state->document != closure->document || !state->clickPending || !state->armed) {
    return;
  }
  state->clickPending = false;
  state->dropPending = true;
  Disarm(*state);
  if (state->sendClicked) state->sendClicked({closure->document, state->clickX, state->clickY});
}

JsValue NewListener(const JsValue& in, GCallback callback, const ClickClosure& closure) {
  return JsValue::Adopt(jsc_value_new_function(in.context(), nullptr, callback,
                                               new ClickClosure(closure), FreeClosure, G_TYPE_NONE,
                                               1, JSC_TYPE_VALUE));
}

}  // namespace

Status PageNoteBoxes::InsertAtBodyStart(const std::string& markup, const dom::DomDocument& doc) {
  std::optional<DomElement> body = doc.Body();
  if (!body) return page::kFail;
  return body->InsertAdjacentHtml("afterBegin", markup) ? page::kOk : page::kFail;
}

void PageNoteBoxes::SaveHandler() const {
  state_->savedHandler = main_.OnClick();
  state_->handlerSaved = static_cast<bool>(state_->savedHandler);
}

page::ScriptFound PageNoteBoxes::FindScript() const {
  page::ScriptFound found;
  std::optional<DomElement> root = isolated_.DocumentElement();
  std::optional<std::string> html = root ? root->OuterHtml() : std::nullopt;
  if (!html) return found;
  found.status = page::kOk;
  found.href = isolated_.Href().value_or("");
  found.found = html->find(InfoTipScriptMarker()) != std::string::npos;
  if (found.found && !state_->handlerSaved) SaveHandler();
  return found;
}

Status PageNoteBoxes::InsertScript(std::string& href) const {
  Status status = InsertAtBodyStart(InfoTipScript(), isolated_);
  if (page::Failed(status)) return status;
  // Markup inserted as HTML does not run its scripts; a fresh SCRIPT element with the same text
  // does, and the page keeps the same text, so a saved snapshot runs it when opened.
  std::optional<DomElement> body = isolated_.Body();
  JsValue list =
      body->value().Call("querySelectorAll", {body->value().NewString(":scope > script")});
  std::optional<DomElement> inserted = DomElement::From(list.At(0));
  std::optional<DomElement> fresh = isolated_.CreateElement("script");
  if (!inserted || !fresh) return page::kFail;
  for (const char* name : {"language", "type"}) {
    if (std::optional<std::string> value = inserted->GetAttribute(name)) {
      fresh->value().Call("setAttribute",
                          {fresh->value().NewString(name), fresh->value().NewString(*value)});
    }
  }
  fresh->value().Call("setAttribute",
                      {fresh->value().NewString("defer"), fresh->value().NewString("")});
  JsValue text = inserted->value().Get("text");
  if (!text.AsString() || !fresh->value().Set("text", text)) return page::kFail;
  if (!inserted->value().Call("replaceWith", {fresh->value()})) return page::kFail;
  SaveHandler();
  href = isolated_.Href().value_or("");
  return page::kOk;
}

void PageNoteBoxes::WatchClicks() const {
  const JsValue& window = isolated_.window();
  if (window.Get(kWatchMark).AsBool().value_or(false)) return;
  ClickClosure closure{state_, state_->document};
  JsValue click = window.NewString("click");
  window.Call("addEventListener", {click, NewListener(window, G_CALLBACK(OnClickCaptured), closure),
                                   window.NewBool(true)});
  window.Call("addEventListener", {click, NewListener(window, G_CALLBACK(OnClickDone), closure),
                                   window.NewBool(false)});
  window.Call("addEventListener",
              {window.NewString("keydown"), NewListener(window, G_CALLBACK(OnKeyCaptured), closure),
               window.NewBool(true)});
  window.Set(kWatchMark, window.NewBool(true));
}

Status PageNoteBoxes::Arm() const {
  // The boxes must work where the page's policy keeps the note script from running.
  if (page::Failed(InstallNoteBehaviour(isolated_))) return page::kFail;
  if (!state_->handlerSaved) SaveHandler();
  WatchClicks();
  const JsValue& doc = main_.value();
  JsValue handler = JsValue::Adopt(jsc_value_new_function(
      doc.context(), nullptr, G_CALLBACK(OnArmedClick), new ClickClosure{state_, state_->document},
      FreeClosure, G_TYPE_NONE, 0));
  if (!main_.SetOnClick(handler)) return page::kFail;
  state_->mainDocument = doc;
  state_->isolatedDocument = isolated_;
  state_->armed = true;
  ShowArmedPointer(isolated_, true);
  return page::kOk;
}

int PageNoteBoxes::ScrollOffset(const char* name) const {
  auto read = [name](const std::optional<DomElement>& element) {
    return element ? ToInt(element->value().Get(name).AsNumber()) : 0;
  };
  int offset = read(isolated_.DocumentElement());
  if (offset == 0) offset = read(isolated_.Body());
  return offset;
}

Status PageNoteBoxes::Drop(int x, int y) const {
  // The armed click already put the page's own handler back; it leaves room for one box.
  if (!state_->dropPending) return page::kFail;
  state_->dropPending = false;
  std::string position =
      NotePositionText(x, y, ScrollOffset("scrollLeft"), ScrollOffset("scrollTop"));
  Status status = InsertAtBodyStart(NoteBoxMarkup(position), isolated_);
  if (page::Failed(status)) return status;
  return SettleNewNoteBox(isolated_);
}

}  // namespace stashwell::markup
