#pragma once
// The toolbar's formatting object: formats the selection of the page a web view shows and drops
// note boxes on it. Each operation asks the view's page side afresh (the page lives in a web
// process), so the results arrive later, through the callback, as 32-bit statuses.

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "markup/ILinkPrompt.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell {

class CWebTextProcess {
 public:
  using StatusCallback = std::function<void(page::Status)>;
  // AddInfoTip's answer when the page was still loading after a few seconds: not armed.
  static constexpr page::Status kStillLoading = 0x8000000A;

  // A page that has the note script: its address when the entry was made. The page's own click
  // handler stays in the web process, beside the document it belongs to.
  struct ScriptedPage {
    std::string address;
  };

  explicit CWebTextProcess(ILinkPrompt* prompt = nullptr);  // prompt not owned; may be null
  ~CWebTextProcess();
  CWebTextProcess(const CWebTextProcess&) = delete;
  CWebTextProcess& operator=(const CWebTextProcess&) = delete;

  // Stores a counted reference to the view whose page is formatted (nullptr lets go); 0.
  int SetBrowser(WebKitWebView* view);

  void ToggleBold(StatusCallback done = {});
  void ToggleItalic(StatusCallback done = {});
  void ToggleUnderline(StatusCallback done = {});
  void ToggleTextColor(StatusCallback done = {});  // red, or clears red throughout
  void ToggleBackColor(StatusCallback done = {});  // yellow, or clears yellow throughout
  // Asks for the address (prefilled with the current link); empty unlinks; unsafe schemes refused.
  void EditHyperlink(StatusCallback done = {});

  // Arms the page: the next click in it drops one note box (inserting the note script first when
  // the page does not have it). A page still loading is armed once its document is complete, or
  // the press ends in kStillLoading.
  void AddInfoTip(StatusCallback done = {});
  // The page's armed click: drops the box when the document has the script and was armed by a
  // press; one click is taken per press, any further ones are ignored.
  void OnInfoTipClick(const page::ClickPoint& point);
  // A page message for this object (the armed click); true when it was one. The object listens on
  // the view itself; a host that routes page messages to subscribers may call this instead.
  bool HandlePageMessage(WebKitUserMessage* message);
  // Told the status of each drop after it is done (for whoever waits for the box).
  void SetInfoTipDropped(StatusCallback dropped);

  const std::map<page::DocumentId, ScriptedPage>& ScriptedPages() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace stashwell
