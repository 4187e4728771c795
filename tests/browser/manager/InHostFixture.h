#pragma once
// The real browser with stashwell.so registered into a private registry: a BrowserApplication on
// the test's display, real WebKit views on a local page, and ways to talk to the page.

#include "host/BrowserApplication.h"
#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/dom/PageChannel.h"
#include "platform/dom/PageProtocol.h"
#include "tests/browser/manager/InBrowserFixture.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace stashwell::test {

using host::BrowserApplication;
using host::BrowserWindow;

class ManagerInHostTest : public InBrowserTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisterModule(STASHWELL_MODULE_PATH));
    WriteFile(
        temp_.root() + "/page.html",
        "<html><head><title>t</title></head><body>page"
        "<img id='note' src='stashwell-resource:///notes/annotation-close.png'></body></html>");
    StartBrowser();
  }

  using InBrowserTest::OpenAndLoad;
  BrowserWindow* OpenAndLoad() { return OpenAndLoad("file://" + temp_.root() + "/page.html"); }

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
  host::BandHost& Bands(BrowserWindow* window) { return app_->AddonsOf(window)->bands(); }
  std::string Collection() { return ReadFile(temp_.home() + "stashwell.xml"); }
};

// The widget under `root` whose tooltip is `tooltip`, or null.
inline GtkWidget* FindByTooltip(GtkWidget* root, const std::string& tooltip) {
  const char* text = gtk_widget_get_tooltip_text(root);
  if (text != nullptr && tooltip == text) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = FindByTooltip(child, tooltip)) return found;
  }
  return nullptr;
}

}  // namespace stashwell::test
