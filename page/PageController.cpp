/*
 * Answers the UI side's requests about one web page from inside the web process. The window-object
 * signal supplies the main frame, from which requests take a view of the current document; until
 * it has fired they find none. OnUserMessage serves the snapshot request itself and gives other
 * protocol names to Handle, which leaves the note box requests to HandleDocumentRequest. Identify
 * marks each document it meets with a serial and swaps the shared note state when the document
 * changes, so it has to run before that state is used.
 */
#include "page/PageController.h"

#include <cstring>

#include "page/capture/PageSavedText.h"
#include "page/markup/PageTextFormatter.h"

namespace stashwell::pageside {

using dom::DomDocument;

namespace {

constexpr char kControllerKey[] = "stashwell-page-controller";
constexpr char kDocumentMark[] = "__stashwellDocument";

}  // namespace

PageController::PageController(WebKitWebPage* page, WebKitScriptWorld* isolated)
    : page_(page),
      isolated_(isolated),
      // A random start: when the engine moves a page to a new web process, the new controller
      // counts afresh, and its documents must not take the identities of the old process's.
      serial_(g_random_int()),
      notes_(std::make_shared<markup::NoteDocumentState>()) {}

void PageController::Attach(WebKitWebPage* page, WebKitScriptWorld* isolated) {
  auto* controller = new PageController(page, isolated);
  // The destroy notify makes the page the owner, so nothing else may delete the controller. The
  // key also lets OnWindowObjectCleared find it, as that signal belongs to a script world and
  // carries no controller of its own.
  g_object_set_data_full(G_OBJECT(page), kControllerKey, controller,
                         [](gpointer data) { delete static_cast<PageController*>(data); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), controller);
}

void PageController::OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page,
                                           WebKitFrame* frame, gpointer) {
  auto* controller =
      static_cast<PageController*>(g_object_get_data(G_OBJECT(page), kControllerKey));
  // Subframes raise the same signal for the same page. Keeping one of them would make later
  // requests read an embedded document instead of the page.
  if (controller != nullptr && webkit_frame_is_main_frame(frame)) {
    controller->mainFrame_ = dom::GObjectPtr<WebKitFrame>::Ref(frame);
  }
}

gboolean PageController::OnUserMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer self) {
  const char* name = webkit_user_message_get_name(message);
  if (!page::IsProtocolName(name)) return FALSE;
  auto* controller = static_cast<PageController*>(self);
  if (std::strcmp(name, page::kSavedText) == 0) {
    // Begun: the UI side now knows the page is not stuck in a script of its own.
    webkit_web_page_send_message_to_view(
        controller->page_, webkit_user_message_new(page::kSavedTextStarted, nullptr), nullptr,
        nullptr, nullptr);
    std::optional<DomDocument> isolated = controller->Document(controller->isolated_);
    // A missing document is passed on as null, so the UI side still gets a reply of the expected
    // kind.
    webkit_user_message_send_reply(message,
                                   capture::SavedTextReply(isolated ? &*isolated : nullptr));
    return TRUE;
  }
  GVariant* reply =
      static_cast<PageController*>(self)->Handle(name, webkit_user_message_get_parameters(message));
  if (reply == nullptr) return FALSE;  // WebKit answers "unhandled" for us
  webkit_user_message_send_reply(message, webkit_user_message_new(name, reply));
  return TRUE;
}

std::optional<DomDocument> PageController::Document(WebKitScriptWorld* world) const {
  if (!mainFrame_) return std::nullopt;
  return DomDocument::ForFrame(mainFrame_.get(), world);
}

// Reads the serial back from the document, or hands out the next one and stores it there, so
// repeated calls for one document give the same id.
page::DocumentId PageController::Identify(const DomDocument& isolated) {
  // The mark lives on the document's wrapper in the add-on's world, which the page cannot see,
  // and goes away with the document.
  const dom::JsValue& doc = isolated.value();
  std::optional<double> serial = doc.Get(kDocumentMark).AsNumber();
  if (!serial) {
    // The counter is unsigned and wraps: after 0xFFFFFFFF the first increment gives 0 and the
    // second gives 1.
    if (++serial_ == 0) ++serial_;  // 0 is never a document
    serial = serial_;
    doc.Set(kDocumentMark, doc.NewNumber(*serial));
  }
  // Page id in the high half, serial in the low half: page 7 with serial 5 gives 0x700000005. A
  // JavaScript number holds any 32-bit integer exactly, so the stored mark comes back unchanged.
  page::DocumentId id = (static_cast<page::DocumentId>(webkit_web_page_get_id(page_)) << 32) |
                        static_cast<uint32_t>(*serial);
  if (notes_->document != id) {
    // A new document: whatever the old one's functions still hold is let go.
    notes_ = std::make_shared<markup::NoteDocumentState>();
    notes_->document = id;
    // The state built in the constructor has no callback from this class; it is set here, once a
    // document is known.
    notes_->sendClicked = [this](const page::ClickPoint& point) { SendClicked(point); };
  }
  return id;
}

void PageController::SendClicked(const page::ClickPoint& point) {
  webkit_web_page_send_message_to_view(
      page_, webkit_user_message_new(page::kClicked, page::EncodeClickPoint(point)), nullptr,
      nullptr, nullptr);
}

GVariant* PageController::Handle(const char* name, GVariant* params) {
  std::optional<DomDocument> isolated = Document(isolated_);
  if (std::strcmp(name, page::kDescribe) == 0) {
    page::DocumentInfo info;
    if (isolated) {
      info.status = page::kOk;
      info.id = Identify(*isolated);
      info.complete = isolated->IsComplete();
      info.href = isolated->Href().value_or("");
    }
    return page::EncodeDocumentInfo(info);
  }
  if (std::strcmp(name, page::kFormat) == 0) {
    std::optional<page::FormatOp> op = page::DecodeFormat(params);
    // Arguments are judged before the document, so a malformed request gets kInvalidArg even on a
    // page that has no document. The link request below keeps the same order.
    if (!op) return page::EncodeStatus(page::kInvalidArg);
    if (!isolated) return page::EncodeStatus(page::kFail);
    return page::EncodeStatus(markup::PageTextFormatter(*isolated).Run(*op));
  }
  if (std::strcmp(name, page::kFormatLink) == 0) {
    std::optional<std::string> address = page::DecodeFormatLink(params);
    if (!address) return page::EncodeStatus(page::kInvalidArg);
    if (!isolated) return page::EncodeStatus(page::kFail);
    return page::EncodeStatus(markup::PageTextFormatter(*isolated).Link(*address));
  }
  if (std::strcmp(name, page::kCurrentLink) == 0) {
    std::string href;
    page::Status status =
        isolated ? markup::PageTextFormatter(*isolated).CurrentLink(href) : page::kFail;
    return page::EncodeStatusText(status, href);
  }
  return HandleDocumentRequest(name, params);
}

// The note box requests name the document they were meant for; a document that has changed since
// gets a failure rather than a box meant for another page.
GVariant* PageController::HandleDocumentRequest(const char* name, GVariant* params) {
  const bool find = std::strcmp(name, page::kFindScript) == 0;
  const bool insert = std::strcmp(name, page::kInsertScript) == 0;
  const bool arm = std::strcmp(name, page::kArm) == 0;
  const bool drop = std::strcmp(name, page::kDrop) == 0;
  // Unknown names leave before any decoding; OnUserMessage turns the nullptr into FALSE.
  if (!find && !insert && !arm && !drop) return nullptr;

  page::DocumentId wanted = 0;
  page::ClickPoint point;
  // A drop carries the document's id inside its point, while the other three requests carry the id
  // alone. Parameters that do not decode as a document give 0, which Identify never hands out and
  // which is answered with kInvalidArg below.
  if (drop) {
    std::optional<page::ClickPoint> decoded = page::DecodeClickPoint(params);
    if (decoded) point = *decoded;
    wanted = point.id;
  } else {
    wanted = page::DecodeDocument(params).value_or(0);
  }
  std::optional<DomDocument> isolated = Document(isolated_);
  std::optional<DomDocument> main = Document(webkit_script_world_get_default());
  page::Status status = page::kFail;
  if (wanted == 0) {
    status = page::kInvalidArg;
  } else if (isolated && main && Identify(*isolated) == wanted) {
    // Reached only when the current document is the one asked for. The Identify call in the
    // condition has also made notes_ the state of this very document, so the boxes never work with
    // state left by an earlier one.
    markup::PageNoteBoxes notes(*isolated, *main, notes_);
    if (find) return page::EncodeScriptFound(notes.FindScript());
    if (insert) {
      std::string href;
      status = notes.InsertScript(href);
      return page::EncodeStatusText(status, href);
    }
    status = arm ? notes.Arm() : notes.Drop(point.x, point.y);
  }
  // Failures keep the reply shape of their request, so the UI side can decode the answer before it
  // looks at the status.
  if (find) return page::EncodeScriptFound({status, false, {}});
  if (insert) return page::EncodeStatusText(status, {});
  return page::EncodeStatus(status);
}

}  // namespace stashwell::pageside
