// The helper object against a small browser object that keeps the browser's side of the contract:
// a service provider site, ShowBrowserBar, documents with identities, events through a connection
// point.

#include <gtest/gtest.h>

#include "browser/StashwellManager.h"
#include "collection/CollectionStore.h"
#include "module/StashwellIds.h"
#include "platform/com/ConnectionPoint.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// A document that has only an identity: the id given by the test, a fixed page id of 1, and no web
// view behind it.
class TestDocument final : public ComObject<IDispatch, IHostWebView> {
 public:
  explicit TestDocument(uint64_t id) : id_(id) {}
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT Invoke(DISPID, const DispParams&, Variant*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT GetWebView(void** view) override {
    *view = nullptr;
    return E_FAIL;
  }
  HRESULT GetPageId(uint64_t* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT GetDocumentId(uint64_t* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  uint64_t id_;
};

// Equality covers both fields, so comparing whole vectors checks which bars were set, in what
// order and how often.
struct BarCall {
  std::string clsid;
  bool show;
  friend bool operator==(const BarCall&, const BarCall&) = default;
};

// The site is also the browser: QueryService returns this object's own interfaces, the helper
// connects to `events_` through the container, and each ShowBrowserBar call is kept in `bars` for
// the test to compare.
class TestBrowser final
    : public ComObject<IWebBrowser2, IConnectionPointContainer, IServiceProvider> {
 public:
  TestBrowser() : events_(MakeComObject<ConnectionPoint>(this, DIID_DWebBrowserEvents2)) {}
  ~TestBrowser() override { events_->Disconnect(); }

  // Loads a new document and fires the events a real load fires.
  ComPtr<IDispatch> Load(uint64_t id) {
    // The document is replaced before the events fire, so a handler that asks for the current
    // document gets the new one. The returned reference lets a test go on asking about it after a
    // later load has replaced it.
    document_ = MakeComObject<TestDocument>(id);
    ComPtr<IDispatch> doc = document_;
    Fire(DISPID_NAVIGATECOMPLETE2);
    Fire(DISPID_DOCUMENTCOMPLETE);
    return doc;
  }
  void Fire(DISPID id) { events_->Fire(id, {}); }
  size_t Sinks() const { return events_->SinkCount(); }
  void NoDocument() { document_.reset(); }

  std::vector<BarCall> bars;
  // When false, QueryInterface denies the connection point container, and the helper has nowhere
  // to connect for events.
  bool offerContainer = true;

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT Invoke(DISPID, const DispParams&, Variant*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT Navigate(std::string_view, const Variant*, const Variant*, const Variant*,
                   const Variant*) override {
    return S_OK;
  }
  HRESULT ShowBrowserBar(const Variant* clsid, const Variant* show, const Variant*) override {
    // An argument that does not convert is recorded as "?" or false, so it shows up as a mismatch
    // in the comparison.
    bars.push_back({clsid->AsString().value_or("?"), show->AsBool().value_or(false)});
    return S_OK;
  }
  HRESULT Quit() override {
    // `document_` is still set while the quit event fires, so a handler can find out which
    // document the window is leaving.
    Fire(DISPID_ONQUIT);
    return S_OK;
  }
  HRESULT get_Document(IDispatch** out) override {
    if (!document_) {
      *out = nullptr;
      return E_FAIL;
    }
    return document_.CopyTo(out);
  }
  HRESULT get_HWND(HWND* out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT get_LocationURL(std::string* url) override {
    *url = "about:blank";
    return S_OK;
  }
  HRESULT get_LocationName(std::string* name) override {
    *name = "";
    return S_OK;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    *out = nullptr;
    if (iid != DIID_DWebBrowserEvents2) return CONNECT_E_NOCONNECTION;
    return ComPtr<IConnectionPoint>(events_.get()).CopyTo(out);
  }
  HRESULT QueryService(REFGUID service, REFIID iid, void** out) override {
    *out = nullptr;
    if (service != SID_SWebBrowserApp) return E_NOINTERFACE;
    // Going through the override below means `offerContainer` also governs what the service
    // provider hands out.
    return QueryInterface(iid, out);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!offerContainer && iid == IConnectionPointContainer::kIid) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, out);
  }

 private:
  ComPtr<ConnectionPoint> events_;
  ComPtr<IDispatch> document_;
};

const BarCall kSidePanelClosed{GuidToString(CLSID_StashwellBand), false};
const BarCall kToolbarShown{GuidToString(CLSID_SearchBand), true};

class ManagerTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    // The store and the completed documents are shared by the whole process, so what an earlier
    // test left would change the first-run and size checks.
    ReleaseCollectionStore();
    CompletedDocuments::Clear();
  }
  void TearDown() override { ReleaseCollectionStore(); }

  // A browser window with its helper object sited, as the host makes one.
  struct Window {
    // Declared before the manager and so destroyed after it: the browser outlives this reference
    // to its helper.
    ComPtr<TestBrowser> browser = MakeComObject<TestBrowser>();
    ComPtr<IObjectWithSite> manager;
  };
  Window Open() {
    Window w;
    EXPECT_EQ(
        CreateComInstance<CStashwellManager>(nullptr, IObjectWithSite::kIid, w.manager.put_void()),
        S_OK);
    // The browser object has several COM bases; the cast names the one through which it is passed
    // as the site.
    EXPECT_EQ(w.manager->SetSite(static_cast<IServiceProvider*>(w.browser.get())), S_OK);
    return w;
  }
  // Follows a closing window: the quit event comes while the helper is still sited, then the site
  // is withdrawn, then the helper is released. The browser object stays, so its sinks can be
  // counted afterwards.
  void Close(Window& w) {
    w.browser->Quit();
    w.manager->SetSite(nullptr);
    w.manager.reset();
  }
  std::string SavedDocument() { return test::ReadFile(temp_.home() + "stashwell.xml"); }
};

TEST_F(ManagerTest, FirstWindowShowsTheToolbarOnceAndSavesTheMarkAway) {
  Window first = Open();
  EXPECT_EQ(first.browser->bars, (std::vector<BarCall>{kSidePanelClosed, kToolbarShown}));
  EXPECT_EQ(SavedDocument().find("ShowToolBar"), std::string::npos) << SavedDocument();
  // Without this check, a missing or empty file would also satisfy the search for the absent mark
  // above.
  EXPECT_NE(SavedDocument().find("<"), std::string::npos) << "the document was saved";

  Window second = Open();
  EXPECT_EQ(second.browser->bars, (std::vector<BarCall>{kSidePanelClosed}));

  // A later process reads the saved document: still no toolbar from the helper object.
  Close(first);
  Close(second);
  // Drops the store held in memory, so the next window has to work from the file.
  ReleaseCollectionStore();
  Window later = Open();
  EXPECT_EQ(later.browser->bars, (std::vector<BarCall>{kSidePanelClosed}));
  Close(later);
}

TEST_F(ManagerTest, RecordsCompletedDocumentsAndForgetsOnlyTheQuittingWindowsCurrentOne) {
  Window a = Open();
  Window b = Open();
  auto loading = MakeComObject<TestDocument>(99);
  EXPECT_FALSE(IsDocumentComplete(loading->GetUnknown())) << "not yet completed";

  auto a1 = a.browser->Load(1);
  auto a2 = a.browser->Load(2);
  auto b1 = b.browser->Load(3);
  EXPECT_TRUE(IsDocumentComplete(a1.get()));
  EXPECT_TRUE(IsDocumentComplete(a2.get()));
  EXPECT_TRUE(IsDocumentComplete(b1.get()));
  // Two loads went through this window, yet its helper still has just one connection.
  EXPECT_EQ(a.browser->Sinks(), 1u);

  // Document 2 is current in this window when it quits; 1 was replaced earlier and 3 belongs to
  // the other window, so only 2 may be forgotten.
  Close(a);
  EXPECT_TRUE(IsDocumentComplete(a1.get())) << "documents navigated away from stay";
  EXPECT_FALSE(IsDocumentComplete(a2.get())) << "the quitting window's current document goes";
  EXPECT_TRUE(IsDocumentComplete(b1.get())) << "another window's document stays";
  EXPECT_EQ(a.browser->Sinks(), 0u) << "disconnected on quit";
  Close(b);
}

TEST_F(ManagerTest, EventsWithoutADocumentAndUnknownEventsChangeNothing) {
  Window w = Open();
  w.browser->NoDocument();
  // The event arrives, but get_Document fails with a null result, so there is nothing to record.
  w.browser->Fire(DISPID_DOCUMENTCOMPLETE);
  w.browser->Fire(DISPID_BEFORENAVIGATE2);
  EXPECT_EQ(CompletedDocuments::Size(), 0u);
  Close(w);
}

TEST_F(ManagerTest, SitesWithoutPartsEndTheSetupQuietly) {
  auto manager = MakeComObject<CStashwellManager>();
  // A site that is no service provider.
  auto document = MakeComObject<TestDocument>(5);
  EXPECT_EQ(manager->SetSite(document->GetUnknown()), S_OK);
  // Starts as a non-null value so that the null check below proves GetSite wrote to it.
  void* out = reinterpret_cast<void*>(1);
  // SetSite reported success for the unsuitable site, but did not keep it.
  EXPECT_EQ(manager->GetSite(IUnknown::kIid, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(manager->GetSite(IUnknown::kIid, nullptr), E_POINTER);

  // A browser without a connection point container still gets its bars set.
  auto browser = MakeComObject<TestBrowser>();
  browser->offerContainer = false;
  // The same helper is given a second site, so the failed setup before must not stop this one.
  EXPECT_EQ(manager->SetSite(static_cast<IServiceProvider*>(browser.get())), S_OK);
  EXPECT_EQ(browser->bars.front(), kSidePanelClosed);
  EXPECT_EQ(browser->Sinks(), 0u);
  EXPECT_EQ(manager->SetSite(nullptr), S_OK);
}

TEST_F(ManagerTest, UnsitingWithoutQuitDisconnects) {
  Window w = Open();
  EXPECT_EQ(w.browser->Sinks(), 1u);
  // Withdrawing the site must drop the connection by itself, since no quit event has been fired
  // here.
  w.manager->SetSite(nullptr);
  EXPECT_EQ(w.browser->Sinks(), 0u);
}

}  // namespace
}  // namespace stashwell
