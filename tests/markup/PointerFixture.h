#pragma once
// Tests that drive the real pointer and keyboard (XTest) on the shown test view. They run only in
// a process on a display of its own (OwnDisplayMain.cpp) and skip themselves elsewhere.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/markup/MarkupFixture.h"
#include "tests/markup/RealPointer.h"

namespace stashwell::test {

class PointerTest : public MarkupTest {
 protected:
  void SetUp() override {
    if (g_getenv(kOwnDisplayMark) == nullptr || !pointer_.Open(GTK_WIDGET(h.view()))) {
      GTEST_SKIP() << "needs an X display of its own (run the binary, which starts one)";
    }
    MarkupTest::SetUp();
    process.SetInfoTipDropped([this](page::Status s) { drops.push_back(s); });
    ASSERT_TRUE(h.Show());
    // Client points of the page from here on: the view's top-left corner on the screen.
    ASSERT_TRUE(h.RunUntil([&] { return gtk_widget_get_width(GTK_WIDGET(h.view())) > 0; }));
    ASSERT_TRUE(pointer_.SetOrigin(GTK_WIDGET(h.view()), h.window()));
  }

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
  void Settle(int ms) {
    h.RunUntil([] { return false; }, ms);
  }

  // A reader's click at the client point, and the wait until the UI side has dropped the box.
  void ClickAndDrop(int x, int y) {
    size_t before = drops.size();
    ClickAt(x, y);
    ASSERT_TRUE(h.RunUntil([&] { return drops.size() > before; })) << "no box dropped";
    EXPECT_EQ(drops.back(), page::kOk);
  }

  // Waits until `script` gives `expected`; its last answer.
  std::string Await(const std::string& script, const std::string& expected) {
    std::string last;
    h.RunUntil([&] { return (last = h.Js(script, true)) == expected; }, 5000);
    return last;
  }
  // The centre of an element (an expression) in client coordinates.
  std::pair<int, int> CentreOf(const std::string& element) {
    std::string at = h.Js("const r = " + element +
                          ".getBoundingClientRect();"
                          " return Math.round(r.left + r.width / 2) + ' ' +"
                          " Math.round(r.top + r.height / 2)");
    int x = 0, y = 0;
    sscanf(at.c_str(), "%d %d", &x, &y);
    return {x, y};
  }

  RealPointer pointer_;
  std::vector<page::Status> drops;
};

}  // namespace stashwell::test
