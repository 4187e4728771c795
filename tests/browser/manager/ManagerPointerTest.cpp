// The add-on in the real browser under the reader's own pointer: X input through XTest on a
// display of this process's own (the markup tests' OwnDisplayMain), so that the page sees the
// trusted clicks a reader makes and no other test's window is in the way.

#include "tests/browser/manager/InHostFixture.h"
#include "tests/markup/RealPointer.h"

namespace stashwell::test {
namespace {

class ManagerPointerTest : public ManagerInHostTest {
 protected:
  void SetUp() override {
    if (g_getenv(kOwnDisplayMark) == nullptr)
      GTEST_SKIP() << "needs an X display of its own (run the binary, which starts one)";
    ManagerInHostTest::SetUp();
  }
  // A click of the first button at a client point of the window's page.
  void ClickAt(BrowserWindow* window, int x, int y) {
    GtkWidget* view = GTK_WIDGET(window->webView());
    if (!pointerOpen_) {
      ASSERT_TRUE(WaitUntil([&] { return gtk_widget_get_width(view) > 0; }));
      ASSERT_TRUE(pointer_.Open(view)) << "not an X display";
      pointerOpen_ = true;
    }
    ASSERT_TRUE(pointer_.SetOrigin(view, GTK_WIDGET(window->gobj())));
    pointer_.MoveTo(x, y);
    Settle(40);
    pointer_.Button(true);
    Settle(80);
    pointer_.Button(false);
    Settle(80);
  }
  void Settle(int ms) {
    WaitUntil([] { return false; }, ms);
  }

  RealPointer pointer_;
  bool pointerOpen_ = false;
};

TEST_F(ManagerPointerTest, TheToolbarsNoteBoxLandsWhereTheReaderClicks) {
  BrowserWindow* window = OpenAndLoad();
  GtkWidget* note =
      FindByTooltip(GTK_WIDGET(window->toolbarArea().gobj()),
                    "Add info tips to the article: press, then click where the note goes (Esc: "
                    "cancel)");
  ASSERT_NE(note, nullptr);
  g_signal_emit_by_name(note, "clicked");
  // Armed: the page's click handler is the add-on's now.
  ASSERT_TRUE(
      WaitUntil([&] { return Evaluate(window, "typeof document.onclick") == "function"; }, 5000));
  // The click travels from the page side to the add-on, which places the box there.
  ClickAt(window, 100, 50);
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

TEST_F(ManagerPointerTest, PageMessagesReachTheAddonSideOfTheirWindow) {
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
  ClickAt(window, 30, 40);
  ASSERT_TRUE(WaitUntil([&] { return !sink->clicks.empty(); }))
      << "the armed click never reached the add-on";
  EXPECT_EQ(sink->names.front(), page::kClicked);
  EXPECT_EQ(sink->clicks.front().id, info->id);
  // Within a pixel: the view's place on the screen is rounded.
  EXPECT_NEAR(sink->clicks.front().x, 30, 1);
  EXPECT_NEAR(sink->clicks.front().y, 40, 1);
  EXPECT_EQ(app_->AddonsOf(window)->browser()->UnsubscribePageMessages(cookie), S_OK);
}

}  // namespace
}  // namespace stashwell::test
