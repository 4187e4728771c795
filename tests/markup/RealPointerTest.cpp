// Note boxes driven by the real pointer: X input events (XTest) on a shown view, through GTK and
// the engine's own event handling, drag and drop included. The test process runs on a display of
// its own (it starts itself under xvfb-run -a), so no other test's window overlaps it or takes its
// focus.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "capture/SavedTextRequest.h"
#include "tests/markup/MarkupFixture.h"
#include "tests/markup/RealPointer.h"

namespace stashwell::test {
namespace {

constexpr char kOwnDisplayMark[] = "STASHWELL_TEST_OWN_DISPLAY";

class RealPointerTest : public MarkupTest {
 protected:
  void SetUp() override {
    if (g_getenv(kOwnDisplayMark) == nullptr || !pointer_.Open(GTK_WIDGET(h.view()))) {
      GTEST_SKIP() << "needs an X display of its own (run the binary, which starts one)";
    }
    MarkupTest::SetUp();
    process.SetInfoTipDropped([this](page::Status s) { drops.push_back(s); });
    ASSERT_TRUE(h.Show());
  }

  // Client points of the page from here on: the view's top-left corner on the screen.
  void FindOrigin() { ASSERT_TRUE(pointer_.SetOrigin(GTK_WIDGET(h.view()), h.window())); }

  // Pointer moves and button presses at client points of the page; each is let through GTK and the
  // engine before the next.
  void MoveTo(int x, int y) {
    pointer_.MoveTo(x, y);
    Settle(40);
  }
  void Button(bool press) {
    pointer_.Button(press);
    Settle(80);
  }
  void ClickAt(int x, int y) {
    MoveTo(x, y);
    Button(true);
    Button(false);
  }
  // Presses at `from`, moves in steps to `to`, releases.
  void DragFrom(int fromX, int fromY, int toX, int toY) {
    MoveTo(fromX, fromY);
    Button(true);
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
      MoveTo(fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps);
    }
    Button(false);
  }
  void Settle(int ms) { h.RunUntil([] { return false; }, ms); }

  // Waits until `script` gives `expected`; its last answer.
  std::string Await(const std::string& script, const std::string& expected) {
    std::string last;
    h.RunUntil([&] { return (last = h.Js(script, true)) == expected; }, 5000);
    return last;
  }
  // The centre of an element (an expression) in client coordinates.
  std::pair<int, int> CentreOf(const std::string& element) {
    std::string at = h.Js("const r = " + element + ".getBoundingClientRect();"
                          " return Math.round(r.left + r.width / 2) + ' ' +"
                          " Math.round(r.top + r.height / 2)");
    int x = 0, y = 0;
    sscanf(at.c_str(), "%d %d", &x, &y);
    return {x, y};
  }

  RealPointer pointer_;
  std::vector<page::Status> drops;
};

constexpr char kBox[] = "document.querySelector('[id=annotation]')";

TEST_F(RealPointerTest, NoteBoxFollowsThePointer) {
  LoadPage("<p>article</p><div style='height: 2000px'></div>",
           "<style>body { margin: 0 }</style>"
           "<script>window.pageClicks = 0; document.onclick = () => { window.pageClicks++; };"
           "</script>");
  FindOrigin();
  const std::string box = kBox;
  const std::string where = "return " + box + ".style.left + ' ' + " + box + ".style.top";
  const std::string size = "return " + box + ".style.width + ' ' + " + box + ".style.height";

  // Armed, the reader's click drops one box at the click point; the page's handler gets none.
  ASSERT_EQ(Run(&CWebTextProcess::AddInfoTip), page::kOk);
  ClickAt(100, 50);
  ASSERT_TRUE(h.RunUntil([&] { return !drops.empty(); })) << "no box dropped";
  EXPECT_EQ(drops[0], page::kOk);
  EXPECT_EQ(h.Js(where), "100px 48px");
  EXPECT_EQ(h.Js("return window.pageClicks", true), "0");

  // Drag by the title bar: the box follows the pointer's offset.
  DragFrom(120, 55, 200, 105);
  EXPECT_EQ(Await(where, "180px 98px"), "180px 98px");

  // Resize by dragging the grip: the box's corner goes where the pointer is let go.
  auto [gripX, gripY] = CentreOf(box + ".children[1].children[0]");
  DragFrom(gripX, gripY, gripX + 150, gripY + 110);
  EXPECT_EQ(Await(size, std::to_string(gripX + 150 - 180) + "px " +
                            std::to_string(gripY + 110 - 98) + "px"),
            std::to_string(gripX + 150 - 180) + "px " + std::to_string(gripY + 110 - 98) + "px");

  // A click in the text area focuses it, which raises the box.
  auto [areaX, areaY] = CentreOf(box + ".children[2]");
  h.Js(box + ".style.zIndex = 100", true);
  ClickAt(areaX, areaY);
  EXPECT_EQ(Await("return document.activeElement === " + box + ".children[2] && " + box +
                      ".style.zIndex",
                  "101"),
            "101");
  // What the reader types there is in the snapshot.
  pointer_.Type("typed by hand");
  EXPECT_EQ(Await("return " + box + ".children[2].value", "typed by hand"), "typed by hand");
  auto saved = std::make_shared<std::optional<page::SavedText>>();
  capture::RequestSavedText(h.view(), [saved](page::SavedText s) { *saved = std::move(s); });
  ASSERT_TRUE(h.RunUntil([&] { return saved->has_value(); }));
  EXPECT_NE((*saved)->text.find(">typed by hand</textarea>"), std::string::npos);

  // Fold, unfold, close, each by a click on its image.
  auto [hideX, hideY] = CentreOf(box + ".children[0].children[0].children[0]");
  ClickAt(hideX, hideY);
  EXPECT_EQ(Await("return " + box + ".style.display + ' ' + " + box +
                      ".nextElementSibling.style.display",
                  "none block"),
            "none block");
  auto [showX, showY] = CentreOf(box + ".nextElementSibling.children[0]");
  ClickAt(showX, showY);
  EXPECT_EQ(Await("return " + box + ".style.display + ' ' + " + box +
                      ".nextElementSibling.style.display",
                  "block none"),
            "block none");
  auto [closeX, closeY] = CentreOf(box + ".children[0].children[0].children[1]");
  ClickAt(closeX, closeY);
  EXPECT_EQ(Await("return document.querySelectorAll('[id=annotation]').length + ' ' +"
                  " [...document.body.children].filter(e => e.style.zIndex === '102').length",
                  "0 0"),
            "0 0");
  EXPECT_EQ(drops.size(), 1u) << "one press, one box";
  EXPECT_NE(h.Js("return window.pageClicks", true), "0") << "the later clicks were the page's";
}

}  // namespace
}  // namespace stashwell::test

// Starts the tests again on a display of their own, unless they already are (or only list).
int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || g_str_has_prefix(argv[i], "--gtest_list");
  if (!listing && g_getenv(stashwell::test::kOwnDisplayMark) == nullptr) {
    g_setenv(stashwell::test::kOwnDisplayMark, "1", TRUE);
    g_setenv("GDK_BACKEND", "x11", TRUE);
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1024x768x24")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    g_unsetenv(stashwell::test::kOwnDisplayMark);  // no xvfb-run: the test skips itself
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
