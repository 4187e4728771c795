// The side band and its panel dialog for real: a GTK window with a WebKit view, the host's band
// site and browser object, the process's collection store on a temporary home.

#include <gdk/gdkkeysyms.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <sys/stat.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "collection/CollectionStore.h"
#include "host/BandSite.h"
#include "host/BrowserObject.h"
#include "module/StashwellIds.h"
#include "browser/ActivePanel.h"
#include "panel/SearchView.h"
#include "panel/StashwellBand.h"
#include "panel/StashwellDlg.h"
#include "platform/paths/Directories.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using test::ReadFile;
using test::WriteFile;

// One home for the whole binary: the process store, the shared panel block and the notices
// belong to the process, as they do in the browser.
test::TempHome* home = nullptr;

// Process-wide set-up that gtest runs once before the first test and once after the last. It
// prepares the temporary home, the environment variables and the toolkit, in that order, because
// the toolkit reads its surroundings when it starts.
class PanelEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // A value inherited from the developer's shell must not reach the tests, which put their
    // favourites under the temporary home.
    unsetenv("STASHWELL_FAVORITES");
    home = new test::TempHome();
    // An autolaunched session bus would outlive the temporary runtime folder, and WebKit's
    // sandbox then fails to start its bus proxy.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
    // gtk_init_check reports a missing display by its return value instead of ending the process.
    // The fatal assertion leaves SetUp at once, and gtest then runs no test.
    ASSERT_TRUE(gtk_init_check()) << "no display";
    // There is no Gtk::Application here to do this. It registers the gtkmm wrapper classes, which
    // the Glib::wrap calls on C widgets below depend on.
    Gtk::init_gtkmm_internals();
  }
  // The store is released while the home it works in still exists; the folder is deleted after it.
  void TearDown() override {
    ReleaseCollectionStore();
    delete home;
  }
};
// The call registers the environment during static initialisation, before any test runs. gtest
// takes ownership of the object, so nothing here deletes it.
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new PanelEnvironment);

// Runs the default main loop without blocking until the condition holds or the time is up. The
// condition is tested before the first iteration, so one that is already true returns at once. It
// is called many times, so any side effect in it repeats.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    // The clock is read after the condition has failed, so a condition that came true during the
    // last iteration still counts as success, even past the deadline.
    if (std::chrono::steady_clock::now() > until) return false;
    // An iteration that dispatched something is followed at once by the next test of the
    // condition; the pause is for an idle loop, so that waiting does not use up a processor.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Lets up to twenty ready sources run and never waits for one. This suits work that is already
// queued, such as focus changes; anything that takes time, such as a page load or a dialog
// opening, needs WaitUntil.
void Settle() {
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
}

// The collection most tests start from. The top folder holds Reading, A Link and Gone in that
// order, and Reading holds two pages, one with a key shaped like a path. The deletion test depends
// on both the order and the count, so changes here reach its expectations.
constexpr const char* kCollection = R"(<?xml version="1.0" encoding="UTF-8"?>
<FOLDER KEY="00000000000000000000000000000001" NAME="Stashwell">
  <FOLDER KEY="f0000000000000000000000000000001" NAME="Reading" VALUE="\Reading">
    <HTML KEY="a0000000000000000000000000000001" NAME="My Page" VALUE="My Page" LINK="https://page.example/"/>
    <HTML KEY="bad/../../key" NAME="Hostile" VALUE="Hostile" LINK="https://x.example/"/>
  </FOLDER>
  <LINK KEY="c0000000000000000000000000000001" NAME="A Link" VALUE="" LINK="https://link.example/"/>
  <HTML KEY="d0000000000000000000000000000001" NAME="Gone" VALUE="Gone" LINK="https://gone.example/"/>
</FOLDER>
)";
// These four keys repeat the KEY attributes of the collection above and must change together with
// them.
constexpr const char* kFolderKey = "f0000000000000000000000000000001";
constexpr const char* kPageKey = "a0000000000000000000000000000001";
constexpr const char* kLinkKey = "c0000000000000000000000000000001";
// The entry is in the collection, but SetUp removes its page file, which makes it the page without
// a snapshot.
constexpr const char* kGoneKey = "d0000000000000000000000000000001";

// Builds the path by plain joining: home() brings its own closing slash, while root() and
// runtime() get theirs from the code that uses them. It needs the environment's SetUp to have run,
// since home is null until then.
std::string PageFile(const std::string& key) { return home->home() + "Stashwell/" + key + ".html"; }

// Gives each test a fresh collection on disk and a browser-like window: an empty column for the
// panel beside a page column with an entry and a web view. Tests add panels with OpenBand, and
// TearDown closes whatever is still open.
class PanelTest : public testing::Test {
 protected:
  void SetUp() override {
    // The store belongs to the process and would carry the previous test's entries over. It is
    // released before the files are rewritten, so that the next use starts from the new ones.
    ReleaseCollectionStore();
    test::RemoveTree(home->home() + "Favorites");
    WriteFile(home->home() + "stashwell.xml", kCollection);
    // The length is given because the text contains zero bytes, at the first of which a plain C
    // string would end. It is a two-byte UTF-16 mark followed by the eight characters <p>saved at
    // two bytes each: 2 + 16 = 18.
    WriteFile(PageFile(kPageKey), std::string("\xFF\xFE<\0p\0>\0s\0a\0v\0e\0d\0", 18));
    // The result is ignored because the file may well not be there.
    g_remove(PageFile(kGoneKey).c_str());

    // The fixture owns the window and deletes it in TearDown. The widgets below are managed, so
    // they belong to the container they are put in and go with the window.
    window_ = new Gtk::Window();
    window_->set_default_size(800, 600);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    container_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    container_->set_vexpand(true);
    row->append(*container_);
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    outside_ = Gtk::make_managed<Gtk::Entry>();
    page->append(*outside_);
    // A plain pointer without a reference of its own: the page column takes the new view over when
    // it is appended, so view_ is valid until the window is deleted.
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    Gtk::Widget* viewWidget = Glib::wrap(GTK_WIDGET(view_));
    viewWidget->set_hexpand(true);
    viewWidget->set_vexpand(true);
    page->append(*viewWidget);
    row->append(*page);
    window_->set_child(*row);
    // The hooks stand in for what the browser itself does when a panel asks for a bar to be shown
    // or hidden. They capture the fixture, which outlives the browser object.
    host::BrowserObject::Hooks hooks;
    hooks.showBar = [this](const CLSID& clsid, bool show) {
      // The request is noted before any band is closed, so the record is complete even when the
      // closing below destroys the panel that asked.
      bars_.push_back(GuidToString(clsid) + (show ? " shown" : " hidden"));
      // As the browser does: hiding the bar closes its band at once, inside the call.
      if (!show && closeOnHide_)
        for (auto& band : bands_) CloseBand(band);
      return S_OK;
    };
    hooks.close = [] {};
    browser_ = MakeComObject<host::BrowserObject>(view_, GTK_WIDGET(window_->gobj()), hooks);
    // The window is shown before any band is opened, because tests check focus and mapped widgets,
    // which need a window on screen.
    window_->present();
  }

  // Takes things down in reverse order of use: the bands let go of their sites, then the browser
  // object is disconnected, then the window with its widgets goes. The pending main loop work runs
  // before the store is released.
  void TearDown() override {
    // Bands already closed by the hide hook have empty pointers, which CloseBand passes over.
    for (auto& band : bands_) CloseBand(band);
    bands_.clear();
    browser_->Disconnect();
    browser_.reset();
    delete window_;
    Settle();
    ReleaseCollectionStore();
  }

  // A band together with the site it was opened on. After CloseBand both pointers are empty while
  // the entry itself stays in bands_.
  struct Hosted {
    ComPtr<CStashwellBand> band;
    ComPtr<host::BandSite> site;
  };

  // The band as the browser opens it: created, sited, its window placed, sized and shown.
  CStashwellBand& OpenBand() {
    Hosted hosted;
    hosted.band = MakeComObject<CStashwellBand>();
    // The site gets the container as its window, the browser object as the source of services, and
    // a callback for focus changes. The callback captures the fixture, so it must not run after
    // the fixture is gone; CloseBand detaches the site.
    hosted.site = MakeComObject<host::BandSite>(GTK_WIDGET(container_->gobj()),
                                                static_cast<IServiceProvider*>(browser_.get()),
                                                [this](IUnknown* object, bool focus) {
                                                  // The pointer is stored without a reference. It
                                                  // serves for comparing identities and must not be
                                                  // called through later.
                                                  focusReports_.push_back({object, focus});
                                                });
    EXPECT_EQ(hosted.band->SetSite(static_cast<IOleWindow*>(hosted.site.get())), S_OK);
    HWND window = nullptr;
    // Asked for after SetSite, since a band without a site has no window and answers null.
    hosted.band->GetWindow(&window);
    EXPECT_NE(window, nullptr);
    GtkWidget* widget = WidgetFromHwnd(window);
    // A widget can have one parent at most, so it is appended when the band has not already been
    // placed in a container.
    if (gtk_widget_get_parent(widget) == nullptr) gtk_box_append(container_->gobj(), widget);
    gtk_widget_set_vexpand(widget, TRUE);
    hosted.band->ShowDW(TRUE);
    // The vector stores counted pointers, and the caller gets a reference to the band object, not
    // to the vector's slot. A band returned earlier therefore stays valid when opening another
    // makes the vector grow.
    bands_.push_back(hosted);
    Settle();
    return *bands_.back().band;
  }

  // Closes in the order a host does: the panel window first, then the band lets go of its site,
  // then the site is detached, and the references are dropped last. It is used both by TearDown
  // and by the hide hook.
  void CloseBand(Hosted& hosted) {
    // Makes a second call for the same entry do nothing, as happens when the hook has closed a
    // band before TearDown reaches it.
    if (!hosted.band) return;
    hosted.band->CloseDW(0);
    hosted.band->SetSite(nullptr);
    hosted.site->Detach();
    hosted.band.reset();
    hosted.site.reset();
  }

  // A web view that has loaded nothing has a null address, which becomes an empty string here so
  // that comparisons need no special case.
  std::string ViewUri() {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }

  // Waits for an exact match of the address, within the five seconds WaitUntil allows by default.
  // The address is all it looks at, so it does not show that a page was loaded successfully.
  bool WaitForUri(const std::string& uri) {
    return WaitUntil([&] { return ViewUri() == uri; });
  }

  Gtk::Window* window_ = nullptr;
  Gtk::Box* container_ = nullptr;
  // An entry in the page column, outside every panel. Tests move the focus to it to take the focus
  // away from the panel.
  Gtk::Entry* outside_ = nullptr;
  WebKitWebView* view_ = nullptr;
  ComPtr<host::BrowserObject> browser_;
  // Every band opened by OpenBand, in order of opening, including those a test has closed itself.
  std::vector<Hosted> bands_;
  // One line for each show or hide request: the class id followed by the word shown or hidden.
  std::vector<std::string> bars_;
  // Off by default, so a hide request is just recorded. When on, the hook closes all bands inside
  // the call.
  bool closeOnHide_ = false;
  // What the sites were told about focus, in order: the object concerned and whether it gained the
  // focus.
  std::vector<std::pair<IUnknown*, bool>> focusReports_;
};

// The band is created directly instead of through OpenBand, so these are the answers a host gets
// before any site is set and before a window exists.
TEST_F(PanelTest, BandAnswersItsSizesCaptionAndPersistence) {
  auto band = MakeComObject<CStashwellBand>();
  // Starts from a value that is not null, so that a null afterwards proves GetWindow wrote to it.
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(band->GetWindow(&window), S_OK);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(band->GetWindow(nullptr), E_INVALIDARG);
  DESKBANDINFO info;
  // Asks for every field, including the background colour. The band clears that one bit in its
  // answer, which tells the host that it supplies no colour.
  info.dwMask = DBIM_MINSIZE | DBIM_MAXSIZE | DBIM_INTEGRAL | DBIM_ACTUAL | DBIM_TITLE |
                DBIM_MODEFLAGS | DBIM_BKCOLOR;
  ASSERT_EQ(band->GetBandInfo(0, DBIF_VIEWMODE_VERTICAL, &info), S_OK);
  EXPECT_EQ(info.dwMask & DBIM_BKCOLOR, 0u);
  EXPECT_EQ(std::make_pair(info.ptMinSize.x, info.ptMinSize.y), std::make_pair(250, 20));
  // In this structure a maximum height of -1 means there is no limit.
  EXPECT_EQ(std::make_pair(info.ptMaxSize.x, info.ptMaxSize.y), std::make_pair(0, -1));
  EXPECT_EQ(std::make_pair(info.ptIntegral.x, info.ptIntegral.y), std::make_pair(1, 1));
  EXPECT_EQ(std::make_pair(info.ptActual.x, info.ptActual.y), std::make_pair(250, 20));
  EXPECT_EQ(info.wszTitle, "Stashwell Assistant");
  EXPECT_EQ(info.dwModeFlags, DBIMF_VARIABLEHEIGHT);
  EXPECT_EQ(band->GetBandInfo(0, 0, nullptr), S_OK);
  CLSID clsid{};
  EXPECT_EQ(band->GetClassID(&clsid), S_OK);
  EXPECT_EQ(GuidToString(clsid), GuidToString(CLSID_StashwellBand));
  // S_FALSE is a success code that means no, so the exact value is compared; a test for mere
  // success would not tell it from S_OK. HasFocusIO below answers in the same way.
  EXPECT_EQ(band->IsDirty(), S_FALSE);
  EXPECT_EQ(band->Save(nullptr, TRUE), S_OK);
  EXPECT_EQ(band->GetSizeMax(nullptr), E_NOTIMPL);
  EXPECT_EQ(band->ResizeBorderDW(nullptr, nullptr, FALSE), E_NOTIMPL);
  EXPECT_EQ(band->HasFocusIO(), S_FALSE);
  EXPECT_EQ(band->CloseDW(0), S_OK) << "closing before siting";
  ComPtr<IUnknown> site;
  // Without a site the call must fail and also leave the caller's pointer empty, since callers may
  // look at either.
  EXPECT_EQ(band->GetSite(IUnknown::kIid, site.put_void()), E_FAIL);
  EXPECT_FALSE(site);
  ComPtr<IUnknown> unknown;
  // Base interfaces such as IPersist are listed beside the ones derived from them, because
  // QueryInterface compares identifiers: answering for the derived interface does not by itself
  // answer for its base.
  for (const IID& iid : {IStashwellBand::kIid, IOleWindow::kIid, IDockingWindow::kIid,
                         IDeskBand::kIid, IObjectWithSite::kIid, IPersist::kIid,
                         IPersistStream::kIid, IInputObject::kIid, IDispatch::kIid}) {
    EXPECT_EQ(band->QueryInterface(iid, unknown.put_void()), S_OK) << GuidToString(iid);
  }
}

TEST_F(PanelTest, SiteWithoutWindowOrFocusSiteIsRefused) {
  auto band = MakeComObject<CStashwellBand>();
  // A site built on a null widget has no window to give, so the band cannot create its panel on
  // it.
  auto noWindow = MakeComObject<host::BandSite>(nullptr, nullptr, nullptr);
  EXPECT_EQ(band->SetSite(static_cast<IOleWindow*>(noWindow.get())), E_FAIL);
  HWND window = nullptr;
  // The refused site must leave nothing half built: the band still has no window, and clearing the
  // site afterwards succeeds.
  band->GetWindow(&window);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(band->SetSite(nullptr), S_OK);
}

// Follows the active panel through showing, hiding and closing. Showing or hiding makes a band the
// active one, while closing hands the role to a band that is still open, or to none.
TEST_F(PanelTest, ActivePanelIsTheBandShownOrHiddenLast) {
  CStashwellBand& first = OpenBand();
  EXPECT_EQ(ActivePanelBand(), static_cast<IActivePanel*>(&first));
  CStashwellBand& second = OpenBand();
  EXPECT_EQ(ActivePanelBand(), static_cast<IActivePanel*>(&second));
  first.ShowDW(FALSE);
  EXPECT_EQ(ActivePanelBand(), static_cast<IActivePanel*>(&first)) << "hiding makes it active too";
  EXPECT_FALSE(first.dialog()->get_visible());
  // At this point first is the active one because it was hidden last, so closing second must not
  // disturb it.
  second.CloseDW(0);
  EXPECT_EQ(ActivePanelBand(), static_cast<IActivePanel*>(&first))
      << "closing another window's panel leaves this one";
  // Closed directly, so its entry remains in bands_ and TearDown closes it again. CloseDW
  // therefore has to accept a second call.
  first.CloseDW(0);
  EXPECT_EQ(ActivePanelBand(), nullptr);

  // The opposite case to the one above: here the band being closed is itself the active one, and
  // the role falls back to the band opened before it.
  CStashwellBand& third = OpenBand();
  CStashwellBand& fourth = OpenBand();
  fourth.CloseDW(0);
  EXPECT_EQ(ActivePanelBand(), static_cast<IActivePanel*>(&third))
      << "closing the active panel leaves the saver the panel still open";
}

// Exercises the panel through the interface the page saver uses: select an entry by key, then ask
// which folder a new page would go into. For a page or a link this is the folder that holds it.
TEST_F(PanelTest, ActivePanelAnswersThePageSaver) {
  CStashwellBand& band = OpenBand();
  IActivePanel* panel = ActivePanelBand();
  ASSERT_EQ(panel, static_cast<IActivePanel*>(&band));
  EXPECT_NE(panel->TreeWindow(), 0u);
  EXPECT_EQ(panel->TreeWindow(), band.dialog()->Tree().Window());
  ASSERT_TRUE(panel->SelectItemByKey(kPageKey));
  EXPECT_EQ(panel->SelectedItemKey(), kPageKey);
  EXPECT_EQ(panel->TargetFolderKey(), kFolderKey) << "a page's folder";
  ASSERT_TRUE(panel->SelectItemByKey(kLinkKey));
  EXPECT_EQ(panel->TargetFolderKey(), "00000000000000000000000000000001")
      << "the root holds the link";
  // An unknown key gives false and leaves the earlier selection in place, which the next check
  // confirms.
  EXPECT_FALSE(panel->SelectItemByKey("ffffffffffffffffffffffffffffffff"));
  EXPECT_EQ(panel->SelectedItemKey(), kLinkKey);
}

TEST_F(PanelTest, EachWindowsSaverFindsThePanelOfItsOwnWindow) {
  CStashwellBand& first = OpenBand();
  // A folder is selected here and a link in the second panel, so the two panels give different
  // target folders and a mix-up would show.
  ASSERT_TRUE(first.SelectItemByKey(kFolderKey));
  // A second browser window of the same process, whose panel is shown after the first one.
  Gtk::Window other;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  WebKitWebView* otherView = WEBKIT_WEB_VIEW(webkit_web_view_new());
  box->append(*Glib::wrap(GTK_WIDGET(otherView)));
  other.set_child(*box);
  host::BrowserObject::Hooks hooks;
  hooks.showBar = [](const CLSID&, bool) { return S_OK; };
  hooks.close = [] {};
  // The second window is put together by hand because the fixture has just one browser object and
  // container. Nothing of it is recorded in bands_, so the test must also close it by hand.
  auto otherBrowser = MakeComObject<host::BrowserObject>(otherView, GTK_WIDGET(other.gobj()), hooks);
  auto second = MakeComObject<CStashwellBand>();
  auto site = MakeComObject<host::BandSite>(GTK_WIDGET(box->gobj()),
                                            static_cast<IServiceProvider*>(otherBrowser.get()),
                                            [](IUnknown*, bool) {});
  ASSERT_EQ(second->SetSite(static_cast<IOleWindow*>(site.get())), S_OK);
  HWND window = nullptr;
  second->GetWindow(&window);
  // As in OpenBand, the band's window exists once it has a site, and it has to be placed in the
  // box before it is shown.
  box->append(*Glib::wrap(WidgetFromHwnd(window)));
  second->ShowDW(TRUE);
  other.present();
  Settle();
  ASSERT_TRUE(second->SelectItemByKey(kLinkKey));

  EXPECT_EQ(ActivePanelBand(), static_cast<IActivePanel*>(second.get())) << "shown last";
  // A view leads to the panel of its own window. When there is no match, as for null or for the
  // address of an entry that is no web view, the answer falls back to the panel shown last, here
  // the second.
  struct Row {
    const char* name;
    const void* view;
    IActivePanel* expected;
  } rows[] = {
      {"the first window", view_, &first},
      {"the second window", otherView, second.get()},
      {"no window", nullptr, second.get()},
      {"a window without a panel", outside_, second.get()},
  };
  for (const Row& row : rows) EXPECT_EQ(PanelBandForView(row.view), row.expected) << row.name;
  EXPECT_EQ(PanelBandForView(view_)->TargetFolderKey(), kFolderKey)
      << "a page saved in the first window goes into the folder selected there";

  // With its panel closed, the second window no longer has one of its own, so its view falls back
  // to the first. The remaining steps release the band and its site before the local window is
  // destroyed.
  second->CloseDW(0);
  EXPECT_EQ(PanelBandForView(otherView), static_cast<IActivePanel*>(&first))
      << "a window whose panel closed gets the one still open";
  EXPECT_EQ(PanelBandForView(view_), static_cast<IActivePanel*>(&first));
  second->SetSite(nullptr);
  site->Detach();
  second.reset();
  first.CloseDW(0);
  // The fallback ends here: with no panel open there is nothing to hand out, even for a known
  // view.
  EXPECT_EQ(PanelBandForView(view_), nullptr);
  // The browser object refers to widgets of the local window, so it is disconnected before that
  // window goes out of scope.
  otherBrowser->Disconnect();
}

// The attribute in the collection file asks for the import. Opening the first panel carries it
// out, removes the attribute and saves, which is why a second panel finds nothing to do.
TEST_F(PanelTest, FirstPanelImportsTheFavouritesOnceAndSaves) {
  // Replaces the file written by SetUp before anything in this test has used the store, so the
  // store's first use reads this one.
  WriteFile(home->home() + "stashwell.xml",
            "<FOLDER KEY=\"00000000000000000000000000000001\" NAME=\"Stashwell\" "
            "ImportFavoriteLinks=\"1\"/>");
  WriteFile(home->home() + "Favorites/News/daily.url",
            "[InternetShortcut]\r\nURL=https://daily.example/\r\n");
  WriteFile(home->home() + "Favorites/home.url",
            "[InternetShortcut]\r\nURL=http://home.example/\r\n");
  // An address that is a script instead of a web location; the import has to leave it out.
  WriteFile(home->home() + "Favorites/bad.url",
            "[InternetShortcut]\r\nURL=javascript:alert(1)\r\n");
  CStashwellBand& first = OpenBand();
  std::string saved = ReadFile(home->home() + "stashwell.xml");
  EXPECT_EQ(saved.find("ImportFavoriteLinks"), std::string::npos) << saved;
  EXPECT_NE(saved.find("https://daily.example/"), std::string::npos) << saved;
  EXPECT_NE(saved.find("http://home.example/"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("javascript"), std::string::npos) << saved;
  // Positions in the saved text give the order of the entries, so the folder must appear earlier
  // in the file than the link beside it.
  EXPECT_LT(saved.find("NAME=\"News\""), saved.find("NAME=\"home\"")) << "folders come first";
  const std::size_t nodes = GetCollectionStore().IndexSize();
  // The top folder, the News folder, the daily link inside it and the home link make four. The
  // script address would have made five.
  EXPECT_EQ(nodes, 4u);
  // The imported entries are in the tree, which filled itself after the import.
  CTreeCtrl& tree = first.dialog()->Tree();
  EXPECT_EQ(tree.FindItemByKey("00000000000000000000000000000001") != 0, true);
  std::vector<CStashwellNode*> children;
  GetCollectionStore().GetRootNode()->GetChildren(children);
  // The root's own children are News and home; daily is one level down.
  ASSERT_EQ(children.size(), 2u);
  std::string key;
  // Folders come first, so index 1 is the home link. Its key was made during the import, so it is
  // read from the store and then looked up in the tree.
  children[1]->GetKey(key);
  EXPECT_NE(tree.FindItemByKey(key), 0u);

  WriteFile(home->home() + "Favorites/later.url",
            "[InternetShortcut]\r\nURL=http://later.example/\r\n");
  OpenBand();
  // Had the import run again, later.url would have raised the count from 4 to 5.
  EXPECT_EQ(GetCollectionStore().IndexSize(), nodes) << "a later panel imports nothing";
}

// With text half as large again the panel grows with its controls: at its natural size every
// control gets at least what it needs and none covers another.
TEST_F(PanelTest, LargerTextGrowsThePanelWithoutOverlap) {
  GtkSettings* settings = gtk_settings_get_default();
  // The old value is kept so that it can be put back at the end.
  int dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  // The setting counts in 1024ths of a dot per inch: 96 * 1024 * 3 / 2 = 147456, which is 144 dots
  // per inch. It is set before the panel is opened, so the panel is built with the larger text.
  g_object_set(settings, "gtk-xft-dpi", 96 * 1024 * 3 / 2, nullptr);
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  int minimum = 0, natural = 0, ignored = 0;
  // The width is measured first, with no height given, and the height is then measured for that
  // width, because wrapped text can need a different height at each width.
  dialog.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
  const int width = natural;
  dialog.measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, ignored);
  const int height = natural;
  EXPECT_GT(width, CStashwellDlg::kTemplateWidth);
  // Gives the panel exactly its natural size, regardless of the room the window's own layout would
  // grant it.
  dialog.size_allocate(Gtk::Allocation(0, 0, width, height), -1);
  struct Control {
    const char* name;
    Gtk::Widget* widget;
  } controls[] = {{"label", &dialog.LinkLabel()},
                  {"link box", &dialog.LinkEdit()},
                  {"go button", &dialog.GoButton()},
                  {"tree", &dialog.Tree()},
                  {"Show Snapshot", &dialog.ShowSnapshotButton()},
                  {"Goto Html File", &dialog.GotoHtmlButton()},
                  {"Export Html", &dialog.ExportHtmlButton()}};
  std::vector<graphene_rect_t> boxes;
  for (const Control& control : controls) {
    graphene_rect_t box;
    ASSERT_TRUE(gtk_widget_compute_bounds(control.widget->gobj(), dialog.gobj(), &box));
    int needW = 0, needH = 0;
    control.widget->measure(Gtk::Orientation::HORIZONTAL, -1, needW, ignored, ignored, ignored);
    // The needed height is asked for at the width the control really received, not at its natural
    // width.
    control.widget->measure(Gtk::Orientation::VERTICAL, int(box.size.width), needH, ignored,
                            ignored, ignored);
    // The bounds are floating point numbers while the measured needs are whole pixels, so half a
    // pixel is allowed for rounding, here and in the checks below.
    EXPECT_GE(box.size.width + 0.5, needW) << control.name;
    EXPECT_GE(box.size.height + 0.5, needH) << control.name;
    EXPECT_LE(box.origin.x + box.size.width, width + 0.5) << control.name;
    EXPECT_LE(box.origin.y + box.size.height, height + 0.5) << control.name;
    boxes.push_back(box);
  }
  // Compares each pair once: seven controls give 7 * 6 / 2 = 21 pairs. The boxes were added in the
  // order of the controls table, so one index serves both.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      graphene_rect_t overlap;
      // An overlap counts when it is more than half a pixel in both directions, so neighbours
      // whose edges merely meet after rounding do not fail.
      const bool meet = graphene_rect_intersection(&boxes[i], &boxes[j], &overlap) &&
                        overlap.size.width > 0.5 && overlap.size.height > 0.5;
      EXPECT_FALSE(meet) << controls[i].name << " covers " << controls[j].name;
    }
  }
  // The settings object is shared by all windows of the process, so the larger text would
  // otherwise reach the tests that follow.
  g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
}

TEST_F(PanelTest, ControlsFollowThePanelsSize) {
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  // Gives the panel a size and returns where each control ended up, relative to the panel. The
  // order of the controls here must match the expected table, which is read by the same index.
  auto boundsAt = [&](int width, int height) {
    dialog.size_allocate(Gtk::Allocation(0, 0, width, height), -1);
    std::vector<Gdk::Rectangle> rects;
    for (Gtk::Widget* control :
         {static_cast<Gtk::Widget*>(&dialog.LinkLabel()),
          static_cast<Gtk::Widget*>(&dialog.LinkEdit()),
          static_cast<Gtk::Widget*>(&dialog.GoButton()), static_cast<Gtk::Widget*>(&dialog.Tree()),
          static_cast<Gtk::Widget*>(&dialog.ShowSnapshotButton()),
          static_cast<Gtk::Widget*>(&dialog.GotoHtmlButton()),
          static_cast<Gtk::Widget*>(&dialog.ExportHtmlButton())}) {
      graphene_rect_t box;
      EXPECT_TRUE(gtk_widget_compute_bounds(control->gobj(), dialog.gobj(), &box));
      rects.emplace_back(int(box.origin.x), int(box.origin.y), int(box.size.width),
                         int(box.size.height));
    }
    return rects;
  };
  const int w = CStashwellDlg::kTemplateWidth, h = CStashwellDlg::kTemplateHeight;
  std::vector<Gdk::Rectangle> base = boundsAt(w, h);
  // The panel is made 50 wider and 30 higher, two different amounts, so that a control following
  // the wrong direction shows up.
  std::vector<Gdk::Rectangle> grown = boundsAt(w + 50, h + 30);
  // How far each control moves and grows between the two sizes. The tree takes all the extra room,
  // the link box takes the width, the go button moves right by 50, and the lower buttons move down
  // by 30.
  struct Change {
    const char* name;
    int dx, dy, dw, dh;
  } expected[] = {
      {"label", 0, 0, 0, 0},           {"link box", 0, 0, 50, 0},
      {"go button", 50, 0, 0, 0},      {"tree", 0, 0, 50, 30},
      {"Show Snapshot", 0, 30, 50, 0}, {"Goto Html File", 0, 30, 50, 0},
      {"Export Html", 50, 30, 0, 0},
  };
  for (std::size_t i = 0; i < base.size(); ++i) {
    const Change& change = expected[i];
    EXPECT_EQ(grown[i].get_x() - base[i].get_x(), change.dx) << change.name;
    EXPECT_EQ(grown[i].get_y() - base[i].get_y(), change.dy) << change.name;
    EXPECT_EQ(grown[i].get_width() - base[i].get_width(), change.dw) << change.name;
    EXPECT_EQ(grown[i].get_height() - base[i].get_height(), change.dh) << change.name;
  }
  EXPECT_EQ(dialog.LinkLabel().get_text(), "Link Address:");
  EXPECT_EQ(dialog.ShowSnapshotButton().get_label(), "Show Snapshot");
  EXPECT_EQ(dialog.GotoHtmlButton().get_label(), "Goto Html File");
  EXPECT_EQ(dialog.ExportHtmlButton().get_label(), "Export Html");
}

// The panel says in its message line, below its buttons, when there is no private runtime
// folder (the page side and the other processes' panels are then off); otherwise the line is not
// there.
TEST_F(PanelTest, TheMessageLineSaysWhenThereIsNoPrivateRuntimeFolder) {
  const std::string runtime = home->runtime() + "/stashwell";
  // An empty says means the line must be hidden; any other text is what the line must begin with.
  struct Row {
    const char* name;
    int mode;  // of the runtime folder
    const char* says;
  } rows[] = {
      {"a private runtime folder", 0700, ""},
      {"the runtime folder open to others", 0777, "No private runtime folder ("},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(EnsureDirectory(runtime, 0700));
    // The mode is set with chmod because that applies it exactly, while the mode given when
    // creating a folder is reduced by the process's umask.
    chmod(runtime.c_str(), row.mode);
    CStashwellDlg& dialog = *OpenBand().dialog();
    // Put back as soon as the panel is open, so the line must show what the panel found while
    // opening. It also leaves a private folder for the next row and the next tests.
    chmod(runtime.c_str(), 0700);
    const std::string text = dialog.MessageLine().get_text();
    if (*row.says == '\0') {
      EXPECT_EQ(text, "");
      EXPECT_FALSE(dialog.MessageLine().get_visible());
      continue;
    }
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    EXPECT_EQ(text.rfind(row.says, 0), 0u) << text;
    EXPECT_NE(text.find(runtime), std::string::npos) << "names the folder: " << text;
    // Mapped asks for more than visible: the line's parents must be on screen too.
    EXPECT_TRUE(dialog.MessageLine().get_mapped());
    // Below the buttons, the whole line inside the panel.
    dialog.size_allocate(Gtk::Allocation(0, 0, CStashwellDlg::kTemplateWidth, 500), -1);
    graphene_rect_t line, button;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(dialog.MessageLine().gobj()),
                                          GTK_WIDGET(dialog.gobj()), &line));
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(dialog.ExportHtmlButton().gobj()),
                                          GTK_WIDGET(dialog.gobj()), &button));
    EXPECT_GE(line.origin.y, button.origin.y + button.size.height);
    EXPECT_LE(line.origin.y + line.size.height, 500);
    EXPECT_GT(line.size.height, 0);
  }
}

TEST_F(PanelTest, LinkBoxAndGoButtonNavigateTheBrowser) {
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  dialog.LinkEdit().set_text("panel-test.invalid/path");
  // Enter navigates while the link box has the focus, and the main loop must run for the focus
  // change to take effect.
  dialog.LinkEdit().grab_focus();
  Settle();
  MSG enter;
  enter.message = WM_KEYDOWN;
  enter.keyval = GDK_KEY_Return;
  // PreTranslateKey answers 1 when the panel has used the key and 0 when the key should go on to
  // the focused control.
  EXPECT_EQ(dialog.PreTranslateKey(enter), 1) << "Enter in the link box is used up";
  EXPECT_TRUE(WaitForUri("http://panel-test.invalid/path")) << ViewUri();
  EXPECT_EQ(band.HasFocusIO(), S_OK);
  ASSERT_FALSE(focusReports_.empty()) << "the site heard of the focus";
  // The object reported must be the band's own IUnknown, which is how a host can tell which band
  // has the focus.
  EXPECT_EQ(focusReports_.back().first, band.GetUnknown());
  EXPECT_TRUE(focusReports_.back().second);

  // Enter elsewhere does nothing; the go button passes the text on as it stands.
  dialog.LinkEdit().set_text("file:///nowhere/else.html");
  dialog.FocusTree();
  Settle();
  // The link box still holds text, but the focus is in the tree, so the handler declines and no
  // load begins.
  EXPECT_EQ(dialog.OnLinkReturn(), 0);
  dialog.GoButton().activate();
  EXPECT_TRUE(WaitForUri("file:///nowhere/else.html")) << ViewUri();

  MSG tab;
  tab.message = WM_KEYDOWN;
  tab.keyval = GDK_KEY_Tab;
  EXPECT_EQ(dialog.PreTranslateKey(tab), 0) << "Tab goes on and moves the focus";
  MSG letter;
  letter.message = WM_KEYDOWN;
  letter.keyval = GDK_KEY_a;
  EXPECT_EQ(dialog.PreTranslateKey(letter), 0);
  EXPECT_EQ(dialog.PreTranslateKey(enter), 0) << "Enter in the tree goes on to the tree";

  // The entry lies in the same window but outside the panel, so the band must stop claiming the
  // focus although its window is still active.
  outside_->grab_focus();
  Settle();
  EXPECT_EQ(band.HasFocusIO(), S_FALSE);
  // This is how a host hands the focus to a band. No particular control is named; it is enough
  // that something in the panel receives it.
  EXPECT_EQ(band.UIActivateIO(TRUE, nullptr), S_OK);
  Settle();
  EXPECT_EQ(band.HasFocusIO(), S_OK);
}

// The band keeps the keys the panel uses itself and leaves the browser's shortcuts and Tab to
// the browser, whichever control has the focus.
TEST_F(PanelTest, BandKeepsThePanelsOwnKeysAndPassesOnTheBrowsers) {
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  const auto ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK, alt = GDK_ALT_MASK;
  // S_OK in kept means the band keeps the key, S_FALSE that the browser gets it. Several keys
  // occur on both sides and differ by modifier: Left moves in the tree, but Alt+Left is the
  // browser's back; F10 goes to the browser, but Shift+F10 stays.
  struct Row {
    const char* where;
    guint keyval;
    GdkModifierType modifiers;
    HRESULT kept;
  } rows[] = {
      // The browser's: address, reload, close, new window, back, next band, menus, Tab.
      {"tree", GDK_KEY_l, ctrl, S_FALSE},
      {"tree", GDK_KEY_r, ctrl, S_FALSE},
      {"tree", GDK_KEY_F5, {}, S_FALSE},
      {"tree", GDK_KEY_F6, {}, S_FALSE},
      {"tree", GDK_KEY_F10, {}, S_FALSE},
      {"tree", GDK_KEY_Left, alt, S_FALSE},
      {"tree", GDK_KEY_Tab, {}, S_FALSE},
      {"tree", GDK_KEY_ISO_Left_Tab, shift, S_FALSE},
      {"tree", GDK_KEY_b, ctrl, S_FALSE},
      {"link box", GDK_KEY_l, ctrl, S_FALSE},
      {"link box", GDK_KEY_w, ctrl, S_FALSE},
      {"link box", GDK_KEY_Tab, {}, S_FALSE},
      {"search", GDK_KEY_n, ctrl, S_FALSE},
      {"go", GDK_KEY_q, ctrl, S_FALSE},
      // The panel's: the tree's own keys, editing in the boxes, Enter, Escape, Ctrl+F.
      {"tree", GDK_KEY_Down, {}, S_OK},
      {"tree", GDK_KEY_Left, {}, S_OK},
      {"tree", GDK_KEY_Home, {}, S_OK},
      {"tree", GDK_KEY_F2, {}, S_OK},
      {"tree", GDK_KEY_Delete, {}, S_OK},
      {"tree", GDK_KEY_Menu, {}, S_OK},
      {"tree", GDK_KEY_F10, shift, S_OK},
      {"tree", GDK_KEY_Return, {}, S_OK},
      {"tree", GDK_KEY_Escape, {}, S_OK},
      {"tree", GDK_KEY_f, ctrl, S_OK},
      {"link box", GDK_KEY_a, {}, S_OK},
      {"link box", GDK_KEY_BackSpace, {}, S_OK},
      {"link box", GDK_KEY_Left, shift, S_OK},
      {"link box", GDK_KEY_a, ctrl, S_OK},
      {"link box", GDK_KEY_v, ctrl, S_OK},
      {"link box", GDK_KEY_Z, GdkModifierType(ctrl | shift), S_OK},
      {"link box", GDK_KEY_Return, {}, S_OK},
      {"search", GDK_KEY_x, {}, S_OK},
      {"search", GDK_KEY_Escape, {}, S_OK},
      {"go", GDK_KEY_space, {}, S_OK},
  };
  // Moves the focus to the control a row names, then lets the main loop deliver the change. A name
  // that is not listed here moves nothing.
  auto focus = [&](const std::string& where) {
    if (where == "tree") dialog.FocusTree();
    if (where == "link box") dialog.LinkEdit().grab_focus();
    if (where == "search") dialog.Search().Entry().grab_focus();
    if (where == "go") dialog.GoButton().grab_focus();
    Settle();
  };
  for (const Row& row : rows) {
    // The focus is set again for every row, since a key handled in the row before may have moved
    // it, as Ctrl+F can.
    focus(row.where);
    // Checked first because S_FALSE from a band without the focus would say nothing about the key
    // itself.
    ASSERT_EQ(band.HasFocusIO(), S_OK) << row.where;
    MSG message;
    message.message = WM_KEYDOWN;
    message.keyval = row.keyval;
    message.modifiers = static_cast<UINT>(row.modifiers);
    EXPECT_EQ(band.TranslateAcceleratorIO(&message), row.kept)
        << gdk_keyval_name(row.keyval) << " with modifiers " << row.modifiers << " in the "
        << row.where;
  }
  EXPECT_EQ(band.TranslateAcceleratorIO(nullptr), S_FALSE);
}

TEST_F(PanelTest, EnterWhileRenamingCommitsTheLabelAndDoesNotNavigate) {
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  CTreeCtrl& tree = dialog.Tree();
  TreeItem folder = tree.FindItemByKey(kFolderKey);
  ASSERT_NE(folder, 0u);
  tree.SelectTreeItem(folder);
  Settle();
  ASSERT_TRUE(tree.EditLabel(folder));
  Settle();
  ASSERT_TRUE(tree.IsEditingLabel());
  Gtk::Entry* label = tree.EditorOf(folder);
  ASSERT_NE(label, nullptr);
  label->set_text("Renamed");
  // Puts an address in the link box that would load if Enter were taken for the link box. The
  // comparison with the earlier address at the end would then fail.
  dialog.LinkEdit().set_text("should-not-load.invalid");
  const std::string before = ViewUri();
  MSG enter;
  enter.message = WM_KEYDOWN;
  enter.keyval = GDK_KEY_Return;
  // The key is used up by ending the edit, so it goes neither to the link box handler nor to the
  // tree.
  EXPECT_EQ(dialog.PreTranslateKey(enter), 1);
  Settle();
  EXPECT_FALSE(tree.IsEditingLabel());
  CStashwellNode* node = nullptr;
  // Looks in the store, not in the tree, to show that the new name reached the collection and not
  // just the row on screen.
  ASSERT_TRUE(GetCollectionStore().FindNode(kFolderKey, node));
  std::string name;
  node->GetName(name);
  EXPECT_EQ(name, "Renamed");
  EXPECT_EQ(ViewUri(), before);
}

TEST_F(PanelTest, ShowSnapshotOpensTheSavedPageOnlyForPages) {
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  ASSERT_TRUE(dialog.Tree().SelectItemByKey(kPageKey));
  dialog.ShowSnapshotButton().activate();
  // The page is opened as a file address built from its path, in the same view the fixture's
  // browser object wraps.
  EXPECT_TRUE(WaitForUri(Glib::filename_to_uri(PageFile(kPageKey)))) << ViewUri();
  const std::string shown = ViewUri();
  // A folder and a link have no snapshot. This button then does nothing and says nothing, unlike
  // Goto Html File, which shows a message for the same two entries.
  for (const char* key : {kFolderKey, kLinkKey}) {
    ASSERT_TRUE(dialog.Tree().SelectItemByKey(key)) << key;
    dialog.ShowSnapshotButton().activate();
    Settle();
    EXPECT_EQ(ViewUri(), shown) << key;
    EXPECT_EQ(dialog.Tree().Message(), nullptr) << key << ": no message";
  }
}

TEST_F(PanelTest, GotoHtmlFileShowsThePageFileOrTellsTheReader) {
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  std::vector<std::string> sent;
  // Replaces the launch of the file manager with a recorder, so no outside program starts and the
  // exact path can be checked.
  dialog.Tree().SetFileManagerRunner([&](const std::string& path) { sent.push_back(path); });
  ASSERT_TRUE(dialog.Tree().SelectItemByKey(kPageKey));
  dialog.GotoHtmlButton().activate();  // a button clicks once its press has been shown
  ASSERT_TRUE(WaitUntil([&] { return !sent.empty(); }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], PageFile(kPageKey));
  EXPECT_EQ(dialog.Tree().Message(), nullptr);

  for (const char* key : {kFolderKey, kLinkKey}) {
    ASSERT_TRUE(dialog.Tree().SelectItemByKey(key));
    dialog.GotoHtmlButton().activate();
    // The message dialog object is kept after it is answered, so in the second round the pointer
    // is already set. The wait must therefore also ask whether it is visible.
    ASSERT_TRUE(WaitUntil([&] {
      return dialog.Tree().Message() != nullptr && dialog.Tree().Message()->get_visible();
    })) << key;
    EXPECT_EQ(dialog.Tree().Message()->get_title(), "Inform") << key;
    EXPECT_TRUE(dialog.Tree().Message()->get_visible()) << key;
    EXPECT_EQ(dialog.Tree().Message()->property_text().get_value(), "Please select a html in the tree")
        << key;
    // Answers as if the reader had pressed OK. The dialog must be hidden again before the next
    // entry is tried.
    dialog.Tree().Message()->response(Gtk::ResponseType::OK);
    EXPECT_FALSE(dialog.Tree().Message()->get_visible());
  }
  // The tree can find this entry by its key, since the lookup there is a plain comparison; the
  // check below is that no path is built from it.
  ASSERT_TRUE(dialog.Tree().SelectItemByKey("bad/../../key"));
  dialog.GotoHtmlButton().activate();
  Settle();
  EXPECT_EQ(sent.size(), 1u) << "a key that is no plain key names no file";
}

constexpr const char* kNoSnapshotText =
    "This saved page has no usable snapshot: its key in the collection file does not name one.";

// Saved pages whose KEY was edited by hand into something that names no file: each snapshot
// button tells the reader so, and touches nothing outside the snapshot folder.
TEST_F(PanelTest, SnapshotButtonsTellTheReaderWhenAPageKeyNamesNoFile) {
  // Much longer than the 255 bytes a file name may have on the usual Linux file systems.
  const std::string longKey(4000, 'a');
  ReleaseCollectionStore();
  WriteFile(home->home() + "stashwell.xml",
            std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<FOLDER KEY="00000000000000000000000000000001" NAME="Stashwell">
  <HTML KEY="../../x" NAME="Dotted" VALUE="Dotted" LINK="https://x.example/"/>
  <HTML KEY="" NAME="Empty" VALUE="Empty" LINK="https://y.example/"/>
  <HTML KEY=")") + longKey + R"(" NAME="Long" VALUE="Long" LINK="https://z.example/"/>
</FOLDER>
)");
  // The first key climbs out of Stashwell and then out of home(), so this file under root() is
  // there to show whether a button would follow such a key.
  WriteFile(home->root() + "/x.html", "outside");
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  std::vector<std::string> sent;
  dialog.Tree().SetFileManagerRunner([&](const std::string& path) { sent.push_back(path); });
  const std::string before = ViewUri();
  // Holds a reference to the panel's own button, so the table can be built anew in each round
  // without copying a widget.
  struct Button {
    const char* name;
    Gtk::Button& button;
  };
  for (const char* name : {"Dotted", "Empty", "Long"}) {
    // Three entries and three buttons give nine rounds, each of which must end in the same
    // message.
    for (Button press : {Button{"Show Snapshot", dialog.ShowSnapshotButton()},
                         Button{"Goto Html File", dialog.GotoHtmlButton()},
                         Button{"Export Html", dialog.ExportHtmlButton()}}) {
      // Selected by its row: the empty key cannot be looked up.
      TreeItem item =
          dialog.Tree().GetChildItem(dialog.Tree().FindItemByKey("00000000000000000000000000000001"));
      std::string text;
      // Walks the rows below the top folder until the text matches. It stops with 0 when there is
      // no such row, which the next assertion reports.
      while (item != 0 && dialog.Tree().GetItemText(item, text) && text != name)
        item = dialog.Tree().GetNextSiblingItem(item);
      ASSERT_NE(item, 0u) << name;
      dialog.Tree().SelectTreeItem(item);
      press.button.activate();
      ASSERT_TRUE(WaitUntil([&] {
        return dialog.Tree().Message() != nullptr && dialog.Tree().Message()->get_visible();
      })) << name << ", " << press.name;
      EXPECT_EQ(dialog.Tree().Message()->property_text().get_value(), kNoSnapshotText)
          << name << ", " << press.name;
      // Dismissing the message hides it, so the wait of the next round cannot be satisfied by the
      // message from this one.
      dialog.Tree().Message()->response(Gtk::ResponseType::OK);
      EXPECT_EQ(dialog.Tree().ExportChooser(), nullptr) << name << ", " << press.name;
    }
  }
  // Gives anything the buttons may have queued a chance to run before checking that nothing
  // happened.
  Settle();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(ViewUri(), before);
  EXPECT_EQ(ReadFile(home->root() + "/x.html"), "outside");
}

// A shown window of `type`: the save dialog behind Gtk::FileChooserNative when no portal is in use.
GtkWindow* ShownWindow(GType type) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
    // The list hands out a new reference, which is dropped at once because GTK itself holds on to
    // its open windows. The pointer returned is therefore borrowed, and must not be released or
    // kept after the window closes.
    g_object_unref(window);
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      return GTK_WINDOW(window);
    }
  }
  return nullptr;
}

TEST_F(PanelTest, ExportHtmlCopiesTheSnapshotWhereTheReaderChooses) {
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  ASSERT_TRUE(dialog.Tree().SelectItemByKey(kPageKey));
  // A new file: replacing one is asked by the save dialog itself, and tested with the copy below.
  const std::string target = home->root() + "/exported.html";
  g_remove(target.c_str());
  dialog.ExportHtmlButton().activate();
  // The chooser appears from the main loop, not inside the activate call, so it has to be waited
  // for.
  ASSERT_TRUE(WaitUntil([&] { return dialog.Tree().ExportChooser() != nullptr; }));
  GtkFileChooser* chooser = nullptr;
  // The condition also stores what it finds, so chooser is set once the wait succeeds. The file
  // chooser type is an interface, which the type check in ShownWindow accepts as well as a class.
  ASSERT_TRUE(WaitUntil(
      [&] { return (chooser = GTK_FILE_CHOOSER(ShownWindow(GTK_TYPE_FILE_CHOOSER))) != nullptr; }));
  gchar* proposed = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(proposed, "My Page.html") << "the name proposed is the name written";
  g_free(proposed);
  // The reader picks the file; the answer comes back through the native chooser's response.
  auto pick = [&](const char* typed) {
    GtkFileChooser* native = GTK_FILE_CHOOSER(dialog.Tree().ExportChooser()->gobj());
    const std::string path = home->root() + "/" + typed;
    // The dialog may still be loading the folder it opened with: pick again until it shows ours.
    int tries = 0;
    auto chosen = [&] {
      // Sets folder and name on the first try and then on every fiftieth, about a quarter of a
      // second apart when the loop is idle, since each pause is 5 ms. Setting them on each try
      // would keep restarting the loading being waited for.
      if (tries++ % 50 == 0) {
        GFile* folder = g_file_new_for_path(home->root().c_str());
        gtk_file_chooser_set_current_folder(native, folder, nullptr);
        g_object_unref(folder);
        gtk_file_chooser_set_current_name(native, typed);
      }
      // The file and its path both belong to the caller, and each may be null while the dialog is
      // loading.
      GFile* picked = gtk_file_chooser_get_file(native);
      char* got = picked != nullptr ? g_file_get_path(picked) : nullptr;
      bool same = got != nullptr && path == got;
      g_free(got);
      if (picked != nullptr) g_object_unref(picked);
      return same;
    };
    ASSERT_TRUE(WaitUntil(chosen)) << "the dialog shows the chosen folder";
    // Sends the answer an accepted dialog would give. The chooser being gone is then the sign that
    // the panel has finished with it.
    g_signal_emit_by_name(native, "response", GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(WaitUntil([&] { return dialog.Tree().ExportChooser() == nullptr; }));
  };
  // A fatal assertion inside the lambda leaves just the lambda, so this wrapper is needed to end
  // the test as well.
  ASSERT_NO_FATAL_FAILURE(pick("exported.html"));
  EXPECT_EQ(ReadFile(target), ReadFile(PageFile(kPageKey)));
  EXPECT_EQ(dialog.Tree().Message(), nullptr);

  // Again, typed without the extension: the dialog asked about "exported", the file written is
  // "exported.html", so the reader is asked about that name, and it is replaced once confirmed.
  for (bool replace : {false, true}) {
    // Written again in each round, so both answers start from the same older file. Cancel comes
    // first and must leave it as it was; accepting then replaces it with the snapshot.
    WriteFile(target, "an older file");
    dialog.ExportHtmlButton().activate();
    ASSERT_TRUE(WaitUntil([&] { return dialog.Tree().ExportChooser() != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(pick("exported"));
    ASSERT_TRUE(WaitUntil([&] {
      return dialog.Tree().ReplaceQuestion() != nullptr &&
             dialog.Tree().ReplaceQuestion()->get_visible();
    })) << replace;
    const std::string question = dialog.Tree().ReplaceQuestion()->property_text().get_value();
    EXPECT_NE(question.find("\u201cexported.html\u201d already exists"), std::string::npos)
        << question;
    dialog.Tree().ReplaceQuestion()->response(replace ? Gtk::ResponseType::ACCEPT
                                                      : Gtk::ResponseType::CANCEL);
    EXPECT_FALSE(dialog.Tree().ReplaceQuestion()->get_visible());
    EXPECT_EQ(ReadFile(target), replace ? ReadFile(PageFile(kPageKey)) : "an older file")
        << replace;
    EXPECT_EQ(dialog.Tree().Message(), nullptr) << "no failure to report";
  }
}

TEST_F(PanelTest, ExportSnapshotToAddsTheExtensionAndReportsFailures) {
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  ASSERT_TRUE(dialog.Tree().SelectItemByKey(kPageKey));
  g_remove((home->root() + "/copy.html").c_str());
  // Given without an extension, the name becomes copy.html, as the comparison on the next line
  // shows.
  EXPECT_TRUE(dialog.Tree().ExportSnapshotTo(home->root() + "/copy"));
  EXPECT_EQ(ReadFile(home->root() + "/copy.html"), ReadFile(PageFile(kPageKey)));
  EXPECT_EQ(dialog.Tree().Message(), nullptr);
  // The save dialog asked about "mine", not "mine.html": a file of that name is not replaced.
  WriteFile(home->root() + "/mine.html", "an older file");
  // Called directly there is no reader to ask, so an existing file under the completed name makes
  // the export fail instead of being replaced.
  EXPECT_FALSE(dialog.Tree().ExportSnapshotTo(home->root() + "/mine"));
  EXPECT_EQ(ReadFile(home->root() + "/mine.html"), "an older file");
  ASSERT_NE(dialog.Tree().Message(), nullptr) << "the reader hears why nothing was copied";
  dialog.Tree().Message()->response(Gtk::ResponseType::OK);

  ASSERT_TRUE(dialog.Tree().SelectItemByKey(kGoneKey));
  EXPECT_FALSE(dialog.Tree().ExportSnapshotTo(home->root() + "/gone.html"));
  ASSERT_NE(dialog.Tree().Message(), nullptr) << "a missing snapshot is reported";
  // A failed export must not leave an empty or partial file behind.
  EXPECT_FALSE(g_file_test((home->root() + "/gone.html").c_str(), G_FILE_TEST_EXISTS));

  ASSERT_TRUE(dialog.Tree().SelectItemByKey(kLinkKey));
  dialog.ExportHtmlButton().activate();
  EXPECT_TRUE(WaitUntil([&] {
    return dialog.Tree().Message()->property_text().get_value() ==
           "Please select a html in the tree";
  }));
  EXPECT_EQ(dialog.Tree().ExportChooser(), nullptr);
}

// The menu's Delete: the selection moves to a neighbour, and a folder with entries goes only once
// the reader confirms (its pages' files stay on disk).
TEST_F(PanelTest, DeleteSelectsANeighbourAndAsksBeforeAFolderWithEntries) {
  CStashwellBand& band = OpenBand();
  CTreeCtrl& tree = band.dialog()->Tree();
  Gtk::Widget& view = tree.View();
  const std::string root = "00000000000000000000000000000001";
  struct Row {
    const char* deleted;
    std::string selectedAfter;
  };
  // The top folder holds Reading, A Link, Gone.
  for (const Row& row : {Row{kLinkKey, kGoneKey}, Row{kGoneKey, kFolderKey}}) {
    // A Link has Gone after it, so the selection moves forward to Gone. Gone is then the last row,
    // so the selection moves back to Reading.
    ASSERT_TRUE(tree.SelectItemByKey(row.deleted)) << row.deleted;
    // The action is activated by name on the tree's view, which runs the command without opening
    // the menu.
    ASSERT_TRUE(gtk_widget_activate_action(view.gobj(), "tree.delete", nullptr));
    Settle();
    EXPECT_EQ(tree.FindItemByKey(row.deleted), 0u) << row.deleted;
    EXPECT_EQ(tree.DeleteQuestion(), nullptr) << row.deleted << ": no question for an entry";
    EXPECT_EQ(tree.SelectedItemKey(), row.selectedAfter) << row.deleted;
  }
  // Declining comes first and must leave the folder and its page in place, so that the second
  // round can ask the same question and accept it.
  for (bool confirm : {false, true}) {
    ASSERT_TRUE(tree.SelectItemByKey(kFolderKey));
    ASSERT_TRUE(gtk_widget_activate_action(view.gobj(), "tree.delete", nullptr));
    ASSERT_TRUE(WaitUntil([&] {
      return tree.DeleteQuestion() != nullptr && tree.DeleteQuestion()->get_visible();
    }));
    // The two entries are My Page and Hostile. The quotation marks are the curly ones, so the text
    // must match exactly.
    EXPECT_EQ(tree.DeleteQuestion()->property_text().get_value(),
              "Delete the folder \u2018Reading\u2019 and the 2 entries in it?");
    EXPECT_NE(tree.FindItemByKey(kFolderKey), 0u) << "nothing goes before the answer";
    tree.DeleteQuestion()->response(confirm ? Gtk::ResponseType::ACCEPT
                                            : Gtk::ResponseType::CANCEL);
    Settle();
    EXPECT_FALSE(tree.DeleteQuestion()->get_visible());
    EXPECT_EQ(tree.FindItemByKey(kFolderKey) == 0, confirm);
    EXPECT_EQ(tree.FindItemByKey(kPageKey) == 0, confirm);
  }
  EXPECT_EQ(tree.SelectedItemKey(), root) << "the last entry of a folder: the folder";
  CStashwellNode* node = nullptr;
  EXPECT_FALSE(GetCollectionStore().FindNode(kPageKey, node));
  EXPECT_TRUE(g_file_test(PageFile(kPageKey).c_str(), G_FILE_TEST_EXISTS))
      << "a deleted folder's pages keep their files";
}

// What a screen reader is told: every control has a name (and the right role), and each tree row
// the entry's name with its kind, kept when the entry is renamed.
TEST_F(PanelTest, ControlsAndRowsHaveAccessibleNamesAndRoles) {
  CStashwellBand& band = OpenBand();
  CStashwellDlg& dialog = *band.dialog();
  // Returns an empty string when the property matches, and otherwise GTK's description of the
  // difference, so a failing check prints it. GTK allocates that text, so it is copied and then
  // freed.
  auto check = [](Gtk::Widget& widget, GtkAccessibleProperty property, const char* value) {
    char* error = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget.gobj()), property,
                                                     value);
    std::string text = error != nullptr ? error : "";
    g_free(error);
    return text;
  };
  struct Control {
    const char* name;
    Gtk::Widget& widget;
    GtkAccessibleRole role;
  };
  for (const Control& control : {
           Control{"Go", dialog.GoButton(), GTK_ACCESSIBLE_ROLE_BUTTON},
           Control{"Collection", dialog.Tree().View(), GTK_ACCESSIBLE_ROLE_LIST},
           Control{"Show Snapshot", dialog.ShowSnapshotButton(), GTK_ACCESSIBLE_ROLE_BUTTON},
           Control{"Goto Html File", dialog.GotoHtmlButton(), GTK_ACCESSIBLE_ROLE_BUTTON},
           Control{"Export Html", dialog.ExportHtmlButton(), GTK_ACCESSIBLE_ROLE_BUTTON},
       }) {
    EXPECT_EQ(check(control.widget, GTK_ACCESSIBLE_PROPERTY_LABEL, control.name), "")
        << control.name;
    EXPECT_TRUE(gtk_test_accessible_has_role(GTK_ACCESSIBLE(control.widget.gobj()), control.role))
        << control.name;
  }
  EXPECT_TRUE(gtk_test_accessible_has_role(GTK_ACCESSIBLE(dialog.LinkEdit().gobj()),
                                           GTK_ACCESSIBLE_ROLE_TEXT_BOX));
  EXPECT_EQ(check(dialog.LinkEdit(), GTK_ACCESSIBLE_PROPERTY_LABEL, "Link Address"), "");

  struct Row {
    const char* key;
    const char* name;
    const char* kind;
  };
  for (const Row& row : {Row{kFolderKey, "Reading", "folder"}, Row{kPageKey, "My Page", "saved page"},
                         Row{kLinkKey, "A Link", "link"}}) {
    ASSERT_TRUE(dialog.Tree().SelectItemByKey(row.key)) << row.name;
    // The list view builds widgets for the rows it displays, so the selected row needs some main
    // loop time before its label exists.
    Settle();
    Gtk::Label* label = dialog.Tree().LabelOf(dialog.Tree().FindItemByKey(row.key));
    ASSERT_NE(label, nullptr) << row.name;
    // The list view's item widget: the row's parent.
    Gtk::Widget* item = label->get_ancestor(GTK_TYPE_TREE_EXPANDER)->get_parent();
    ASSERT_NE(item, nullptr) << row.name;
    EXPECT_EQ(check(*item, GTK_ACCESSIBLE_PROPERTY_LABEL, row.name), "") << row.name;
    EXPECT_EQ(check(*item, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, row.kind), "") << row.name;
  }
  // Renamed, the row is announced under its new name.
  SetPanelNotice(dialog.Tree().Window(), "", kLinkKey, "Renamed Link", "", "");
  // The broadcast carries just numbers: the kind of notice, a count and the kind of node. The key
  // and the new name are read from the notice set on the line above, so that must come first.
  BroadcastPanelNotice(NOTICE_LABEL_CHANGED, 1, NODE_LINK);
  Settle();
  Gtk::Label* label = dialog.Tree().LabelOf(dialog.Tree().FindItemByKey(kLinkKey));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(check(*label->get_ancestor(GTK_TYPE_TREE_EXPANDER)->get_parent(),
                  GTK_ACCESSIBLE_PROPERTY_LABEL, "Renamed Link"),
            "");
}

TEST_F(PanelTest, CloseBandHidesThePanelOfItsWindow) {
  CStashwellBand& band = OpenBand();
  // With closeOnHide_ off, the hook records the request and closes nothing, so the band is still
  // there for TearDown.
  band.dialog()->CloseBand();
  std::string expected = GuidToString(CLSID_StashwellBand) + " hidden";
  EXPECT_EQ(bars_, std::vector<std::string>{expected});
}

TEST_F(PanelTest, CloseToolbarFromTheTreeMenuClosesThePanelItIsIn) {
  // Makes the hook behave like the real browser, so the panel is destroyed while its own menu
  // command is still running.
  closeOnHide_ = true;
  CStashwellBand& band = OpenBand();
  ComPtr<CStashwellBand> held(&band);  // the browser's own reference goes with the closing
  Gtk::Widget& tree = band.dialog()->Tree().View();
  // The command asks the browser to hide the bar, the hook closes the band, and control then
  // returns into the command, which must not touch the panel any more.
  ASSERT_TRUE(gtk_widget_activate_action(tree.gobj(), "tree.close-toolbar", nullptr));
  Settle();
  EXPECT_EQ(bars_, std::vector<std::string>{GuidToString(CLSID_StashwellBand) + " hidden"});
  EXPECT_EQ(held->dialog(), nullptr) << "the panel is gone, from inside its own menu command";
  EXPECT_EQ(ActivePanelBand(), nullptr);
}

TEST_F(PanelTest, ClosingThePanelRemembersTheSelection) {
  const char* path = "Software\\TreeCtrl";
  CStashwellBand& band = OpenBand();
  // Selects something other than the top folder, so the remembered key can be told apart from a
  // default.
  ASSERT_TRUE(band.dialog()->Tree().SelectItemByKey(kFolderKey));
  HWND window = nullptr;
  band.GetWindow(&window);
  // Takes an extra reference so that the widget outlives CloseDW and its missing parent can still
  // be checked; it is given back right after.
  GtkWidget* widget = GTK_WIDGET(g_object_ref(WidgetFromHwnd(window)));
  EXPECT_EQ(band.CloseDW(0), S_OK);
  EXPECT_EQ(gtk_widget_get_parent(widget), nullptr) << "taken out of its container";
  g_object_unref(widget);
  EXPECT_EQ(band.dialog(), nullptr);
  // Closing writes the selected key under this registry path, and that stored value is what the
  // next panel starts from.
  EXPECT_EQ(registry::GetString(registry::Root::CurrentUser, path, "SelectItem"),
            std::optional<std::string>(kFolderKey));

  CStashwellBand& again = OpenBand();
  EXPECT_EQ(again.SelectedItemKey(), kFolderKey) << "the next panel selects it again";
}

}  // namespace
}  // namespace stashwell
