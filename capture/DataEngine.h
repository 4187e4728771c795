#pragma once
// CDataEngine: turns the page a web view shows into an entry of the collection. SavePage writes a
// snapshot file Stashwell/<KEY>.html and announces a saved-page entry (kind 2); SaveLink announces
// a link entry (kind 3). A new entry goes into the folder selected in the panel of the page's
// window (else in the panel of this process shown last), or under the root when no panel is open;
// every open panel, in every process, learns of it.
// The page lives in a web process, so each save finishes later, through its callback, with an
// outcome the reader can be told: a failure is never reported as a success, and a failed save
// leaves neither a file nor an entry behind.

#include <functional>
#include <string>

#include "capture/ResourceCounts.h"
#include "platform/dom/PageProtocol.h"

typedef struct _WebKitWebView WebKitWebView;

namespace stashwell {

class IActivePanel;

struct SaveOutcome {
  bool saved = false;   // an entry was made, or an opened snapshot's file was replaced
  std::string key;      // the key of that entry
  std::string message;  // one sentence for the reader: what happened, or why nothing was saved
};

class CDataEngine {
 public:
  using Done = std::function<void(const SaveOutcome&)>;

  CDataEngine() = default;
  virtual ~CDataEngine();
  CDataEngine(const CDataEngine&) = delete;
  CDataEngine& operator=(const CDataEngine&) = delete;

  // Keeps a counted reference to the view whose page is saved (nullptr lets go); 0.
  int SetBrowser(WebKitWebView* view);

  // Saves the page as it now stands: a new entry for a web page; for an opened snapshot, its
  // file is replaced when the panel's selected entry is that snapshot.
  virtual void SavePage(Done done = {});
  // Saves the page's address as a new link entry (web pages only).
  virtual void SaveLink(Done done = {});

  // The filing steps once the page's text is known (the view is not needed for them). `panel` is
  // this process's active panel, or null.
  // A page goes into a new entry, unless it is an opened snapshot of an entry of the collection,
  // whose file is then replaced; `counts` tell how its resources fared, for the message.
  static SaveOutcome FilePage(const page::SavedText& saved, IActivePanel* panel,
                              const capture::ResourceCounts& counts);
  static SaveOutcome FilePage(const page::SavedText& saved, IActivePanel* panel) {
    return FilePage(saved, panel, {});
  }
  static SaveOutcome FileLink(const page::SavedText& saved, IActivePanel* panel);

 private:
  WebKitWebView* view_ = nullptr;
};

}  // namespace stashwell
