// Save Page in one stashwell process, and the entry shows as a row in another process's panel and
// has its snapshot on disk: the real executable beside the browser of the test process, the add-on
// registered once for both, a page served on 127.0.0.1.

#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/com/WindowHandle.h"
#include "tests/browser/manager/InHostFixture.h"
#include "tests/endtoend/OtherBrowser.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace stashwell {
namespace {

using test::AccessibleNode;

class TwoBrowsersTest : public test::OtherBrowserTest {};

TEST_F(TwoBrowsersTest, SavePageInOneShowsTheRowInTheOthersPanelAndKeepsTheSnapshot) {
  test::PageServer server([](const std::string& path) {
    const std::string title = path == "/saved" ? "Across Processes" : "The Other Window";
    return "<!DOCTYPE html><html><head><title>" + title +
           "</title></head><body><p>words kept in both</p></body></html>";
  });
  ASSERT_NO_FATAL_FAILURE(StartOther(server.Url("/first")));
  ASSERT_NO_FATAL_FAILURE(OpenOthersPanel());

  StartBrowser();
  host::BrowserWindow* window = OpenAndLoad(server.Url("/saved"));
  host::BandHost& bands = app_->AddonsOf(window)->bands();
  if (!bands.IsShown(CLSID_SearchBand)) {
    ASSERT_EQ(bands.Show(CLSID_SearchBand, true), S_OK);
  }
  IDeskBand* toolbar = bands.Find(CLSID_SearchBand);
  ASSERT_NE(toolbar, nullptr);
  HWND hwnd = nullptr;
  ASSERT_EQ(toolbar->GetWindow(&hwnd), S_OK);
  GtkWidget* save = test::FindByTooltip(WidgetFromHwnd(hwnd), "Save as html file format");
  ASSERT_NE(save, nullptr);
  g_signal_emit_by_name(save, "clicked");

  // The row reads the entry's name. (Its kind is not asserted here: a row added by another
  // process's notice reads its kind as "entry" today, where the panel's own rows say "saved page".)
  std::string heard;
  EXPECT_TRUE(test::WaitUntil([&] {
    heard.clear();
    for (const AccessibleNode& node : OtherTree()) {
      if (node.name != "Across Processes") continue;
      heard += " [" + node.role + ": " + node.description + "]";
      if (node.role == "list item") return true;
    }
    return false;
  }, 30000)) << "no row for the saved page in the other process's panel; heard:" << heard << "\n"
             << OtherLog();

  // The saved page's snapshot is on disk. (The collection file itself is written when the module's
  // store goes at process exit, after this test can look; the store tests check that write.)
  std::error_code ignored;
  size_t snapshots = 0;
  const std::string folder = temp_.home() + "Stashwell";
  if (std::filesystem::is_directory(folder, ignored)) {
    for (auto it = std::filesystem::directory_iterator(folder); it != decltype(it)(); ++it) ++snapshots;
  }
  EXPECT_EQ(snapshots, 1u) << "no snapshot file of the saved page";
}

}  // namespace
}  // namespace stashwell
