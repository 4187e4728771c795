// The Quillo toolbar band in a real window with a real web view: its buttons, band answers,
// and every command reaching what it drives.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <filesystem>

#include "browser/PanelNotification.h"
#include "collection/CollectionStore.h"
#include "module/RegistrationScripts.h"
#include "module/StashwellIds.h"
#include "module/StashwellModule.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/WindowHandle.h"
#include "platform/registry/Registry.h"
#include "tests/platform/dom/PageHarness.h"
#include "tests/support/TestEnvironment.h"
#include "tests/toolbar/TestBrowser.h"
#include "toolbar/SearchBand.h"
#include "toolbar/SearchBar.h"

namespace stashwell::test {
namespace {

// Before GTK and GIO start: no session bus (one autolaunched for the shared display would outlive
// this test's runtime folder), and a user's own desktop folders that hold no mail program (the
// system's hold none either).
std::string g_desktop;
// As a namespace-scope constant this runs before main. The two desktop folders are overwritten
// (TRUE), while the bus and accessibility settings keep a value the caller has already set
// (FALSE). g_desktop has to stay declared above it, so that the string is constructed before it is
// assigned here.
const bool kQuietDesktop = [] {
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
  g_setenv("GTK_A11Y", "none", FALSE);
  char* empty = g_dir_make_tmp("stashwell-desktop-XXXXXX", nullptr);
  g_desktop = empty;
  g_free(empty);
  g_setenv("XDG_DATA_HOME", g_desktop.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", g_desktop.c_str(), TRUE);
  // Registered after g_desktop was constructed, so it runs before the string is destroyed and can
  // still read the path.
  atexit([] { RemoveTree(g_desktop); });
  return true;
}();

// The band site: the container widget, focus reports, and (optionally) the browser service.
class TestSite final
    : public ComObject<IOleWindow, IInputObjectSite, IServiceProvider, IOleCommandTarget> {
 public:
  // A null container makes a site without a window, and a null browser makes one without a browser
  // service; tests below use both.
  TestSite(GtkWidget* container, IWebBrowser2* browser)
      : container_(container), browser_(browser) {}
  HRESULT GetWindow(HWND* out) override { return *out = HwndFromWidget(container_), S_OK; }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT OnFocusChangeIS(IUnknown*, BOOL) override { return S_OK; }
  HRESULT QueryService(REFGUID service, REFIID iid, void** out) override {
    *out = nullptr;
    // Only the browser service is known here; a request for another one, or a site made without a
    // browser, gets the same refusal.
    if (service != SID_SWebBrowserApp || !browser_) return E_NOINTERFACE;
    return browser_->QueryInterface(iid, out);
  }
  HRESULT QueryStatus(const GUID*, ULONG, OLECMD*) override { return E_NOTIMPL; }
  HRESULT Exec(const GUID*, DWORD, DWORD, const Variant*, Variant*) override { return E_NOTIMPL; }

 private:
  // Not owned; the fixture's container widget outlives the sites made on it.
  GtkWidget* container_;
  ComPtr<IWebBrowser2> browser_;
};

// Reaches the class behind the interface for calls that ISearchBand does not offer. The cast is
// unchecked, so the pointer must be non-null and come from CreateSearchBandObject.
CSearchBand& Band(const ComPtr<ISearchBand>& band) {
  return *static_cast<CSearchBand*>(band.get());
}

// gtkmm set up before the fixture's widget members exist.
struct Gtkmm {
  Gtkmm() {
    PageHarness::Get();
    Gtk::init_gtkmm_internals();
  }
};

// Each test gets a new window, site and band around the one shared web view, which is borrowed in
// SetUp and handed back in TearDown. Commands report their end through a callback into finished_,
// and the helpers below wait on that list.
class ToolbarTest : public TempHomeTest {
 protected:
  // Has to stay the first member: members are constructed in declaration order, and column_ and
  // container_ create widgets before SetUp runs.
  Gtkmm gtkmm_;
  void SetUp() override {
    // Released here and again in TearDown, so that a test does not go on with the store an earlier
    // one opened.
    ReleaseCollectionStore();
    std::string error;
    ASSERT_TRUE(StartPanelNotification(&error)) << error;
    // The window: the band's container above the page, as the browser lays it out.
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(900, 500);
    window_->set_child(column_);
    column_.append(container_);
    GtkWidget* view = GTK_WIDGET(h.view());
    // This reference keeps the view alive while it has no parent, between leaving its old window
    // and joining the column.
    g_object_ref(view);
    // A parent found here is taken to be a window. After an earlier test of this fixture there is
    // none, since TearDown took the view out of its column.
    if (GtkWidget* old = gtk_widget_get_parent(view))
      gtk_window_set_child(GTK_WINDOW(old), nullptr);
    gtk_widget_set_vexpand(view, TRUE);
    gtk_box_append(column_.gobj(), view);
    g_object_unref(view);
    // The window stays unmapped: test processes share one display, and a view whose window loses
    // the focus to another process's window has its page selection cleared by the engine.

    browser_ = MakeComObject<TestBrowser>(h.view());
    site_ = MakeComObject<TestSite>(GTK_WIDGET(container_.gobj()), browser_.get());
    ASSERT_EQ(CreateSearchBandObject(nullptr, ISearchBand::kIid, band_.put_void(),
                                     &UninstallThisModule),
              S_OK);
    // The site comes before GetWindow and ShowDW: it supplies the parent window and the browser
    // that the band works with.
    ASSERT_EQ(Band(band_).SetSite(site_->GetUnknown()), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(Band(band_).GetWindow(&window), S_OK);
    ASSERT_NE(window, nullptr);
    // The band only hands out its widget; placing it in the container is left to the site's side,
    // which is the test here.
    gtk_box_append(container_.gobj(), WidgetFromHwnd(window));
    ASSERT_EQ(Band(band_).ShowDW(TRUE), S_OK);
    // The callback captures the fixture, so the band and its toolbar must be gone before the
    // fixture is; TearDown releases them.
    bar().SetCommandFinished([this](int command, bool ok) { finished_.emplace_back(command, ok); });
  }
  void TearDown() override {
    // googletest runs TearDown even when an assertion stopped SetUp, so the band may not exist
    // yet.
    if (band_) {
      Band(band_).CloseDW(0);
      Band(band_).SetSite(nullptr);
      band_.reset();
    }
    GtkWidget* view = GTK_WIDGET(h.view());
    // The view is shared with the tests that follow, so it leaves the column before the window is
    // destroyed.
    if (gtk_widget_get_parent(view) != nullptr) gtk_box_remove(column_.gobj(), view);
    window_.reset();
    // Stopped only after the band is released, the reverse of the order in SetUp.
    StopPanelNotification();
    ReleaseCollectionStore();
  }

  CSearchBar& bar() { return *Band(band_).toolbar(); }
  Gtk::Button& Button(int command) {
    auto* button = dynamic_cast<Gtk::Button*>(bar().ButtonOf(command));
    EXPECT_NE(button, nullptr) << command;
    return *button;
  }
  // What a click on the button gives (the window is never mapped, see SetUp).
  void Press(int command) {
    Gtk::Button& button = Button(command);
    // Emitting the signal directly would run the handler of a greyed-out button as well, so
    // sensitivity is checked first, as a real click would depend on it.
    ASSERT_TRUE(button.is_sensitive()) << command;
    g_signal_emit_by_name(button.gobj(), "clicked");
  }
  // Clicks a button and waits until its command has finished; true when it succeeded.
  bool Click(int command) {
    // Cleared before the press, because a command may finish while the signal is still being
    // emitted and its entry would be lost afterwards.
    finished_.clear();
    Press(command);
    EXPECT_TRUE(h.RunUntil([&] { return !finished_.empty(); })) << "command " << command;
    // False means that the command failed or that it never finished; the second case has also
    // failed the expectation above.
    return !finished_.empty() && finished_.back().second;
  }
  void LoadPage(const std::string& body) {
    // The counter gives each page an address of its own (/t1.html, /t2.html, ...), so two loads
    // never share one.
    static int serial = 0;
    // A fatal assertion in a helper leaves only the helper; the calling test carries on.
    ASSERT_TRUE(h.Load(h.Serve("/t" + std::to_string(++serial) + ".html",
                               "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Toolbar "
                               "page</title></head><body>" +
                                   body + "</body></html>")));
  }
  void SelectContents(const std::string& id) {
    // The id goes into the script unescaped, so it must not contain quotes. An element without
    // text fails here, because its selection is an empty string.
    ASSERT_EQ(h.Js("const r = document.createRange(); r.selectNodeContents("
                   "document.getElementById('" +
                   id +
                   "')); const s = getSelection();"
                   " s.removeAllRanges(); s.addRange(r); return s.toString().length > 0"),
              "true");
  }
  void RunPending() {
    // Non-blocking and limited to 20 turns: it returns when nothing is pending, and a source that
    // is always ready cannot hold it up. It suits actions that are not waited for through
    // finished_.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  }

  PageHarness& h = PageHarness::Get();
  std::unique_ptr<Gtk::Window> window_;
  Gtk::Box column_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Box container_{Gtk::Orientation::HORIZONTAL, 0};
  ComPtr<TestBrowser> browser_;
  ComPtr<TestSite> site_;
  ComPtr<ISearchBand> band_;
  // Command and success in the order of completion, so back() is the latest result.
  std::vector<std::pair<int, bool>> finished_;
};

TEST_F(ToolbarTest, EveryButtonWithItsIconTooltipAndNameReachableByKeyboardOnly) {
  struct Row {
    int command;
    const char* icon;
    const char* tooltip;
  } rows[] = {
      {ID_HOME, "go-home-symbolic", "Go to the Company home page"},
      {ID_BOLD, "format-text-bold-symbolic", "Bold the selection text (Ctrl+B)"},
      {ID_ITALIC, "format-text-italic-symbolic", "Italic the selection text (Ctrl+I)"},
      {ID_UNDERLINE, "format-text-underline-symbolic", "Underline the selection text (Ctrl+U)"},
      {ID_TEXTCOLOR, "quillo-text-color",
       "Color the selection text red; press again to take the red off"},
      {ID_BACKCOLOR, "quillo-highlight",
       "Add a yellow background to the selection text; press again to take the yellow off"},
      {ID_LINK, "quillo-link", "Add/Remove Link in the selection text (Ctrl+K)"},
      {ID_INFOTIP, "quillo-note",
       "Add info tips to the article: press, then click where the note goes (Esc: cancel)"},
      {ID_SAVE_PAGE, "document-save-symbolic", "Save as html file format"},
      {ID_SAVE_LINK, "bookmark-new-symbolic", "Save the link information"},
      {ID_SHOW_PANEL, "sidebar-show-symbolic", "Stashwell"},
      {ID_HELPS, "help-browser-symbolic", "Quillo Helps"},
      {ID_CLOSE, "window-close-symbolic", "Close the Quillo"},
  };
  auto theme = Gtk::IconTheme::get_for_display(window_->get_display());
  for (const Row& row : rows) {
    Gtk::Button& button = Button(row.command);
    EXPECT_EQ(std::string(button.get_tooltip_text()), row.tooltip) << row.tooltip;
    EXPECT_TRUE(button.get_focusable()) << row.tooltip << ": Tab reaches it";
    // Tab may focus the button but a click may not, so that clicking leaves the focus, and with it
    // the selection, in the page.
    EXPECT_FALSE(button.get_focus_on_click()) << row.tooltip;
    // The button's child is a container with the image first; a label, where there is one, is the
    // image's next sibling.
    auto* image = dynamic_cast<Gtk::Image*>(button.get_child()->get_first_child());
    ASSERT_NE(image, nullptr) << row.tooltip;
    EXPECT_EQ(std::string(image->get_icon_name()), row.icon) << row.tooltip;
    // A misspelt icon name would still pass the comparison above if the table had the same
    // mistake; this asks whether the theme can really supply it.
    EXPECT_TRUE(theme->has_icon(row.icon)) << row.icon;
    // Only the Quillo button shows its label beside the image.
    EXPECT_EQ(image->get_next_sibling() != nullptr, row.command == ID_HOME) << row.tooltip;
  }
  // The toolbar's own icons are in colour, drawn for the toolbar's size.
  for (const char* icon : {"quillo-text-color", "quillo-highlight", "quillo-link", "quillo-note"}) {
    auto paintable = theme->lookup_icon(icon, 16);
    ASSERT_TRUE(paintable) << icon;
    EXPECT_FALSE(paintable->is_symbolic()) << icon;
    ASSERT_TRUE(paintable->get_file()) << icon;
    // rfind with position 0 can match only at the start, so this tests the prefix: the icon comes
    // from the program's resources and not from a system theme that has the same name.
    EXPECT_EQ(paintable->get_file()->get_uri().rfind("resource:///org/stashwell/toolbar/", 0), 0u)
        << icon << ": " << paintable->get_file()->get_uri();
  }
  // The two drop-down menus, in their order.
  struct Menu {
    const char* name;
    std::vector<std::string> items;
  } menus[] = {{"quillo-home-menu", {"About Us", "Email Us"}},
               {"quillo-helps-menu", {"Help", "Uninstall"}}};
  for (const Menu& menu : menus) {
    Gtk::MenuButton* found = nullptr;
    // The menu buttons are looked for one level below the toolbar's direct children, because each
    // sits inside a wrapper widget. The outer loop ends once one is found.
    for (Gtk::Widget* w = bar().widget().get_first_child(); w && !found; w = w->get_next_sibling())
      for (Gtk::Widget* c = w->get_first_child(); c; c = c->get_next_sibling())
        if (c->get_name() == menu.name) found = dynamic_cast<Gtk::MenuButton*>(c);
    ASSERT_NE(found, nullptr) << menu.name;
    // The children of a MenuButton are its inner button and its popover. Focus on click has to be
    // off on the inner button, since that is the widget the pointer presses.
    for (Gtk::Widget* inner = found->get_first_child(); inner; inner = inner->get_next_sibling()) {
      if (!GTK_IS_POPOVER(inner->gobj())) {
        EXPECT_FALSE(inner->get_focus_on_click()) << menu.name << ": its inner button";
      }
    }
    // A drop-down below the button, from its left edge.
    ASSERT_NE(found->get_popover(), nullptr) << menu.name;
    EXPECT_EQ(found->get_popover()->get_halign(), Gtk::Align::START) << menu.name;
    EXPECT_EQ(found->get_popover()->get_position(), Gtk::PositionType::BOTTOM) << menu.name;
    auto model = found->get_menu_model();
    ASSERT_EQ(model->get_n_items(), static_cast<int>(menu.items.size())) << menu.name;
    for (int i = 0; i < model->get_n_items(); ++i) {
      // Asked for as a string ("s"), which is the type the cast below relies on.
      Glib::VariantBase label =
          model->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
      EXPECT_EQ(
          std::string(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get()),
          menu.items[i])
          << menu.name;
    }
  }
}

TEST_F(ToolbarTest, BandAnswersItsSiteSizeAndFocusQuestions) {
  CSearchBand& band = Band(band_);
  // SetUp has already sited the band, so the connection is expected to exist: a cookie on the
  // band's side and one sink on the browser's.
  EXPECT_NE(band.cookie(), CSearchBand::kNotConnected);
  EXPECT_EQ(browser_->events().SinkCount(), 1u);
  // A null info is accepted, and the band still takes over the id from the call.
  EXPECT_EQ(band.GetBandInfo(7, DBIF_VIEWMODE_NORMAL, nullptr), S_OK);
  EXPECT_EQ(band.bandId(), 7u);
  DESKBANDINFO info;
  info.dwMask = DBIM_MINSIZE | DBIM_MAXSIZE | DBIM_INTEGRAL | DBIM_ACTUAL | DBIM_TITLE |
                DBIM_MODEFLAGS | DBIM_BKCOLOR;
  // Filled in beforehand to show that the band really empties the title and does not just leave
  // the field alone.
  info.wszTitle = "left over";
  ASSERT_EQ(band.GetBandInfo(8, DBIF_VIEWMODE_NORMAL, &info), S_OK);
  EXPECT_EQ(info.ptMinSize.x, 20);
  EXPECT_EQ(info.ptMinSize.y, 22);
  EXPECT_EQ(info.ptMaxSize.x, 0);
  EXPECT_EQ(info.ptMaxSize.y, -1);
  EXPECT_EQ(info.ptActual.y, 22);
  int minimum = 0, natural = 0, baseline = 0, ignored = 0;
  bar().widget().measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, baseline, ignored);
  EXPECT_EQ(info.ptActual.x, natural);
  // Only a lower bound, 13 * 16 = 208, which catches a toolbar that measures as nearly empty; the
  // exact width was compared with the widget's natural width above.
  EXPECT_GT(info.ptActual.x, 13 * 16) << "thirteen buttons and three separators";
  EXPECT_EQ(info.wszTitle, "");
  // The caller asked for a background colour and the band clears that bit, which says it supplies
  // none.
  EXPECT_EQ(info.dwMask & DBIM_BKCOLOR, 0u);
  EXPECT_EQ(info.dwModeFlags, 0x180u);
  EXPECT_EQ(band.HasFocusIO(), S_FALSE);
  CLSID clsid{};
  EXPECT_EQ(band.GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_SearchBand);

  ASSERT_EQ(band.ShowDW(FALSE), S_OK);
  EXPECT_FALSE(bar().widget().get_visible());
  ASSERT_EQ(band.ShowDW(TRUE), S_OK);
  EXPECT_TRUE(bar().widget().get_visible());

  // Events reach the band while connected; unsiting closes the connection.
  browser_->events().Fire(DISPID_DOCUMENTCOMPLETE, {{Variant(), Variant("http://x/")}});
  // Unsiting has to undo both ends: the band forgets its cookie and the browser loses the sink.
  ASSERT_EQ(band.SetSite(nullptr), S_OK);
  EXPECT_EQ(band.cookie(), CSearchBand::kNotConnected);
  EXPECT_EQ(browser_->events().SinkCount(), 0u);
  ComPtr<IUnknown> none;
  EXPECT_EQ(band.GetSite(IUnknown::kIid, none.put_void()), E_FAIL);
  // Sited again: one connection.
  ASSERT_EQ(band.SetSite(site_->GetUnknown()), S_OK);
  // Sited a second time without unsiting in between: the earlier subscription must be given up, or
  // the count would be 2.
  ASSERT_EQ(band.SetSite(site_->GetUnknown()), S_OK);
  EXPECT_EQ(browser_->events().SinkCount(), 1u);
}

TEST_F(ToolbarTest, SiteWithoutWindowOrBrowser) {
  ComPtr<ISearchBand> other;
  ASSERT_EQ(CreateSearchBandObject(nullptr, ISearchBand::kIid, other.put_void()), S_OK);
  auto windowless = MakeComObject<TestSite>(nullptr, browser_.get());
  // The same band takes a proper site a few lines below, so a refused site must not leave it
  // unusable.
  EXPECT_EQ(Band(other).SetSite(windowless->GetUnknown()), E_FAIL);
  // A site that offers no browser: the toolbar works and says why a command does nothing.
  auto noBrowser = MakeComObject<TestSite>(GTK_WIDGET(container_.gobj()), nullptr);
  ASSERT_EQ(Band(other).SetSite(noBrowser->GetUnknown()), S_OK);
  EXPECT_EQ(Band(other).browser(), nullptr);
  EXPECT_EQ(Band(other).cookie(), CSearchBand::kNotConnected);
  CSearchBar& lonely = *Band(other).toolbar();
  // Run directly and not through buttons, since this band's widget was never placed in the window.
  lonely.RunCommand(ID_BOLD);
  lonely.RunCommand(ID_HOME);
  EXPECT_EQ(lonely.LastMessage(), "The Quillo toolbar is not connected to a browser window.");
  // The fixture's own browser was not offered to this band, so the home command must not have
  // reached it.
  EXPECT_TRUE(browser_->navigations.empty());
  // Closed first and unsited afterwards, in the same order as in TearDown.
  Band(other).CloseDW(0);
  Band(other).SetSite(nullptr);
}

// A site that offers only some of what a band asks for: a window, and optionally the focus reports.
class PartialSite final : public ComObject<IOleWindow, IInputObjectSite> {
 public:
  // Has neither IServiceProvider nor IOleCommandTarget, so the band has no way to ask it for a
  // browser.
  explicit PartialSite(GtkWidget* container) : container_(container) {}
  HRESULT GetWindow(HWND* out) override { return *out = HwndFromWidget(container_), S_OK; }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT OnFocusChangeIS(IUnknown*, BOOL) override { return S_OK; }

 private:
  GtkWidget* container_;
};
// Has no IInputObjectSite, which the band insists on: SetSite fails with it.
class WindowOnlySite final : public ComObject<IOleWindow> {
 public:
  explicit WindowOnlySite(GtkWidget* container) : container_(container) {}
  HRESULT GetWindow(HWND* out) override { return *out = HwndFromWidget(container_), S_OK; }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }

 private:
  GtkWidget* container_;
};

TEST_F(ToolbarTest, BandAnswersEachOfItsInterfacesAndRefusesIncompleteSites) {
  struct Row {
    const char* name;
    IID iid;
  } rows[] = {{"ISearchBand", ISearchBand::kIid},  {"IDispatch", IDispatch::kIid},
              {"IOleWindow", IOleWindow::kIid},    {"IDockingWindow", IDockingWindow::kIid},
              {"IDeskBand", IDeskBand::kIid},      {"IObjectWithSite", IObjectWithSite::kIid},
              {"IPersist", IPersist::kIid},        {"IPersistStream", IPersistStream::kIid},
              {"IInputObject", IInputObject::kIid}};
  // COM identity: asking any interface of one object for IUnknown has to give the same pointer, so
  // this one is the reference for the loop below.
  ComPtr<IUnknown> identity;
  ASSERT_EQ(band_->QueryInterface(IUnknown::kIid, identity.put_void()), S_OK);
  for (const Row& row : rows) {
    // Held as IUnknown whichever interface was asked for, because only QueryInterface is called on
    // it.
    ComPtr<IUnknown> answer;
    ASSERT_EQ(band_->QueryInterface(row.iid, answer.put_void()), S_OK) << row.name;
    ComPtr<IUnknown> back;
    ASSERT_EQ(answer->QueryInterface(IUnknown::kIid, back.put_void()), S_OK) << row.name;
    EXPECT_EQ(back.get(), identity.get()) << row.name << ": one object";
  }
  // Aggregated creation hands out the inner unknown.
  ComPtr<IUnknown> inner;
  // With an outer object COM allows only IUnknown to be requested at creation. The fixture's band
  // serves as the outer object here.
  EXPECT_EQ(CreateSearchBandObject(identity.get(), IUnknown::kIid, inner.put_void()), S_OK);
  EXPECT_NE(inner.get(), nullptr);

  GtkWidget* container = GTK_WIDGET(container_.gobj());
  ComPtr<ISearchBand> other;
  ASSERT_EQ(CreateSearchBandObject(nullptr, ISearchBand::kIid, other.put_void()), S_OK);
  // No focus reports: refused.
  auto windowOnly = MakeComObject<WindowOnlySite>(container);
  EXPECT_EQ(Band(other).SetSite(windowOnly->GetUnknown()), E_FAIL);
  ComPtr<IUnknown> site;
  EXPECT_EQ(Band(other).GetSite(IUnknown::kIid, site.put_void()), E_FAIL) << "no input site kept";
  // No command target (so no browser service): accepted, without a browser or events.
  auto partial = MakeComObject<PartialSite>(container);
  EXPECT_EQ(Band(other).SetSite(partial->GetUnknown()), S_OK);
  EXPECT_EQ(Band(other).browser(), nullptr);
  EXPECT_EQ(Band(other).cookie(), CSearchBand::kNotConnected);
  // The accepted site is kept and can be asked for its interfaces, unlike the refused one above.
  EXPECT_EQ(Band(other).GetSite(IInputObjectSite::kIid, site.put_void()), S_OK);
  Band(other).CloseDW(0);
  Band(other).SetSite(nullptr);

  // BeforeNavigate2 reaches the toolbar, which leaves the navigation alone.
  bool cancel = false;
  // The seven arguments are given in the order of the event's signature. The last is a reference
  // to `cancel`, so a handler that stopped the navigation would turn it true.
  browser_->events().Fire(DISPID_BEFORENAVIGATE2,
                          {{Variant(), Variant("http://x/"), Variant(0), Variant(""), Variant(),
                            Variant(""), Variant::BoolRef(&cancel)}});
  EXPECT_FALSE(cancel);
}

TEST_F(ToolbarTest, FormattingButtonsChangeTheSelectedTextOfTheLivePage) {
  struct Row {
    int command;
    const char* expected;  // in the paragraph's markup afterwards
  } rows[] = {
      {ID_BOLD, "<b>"},
      {ID_ITALIC, "<i>"},
      {ID_UNDERLINE, "<u>"},
      {ID_TEXTCOLOR, "color=\"#ff0000\""},
      {ID_BACKCOLOR, "background-color: rgb(255, 255, 0)"},
  };
  for (const Row& row : rows) {
    // A fresh page for each row, because the formats would otherwise pile up in one paragraph and
    // the markup found could stem from an earlier command.
    LoadPage("<p id='p'>some plain words</p>");
    SelectContents("p");
    ASSERT_TRUE(Click(row.command)) << row.expected;
    // The markup is compared as the engine writes it out: the colour appears as a font attribute
    // in hex, the background as a style in rgb() form.
    EXPECT_NE(h.Js("return document.getElementById('p').innerHTML").find(row.expected),
              std::string::npos)
        << row.expected << ": " << h.Js("return document.getElementById('p').innerHTML");
  }
}

TEST_F(ToolbarTest, LinkButtonAsksInItsPopoverPrefilledWithTheCurrentLink) {
  LoadPage("<p id='p'><a id='a' href='http://old.example/'>linked words</a></p>");
  SelectContents("a");
  finished_.clear();
  // Press and not Click: the command finishes only once the question is answered, so Click would
  // wait for an end that cannot come yet.
  Press(ID_LINK);
  ASSERT_TRUE(h.RunUntil([&] { return bar().linkPrompt().IsAsking(); }));
  // The address comes from the link around the selection, so an existing link can be edited in
  // place.
  EXPECT_EQ(std::string(bar().linkPrompt().entry().get_text()), "http://old.example/");
  bar().linkPrompt().entry().set_text("https://new.example/page");
  bar().linkPrompt().Accept();
  ASSERT_TRUE(h.RunUntil([&] { return !finished_.empty(); }));
  EXPECT_TRUE(finished_.back().second);
  EXPECT_NE(h.Js("return document.getElementById('p').innerHTML").find("https://new.example/page"),
            std::string::npos)
      << h.Js("return document.getElementById('p').innerHTML");

  // A script address is refused with the reason shown.
  SelectContents("p");
  finished_.clear();
  Press(ID_LINK);
  ASSERT_TRUE(h.RunUntil([&] { return bar().linkPrompt().IsAsking(); }));
  bar().linkPrompt().entry().set_text("javascript:alert(1)");
  bar().linkPrompt().Accept();
  ASSERT_TRUE(h.RunUntil([&] { return !finished_.empty(); }));
  // A refused address ends the command as failed, and the reason can still be read from the prompt
  // afterwards.
  EXPECT_FALSE(finished_.back().second);
  EXPECT_FALSE(bar().linkPrompt().RefusedMessage().empty());
}

TEST_F(ToolbarTest, InfoTipButtonArmsThePage) {
  LoadPage("<p id='p'>words</p>");
  ASSERT_TRUE(Click(ID_INFOTIP));
  // The page was served without scripts, so one found here was put in by the command.
  EXPECT_EQ(h.Js("return document.querySelectorAll('script').length > 0"), "true");
}

// A server that takes connections and never answers: a page with an image from it keeps loading
// until the server goes away.
class SilentServer {
 public:
  // Opens a listening socket on the loopback address. Nothing ever accepts: the system completes
  // connections from the listen queue, so a client gets connected, sends its request and waits.
  SilentServer() {
    socket_ =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose a free port, so tests running at the same time do not collide;
    // the chosen number is read back from the bound address below.
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(socket_, any, TRUE, nullptr);
    g_socket_listen(socket_, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(socket_, nullptr);
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(loopback);
  }
  ~SilentServer() { Close(); }
  // The path must begin with a slash, as it directly follows the port.
  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Close() {
    // A null socket_ marks the server as closed, so a test may call Close itself and the
    // destructor's call then does nothing.
    if (socket_ == nullptr) return;
    g_socket_close(socket_, nullptr);
    g_object_unref(socket_);
    socket_ = nullptr;
  }

 private:
  GSocket* socket_ = nullptr;
  guint16 port_ = 0;
};

// Commands that cannot do what was asked say so in the window, in a few words.
TEST_F(ToolbarTest, FailedCommandsAreToldInTheWindow) {
  LoadPage("<p id='p'>words</p>");
  for (int command : {ID_BOLD, ID_ITALIC, ID_UNDERLINE, ID_TEXTCOLOR, ID_BACKCOLOR}) {
    // Needed in each round, since the round before ended with a caret in the paragraph.
    h.Js("getSelection().removeAllRanges()");
    EXPECT_FALSE(Click(command)) << command;
    EXPECT_EQ(bar().LastMessage(),
              "Select some text on the page first, then press the button again.")
        << command;
    // Collapsing at offset 2 puts a caret between "wo" and "rds": a range exists but it holds no
    // text, so it must be refused like no selection at all.
    h.Js("getSelection().collapse(document.getElementById('p').firstChild, 2)");
    EXPECT_FALSE(Click(command)) << command << ": a caret is no selection";
  }

  // The note tool on a page that keeps loading: it waits a few seconds, then says so.
  SilentServer never;
  std::string page = h.Serve("/loading.html", "<!DOCTYPE html><html><body><p>words</p><img src='" +
                                                  never.Url("/never.png") + "'></body></html>");
  webkit_web_view_load_uri(h.view(), page.c_str());
  // "interactive" means that the document is parsed while the image is still outstanding. A press
  // before that point would test a different state.
  ASSERT_TRUE(h.RunUntil([&] { return h.Eval("return document.readyState") == "interactive"; }));
  finished_.clear();
  Press(ID_INFOTIP);
  // Ten seconds, because the tool's own waiting time has to run out before it reports.
  ASSERT_TRUE(h.RunUntil([&] { return !finished_.empty(); }, 10000));
  EXPECT_FALSE(finished_.back().second);
  EXPECT_EQ(bar().LastMessage(),
            "The page is still loading. Press the note button again once it has loaded.");

  // Email Us without a mail program: the reader is told why the home page opens.
  CSearchBar fresh;
  fresh.SetBrowser(browser_.get());
  // Fails to find a mail program because the desktop folders set at the top of these tests are
  // empty.
  fresh.RunCommand(ID_MENU_EMAIL);
  RunPending();
  EXPECT_EQ(fresh.LastMessage(),
            "No mail program is set up on this computer, so the home page opens instead.");
  fresh.SetBrowser(nullptr);
  // The image would keep the shared view loading, so the load is ended before the next test uses
  // the view.
  webkit_web_view_stop_loading(h.view());
}

// A press while the page loads arms it as soon as its document is complete.
TEST_F(ToolbarTest, NoteButtonPressedWhileLoadingArmsOnceLoaded) {
  SilentServer slow;
  std::string page = h.Serve("/slow.html", "<!DOCTYPE html><html><body><p>words</p><img src='" +
                                               slow.Url("/slow.png") + "'></body></html>");
  webkit_web_view_load_uri(h.view(), page.c_str());
  ASSERT_TRUE(h.RunUntil([&] { return h.Eval("return document.readyState") == "interactive"; }));
  finished_.clear();
  Press(ID_INFOTIP);
  // The condition never holds, so this simply runs the main loop for 600 ms, time in which a
  // premature answer would show up in finished_.
  h.RunUntil([] { return false; }, 600);
  EXPECT_TRUE(finished_.empty()) << "answered before the page was loaded";
  slow.Close();  // the image fails, the page is complete
  ASSERT_TRUE(h.RunUntil([&] { return !finished_.empty(); }));
  // The same single press succeeds; nothing presses the button again after the page is complete.
  EXPECT_TRUE(finished_.back().second) << bar().LastMessage();
  // Both facts are read in one script, so they describe the same moment: the document is complete
  // and exactly one script was inserted.
  EXPECT_EQ(h.Js("return document.readyState + ' ' + document.querySelectorAll('script').length"),
            "complete 1");
}

TEST_F(ToolbarTest, SaveButtonsFileThePageAndItsLinkAndReportFailures) {
  LoadPage("<p>saved words</p>");
  // Compared with a starting count, so the test does not depend on how many entries a new store
  // has.
  const size_t before = GetCollectionStore().IndexSize();
  ASSERT_TRUE(Click(ID_SAVE_PAGE)) << bar().LastMessage();
  EXPECT_EQ(bar().LastMessage().rfind("Saved to ", 0), 0u) << bar().LastMessage();
  ASSERT_TRUE(Click(ID_SAVE_LINK)) << bar().LastMessage();
  EXPECT_EQ(GetCollectionStore().IndexSize(), before + 2);
  std::vector<CStashwellNode*> children;
  GetCollectionStore().GetRootNode()->GetChildren(children);
  ASSERT_GE(children.size(), 2u);
  // New entries go to the end, so the page saved first is second to last (kind 2) and the link
  // saved after it is last (kind 3).
  EXPECT_EQ(children[children.size() - 2]->GetKind(), 2);
  EXPECT_EQ(children.back()->GetKind(), 3);
  std::string key;
  children[children.size() - 2]->GetKey(key);
  // FF FE is the byte order mark of little-endian UTF-16, the encoding of the saved page. The
  // length is passed explicitly to compare exactly two bytes.
  EXPECT_EQ(ReadFile(temp_.home() + "Stashwell/" + key + ".html").substr(0, 2),
            std::string("\xFF\xFE", 2));

  RemoveTree(temp_.home() + "Stashwell");
  // A plain file under the folder's name makes the save fail whatever rights the test runs with; a
  // read-only folder would not stop root.
  WriteFile(temp_.home() + "Stashwell", "not a folder");
  EXPECT_FALSE(Click(ID_SAVE_PAGE));
  EXPECT_NE(bar().LastMessage().find("nothing was saved"), std::string::npos)
      << bar().LastMessage();
  // Still the two entries from before: a page whose file could not be written must not appear in
  // the index.
  EXPECT_EQ(GetCollectionStore().IndexSize(), before + 2);
}

TEST_F(ToolbarTest, BrowserCommandsNavigateAndShowOrHideBands) {
  // The two numbers are running totals and not increments. Both are checked together, so a command
  // that navigates and also touches a band by mistake fails.
  auto press = [&](int command, size_t navigations, size_t bars) {
    Press(command);
    EXPECT_TRUE(h.RunUntil(
        [&] {
          return browser_->navigations.size() == navigations && browser_->bars.size() == bars;
        },
        3000))
        << command;
  };
  press(ID_HOME, 1, 0);
  press(ID_HELPS, 2, 0);
  bar().widget().activate_action("quillo.about");
  bar().widget().activate_action("quillo.help");
  // Home, Helps, About and Help make four navigations, and all of them lead to the same address.
  EXPECT_EQ(browser_->navigations, std::vector<std::string>(4, HomePageUrl()));
  press(ID_SHOW_PANEL, 4, 1);
  // Close asks for the toolbar's own band to be hidden, whereas the panel button asks for the side
  // band to be shown; the list below checks both requests in that order.
  press(ID_CLOSE, 4, 2);
  EXPECT_EQ(browser_->bars,
            (std::vector<std::pair<std::string, bool>>{{GuidToString(CLSID_StashwellBand), true},
                                                       {GuidToString(CLSID_SearchBand), false}}));
}

TEST(MailUri, AddressAndSubjectAreEscaped) {
  struct Row {
    const char* name;
    std::string address, subject, uri;
  } rows[] = {
      {"plain", "support@stashwell.net", "Quillo", "mailto:support@stashwell.net?subject=Quillo"},
      {"header and recipient characters in the address", "a?cc=b@x.org&c,d@y", "Hi",
       "mailto:a%3Fcc%3Db@x.org%26c%2Cd@y?subject=Hi"},
      {"line breaks and ampersands in the subject", "s@x.org", "Hi & bye\r\nBcc: e@v",
       "mailto:s@x.org?subject=Hi%20%26%20bye%0D%0ABcc%3A%20e%40v"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(BuildMailUri(row.address, row.subject), row.uri) << row.name;
}

TEST_F(ToolbarTest, EmailUsOpensTheMailHandlerOrFallsBackToTheHomePage) {
  std::vector<std::string> launched;
  // Records the address in place of starting a program. Returning true reports success, so the
  // toolbar has no reason to fall back to the home page.
  bar().SetUriLauncher([&](const std::string& uri, std::string*) {
    launched.push_back(uri);
    return true;
  });
  bar().widget().activate_action("quillo.email");
  RunPending();
  EXPECT_EQ(launched, std::vector<std::string>{BuildMailUri(SupportMailAddress(), "Quillo")});
  EXPECT_TRUE(browser_->navigations.empty());

  // The desktop's own handler: this test's desktop has no mail program.
  bar().SetUriLauncher(nullptr);
  CSearchBar fresh;  // a toolbar with the default launcher
  // Shares the fixture's browser, so the fallback navigation is recorded there. It was empty until
  // now, which makes the single entry below this toolbar's.
  fresh.SetBrowser(browser_.get());
  fresh.RunCommand(ID_MENU_EMAIL);
  RunPending();
  EXPECT_EQ(browser_->navigations, std::vector<std::string>{HomePageUrl()});
  fresh.SetBrowser(nullptr);
}

TEST_F(ToolbarTest, UninstallAsksFirstThenQuitsAndRemovesTheRegistration) {
  const std::string module = ThisModulePath();
  // Registered first, so that there is something for the uninstall to remove.
  ASSERT_EQ(CStashwellModule::Instance().RegisterServer(module), S_OK);
  const std::string toolbarValue = GuidToString(CLSID_SearchBand);
  // Looks for the registry value named after the toolbar's class id, which stands for the whole
  // registration in this test.
  auto registered = [&] {
    return registry::GetValue(registry::Root::LocalMachine, kToolbarStateKey, toolbarValue)
        .has_value();
  };
  ASSERT_TRUE(registered());

  bar().widget().activate_action("quillo.uninstall");
  // Checked without running the main loop: the action must have created the question by the time
  // it returns.
  ASSERT_NE(bar().UninstallQuestion(), nullptr);
  EXPECT_EQ(std::string(bar().UninstallQuestion()->get_title()), "Uninstall");
  bar().UninstallQuestion()->response(Gtk::ResponseType::NO);
  // The question goes away only while the main loop runs, and it must be gone before the second
  // round can tell a new one from the old.
  ASSERT_TRUE(h.RunUntil([&] { return bar().UninstallQuestion() == nullptr; }));
  EXPECT_EQ(browser_->quits, 0);
  EXPECT_TRUE(registered()) << "answered no: everything as it was";

  bar().widget().activate_action("quillo.uninstall");
  ASSERT_NE(bar().UninstallQuestion(), nullptr);
  bar().UninstallQuestion()->response(Gtk::ResponseType::YES);
  // Exactly one quit, which also shows that the earlier "no" did not leave a request behind.
  ASSERT_TRUE(h.RunUntil([&] { return browser_->quits == 1; }));
  // No further wait here: the value has to be gone by the time the quit has been seen.
  EXPECT_FALSE(registered());
}

}  // namespace
}  // namespace stashwell::test
