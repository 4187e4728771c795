#include "markup/CWebTextProcess.h"

#include <set>

#include "capture/SavedText.h"
#include "markup/LinkAddress.h"
#include "platform/dom/GObjectPtr.h"
#include "platform/dom/PageChannel.h"

namespace stashwell {

using page::Status;

namespace {

// A press while the page loads arms it as soon as its document is complete: the page is asked
// again every so often, for a few seconds, before the press fails.
constexpr int kLoadingWaits = 25;
constexpr guint kLoadingWaitMs = 200;

}  // namespace

struct CWebTextProcess::State : std::enable_shared_from_this<State> {
  ILinkPrompt* prompt = nullptr;
  dom::GObjectPtr<WebKitWebView> view;
  gulong messageHandler = 0;
  std::map<page::DocumentId, ScriptedPage> scriptedPages;
  // Documents armed by a press and not yet clicked: each takes one click message, so a web
  // process that sends more (or sends one unasked) drops no further box.
  std::set<page::DocumentId> armed;
  StatusCallback dropped;

  ~State() { Disconnect(); }

  void Disconnect() {
    if (view && messageHandler != 0) g_signal_handler_disconnect(view.get(), messageHandler);
    messageHandler = 0;
  }

  // Sends a request and hands the reply to `handle` only while this object still exists.
  void Send(const char* name, GVariant* params, std::function<void(State&, GVariant*)> handle) {
    std::weak_ptr<State> weak = weak_from_this();
    dom::SendToPage(view.get(), name, params, [weak, handle = std::move(handle)](GVariant* reply) {
      if (std::shared_ptr<State> self = weak.lock()) handle(*self, reply);
    });
  }

  void Format(page::FormatOp op, StatusCallback done) {
    Send(page::kFormat, page::EncodeFormat(op), [done](State&, GVariant* reply) {
      Finish(done, page::DecodeStatus(reply).value_or(page::kFail));
    });
  }

  static void Finish(const StatusCallback& done, Status status) {
    if (done) done(status);
  }

  void Link(const std::optional<std::string>& answer, StatusCallback done);
  void Describe(StatusCallback done, int waitsLeft = kLoadingWaits);
  void DescribeLater(StatusCallback done, int waitsLeft);
  void EnsureScript(const page::DocumentInfo& info, StatusCallback done);
  void InsertScript(page::DocumentId id, StatusCallback done);
  void Arm(page::DocumentId id, StatusCallback done);
  void Drop(const page::ClickPoint& point);
};

CWebTextProcess::CWebTextProcess(ILinkPrompt* prompt) : state_(std::make_shared<State>()) {
  state_->prompt = prompt;
}

CWebTextProcess::~CWebTextProcess() { state_->Disconnect(); }

int CWebTextProcess::SetBrowser(WebKitWebView* view) {
  if (view == state_->view.get()) return 0;
  state_->Disconnect();
  state_->view = dom::GObjectPtr<WebKitWebView>::Ref(view);
  if (view == nullptr) return 0;
  // The page's armed click comes back as a message of its own.
  state_->messageHandler = g_signal_connect(
      view, "user-message-received",
      G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
        return static_cast<CWebTextProcess*>(self)->HandlePageMessage(message);
      }),
      this);
  return 0;
}

void CWebTextProcess::ToggleBold(StatusCallback done) {
  state_->Format(page::FormatOp::kBold, done);
}
void CWebTextProcess::ToggleItalic(StatusCallback done) {
  state_->Format(page::FormatOp::kItalic, done);
}
void CWebTextProcess::ToggleUnderline(StatusCallback done) {
  state_->Format(page::FormatOp::kUnderline, done);
}
void CWebTextProcess::ToggleTextColor(StatusCallback done) {
  state_->Format(page::FormatOp::kTextColor, done);
}
void CWebTextProcess::ToggleBackColor(StatusCallback done) {
  state_->Format(page::FormatOp::kBackColor, done);
}

void CWebTextProcess::EditHyperlink(StatusCallback done) {
  state_->Send(page::kCurrentLink, nullptr, [done](State& self, GVariant* reply) {
    std::optional<page::StatusText> current = page::DecodeStatusText(reply);
    if (!current || page::Failed(current->status)) return State::Finish(done, page::kFail);
    if (self.prompt == nullptr) return State::Finish(done, page::kNotImplemented);
    std::weak_ptr<State> weak = self.weak_from_this();
    self.prompt->AskLinkAddress(current->text, [weak, done](std::optional<std::string> answer) {
      if (std::shared_ptr<State> alive = weak.lock()) alive->Link(answer, done);
    });
  });
}

void CWebTextProcess::State::Link(const std::optional<std::string>& answer, StatusCallback done) {
  if (!answer) return Finish(done, page::kFalse);  // cancelled: nothing changes
  if (markup::IsRefusedLinkAddress(*answer)) {
    if (prompt != nullptr) prompt->ShowLinkRefused(markup::kRefusedLinkMessage);
    return Finish(done, page::kAccessDenied);
  }
  if (answer->size() > page::kMaxAddressBytes ||
      !g_utf8_validate(answer->data(), answer->size(), nullptr)) {
    return Finish(done, page::kInvalidArg);
  }
  Send(page::kFormatLink, page::EncodeFormatLink(*answer), [done](State&, GVariant* reply) {
    Finish(done, page::DecodeStatus(reply).value_or(page::kFail));
  });
}

void CWebTextProcess::AddInfoTip(StatusCallback done) { state_->Describe(done); }

void CWebTextProcess::State::Describe(StatusCallback done, int waitsLeft) {
  Send(page::kDescribe, nullptr, [done, waitsLeft](State& self, GVariant* reply) {
    std::optional<page::DocumentInfo> info = page::DecodeDocumentInfo(reply);
    if (!info || page::Failed(info->status)) return Finish(done, info ? info->status : page::kFail);
    if (!info->complete) {
      if (waitsLeft <= 0) return Finish(done, kStillLoading);  // still loading: not armed
      return self.DescribeLater(done, waitsLeft - 1);
    }
    auto entry = self.scriptedPages.find(info->id);
    if (entry != self.scriptedPages.end() && entry->second.address == info->href) {
      return self.Arm(info->id, done);
    }
    // An address changed under the same document counts as a new page.
    if (entry != self.scriptedPages.end()) self.scriptedPages.erase(entry);
    self.EnsureScript(*info, done);
  });
}

void CWebTextProcess::State::DescribeLater(StatusCallback done, int waitsLeft) {
  struct Wait {
    std::weak_ptr<State> state;
    StatusCallback done;
    int waitsLeft;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kLoadingWaitMs,
      +[](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        if (std::shared_ptr<State> self = wait->state.lock()) {
          self->Describe(wait->done, wait->waitsLeft);
        }
        return G_SOURCE_REMOVE;
      },
      new Wait{weak_from_this(), std::move(done), waitsLeft},
      +[](gpointer data) { delete static_cast<Wait*>(data); });
}

void CWebTextProcess::State::EnsureScript(const page::DocumentInfo& info, StatusCallback done) {
  const page::DocumentId id = info.id;
  if (capture::IsWebAddress(info.href)) return InsertScript(id, done);
  // A local page, typically a snapshot opened again: it may carry the script already.
  Send(page::kFindScript, page::EncodeDocument(id), [id, done](State& self, GVariant* reply) {
    std::optional<page::ScriptFound> found = page::DecodeScriptFound(reply);
    if (!found || page::Failed(found->status))
      return Finish(done, found ? found->status : page::kFail);
    if (!found->found) return self.InsertScript(id, done);
    self.scriptedPages.emplace(id, ScriptedPage{found->href});
    self.Arm(id, done);
  });
}

void CWebTextProcess::State::InsertScript(page::DocumentId id, StatusCallback done) {
  Send(page::kInsertScript, page::EncodeDocument(id), [id, done](State& self, GVariant* reply) {
    std::optional<page::StatusText> inserted = page::DecodeStatusText(reply);
    if (!inserted || page::Failed(inserted->status)) {
      return Finish(done, inserted ? inserted->status : page::kFail);
    }
    self.scriptedPages[id] = ScriptedPage{inserted->text};
    self.Arm(id, done);
  });
}

void CWebTextProcess::State::Arm(page::DocumentId id, StatusCallback done) {
  // Noted before the request goes: the click may come back right behind the reply.
  armed.insert(id);
  Send(page::kArm, page::EncodeDocument(id), [id, done](State& self, GVariant* reply) {
    Status status = page::DecodeStatus(reply).value_or(page::kFail);
    if (page::Failed(status)) self.armed.erase(id);
    Finish(done, status);
  });
}

bool CWebTextProcess::HandlePageMessage(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), page::kClicked) != 0) return false;
  // The web process is not trusted: a payload that does not decode is dropped.
  std::optional<page::ClickPoint> point =
      page::DecodeClickPoint(webkit_user_message_get_parameters(message));
  if (point) OnInfoTipClick(*point);
  return true;
}

void CWebTextProcess::OnInfoTipClick(const page::ClickPoint& point) { state_->Drop(point); }

void CWebTextProcess::State::Drop(const page::ClickPoint& point) {
  // A click on a page without the script's entry adds nothing and leaves the handler alone; a
  // click nobody armed for is not the reader's.
  if (scriptedPages.count(point.id) == 0 || armed.erase(point.id) == 0) return;
  Send(page::kDrop, page::EncodeClickPoint(point), [](State& self, GVariant* reply) {
    Finish(self.dropped, page::DecodeStatus(reply).value_or(page::kFail));
  });
}

void CWebTextProcess::SetInfoTipDropped(StatusCallback dropped) {
  state_->dropped = std::move(dropped);
}

const std::map<page::DocumentId, CWebTextProcess::ScriptedPage>& CWebTextProcess::ScriptedPages()
    const {
  return state_->scriptedPages;
}

}  // namespace stashwell
