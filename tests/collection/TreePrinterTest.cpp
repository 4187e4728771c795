// stashwell-tree, run as a user runs it: prints the collection of STASHWELL_HOME and writes
// nothing.

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// Runs the tool with the test's environment; its standard output, or the failure.
std::string RunTreePrinter(int& status) {
  gchar* argv[] = {const_cast<gchar*>(STASHWELL_TREE_TOOL), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  status = -1;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    std::string message = error->message;
    g_error_free(error);
    return "spawn failed: " + message;
  }
  std::string text = out != nullptr ? out : "";
  g_free(out);
  g_free(err);
  return text;
}

TEST(TreePrinter, PrintsTheCollectionAsAnIndentedTree) {
  test::TempHome home;
  const std::string document =
      "<FOLDER KEY=\"root\" NAME=\"Top\"><FOLDER KEY=\"f\" NAME=\"Reading\">"
      "<HTML KEY=\"p\" NAME=\"A page\" VALUE=\"v\" LINK=\"https://example.org/a\"/></FOLDER>"
      "<LINK KEY=\"l\" NAME=\"A link\" LINK=\"https://example.org/b\"/></FOLDER>";
  test::WriteFile(home.home() + "stashwell.xml", document);
  int status = 0;
  std::string out = RunTreePrinter(status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("FOLDER \"Top\" [root]\n"
                     "  FOLDER \"Reading\" [f]\n"
                     "    HTML \"A page\" [p] https://example.org/a\n"
                     "  LINK \"A link\" [l] https://example.org/b\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(test::ReadFile(home.home() + "stashwell.xml"), document) << "the tool never writes";
}

int EntriesIn(const std::string& folder) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  int entries = 0;
  while (dir != nullptr && g_dir_read_name(dir) != nullptr) ++entries;
  if (dir != nullptr) g_dir_close(dir);
  return entries;
}

TEST(TreePrinter, LeavesAMissingOrUnreadableCollectionAlone) {
  test::TempHome home;
  int status = -1;
  std::string out = RunTreePrinter(status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No collection yet"), std::string::npos) << out;
  EXPECT_EQ(EntriesIn(home.home()), 0) << "nothing is created";

  test::WriteFile(home.home() + "stashwell.xml", "<FOLDER KEY=\"r\"><HTML");
  out = RunTreePrinter(status);
  EXPECT_NE(status, 0) << out;
  EXPECT_EQ(test::ReadFile(home.home() + "stashwell.xml"), "<FOLDER KEY=\"r\"><HTML")
      << "neither moved aside nor replaced";
  EXPECT_EQ(EntriesIn(home.home()), 1) << "no file kept aside, no folder made";
}

}  // namespace
}  // namespace stashwell
