#pragma once
// CStashwellManager: the browser helper object, one per browser window. On siting it connects to
// the window's browser events, closes the side panel and, on the first run, shows the toolbar; it
// keeps the process's record of completed documents and tells the window when the collection
// cannot be written; when the window quits it disconnects.

#include <cstdint>
#include <memory>

#include "browser/WindowProblemFeed.h"
#include "module/StashwellInterfaces.h"
#include "platform/com/ComObject.h"
#include "platform/com/WebBrowser.h"

namespace stashwell {

// True when `document` (a document object from the browser's get_Document) has finished loading
// in some window of this process. Documents are told apart by the host's document identity
// number when they offer one (numbers are never reused), else by their object identity.
bool IsDocumentComplete(IUnknown* document);

// The process-wide record behind IsDocumentComplete.
class CompletedDocuments {
 public:
  static void Add(IUnknown* document);
  static void Remove(IUnknown* document);
  static bool Contains(IUnknown* document);
  static size_t Size();
  static void Clear();
};

class CStashwellManager : public ComObject<IStashwellManager, IObjectWithSite> {
 public:
  CStashwellManager() = default;
  ~CStashwellManager() override;

  // IDispatch: the event entry. DocumentComplete records the browser's current document, OnQuit
  // runs OnBrowserQuit; every event answers S_OK.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT Invoke(DISPID id, const DispParams& params, Variant* result) override;

  // IObjectWithSite. SetSite always answers S_OK.
  HRESULT SetSite(IUnknown* site) override;
  HRESULT GetSite(REFIID iid, void** out) override;

  // Connects this object to the browser's DWebBrowserEvents2 connection point; the status of the
  // last step.
  virtual HRESULT AdviseBrowserEvents();
  virtual HRESULT UnadviseBrowserEvents();
  // Disconnects and forgets the window's current document in the completed record.
  virtual void OnBrowserQuit();

 private:
  void ShowBand(const CLSID& band, bool show);
  void ShowToolbarOnFirstRun();

  ComPtr<IUnknown> site_;  // never set: GetSite answers E_FAIL
  ComPtr<IWebBrowser2> browser_;
  ComPtr<IConnectionPointContainer> connectionPoints_;
  DWORD cookie_ = 0;
  std::unique_ptr<WindowProblemFeed> problemFeed_;
};

}  // namespace stashwell
