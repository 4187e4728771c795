#include "browser/StashwellManager.h"

#include <mutex>
#include <set>
#include <utility>

#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "module/StashwellIds.h"

namespace stashwell {
namespace {

// A document's key in the record: (1, host document number) or (0, object identity).
using DocumentKey = std::pair<int, uint64_t>;

std::mutex g_completedMutex;
std::set<DocumentKey>& Completed() {
  static std::set<DocumentKey> completed;
  return completed;
}

DocumentKey KeyOf(IUnknown* document) {
  uint64_t number = 0;
  if (auto host = QueryAs<IHostWebView>(document); host && SUCCEEDED(host->GetDocumentId(&number))) {
    return {1, number};
  }
  return {0, reinterpret_cast<uintptr_t>(Identity(document))};
}

ComPtr<IDispatch> CurrentDocument(IWebBrowser2* browser) {
  ComPtr<IDispatch> document;
  if (browser == nullptr || FAILED(browser->get_Document(document.put()))) return nullptr;
  return document;
}

}  // namespace

void CompletedDocuments::Add(IUnknown* document) {
  if (document == nullptr) return;
  std::lock_guard lock(g_completedMutex);
  Completed().insert(KeyOf(document));
}

void CompletedDocuments::Remove(IUnknown* document) {
  if (document == nullptr) return;
  std::lock_guard lock(g_completedMutex);
  Completed().erase(KeyOf(document));
}

bool CompletedDocuments::Contains(IUnknown* document) {
  if (document == nullptr) return false;
  std::lock_guard lock(g_completedMutex);
  return Completed().count(KeyOf(document)) == 1;
}

size_t CompletedDocuments::Size() {
  std::lock_guard lock(g_completedMutex);
  return Completed().size();
}

void CompletedDocuments::Clear() {
  std::lock_guard lock(g_completedMutex);
  Completed().clear();
}

bool IsDocumentComplete(IUnknown* document) { return CompletedDocuments::Contains(document); }

CStashwellManager::~CStashwellManager() = default;

HRESULT CStashwellManager::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CStashwellManager::Invoke(DISPID id, const DispParams&, Variant*) {
  if (id == DISPID_DOCUMENTCOMPLETE) {
    // The browser's current top-level document, whichever frame completed.
    if (auto document = CurrentDocument(browser_.get())) CompletedDocuments::Add(document.get());
  } else if (id == DISPID_ONQUIT) {
    OnBrowserQuit();
  }
  return S_OK;
}

HRESULT CStashwellManager::SetSite(IUnknown* site) {
  if (site == nullptr) {
    // A window that closes without OnQuit must not stay connected: the connection holds this
    // object and this object holds the browser.
    if (cookie_ != 0) UnadviseBrowserEvents();
    problemFeed_.reset();
    browser_.reset();
    return S_OK;
  }
  auto services = QueryAs<IServiceProvider>(site);
  if (!services) return S_OK;
  if (cookie_ != 0) UnadviseBrowserEvents();  // sited again: one connection only
  ComPtr<IWebBrowser2> browser;
  if (FAILED(services->QueryService(SID_SWebBrowserApp, IWebBrowser2::kIid, browser.put_void())) ||
      !browser) {
    return S_OK;
  }
  browser_ = browser;
  connectionPoints_ = browser_.As<IConnectionPointContainer>();
  AdviseBrowserEvents();
  // Before the store is first read here, so that a collection that cannot be written at all is
  // told as the window opens.
  problemFeed_ = std::make_unique<WindowProblemFeed>(browser_.get());
  // The side panel starts closed in every new window, whatever the browser remembered.
  ShowBand(CLSID_StashwellBand, false);
  ShowToolbarOnFirstRun();
  return S_OK;
}

HRESULT CStashwellManager::GetSite(REFIID, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return E_FAIL;
}

HRESULT CStashwellManager::AdviseBrowserEvents() {
  // Without a container there is nothing to connect to; the window then records no documents.
  if (!connectionPoints_) return E_FAIL;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = connectionPoints_->FindConnectionPoint(DIID_DWebBrowserEvents2, point.put());
  if (FAILED(hr)) return hr;
  return point->Advise(GetUnknown(), &cookie_);
}

HRESULT CStashwellManager::UnadviseBrowserEvents() {
  if (!connectionPoints_) return E_FAIL;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = connectionPoints_->FindConnectionPoint(DIID_DWebBrowserEvents2, point.put());
  if (FAILED(hr)) return hr;
  hr = point->Unadvise(cookie_);
  cookie_ = 0;
  return hr;
}

void CStashwellManager::OnBrowserQuit() {
  // Keep this object alive through the call: unadvising may drop the browser's reference on it.
  ComPtr<IUnknown> self(GetUnknown());
  UnadviseBrowserEvents();
  problemFeed_.reset();
  if (auto document = CurrentDocument(browser_.get())) CompletedDocuments::Remove(document.get());
}

void CStashwellManager::ShowBand(const CLSID& band, bool show) {
  Variant clsid(GuidToString(band));
  Variant flag(show);
  Variant size;
  browser_->ShowBrowserBar(&clsid, &flag, &size);
}

void CStashwellManager::ShowToolbarOnFirstRun() {
  CCollectionStore& store = GetCollectionStore();
  if (!store.GetShowToolBar()) return;
  // Once per installation: afterwards the browser's own memory of shown toolbars decides.
  ClearFirstRunMark("ShowToolBar");
  GetCollectionStore().Save();
  ShowBand(CLSID_SearchBand, true);
}

}  // namespace stashwell
