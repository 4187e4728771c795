// The browser under Xvfb with real WebKit views on pages from a local server, loading the test
// add-on module from a private registry.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "host/BrowserApplication.h"
#include "platform/com/WebBrowser.h"
#include "platform/registry/Registry.h"
#include "tests/browser/manager/InBrowserFixture.h"
#include "tests/host/TestBandModule.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::host {
namespace {

using registry::Root;

using ::stashwell::test::WaitUntil;

// "/NAME" as a small page titled NAME.
std::string TitledPage(const std::string& path) {
  // Drops the leading slash, so "/page" gets the title "page", which a later test expects as the
  // window title. The path must not be empty, since substr(1) would throw.
  std::string name = path.substr(1);
  return "<!doctype html><html><head><title>" + name + "</title></head><body><p>page " + name +
         "</p></body></html>";
}

// One recorded event. Holding a reference to the document keeps that object alive until the
// comparison at the end, so two different documents can never appear equal because an address was
// reused. documentId stays 0 when there is no document to ask.
struct Event {
  DISPID id = 0;
  std::string url;
  ComPtr<IDispatch> document;  // the browser's current document when the event arrived
  uint64_t documentId = 0;
};

// Records the browser's events; cancels every navigation whose address contains "cancel".
class RecordingSink final : public ComObject<IDispatch> {
 public:
  explicit RecordingSink(IWebBrowser2* browser) : browser_(browser) {}
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  // Called by the browser for each event. Title changes are dropped because the test compares the
  // whole list of events and they are not part of its expected order. The document is fetched
  // here, during the event, because asking later would give whichever document is current by then.
  HRESULT Invoke(DISPID id, const DispParams& params, Variant*) override {
    if (id == DISPID_TITLECHANGE) return S_OK;
    Event event;
    event.id = id;
    // The arguments stand in declaration order, with the address second. An event with fewer
    // arguments, such as the one for quitting, keeps an empty address.
    if (params.args.size() > 1) event.url = params.args[1].AsString().value_or("");
    browser_->get_Document(event.document.put());
    if (auto view = event.document.As<IHostWebView>()) view->GetDocumentId(&event.documentId);
    // The cancel flag is the last of the seven arguments and is passed by reference, so writing
    // through it is what stops the navigation. The event is still recorded afterwards.
    if (id == DISPID_BEFORENAVIGATE2 && event.url.find("cancel") != std::string::npos) {
      EXPECT_EQ(params.args.size(), 7u);
      if (bool* cancel = params.args.back().AsBoolRef()) *cancel = true;
    }
    events.push_back(std::move(event));
    return S_OK;
  }
  std::vector<Event> events;

 private:
  IWebBrowser2* browser_;  // not held: the browser outlives its events
};

// A newline at the end of the text adds no empty line, and empty text gives an empty list, so a
// log that was just cleared has no entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `log` that start with `prefix`, in order.
std::vector<std::string> Matching(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> result;
  for (const auto& line : log)
    if (line.rfind(prefix, 0) == 0) result.push_back(line);
  return result;
}

// Finds the first line equal to the whole text, not one that merely contains it; npos means there
// is none.
size_t IndexOf(const std::vector<std::string>& log, const std::string& line) {
  auto it = std::find(log.begin(), log.end(), line);
  return it == log.end() ? std::string::npos : size_t(it - log.begin());
}

Variant Text(const CLSID& clsid) { return Variant(GuidToString(clsid)); }

// The focus of the window is `widget` or inside it.
bool FocusIn(Gtk::Window& window, GtkWidget* widget) {
  // The widget is compared on its own because gtk_widget_is_ancestor does not count a widget as
  // its own ancestor. A window without focus gives false.
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window.gobj()));
  return focus != nullptr && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

// Emitting the signal runs its handlers before returning, so a test can read the log right after a
// click.
void Click(Gtk::Button* button) { g_signal_emit_by_name(button->gobj(), "clicked"); }

class HostTest : public ::stashwell::test::InBrowserTest {
 protected:
  void SetUp() override {
    // The log path has to be in the environment before the module is loaded or a child process is
    // started. It overwrites any earlier value because the path lies in this test's own temporary
    // folder.
    setenv(testmodule::kLogVariable, LogPath().c_str(), 1);
    // No session bus: GLib would otherwise autolaunch one for the shared X display, and it would
    // outlive this test with an accessibility bus in this test's deleted folders.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  }
  // Also runs when a fatal assertion ended the test early. After tests that closed the browser
  // themselves this is a second close, so CloseBrowser has to bear being repeated.
  void TearDown() override { CloseBrowser(); }

  std::string LogPath() const { return temp_.root() + "/calls.log"; }
  // Reads the file anew at every call, so the result is a snapshot: calls made later show up only
  // in another call.
  std::vector<std::string> Log() const { return Lines(::stashwell::test::ReadFile(LogPath())); }
  bool LogHas(const std::string& line) const { return IndexOf(Log(), line) != std::string::npos; }

  // Emptying the log after registering makes the tests count only what the browser causes, not
  // what the module logged while it was being registered.
  void RegisterTestModule() {
    ASSERT_NO_FATAL_FAILURE(RegisterModule(TEST_BAND_MODULE));
    ::stashwell::test::WriteFile(LogPath(), "");
  }

  // Here a closed window must be deleted, not only hidden.
  void CloseBrowser() { InBrowserTest::CloseBrowser(true); }

  // Opens the window with an empty address and starts the load from inside WaitForLoad, which gets
  // the load as a callback. A load that fails is recorded without ending the test, and the window
  // is returned all the same.
  BrowserWindow* OpenAndLoad(const std::string& path) {
    BrowserWindow* window = app_->OpenWindow("");
    EXPECT_TRUE(WaitForLoad(window, [&] { window->Load(server_.Url(path)); }))
        << path << " did not load";
    return window;
  }

  IWebBrowser2* BrowserOf(BrowserWindow* window) { return app_->AddonsOf(window)->browser(); }

  ::stashwell::test::PageServer server_{TitledPage};
};

// Records three full loads, one cancelled navigation and a quit, then compares them with a table
// of 3 * 3 + 1 + 1 = 11 rows. The table fixes when the current document changes: the event before
// navigating to /two still sees the document of /one, and the one after it sees the new document.
TEST_F(HostTest, EventsArriveInOrderWithTheirDocuments) {
  StartBrowser();
  BrowserWindow* window = app_->OpenWindow("");
  IWebBrowser2* browser = BrowserOf(window);
  auto container = QueryAs<IConnectionPointContainer>(browser);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.put()), S_OK);
  auto sink = MakeComObject<RecordingSink>(browser);
  DWORD cookie = 0;
  // Connected before the first navigation so that no event is missed. The test keeps its own
  // reference to the sink, which lets it read the events after the window is gone.
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie), S_OK);
  ComPtr<IDispatch> none;
  EXPECT_EQ(browser->get_Document(none.put()), E_FAIL) << "no document before the first load";

  // Starts a navigation and runs the main loop until the newest event is the wanted one for this
  // address. Navigate returns before the load is done, and comparing with the earlier count keeps
  // an older event from ending the wait. A failed assertion in here leaves only the lambda, not
  // the test.
  auto navigate = [&](const std::string& path, DISPID until) {
    size_t before = sink->events.size();
    ASSERT_EQ(browser->Navigate(server_.Url(path), nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(WaitUntil([&] {
      return sink->events.size() > before && sink->events.back().id == until &&
             sink->events.back().url == server_.Url(path);
    })) << path;
  };
  // These are refused by the call itself. They must raise no event either, because the table below
  // starts with /one.
  for (const char* script :
       {"javascript:alert(1)", "JavaScript:void(0)", "vbscript:x", "data:text/html,<p>x"})
    EXPECT_EQ(browser->Navigate(script, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG)
        << script;
  navigate("/one", DISPID_DOCUMENTCOMPLETE);
  navigate("/two", DISPID_DOCUMENTCOMPLETE);
  // The sink cancels this address because it contains "cancel". The call still returns S_OK, and
  // the wait ends at the first event since no completion follows a cancelled navigation.
  navigate("/cancelled", DISPID_BEFORENAVIGATE2);
  navigate("/three", DISPID_DOCUMENTCOMPLETE);
  ASSERT_EQ(browser->Quit(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return app_->windows().empty(); }));

  // Each row: the event, its address, and which document (0 none, 1 /one, ...) was current.
  struct Row {
    DISPID id;
    const char* path;
    int document;
  } rows[] = {
      {DISPID_BEFORENAVIGATE2, "/one", 0},
      {DISPID_NAVIGATECOMPLETE2, "/one", 1},
      {DISPID_DOCUMENTCOMPLETE, "/one", 1},
      {DISPID_BEFORENAVIGATE2, "/two", 1},
      {DISPID_NAVIGATECOMPLETE2, "/two", 2},
      {DISPID_DOCUMENTCOMPLETE, "/two", 2},
      {DISPID_BEFORENAVIGATE2, "/cancelled", 2},
      {DISPID_BEFORENAVIGATE2, "/three", 2},
      {DISPID_NAVIGATECOMPLETE2, "/three", 3},
      {DISPID_DOCUMENTCOMPLETE, "/three", 3},
      {DISPID_ONQUIT, nullptr, 3},
  };
  const auto& events = sink->events;
  ASSERT_EQ(events.size(), std::size(rows));
  // Maps a document number from the table to the object and the id first seen for it. emplace
  // leaves an existing entry alone, so document 1 is stored at event 1 and then compared at events
  // 2 and 3.
  std::map<int, const void*> identities;
  std::map<int, uint64_t> numbers;
  for (size_t i = 0; i < events.size(); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(events[i].id, row.id) << "event " << i;
    if (row.path != nullptr) {
      EXPECT_EQ(events[i].url, server_.Url(row.path)) << "event " << i;
    }
    const void* identity = Identity(events[i].document.get());
    if (row.document == 0) {
      EXPECT_EQ(identity, nullptr) << "event " << i;
      continue;
    }
    ASSERT_NE(identity, nullptr) << "event " << i;
    auto [it, fresh] = identities.emplace(row.document, identity);
    EXPECT_EQ(it->second, identity) << "event " << i << ": one document keeps its identity";
    numbers.emplace(row.document, events[i].documentId);
    EXPECT_EQ(numbers[row.document], events[i].documentId) << "event " << i;
  }
  ASSERT_EQ(identities.size(), 3u);
  EXPECT_NE(identities[1], identities[2]);
  EXPECT_NE(identities[2], identities[3]);
  // The ids must grow from one document to the next, not just differ. The cancelled navigation
  // made no document, so /three is compared directly with /two.
  EXPECT_LT(numbers[1], numbers[2]);
  EXPECT_LT(numbers[2], numbers[3]);
}

// Follows a toolbar band and an explorer bar through their whole life by reading the calls the
// test module logs. The steps build on each other: the log is cleared at chosen points, and each
// comparison covers everything logged since the last clearing.
TEST_F(HostTest, BandsAreSitedSizedShownHiddenClosedAndReleasedInOrder) {
  RegisterTestModule();
  StartBrowser();
  BrowserWindow* window = OpenAndLoad("/page");
  IWebBrowser2* browser = BrowserOf(window);
  EXPECT_TRUE(LogHas("Helper.SetSite(site,browser)")) << "every window gets the helper object";
  ASSERT_EQ(window->extensionButtons().size(), 2u) << "one button per Extensions entry";

  Variant on(true), off(false);
  Variant toolbar = Text(testmodule::kTestToolbarBand),
          explorer = Text(testmodule::kTestExplorerBar);
  // The log has held no toolbar line since registration, so the exact list also proves that the
  // band is created on its first showing and not when the window opens.
  ASSERT_EQ(browser->ShowBrowserBar(&toolbar, &on, nullptr), S_OK);
  EXPECT_EQ(Matching(Log(), "Toolbar."),
            (std::vector<std::string>{"Toolbar.Create", "Toolbar.SetSite(site,browser)",
                                      "Toolbar.GetBandInfo(0,0)", "Toolbar.ShowDW(1)"}));
  // The band's widget sits in its site's window, sized by the band information: minimum width
  // 40, ideal height 31 kept within [26, 60] on a step of 4 from the minimum, so 30.
  GtkWidget* container = gtk_widget_get_parent(gtk_widget_get_first_child(
      GTK_WIDGET(window->toolbarArea().get_first_child()->get_first_child()->gobj())));
  ASSERT_NE(container, nullptr);
  int width = 0, height = 0;
  GtkWidget* frame = GTK_WIDGET(window->toolbarArea().get_first_child()->get_first_child()->gobj());
  // The frame holds the title label first and the site next to it, and the band's own widget is
  // the first child of the site.
  GtkWidget* title = gtk_widget_get_first_child(frame);
  GtkWidget* site = gtk_widget_get_next_sibling(title);
  // Reads the requested size, which is known without waiting for a layout. Steps of 4 from 26 give
  // 26, 30 and 34, and the ideal 31 goes down to 30.
  gtk_widget_get_size_request(site, &width, &height);
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 30);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(title)), "Test Band");
  EXPECT_TRUE(gtk_widget_get_visible(title));
  EXPECT_STREQ(gtk_widget_get_name(gtk_widget_get_first_child(site)), "ToolbarEntry");
  EXPECT_TRUE(gtk_widget_get_visible(frame));

  // Hiding keeps the toolbar band alive: ShowDW(0) is the last call it gets here, with no CloseDW
  // after it, and its frame remains in the window, merely invisible.
  ASSERT_EQ(browser->ShowBrowserBar(&toolbar, &off, nullptr), S_OK);
  EXPECT_EQ(Matching(Log(), "Toolbar.").back(), "Toolbar.ShowDW(0)");
  EXPECT_FALSE(gtk_widget_get_visible(frame));

  // The explorer bar's button opens it, at its ideal width, with its title.
  Gtk::Button* explorerButton = window->extensionButtons()[1];
  // One button both opens and closes the bar. This first click creates the band; the later clicks
  // close it and then build a new one.
  Click(explorerButton);
  EXPECT_EQ(Matching(Log(), "Explorer."),
            (std::vector<std::string>{"Explorer.Create", "Explorer.SetSite(site,browser)",
                                      "Explorer.GetBandInfo(1,1)", "Explorer.ShowDW(1)"}));
  // The shown flag changes at once, but the width is settled only when GTK lays out the window,
  // hence the wait.
  EXPECT_TRUE(window->explorerAreaShown());
  EXPECT_TRUE(WaitUntil([&] { return window->explorerWidth() == 230; }, 2000))
      << window->explorerWidth();
  // The band's window fills the bar's height.
  GtkWidget* barFrame = GTK_WIDGET(window->explorerArea().get_first_child()->gobj());
  GtkWidget* barSite = gtk_widget_get_last_child(barFrame);
  GtkWidget* barWindow = gtk_widget_get_first_child(barSite);
  ASSERT_NE(barWindow, nullptr);
  // Kept outside the condition so that the failure message can print the last height measured. The
  // condition also asks for more than 100 pixels, because before the first layout both heights
  // could be 0 and would count as equal.
  graphene_rect_t bounds{};
  EXPECT_TRUE(WaitUntil(
      [&] {
        return gtk_widget_get_height(barSite) > 100 &&
               gtk_widget_compute_bounds(barWindow, barSite, &bounds) &&
               int(bounds.size.height) == gtk_widget_get_height(barSite);
      },
      2000))
      << bounds.size.height << " of " << gtk_widget_get_height(barSite);
  // Asking for 100 gives 180, the minimum, while 300 lies above it and is taken as it is.
  window->MoveExplorerDivider(100);
  EXPECT_EQ(window->explorerWidth(), 180) << "the divider stops at the band's minimum width";
  window->MoveExplorerDivider(300);
  EXPECT_EQ(window->explorerWidth(), 300);
  // Hidden and shown again before the main loop runs: the same band, never closed.
  Variant explorerOff(false);
  ASSERT_EQ(browser->ShowBrowserBar(&explorer, &explorerOff, nullptr), S_OK);
  ASSERT_EQ(browser->ShowBrowserBar(&explorer, &on, nullptr), S_OK);
  // Runs everything already pending without blocking. Closing a hidden explorer bar is left to the
  // main loop, so a close still queued by the hiding would happen here and show up in the checks
  // below.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(Matching(Log(), "Explorer.").back(), "Explorer.ShowDW(1)");
  EXPECT_EQ(Matching(Log(), "Explorer.Create").size(), 1u);
  // Closed by its button: hidden at once, then closed and released; opening it builds it afresh.
  ::stashwell::test::WriteFile(LogPath(), "");
  Click(explorerButton);
  EXPECT_FALSE(window->explorerAreaShown());
  EXPECT_TRUE(WaitUntil([&] { return LogHas("Explorer.Release"); }, 2000));
  EXPECT_EQ(Matching(Log(), "Explorer."),
            (std::vector<std::string>{"Explorer.ShowDW(0)", "Explorer.CloseDW",
                                      "Explorer.SetSite(null)", "Explorer.Release"}));
  // The log was not cleared after the close, so its first line is still the hiding from the
  // previous click and only the last line belongs to the new band.
  Click(explorerButton);
  EXPECT_EQ(Matching(Log(), "Explorer.").front(), "Explorer.ShowDW(0)");
  EXPECT_EQ(Matching(Log(), "Explorer.").back(), "Explorer.ShowDW(1)");
  EXPECT_TRUE(LogHas("Explorer.Create")) << "opened again: a new band";
  EXPECT_TRUE(window->explorerAreaShown());

  // Two kinds of bad input give two results: a well-formed id that no band has is E_FAIL, and text
  // that is no id at all is E_INVALIDARG.
  Variant unknown("{00000000-1111-2222-3333-444444444444}"), malformed("panel");
  EXPECT_EQ(browser->ShowBrowserBar(&unknown, &on, nullptr), E_FAIL);
  EXPECT_EQ(browser->ShowBrowserBar(&malformed, &on, nullptr), E_INVALIDARG);

  ::stashwell::test::WriteFile(LogPath(), "");
  // The toolbar band is still hidden at this point, yet it must be closed and released like the
  // visible explorer bar.
  CloseBrowser();
  std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  // 253 is DISPID_ONQUIT. Only the start of the line is compared, and the line is then removed so
  // that the rest can be matched exactly: the bands go first, then the helper, and the module is
  // detached once no object of it is left.
  EXPECT_EQ(log[0].rfind("Helper.Event(253,", 0), 0u) << "OnQuit comes first, not " << log[0];
  log.erase(log.begin());
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Toolbar.CloseDW", "Toolbar.SetSite(null)", "Toolbar.Release",
                     "Explorer.CloseDW", "Explorer.SetSite(null)", "Explorer.Release",
                     "Helper.SetSite(null)", "Helper.Release", "Module.Detach"}));
}

// The toolbar bands the user keeps shown come back in every new window; hidden ones stay hidden.
TEST_F(HostTest, NewWindowsGetTheirOwnHelperAndTheToolbarsTheUserKeepsShown) {
  RegisterTestModule();
  StartBrowser();
  BrowserWindow* first = OpenAndLoad("/page");
  const auto& bands = app_->addons().catalog().bands;
  // The position in the catalog is also the number in the name of the band's menu action, for
  // example "band-0". A band that is not found gives the size of the list, which the assertion
  // catches before the index is used.
  size_t index =
      std::find_if(bands.begin(), bands.end(),
                   [](const BandClass& b) { return b.clsid == testmodule::kTestToolbarBand; }) -
      bands.begin();
  ASSERT_LT(index, bands.size());
  const std::string action = "band-" + std::to_string(index);
  // The View menu entry shows the band.
  first->change_action_state(action, Glib::Variant<bool>::create(true));
  EXPECT_TRUE(app_->AddonsOf(first)->bands().IsShown(testmodule::kTestToolbarBand));
  // Reads the check mark of the menu entry, which is the state of the window's action. Comparing
  // it with IsShown proves that menu and band agree.
  auto state = [&](BrowserWindow* window) {
    bool shown = false;
    window->lookup_action(action)->get_state(shown);
    return shown;
  };
  EXPECT_TRUE(state(first)) << "the menu entry follows the band";

  app_->activate_action("new-window");
  ASSERT_EQ(app_->windows().size(), 2u);
  BrowserWindow* second = app_->windows().back();
  // The prefix stops after "site", so it counts each siting of a helper since registration, one
  // for either window, and leaves out the SetSite(null) calls.
  EXPECT_EQ(Matching(Log(), "Helper.SetSite(site").size(), 2u) << "one helper object per window";
  EXPECT_TRUE(app_->AddonsOf(second)->bands().IsShown(testmodule::kTestToolbarBand));
  EXPECT_TRUE(state(second));

  Variant off(false), toolbar = Text(testmodule::kTestToolbarBand);
  // Hiding the band in the second window leaves the first one alone but changes what a new window
  // starts with. The third window therefore comes up without the band although the first still
  // shows it: the latest choice counts.
  ASSERT_EQ(BrowserOf(second)->ShowBrowserBar(&toolbar, &off, nullptr), S_OK);
  EXPECT_TRUE(app_->AddonsOf(first)->bands().IsShown(testmodule::kTestToolbarBand))
      << "each window has its own";
  app_->activate_action("new-window");
  ASSERT_EQ(app_->windows().size(), 3u);
  EXPECT_FALSE(
      app_->AddonsOf(app_->windows().back())->bands().IsShown(testmodule::kTestToolbarBand));
}

TEST_F(HostTest, KeysReachTheFocusedBandFirst) {
  RegisterTestModule();
  StartBrowser();
  BrowserWindow* window = OpenAndLoad("/page");
  Variant on(true), toolbar = Text(testmodule::kTestToolbarBand);
  ASSERT_EQ(BrowserOf(window)->ShowBrowserBar(&toolbar, &on, nullptr), S_OK);
  WindowAddons* addons = app_->AddonsOf(window);
  // Showing a band does not give it the focus. It has to be activated, which moves the focus into
  // it and tells it so with UIActivateIO(1); from then on it is asked about keys.
  ASSERT_TRUE(addons->bands().Activate(testmodule::kTestToolbarBand));
  EXPECT_TRUE(LogHas("Toolbar.UIActivateIO(1)"));
  GtkWidget* address = GTK_WIDGET(window->addressEntry().gobj());
  EXPECT_TRUE(FocusIn(*window, GTK_WIDGET(window->toolbarArea().gobj())))
      << "focus moved into the band";

  // Ctrl+L is the browser's "go to the address entry", but the band keeps it.
  window->HandleKeyPress(GDK_KEY_l, 0, Gdk::ModifierType::CONTROL_MASK);
  // One logged key means the band was asked once. The focus staying where it is shows that the
  // browser did not act on the key as well.
  EXPECT_EQ(Matching(Log(), "Toolbar.Key").size(), 1u);
  EXPECT_FALSE(FocusIn(*window, address));
  EXPECT_TRUE(FocusIn(*window, GTK_WIDGET(window->toolbarArea().gobj())));
  // F6 the band passes on: the browser moves the focus from its last band to the page, and the band
  // hears that it is no longer active.
  window->HandleKeyPress(GDK_KEY_F6, 0, Gdk::ModifierType{});
  EXPECT_EQ(Matching(Log(), "Toolbar.Key").size(), 2u);
  EXPECT_TRUE(FocusIn(*window, GTK_WIDGET(window->webView()))) << "focus is in the page";
  EXPECT_EQ(Matching(Log(), "Toolbar.UIActivateIO").back(), "Toolbar.UIActivateIO(0)");
  // With the focus outside every band, the browser's own shortcut runs and no band is asked.
  window->HandleKeyPress(GDK_KEY_l, 0, Gdk::ModifierType::CONTROL_MASK);
  // The count is still 2, so this key never reached the band, although the same shortcut did while
  // the band had the focus.
  EXPECT_EQ(Matching(Log(), "Toolbar.Key").size(), 2u);
  EXPECT_TRUE(FocusIn(*window, address));
}

// The menus show the desktop's usual shortcuts beside their items, the ones the window handles.
TEST_F(HostTest, MenusShowTheirShortcuts) {
  StartBrowser();
  auto bar = app_->get_menubar();
  ASSERT_TRUE(bar);
  std::map<std::string, std::string> shown;  // item label -> its accelerator
  // The items of a menu, those of its sections included.
  std::function<void(const Glib::RefPtr<Gio::MenuModel>&)> collect =
      [&](const Glib::RefPtr<Gio::MenuModel>& menu) {
        for (int j = 0; j < menu->get_n_items(); ++j) {
          // A section is only a grouping, so its items are collected as if they stood in the menu
          // itself. Nested submenus are not followed.
          if (auto section = menu->get_item_link(j, Gio::MenuModel::Link::SECTION)) {
            collect(section);
            continue;
          }
          // Both start as null because GLib leaves them untouched when the item lacks the
          // attribute. When it is present the string is a new copy, which has to be freed; g_free
          // accepts null.
          gchar* label = nullptr;
          gchar* accel = nullptr;
          g_menu_model_get_item_attribute(menu->gobj(), j, "label", "s", &label);
          g_menu_model_get_item_attribute(menu->gobj(), j, "accel", "s", &accel);
          // An item without a shortcut is stored with empty text, which keeps it apart from an
          // item that is in no menu.
          if (label != nullptr) shown[label] = accel != nullptr ? accel : "";
          g_free(label);
          g_free(accel);
        }
      };
  for (int i = 0; i < bar->get_n_items(); ++i) {
    if (auto submenu = bar->get_item_link(i, Gio::MenuModel::Link::SUBMENU)) collect(submenu);
  }
  struct Row {
    const char* item;
    const char* accel;
  } rows[] = {{"New Window", "<Control>n"}, {"Close Window", "<Control>w"},
              {"Quit", "<Control>q"},       {"Back", "<Alt>Left"},
              {"Forward", "<Alt>Right"},    {"Reload", "<Control>r"},
              {"Address", "<Control>l"},    {"Bold", "<Control>b"},
              {"Italic", "<Control>i"},     {"Underline", "<Control>u"},
              {"Link\u2026", "<Control>k"}, {"Red Text", ""},
              {"Yellow Background", ""},    {"Note", ""}};
  for (const Row& row : rows) {
    // Has to come before the lookup below, since operator[] would insert empty text for a missing
    // item and "Red Text" would then pass without being in any menu.
    ASSERT_TRUE(shown.count(row.item)) << row.item << " is in no menu";
    EXPECT_EQ(shown[row.item], row.accel) << row.item;
  }
}

TEST_F(HostTest, BadRegistryInputIsReportedAndTheBrowserStillStarts) {
  RegisterTestModule();
  // Registers a helper object under both keys it needs: the class entry that names its module
  // file, and the entry in the list of helpers to load.
  auto helper = [](const std::string& clsid, const std::string& module) {
    registry::SetValue(Root::ClassesRoot, "CLSID\\" + clsid + "\\InprocServer32", "",
                       registry::RegistryValue::String(module));
    registry::CreateKey(
        Root::LocalMachine,
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" + clsid);
  };
  // Three ways for a module to fail: the file is missing, it lacks the entry function, or it
  // refuses to load. Each must be reported with its own reason.
  helper("{7A000000-0000-0000-0000-000000000001}", temp_.root() + "/no-such-module.so");
  helper("{7A000000-0000-0000-0000-000000000002}", TEST_NOENTRY_MODULE);
  helper("{7A000000-0000-0000-0000-000000000003}", TEST_REFUSING_MODULE);
  const std::string corrupt = "<hive name='HKEY_CURRENT_USER'><key";
  ::stashwell::test::WriteFile(registry::HiveFilePath(Root::CurrentUser), corrupt);
  // Taken after the damaged text is written and before the browser starts, so the comparison at
  // the end also demands that the corrupt file is left exactly as it was.
  std::map<Root, std::string> before;
  for (Root root : {Root::ClassesRoot, Root::LocalMachine, Root::CurrentUser})
    before[root] = ::stashwell::test::ReadFile(registry::HiveFilePath(root));

  // Captures only what is printed while the browser starts and loads the page. The capture must be
  // ended before the text can be checked.
  testing::internal::CaptureStderr();
  StartBrowser();
  BrowserWindow* window = OpenAndLoad("/page");
  std::string errors = testing::internal::GetCapturedStderr();
  for (const char* reason : {"no-such-module.so", "lacks DllGetClassObject", "refused to load"})
    EXPECT_NE(errors.find(reason), std::string::npos) << reason << " missing from:\n" << errors;
  EXPECT_NE(errors.find(registry::HiveFilePath(Root::CurrentUser)), std::string::npos)
      << "the corrupt hive is named:\n"
      << errors;
  // 259 is DISPID_DOCUMENTCOMPLETE, so this line shows that the good helper was created and
  // followed the page to the end of its load.
  EXPECT_TRUE(LogHas("Helper.Event(259," + server_.Url("/page") + ",doc=1)"))
      << "the good add-on still runs; the page loads";
  // The title can arrive after the load has finished. Waiting until it is set keeps the comparison
  // from running too early.
  EXPECT_TRUE(
      WaitUntil([&] { return webkit_web_view_get_title(window->webView()) != nullptr; }, 5000));
  EXPECT_STREQ(webkit_web_view_get_title(window->webView()), "page");
  EXPECT_STREQ(window->get_title().c_str(), "page") << "the window takes the page title";
  // Closed before the files are compared, so that anything written during shutdown is noticed too.
  CloseBrowser();
  for (Root root : {Root::ClassesRoot, Root::LocalMachine, Root::CurrentUser})
    EXPECT_EQ(::stashwell::test::ReadFile(registry::HiveFilePath(root)), before[root])
        << registry::RootName(root);
}

// Page messages land in this sink.
class MessageSink final : public ComObject<IHostMessageSink> {
 public:
  // Stores each message as its name, a blank and its text. A message without parameters, or with
  // parameters that are not a string, leaves the text empty. The text belongs to the message, so
  // it is copied before the call returns.
  HRESULT OnPageMessage(WebKitUserMessage* message) override {
    const char* text = nullptr;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
      text = g_variant_get_string(parameters, nullptr);
    received.push_back(std::string(webkit_user_message_get_name(message)) + " " +
                       (text ? text : ""));
    return S_OK;
  }
  std::vector<std::string> received;
};

TEST_F(HostTest, PageModulesRunInTheSandboxAndTalkToTheAddon) {
  // Entered before the browser starts, so that the page module is already registered when the
  // first web process needs it.
  registry::SetValue(Root::LocalMachine, "Software\\Stashwell\\WebProcessExtensions", "Test",
                     registry::RegistryValue::String(TEST_PAGE_MODULE));
  StartBrowser();
  BrowserWindow* window = app_->OpenWindow("");
  auto messages = QueryAs<IHostMessages>(BrowserOf(window));
  ASSERT_TRUE(messages);
  auto sink = MakeComObject<MessageSink>();
  uint32_t cookie = 0;
  // Subscribed before the load begins, because the page module reports the page as it loads and an
  // early message would otherwise be lost.
  ASSERT_EQ(messages->SubscribePageMessages(sink.get(), &cookie), S_OK);
  window->Load(server_.Url("/page"));
  ASSERT_TRUE(WaitUntil([&] { return !sink->received.empty(); }))
      << "no message from the page side";
  EXPECT_EQ(sink->received,
            std::vector<std::string>{"Stashwell.Test.Loaded " + server_.Url("/page")})
      << "only the add-on's messages are routed";

  // UI to page, with a reply.
  std::string reply;
  // The answer comes later through the main loop, and the callback writes it into `reply`, which
  // must stay in scope until then. Both outcomes store text that is not empty, so the wait below
  // ends on a failed send too, and the comparison then shows "failed".
  webkit_web_view_send_message_to_page(
      window->webView(),
      webkit_user_message_new("Stashwell.Test.Ping", g_variant_new_string("hello")), nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer out) {
        WebKitUserMessage* answer =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (answer == nullptr) {
          *static_cast<std::string*>(out) = "failed";
          return;
        }
        GVariant* parameters = webkit_user_message_get_parameters(answer);
        *static_cast<std::string*>(out) =
            std::string(webkit_user_message_get_name(answer)) + " " +
            (parameters ? g_variant_get_string(parameters, nullptr) : "");
        // The finish call hands over a reference to the answer. Its name and parameters belong to
        // it, so they are copied before it is released.
        g_object_unref(answer);
      },
      &reply);
  ASSERT_TRUE(WaitUntil([&] { return !reply.empty(); }));
  EXPECT_EQ(reply, "Stashwell.Test.Pong hello");
  // A cookie is good for one removal; using it again is reported as a bad argument.
  EXPECT_EQ(messages->UnsubscribePageMessages(cookie), S_OK);
  EXPECT_EQ(messages->UnsubscribePageMessages(cookie), E_INVALIDARG);
}

// The real executable: --register, a browser process that loads the add-on and quits when the page
// is complete (the test helper asks it to), --unregister.
TEST_F(HostTest, ExecutableRegistersLoadsTheAddonAndUnregisters) {
  // Runs the executable with the given arguments and stores its exit status, or -1 if it did not
  // exit normally. The argument list points into `args` and must end with a null pointer.
  auto run = [&](std::vector<std::string> args, int* status) {
    std::vector<const char*> argv{STASHWELL_EXECUTABLE};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    ASSERT_NE(process, nullptr) << error->message;
    bool done = false;
    g_subprocess_wait_async(
        process, nullptr,
        [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
    // The callback that sets `done` runs in the main loop, which WaitUntil keeps turning. After 20
    // seconds the process is killed, and a second wait lets the callback arrive while `done` still
    // exists.
    if (!WaitUntil([&] { return done; }, 20000)) {
      g_subprocess_force_exit(process);
      WaitUntil([&] { return done; }, 5000);
      ADD_FAILURE() << "stashwell did not finish";
    }
    *status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    g_object_unref(process);
  };
  const std::string helperKey =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" +
      GuidToString(testmodule::kTestHelper);
  // Starts at -1 so that a first run that could not be launched is not mistaken for success.
  int status = -1;
  run({"--register", "--module", TEST_BAND_MODULE}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(registry::KeyExists(Root::LocalMachine, helperKey));

  ::stashwell::test::WriteFile(LogPath(), "");
  // The child inherits the environment, the log path included. The quit variable is set for this
  // run only and removed before the executable is started again.
  setenv(testmodule::kQuitVariable, "1", 1);
  run({server_.Url("/page")}, &status);
  unsetenv(testmodule::kQuitVariable);
  EXPECT_EQ(status, 0);
  std::vector<std::string> log = Log();
  // These lines must appear in this order, but others may lie between them. The quit event has an
  // empty address and still sees document 1, the page that was loaded.
  std::vector<std::string> inOrder{"Module.Attach",
                                   "Helper.SetSite(site,browser)",
                                   "Helper.Event(259," + server_.Url("/page") + ",doc=1)",
                                   "Helper.Event(253,,doc=1)",
                                   "Helper.SetSite(null)",
                                   "Helper.Release",
                                   "Module.Detach"};
  // Position of the previous match. Each line is looked up by its first occurrence, which may not
  // lie before that of the line ahead of it.
  size_t last = 0;
  for (const auto& line : inOrder) {
    size_t at = IndexOf(log, line);
    ASSERT_NE(at, std::string::npos) << line << " missing";
    EXPECT_GE(at, last) << line << " out of order";
    last = at;
  }

  run({"--unregister", "--module", TEST_BAND_MODULE}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(registry::KeyExists(Root::LocalMachine, helperKey));
}

}  // namespace
}  // namespace stashwell::host
