// Saving real pages shown in a web view: the snapshot file's bytes, the entry and its notice.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

using namespace std::string_literals;

#include "capture/DataEngine.h"
#include "capture/SavedText.h"
#include "capture/SnapshotFile.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "platform/text/Utf16.h"
#include "tests/capture/dataengine/TestPanel.h"
#include "tests/platform/dom/PageHarness.h"
#include "tests/support/PageCacheState.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::test {
namespace {

// No session bus, before GTK starts: GLib would otherwise autolaunch one for the shared X display,
// with the accessibility bus in this test's runtime folder, and every later test's web process
// would be sandboxed with that folder after it is gone.
const bool kNoSessionBus = g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);

class PageSaveTest : public TempHomeTest {
 protected:
  void SetUp() override {
    // As the host does at start-up: notification first, so the store takes every notice.
    ReleaseCollectionStore();
    std::string error;
    ASSERT_TRUE(StartPanelNotification(&error)) << error;
    engine.SetBrowser(h.view());
  }
  void TearDown() override {
    StopPanelNotification();
    ReleaseCollectionStore();
  }

  SaveOutcome Run(void (CDataEngine::*op)(CDataEngine::Done)) {
    auto got = std::make_shared<std::optional<SaveOutcome>>();
    (engine.*op)([got](const SaveOutcome& o) { *got = o; });
    EXPECT_TRUE(h.RunUntil([&] { return got->has_value(); })) << "the save never finished";
    return got->value_or(SaveOutcome{false, {}, "timed out"});
  }
  std::string Parent(const std::string& key) {
    CStashwellNode* node = nullptr;
    std::string parent;
    if (GetCollectionStore().FindNode(key, node)) node->GetParent()->GetKey(parent);
    return parent;
  }

  PageHarness& h = PageHarness::Get();
  CDataEngine engine;
};

TEST_F(PageSaveTest, NoPageOrNoPageSideSavesNothing) {
  const size_t keys = GetCollectionStore().IndexSize();
  // A view whose web process has no page-side module: its page never answers.
  WebKitWebContext* context = webkit_web_context_new();
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  WebKitWebView* bare = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session, nullptr)));
  g_object_unref(session);
  webkit_web_view_load_html(bare, "<title>t</title>", "http://example.com/");
  h.RunUntil([&] { return !webkit_web_view_is_loading(bare); });
  struct Row {
    const char* name;
    WebKitWebView* view;
  } rows[] = {{"no view", nullptr}, {"page side does not answer", bare}};
  for (const Row& row : rows) {
    engine.SetBrowser(row.view);
    for (auto op : {&CDataEngine::SavePage, &CDataEngine::SaveLink}) {
      SaveOutcome outcome = Run(op);
      EXPECT_FALSE(outcome.saved) << row.name;
      EXPECT_FALSE(outcome.message.empty()) << row.name;
    }
    EXPECT_EQ(GetCollectionStore().IndexSize(), keys) << row.name;
    EXPECT_EQ(ReadFile(temp_.home() + "Stashwell"), "") << row.name;
  }
  engine.SetBrowser(nullptr);
  g_object_unref(bare);
  g_object_unref(context);
}

TEST_F(PageSaveTest, SavedPageIsAUtf16FileWithMarkBaseAndTheLivePage) {
  ASSERT_TRUE(h.Load(h.Serve(
      "/save.html",
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Na\xC3\xAFve \xF0\x9F\x93\x9A"
      "</title></head><body><p id='p'>text</p></body></html>")));
  h.Js("document.getElementById('p').textContent = 'changed by the page'", true);
  SaveOutcome outcome = Run(&CDataEngine::SavePage);
  ASSERT_TRUE(outcome.saved) << outcome.message;

  const std::string bytes = ReadFile(temp_.home() + "Stashwell/" + outcome.key + ".html");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2)) << "byte-order mark";
  ASSERT_EQ(bytes.size() % 2, 0u);
  std::u16string units;
  for (size_t i = 2; i < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          static_cast<uint8_t>(bytes[i + 1]) << 8));
  const std::string text = Utf16ToUtf8(units);
  const std::string start = capture::SavedMarkLine() + "<!DOCTYPE html><base href=\"" +
                            h.ServerUrl("/save.html") + "\"><html>";
  EXPECT_EQ(text.rfind(start, 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("changed by the page"), std::string::npos) << "the live document";
  EXPECT_NE(text.find("Na\xC3\xAFve \xF0\x9F\x93\x9A"), std::string::npos);
  EXPECT_EQ(bytes.size(), 2 + 2 * Utf16Length(text));

  CStashwellNode* node = nullptr;
  ASSERT_TRUE(GetCollectionStore().FindNode(outcome.key, node));
  std::string name, link;
  node->GetName(name);
  node->GetLink(link);
  EXPECT_EQ(node->GetKind(), 2);
  EXPECT_EQ(name, "Na\xC3\xAFve \xF0\x9F\x93\x9A");
  EXPECT_EQ(link, h.ServerUrl("/save.html"));
  std::string root;
  GetCollectionStore().GetRootNode()->GetKey(root);
  EXPECT_EQ(Parent(outcome.key), root);
}

// The save does not wait for its file to reach the disk, yet nothing makes the entry durable
// before the file: once the journal's flush reports the entry on the disk, the file is there too.
TEST_F(PageSaveTest, TheSnapshotIsOnTheDiskOnceItsEntryIs) {
  if (!DirtyPagesShowIn(temp_.home().c_str()))
    GTEST_SKIP() << "this file system does not show what waits to be written";
  ASSERT_TRUE(h.Load(h.Serve("/durable.html", "<!DOCTYPE html><title>d</title><p>" +
                                                  std::string(4 << 20, 'x') + "</p>")));
  SaveOutcome outcome = Run(&CDataEngine::SavePage);
  ASSERT_TRUE(outcome.saved) << outcome.message;
  const int fd = open((temp_.home() + "Stashwell/" + outcome.key + ".html").c_str(),
                      O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "in place when the save is reported";
  FlushCollectionJournal();
  EXPECT_TRUE(PageCacheStateOf(fd).Clean());
  close(fd);
}

TEST_F(PageSaveTest, ActivePanelChoosesTheFolderAndHearsOfTheEntry) {
  ASSERT_TRUE(h.Load(h.Serve("/link.html", "<title>Linked</title><p>x</p>")));
  const std::string folder = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(
      GetCollectionStore().AddNode(GetCollectionStore().GetRootNode(), folder, "F", "\\F", 1));
  TestPanel panel;
  panel.targetFolder = folder;
  SetActivePanelBand(&panel);
  for (auto op : {&CDataEngine::SavePage, &CDataEngine::SaveLink}) {
    panel.received.clear();
    SaveOutcome outcome = Run(op);
    ASSERT_TRUE(outcome.saved) << outcome.message;
    ASSERT_EQ(panel.received.size(), 1u);
    EXPECT_EQ(panel.received[0].wParam, op == &CDataEngine::SavePage ? 2 : 3);
    EXPECT_EQ(panel.received[0].notice.parentKey, folder);
    EXPECT_EQ(panel.received[0].notice.name, "Linked");
    EXPECT_EQ(Parent(outcome.key), folder);
    EXPECT_EQ(panel.selectedAfter.back(), outcome.key);
  }
}

std::u16string UnitsOf(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          static_cast<uint8_t>(bytes[i + 1]) << 8));
  return units;
}

// What a page's script can put into its text and UTF-8 cannot hold: the whole page is kept, the
// snapshot holds the very units, the title (a UTF-8 field) has U+FFFD in their place.
TEST_F(PageSaveTest, NulAndLoneSurrogatesSurviveAndNothingAfterThemIsLost) {
  struct Row {
    const char* name;
    const char* script;  // a JavaScript string literal's content
    std::u16string units;
    std::string title;
  } rows[] = {
      {"NUL", "a\\0b", u"a\0b"s, "Ta\xEF\xBF\xBD" "b"},
      {"lone high surrogate", "a\\uD83Db", u"a\xD83D" u"b", "Ta\xEF\xBF\xBD" "b"},
      {"lone low surrogate", "a\\uDCDAb", u"a\xDCDA" u"b", "Ta\xEF\xBF\xBD" "b"},
      {"astral character", "a\\uD83D\\uDCDAb", u"a\xD83D\xDCDA" u"b", "Ta\xF0\x9F\x93\x9A" "b"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(h.Load(h.Serve("/cut.html",
                               "<!DOCTYPE html><html><head><title>t</title></head><body>"
                               "<p id=p>x</p><div id=annotation>note</div><p>after</p></body>"
                               "</html>")))
        << row.name;
    h.Js(std::string("document.getElementById('p').textContent = '") + row.script +
             "'; document.title = 'T" + row.script + "'",
         true);
    SaveOutcome outcome = Run(&CDataEngine::SavePage);
    ASSERT_TRUE(outcome.saved) << row.name << ": " << outcome.message;
    const std::u16string units =
        UnitsOf(ReadFile(temp_.home() + "Stashwell/" + outcome.key + ".html"));
    EXPECT_NE(units.find(u"<p id=\"p\">" + row.units + u"</p>"), std::u16string::npos)
        << row.name;
    EXPECT_NE(units.find(u"<div id=\"annotation\">note</div><p>after</p></body></html>"),
              std::u16string::npos)
        << row.name << ": nothing after it is lost";
    CStashwellNode* node = nullptr;
    ASSERT_TRUE(GetCollectionStore().FindNode(outcome.key, node)) << row.name;
    std::string name;
    node->GetName(name);
    EXPECT_EQ(name, row.title) << row.name;
  }
}

// A page stuck in its own script: within seconds the reader is told so in words, and the next
// save of a healthy page works.
TEST_F(PageSaveTest, AHungPageIsReportedAsNotResponding) {
  ASSERT_TRUE(h.Load(h.Serve("/stuck.html", "<!DOCTYPE html><title>Stuck</title><p>x</p>")));
  h.Js("setTimeout(() => { for (;;) {} }, 100)", true);
  g_usleep(300 * 1000);
  const gint64 start = g_get_monotonic_time();
  SaveOutcome outcome = Run(&CDataEngine::SavePage);
  const gint64 seconds = (g_get_monotonic_time() - start) / G_USEC_PER_SEC;
  EXPECT_FALSE(outcome.saved);
  EXPECT_NE(outcome.message.find("not responding"), std::string::npos) << outcome.message;
  EXPECT_LE(seconds, 15) << "told within seconds, not after a minute";

  webkit_web_view_terminate_web_process(h.view());
  h.RunUntil([] { return false; }, 300);
  ASSERT_TRUE(h.Load(h.Serve("/well.html", "<!DOCTYPE html><title>Well</title><p>x</p>")));
  outcome = Run(&CDataEngine::SavePage);
  EXPECT_TRUE(outcome.saved) << outcome.message;
}

// Pages that cannot be saved are refused with the real reason, and nothing is filed.
TEST_F(PageSaveTest, EmptyAndFailedPagesNameTheirReason) {
  struct Row {
    const char* name;
    std::function<void()> show;
    const char* reason;
  } rows[] = {
      {"about:blank", [&] { h.Load("about:blank"); }, "empty page (about:blank)"},
      {"a failed load",
       [&] {
         const char* address = "http://no-such-host.invalid/page.html";
         webkit_web_view_load_uri(h.view(), address);
         h.RunUntil([&] {
           return g_strcmp0(webkit_web_view_get_uri(h.view()), address) == 0 &&
                  !webkit_web_view_is_loading(h.view());
         });
       },
       "did not load ("},
  };
  for (const Row& row : rows) {
    const size_t keys = GetCollectionStore().IndexSize();
    row.show();
    SaveOutcome outcome = Run(&CDataEngine::SavePage);
    EXPECT_FALSE(outcome.saved) << row.name;
    EXPECT_NE(outcome.message.find(row.reason), std::string::npos) << row.name << ": "
                                                                   << outcome.message;
    EXPECT_EQ(GetCollectionStore().IndexSize(), keys) << row.name;
  }
}

// Two windows with a panel each: a save goes into the folder of the panel of the window whose
// page it is, even when the other window's panel was shown last, and still after that other
// window's panel has closed.
TEST_F(PageSaveTest, TheWindowsOwnPanelChoosesTheFolder) {
  ASSERT_TRUE(h.Load(h.Serve("/own.html", "<title>Own</title><p>x</p>")));
  const std::string own = "0123456789abcdef0123456789abcde1";
  const std::string other = "0123456789abcdef0123456789abcde2";
  for (const std::string& key : {own, other})
    ASSERT_TRUE(
        GetCollectionStore().AddNode(GetCollectionStore().GetRootNode(), key, "F", "\\F", 1));
  TestPanel ownPanel, otherPanel;
  ownPanel.targetFolder = own;
  otherPanel.targetFolder = other;
  int otherView = 0;  // stands for the other window's view
  SetPanelBandView(&ownPanel, h.view());
  SetPanelBandView(&otherPanel, &otherView);
  SetActivePanelBand(&ownPanel);
  SetActivePanelBand(&otherPanel);  // shown last
  for (const char* when : {"both open", "the other closed"}) {
    SaveOutcome outcome = Run(&CDataEngine::SaveLink);
    ASSERT_TRUE(outcome.saved) << when << ": " << outcome.message;
    EXPECT_EQ(Parent(outcome.key), own) << when;
    ASSERT_FALSE(ownPanel.selectedAfter.empty()) << when;
    EXPECT_EQ(ownPanel.selectedAfter.back(), outcome.key) << when;
    EXPECT_TRUE(otherPanel.selectedAfter.empty()) << when;
    ForgetPanelBand(&otherPanel);
  }
  ForgetPanelBand(&ownPanel);
}

}  // namespace
}  // namespace stashwell::test
