#pragma once
// A formatting object driving the shared test view, a prompt of the test's own, and short helpers
// to load a page from a string and select part of it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "markup/CWebTextProcess.h"
#include "tests/platform/dom/PageHarness.h"

namespace stashwell::test {

// Answers the hyperlink prompt with a prepared address and records what it was shown.
class FakePrompt : public ILinkPrompt {
 public:
  void AskLinkAddress(const std::string& current, Answer answer) override {
    asked.push_back(current);
    answer(reply);
  }
  void ShowLinkRefused(const std::string& message) override { refusals.push_back(message); }

  std::optional<std::string> reply;
  std::vector<std::string> asked;
  std::vector<std::string> refusals;
};

class MarkupTest : public ::testing::Test {
 protected:
  void SetUp() override { process.SetBrowser(h.view()); }

  // Serves `body` (inside a standards-mode page) under a fresh path and loads it.
  void LoadPage(const std::string& body, const std::string& head = "") {
    static int serial = 0;
    std::string path = "/page" + std::to_string(++serial) + ".html";
    ASSERT_TRUE(h.Load(h.Serve(
        path, "<!DOCTYPE html><html><head>" + head + "</head><body>" + body + "</body></html>")));
  }

  // Selects the contents of the first element matching `selector`.
  void Select(const std::string& selector) {
    ASSERT_EQ(
        h.Js("const r = document.createRange(); r.selectNodeContents(document.querySelector('" +
             selector +
             "')); const s = getSelection(); s.removeAllRanges(); s.addRange(r);"
             " return s.toString().length > 0"),
        "true")
        << selector;
  }

  page::Status Run(void (CWebTextProcess::*op)(CWebTextProcess::StatusCallback)) {
    return h.Wait([&](auto done) { (process.*op)(done); });
  }

  PageHarness& h = PageHarness::Get();
  FakePrompt prompt;
  CWebTextProcess process{&prompt};
};

}  // namespace stashwell::test
