// The panel's search as a reader uses it: the band and its dialog in a real window with a real
// web view, keys typed on the display's real keyboard, answers from the real index (SQLite files
// in the temp home's cache folder).

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <webkit/webkit.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/SnapshotFile.h"
#include "collection/CollectionStore.h"
#include "host/BandSite.h"
#include "host/BrowserObject.h"
#include "panel/SearchView.h"
#include "panel/StashwellBand.h"
#include "panel/StashwellDlg.h"
#include "panel/TreeCtrl.h"
#include "search/SearchService.h"
#include "tests/markup/RealPointer.h"
#include "tests/panel/search/SearchKeys.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// One home for the whole binary: the process store and its search belong to the process.
test::TempHome* home = nullptr;
// A web context of the binary's own: WebKit's default one is let go only at exit, after this
// binary's own display has gone.
WebKitWebContext* context = nullptr;

class SearchEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    home = new test::TempHome();
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
    ASSERT_TRUE(gtk_init_check()) << "no display";
    Gtk::init_gtkmm_internals();
    context = webkit_web_context_new();
  }
  void TearDown() override {
    search::GetSearchService().Stop();
    ReleaseCollectionStore();
    g_clear_object(&context);
    delete home;
  }
};
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new SearchEnvironment);

bool WaitUntil(const std::function<bool()>& done, int milliseconds = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

constexpr const char* kCollection = R"(<?xml version="1.0" encoding="UTF-8"?>
<FOLDER KEY="00000000000000000000000000000001" NAME="Stashwell">
  <FOLDER KEY="f0000000000000000000000000000001" NAME="Reading" VALUE="\Reading">
    <HTML KEY="a0000000000000000000000000000001" NAME="Café notes" VALUE="Café notes" LINK="https://page.example/"/>
  </FOLDER>
  <LINK KEY="c0000000000000000000000000000001" NAME="Harbour tides" VALUE="" LINK="https://link.example/"/>
  <LINK KEY="e0000000000000000000000000000001" NAME="Harbour charts" VALUE="" LINK="https://charts.example/"/>
</FOLDER>
)";
constexpr const char* kFolderKey = "f0000000000000000000000000000001";
constexpr const char* kPageKey = "a0000000000000000000000000000001";
constexpr const char* kTidesKey = "c0000000000000000000000000000001";
constexpr const char* kChartsKey = "e0000000000000000000000000000001";

class SearchViewTest : public testing::Test {
 protected:
  void SetUp() override {
    search::GetSearchService().Stop();
    ReleaseCollectionStore();
    test::WriteFile(home->home() + "stashwell.xml", kCollection);
    test::WriteFile(home->home() + "Stashwell/" + std::string(kPageKey) + ".html",
                    EncodeSnapshot("<p>Notes on the espresso of a small harbour town</p>"));

    window_ = new Gtk::Window();
    window_->set_default_size(800, 600);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    container_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    container_->set_size_request(320, -1);
    row->append(*container_);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    Gtk::Widget* viewWidget = Glib::wrap(GTK_WIDGET(view_));
    viewWidget->set_hexpand(true);
    viewWidget->set_vexpand(true);
    row->append(*viewWidget);
    window_->set_child(*row);
    host::BrowserObject::Hooks hooks;
    hooks.showBar = [](const CLSID&, bool) { return S_OK; };
    hooks.close = [] {};
    browser_ = MakeComObject<host::BrowserObject>(view_, GTK_WIDGET(window_->gobj()), hooks);
    window_->present();

    band_ = MakeComObject<CStashwellBand>();
    site_ = MakeComObject<host::BandSite>(GTK_WIDGET(container_->gobj()),
                                          static_cast<IServiceProvider*>(browser_.get()),
                                          [](IUnknown*, bool) {});
    ASSERT_EQ(band_->SetSite(static_cast<IOleWindow*>(site_.get())), S_OK);
    HWND hwnd = nullptr;
    band_->GetWindow(&hwnd);
    GtkWidget* widget = WidgetFromHwnd(hwnd);
    if (gtk_widget_get_parent(widget) == nullptr) gtk_box_append(container_->gobj(), widget);
    gtk_widget_set_vexpand(widget, TRUE);
    band_->ShowDW(TRUE);
    ASSERT_TRUE(WaitUntil([&] { return window_->is_active() && Tree().get_mapped(); }));
    // The index is made in the background; the page's words are in once it is done.
    ASSERT_TRUE(WaitUntil([] {
      const search::SearchStatus& status = search::GetSearchService().Status();
      return !status.rebuilding && status.namesReady;
    }, 10000));
  }

  void TearDown() override {
    band_->CloseDW(0);
    band_->SetSite(nullptr);
    site_->Detach();
    band_.reset();
    site_.reset();
    browser_->Disconnect();
    browser_.reset();
    delete window_;
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  }

  CSearchView& Search() { return band_->dialog()->Search(); }
  CTreeCtrl& Tree() { return band_->dialog()->Tree(); }
  GtkWidget* Window() { return GTK_WIDGET(window_->gobj()); }
  Gtk::Widget* Focus() { return window_->get_focus(); }
  bool FocusIn(Gtk::Widget& widget) {
    Gtk::Widget* focus = Focus();
    return focus != nullptr && (focus == &widget || focus->is_ancestor(widget));
  }

  void Type(const char* text) {
    test::RealPointer keyboard;
    ASSERT_TRUE(keyboard.Open(Window()));
    keyboard.Type(text);
    keyboard.Flush();
  }
  void Press(std::initializer_list<const char*> keys) {
    ASSERT_TRUE(test::PressKeys(Window(), keys));
  }
  bool Shows(const std::vector<std::string>& keys) {
    return WaitUntil([&] { return Search().ShownKeys() == keys; });
  }
  // The excerpt line of the shown match at `index`, as markup.
  std::string ExcerptMarkupAt(int index) {
    Gtk::ListBoxRow* row = Search().List().get_row_at_index(index);
    if (row == nullptr) return "";
    Gtk::Widget* box = row->get_child();
    Gtk::Widget* line = box != nullptr ? box->get_last_child() : nullptr;
    auto* label = dynamic_cast<Gtk::Label*>(line);
    return label != nullptr ? std::string(label->get_label()) : "";
  }
  std::string ViewUri() {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }

  Gtk::Window* window_ = nullptr;
  Gtk::Box* container_ = nullptr;
  WebKitWebView* view_ = nullptr;
  ComPtr<host::BrowserObject> browser_;
  ComPtr<CStashwellBand> band_;
  ComPtr<host::BandSite> site_;
};

// Ctrl+F takes the reader to the entry; what they type shows the matches in the tree's place,
// each with its words in bold in the excerpt; Escape empties the entry and gives the tree back
// with the focus.
TEST_F(SearchViewTest, TypingShowsMatchesAndEscapeGivesTheTreeBack) {
  Tree().View().grab_focus();
  Press({"Control_L", "f"});
  ASSERT_TRUE(WaitUntil([&] { return FocusIn(Search().Entry()); })) << "Ctrl+F";
  Type("espresso");
  ASSERT_TRUE(Shows({kPageKey}));
  EXPECT_FALSE(Tree().get_visible());
  EXPECT_TRUE(Search().Results().get_visible());
  EXPECT_TRUE(WaitUntil([&] { return ExcerptMarkupAt(0).find("<b>espresso</b>") != std::string::npos; }))
      << ExcerptMarkupAt(0);

  struct Row {
    const char* typed;
    std::vector<std::string> shown;
  };
  // Each typed after emptying the entry: accents, a prefix, a folder's name, nothing found.
  for (const Row& row : {Row{"cafe", {kPageKey}}, Row{"harb", {kChartsKey, kTidesKey, kPageKey}},
                         Row{"reading", {kFolderKey, kPageKey}}, Row{"zzz", {}}}) {
    Search().Entry().set_text("");
    Type(row.typed);
    std::vector<std::string> shown = row.shown;
    // Names rank before page words; among equal names the order is the index's.
    EXPECT_TRUE(WaitUntil([&] {
      std::vector<std::string> now = Search().ShownKeys();
      std::sort(now.begin(), now.end());
      std::sort(shown.begin(), shown.end());
      return now == shown && std::string(Search().Entry().get_text()) == row.typed;
    })) << row.typed;
  }
  EXPECT_EQ(Search().ShownKeys().size(), 0u);

  Press({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Tree().get_visible(); })) << "Escape";
  EXPECT_EQ(std::string(Search().Entry().get_text()), "");
  EXPECT_FALSE(Search().Results().get_visible());
  EXPECT_TRUE(WaitUntil([&] { return FocusIn(Tree().View()); })) << "the tree has the focus";
}

// Down goes from the entry into the matches; a selected match is selected in the tree, so the
// tree's commands act on it; Enter opens it.
TEST_F(SearchViewTest, SelectedMatchIsTheTreesSelectionAndEnterOpensIt) {
  Press({"Control_L", "f"});
  ASSERT_TRUE(WaitUntil([&] { return FocusIn(Search().Entry()); }));
  Type("tides");
  ASSERT_TRUE(Shows({kTidesKey}));
  Press({"Down"});
  ASSERT_TRUE(WaitUntil([&] { return Tree().SelectedItemKey() == kTidesKey; }));
  EXPECT_TRUE(FocusIn(Search().Results())) << "the focus is on the match";
  Press({"Return"});
  EXPECT_TRUE(WaitUntil([&] { return ViewUri() == "https://link.example/"; })) << ViewUri();

  // Enter in the entry opens the first match.
  Search().FocusEntry();
  Search().Entry().set_text("");
  Type("charts");
  ASSERT_TRUE(Shows({kChartsKey}));
  Press({"Return"});
  EXPECT_TRUE(WaitUntil([&] { return ViewUri() == "https://charts.example/"; })) << ViewUri();

  // The tree's Delete acts on the match selected in the list.
  ASSERT_TRUE(Search().OpenSelected());
  ASSERT_EQ(Tree().SelectedItemKey(), kChartsKey);
  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(Tree().View().gobj()), "tree.delete", nullptr));
  CStashwellNode* node = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return !GetCollectionStore().FindNode(kChartsKey, node); }));
  // Typed again, the deleted entry is no longer found.
  Search().Entry().set_text("");
  Type("charts");
  EXPECT_TRUE(Shows({}));
}

}  // namespace
}  // namespace stashwell
