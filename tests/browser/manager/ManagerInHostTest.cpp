// The helper object inside the real browser: stashwell.so registered into a private registry,
// the browser application under Xvfb with real WebKit views on local pages.

#include "host/AddonModule.h"
#include "host/BrowserApplication.h"
#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/dom/PageChannel.h"
#include "platform/dom/PageProtocol.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stashwell {
namespace {

using host::BrowserApplication;
using host::BrowserWindow;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

class ManagerInHostTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    std::string error;
    auto module = host::AddonModule::Load(STASHWELL_MODULE_PATH, &error);
    ASSERT_TRUE(module) << error;
    ASSERT_EQ(module->Register(), S_OK);
    module.reset();
    // An autolaunched session bus would outlive this test's runtime folder (see the host tests).
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
    test::WriteFile(
        temp_.root() + "/page.html",
        "<html><head><title>t</title></head><body>page"
        "<img id='note' src='stashwell-resource:///notes/annotation-close.png'></body></html>");
    app_ = BrowserApplication::create();
    ASSERT_TRUE(app_->register_application());
  }
  void TearDown() override {
    if (!app_) return;
    // Closing takes the add-ons down (OnQuit, bands closed, helpers unsited) and hides the window.
    for (auto* window : std::vector<BrowserWindow*>(app_->windows())) window->close();
    // A closed window is deleted, or at least hidden.
    EXPECT_TRUE(WaitUntil([&] {
      const auto& left = app_->windows();
      return std::none_of(left.begin(), left.end(),
                          [](BrowserWindow* w) { return w->get_visible(); });
    }));
    app_->addons().UnloadModules();
    app_.reset();
  }

  BrowserWindow* OpenAndLoad() {
    BrowserWindow* window = app_->OpenWindow("file://" + temp_.root() + "/page.html");
    bool finished = false;
    gulong handler =
        g_signal_connect(window->webView(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &finished);
    EXPECT_TRUE(WaitUntil([&] { return finished; }));
    g_signal_handler_disconnect(window->webView(), handler);
    return window;
  }
  // The page side's answer to Describe, or nullopt when no page-side module answered.
  std::optional<page::DocumentInfo> Describe(BrowserWindow* window) {
    bool answered = false;
    std::optional<page::DocumentInfo> info;
    dom::SendToPage(window->webView(), page::kDescribe, nullptr, [&](GVariant* reply) {
      answered = true;
      if (reply != nullptr) info = page::DecodeDocumentInfo(reply);
    });
    EXPECT_TRUE(WaitUntil([&] { return answered; }));
    return info;
  }
  // Runs `script` in the page and gives its result as text.
  std::string Evaluate(BrowserWindow* window, const std::string& script) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        window->webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, &error);
          if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            r->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            r->text = std::string("error: ") + error->message;
            g_error_free(error);
          }
          r->done = true;
        },
        &result);
    EXPECT_TRUE(WaitUntil([&] { return result.done; }));
    return result.text;
  }
  host::BandHost& Bands(BrowserWindow* window) { return app_->AddonsOf(window)->bands(); }
  std::string Collection() { return test::ReadFile(temp_.home() + "stashwell.xml"); }

  Glib::RefPtr<BrowserApplication> app_;
};

TEST_F(ManagerInHostTest, FirstWindowGetsTheToolbarOnceAndEveryWindowStartsWithThePanelClosed) {
  BrowserWindow* first = OpenAndLoad();
  EXPECT_EQ(app_->AddonsOf(first)->helperCount(), 1u);
  EXPECT_TRUE(Bands(first).IsShown(CLSID_SearchBand));
  EXPECT_FALSE(Bands(first).IsShown(CLSID_StashwellBand));
  ASSERT_NE(Collection(), "") << "the first-run save wrote the collection";
  EXPECT_EQ(Collection().find("ShowToolBar"), std::string::npos) << Collection();

  // The reader opens the panel and hides the toolbar; a new window follows the browser's memory
  // for the toolbar and starts with the panel closed.
  ASSERT_EQ(Bands(first).Show(CLSID_StashwellBand, true), S_OK);
  ASSERT_EQ(Bands(first).Show(CLSID_SearchBand, false), S_OK);
  EXPECT_TRUE(Bands(first).IsShown(CLSID_StashwellBand));
  BrowserWindow* second = OpenAndLoad();
  EXPECT_FALSE(Bands(second).IsShown(CLSID_StashwellBand));
  EXPECT_FALSE(Bands(second).IsShown(CLSID_SearchBand));
  EXPECT_TRUE(Bands(first).IsShown(CLSID_StashwellBand)) << "other windows keep their panel";
}

TEST_F(ManagerInHostTest, TheAddonJoinsPanelNotificationBeforeItReadsTheCollection) {
  OpenAndLoad();
  // The add-on's own copy of the notifier runs inside stashwell.so: its socket is the sign.
  const std::string suffix = "." + std::to_string(getpid()) + ".sock";
  bool found = false;
  GDir* dir = g_dir_open((temp_.runtime() + "/stashwell").c_str(), 0, nullptr);
  ASSERT_NE(dir, nullptr);
  while (const gchar* name = g_dir_read_name(dir))
    found = found || g_str_has_suffix(name, suffix.c_str());
  g_dir_close(dir);
  EXPECT_TRUE(found) << "no panel socket of this process in " << temp_.runtime();
}

// The widget under `root` whose tooltip is `tooltip`, or null.
GtkWidget* FindByTooltip(GtkWidget* root, const std::string& tooltip) {
  const char* text = gtk_widget_get_tooltip_text(root);
  if (text != nullptr && tooltip == text) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = FindByTooltip(child, tooltip)) return found;
  }
  return nullptr;
}

TEST_F(ManagerInHostTest, TheToolbarShownOnTheFirstRunFormatsTheLivePage) {
  BrowserWindow* window = OpenAndLoad();
  ASSERT_TRUE(Bands(window).IsShown(CLSID_SearchBand));
  GtkWidget* bold =
      FindByTooltip(GTK_WIDGET(window->toolbarArea().gobj()), "Bold the selection text");
  ASSERT_NE(bold, nullptr) << "the Quillo toolbar's buttons are in the toolbar area";
  ASSERT_EQ(Evaluate(window,
                     "getSelection().selectAllChildren(document.body); "
                     "getSelection().toString().length > 0"),
            "true");
  g_signal_emit_by_name(bold, "clicked");
  EXPECT_TRUE(WaitUntil(
      [&] { return Evaluate(window, "document.body.innerHTML.includes('<b>')") == "true"; }, 5000))
      << Evaluate(window, "document.body.innerHTML");
}

TEST_F(ManagerInHostTest, TheToolbarsNoteBoxLandsWhereTheReaderClicks) {
  BrowserWindow* window = OpenAndLoad();
  GtkWidget* note =
      FindByTooltip(GTK_WIDGET(window->toolbarArea().gobj()), "Add info tips to the article");
  ASSERT_NE(note, nullptr);
  g_signal_emit_by_name(note, "clicked");
  // Armed: the page's click handler is the add-on's now.
  ASSERT_TRUE(
      WaitUntil([&] { return Evaluate(window, "typeof document.onclick") == "function"; }, 5000));
  // The click travels from the page side to the add-on, which places the box there.
  Evaluate(window,
           "document.body.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: 100, "
           "clientY: 50})); 1");
  EXPECT_TRUE(WaitUntil(
      [&] { return Evaluate(window, "document.querySelectorAll('#annotation').length") == "1"; },
      5000))
      << Evaluate(window, "document.body.innerHTML");
}

// Keeps the page messages that reach the add-on side of a window.
class RecordingSink final : public ComObject<IHostMessageSink> {
 public:
  HRESULT OnPageMessage(WebKitUserMessage* message) override {
    names.push_back(webkit_user_message_get_name(message));
    if (auto point = page::DecodeClickPoint(webkit_user_message_get_parameters(message)))
      clicks.push_back(*point);
    return S_OK;
  }
  std::vector<std::string> names;
  std::vector<page::ClickPoint> clicks;
};

TEST_F(ManagerInHostTest, ThePageSideRunsInEveryWindowsWebProcessAndNoteImagesLoadOnTheFirstPage) {
  BrowserWindow* first = OpenAndLoad();
  BrowserWindow* second = OpenAndLoad();
  for (BrowserWindow* window : {first, second}) {
    auto info = Describe(window);
    ASSERT_TRUE(info) << "no page-side module answered in the web process of this window";
    EXPECT_EQ(info->status, page::kOk);
    EXPECT_NE(info->id, 0u);
    EXPECT_EQ(info->href, "file://" + temp_.root() + "/page.html");
    // The image was requested while the window's first page loaded.
    EXPECT_EQ(Evaluate(window,
                       "var i = document.getElementById('note'); i.complete && i.naturalWidth > 0"),
              "true");
  }
}

TEST_F(ManagerInHostTest, PageMessagesReachTheAddonSideOfTheirWindow) {
  BrowserWindow* window = OpenAndLoad();
  auto sink = MakeComObject<RecordingSink>();
  uint32_t cookie = 0;
  ASSERT_EQ(app_->AddonsOf(window)->browser()->SubscribePageMessages(sink.get(), &cookie), S_OK);
  auto info = Describe(window);
  ASSERT_TRUE(info);
  bool armed = false;
  dom::SendToPage(
      window->webView(), page::kArm, page::EncodeDocument(info->id),
      [&](GVariant* reply) { armed = reply != nullptr && page::DecodeStatus(reply) == page::kOk; });
  ASSERT_TRUE(WaitUntil([&] { return armed; }));
  Evaluate(window,
           "document.body.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: 30, "
           "clientY: 40})); 1");
  ASSERT_TRUE(WaitUntil([&] { return !sink->clicks.empty(); }))
      << "the armed click never reached the add-on";
  EXPECT_EQ(sink->names.front(), page::kClicked);
  EXPECT_EQ(sink->clicks.front().id, info->id);
  EXPECT_EQ(sink->clicks.front().x, 30);
  EXPECT_EQ(sink->clicks.front().y, 40);
  EXPECT_EQ(app_->AddonsOf(window)->browser()->UnsubscribePageMessages(cookie), S_OK);
}

}  // namespace
}  // namespace stashwell
