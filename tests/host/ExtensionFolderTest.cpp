/*
 * Checks that ExtensionFolder gathers page modules as symbolic links in one private folder that
 * lives as long as the object. The first test follows two usable modules from linking to removal
 * and looks at the disk itself. The second passes unusable paths one at a time and expects an
 * explanation in place of a link.
 */
#include "host/ExtensionFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "tests/support/TestEnvironment.h"

namespace stashwell::host {
namespace {

namespace fs = std::filesystem;

class ExtensionFolderTest : public test::TempHomeTest {};

TEST_F(ExtensionFolderTest, LinksUsableModulesInAPrivateFolder) {
  const std::string a = temp_.root() + "/mods/a/page.so";
  const std::string b = temp_.root() + "/mods/b/page.so";
  test::WriteFile(a, "x");
  test::WriteFile(b, "y");
  // Declared outside the block so that the path is still known after the object is destroyed.
  std::string folder;
  {
    ExtensionFolder extensions({a, b});
    ASSERT_TRUE(extensions.ok());
    folder = extensions.folder();
    EXPECT_EQ(folder.rfind(temp_.runtime() + "/stashwell/", 0), 0u) << folder;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "folder must be private";
    EXPECT_EQ(extensions.linkCount(), 2u) << "same file name in two folders must not collide";
    EXPECT_TRUE(extensions.problems().empty());
    size_t links = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // symlink_status looks at the entry itself; status would follow the link and report the
      // module file behind it.
      EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
      ++links;
    }
    EXPECT_EQ(links, 2u);
    // The web process must reach the link folder and the real folders of both modules.
    EXPECT_EQ(extensions.sandboxPaths().size(), 3u);
    EXPECT_EQ(extensions.sandboxPaths()[0], folder);
  }
  EXPECT_FALSE(fs::exists(folder)) << "folder is removed with its owner";
}

TEST_F(ExtensionFolderTest, UnusableModulesAreExplainedAndLeftOut) {
  test::WriteFile(temp_.root() + "/notalib.txt", "x");
  // A folder whose name ends in .so passes the name check, so it has to be caught by its file
  // type.
  fs::create_directories(temp_.root() + "/dir.so");
  struct Row {
    const char* name;
    std::string path;
    const char* reason;
  } rows[] = {
      {"missing file", temp_.root() + "/missing.so", "does not exist"},
      {"relative path", "page.so", "absolute path"},
      {"not a .so", temp_.root() + "/notalib.txt", "absolute path"},
      {"a folder", temp_.root() + "/dir.so", "does not exist"},
  };
  for (const auto& row : rows) {
    ExtensionFolder extensions({row.path});
    // A rejected module is no failure of the folder itself: ok() stays true with nothing linked.
    EXPECT_TRUE(extensions.ok()) << row.name;
    EXPECT_EQ(extensions.linkCount(), 0u) << row.name;
    ASSERT_EQ(extensions.problems().size(), 1u) << row.name;
    EXPECT_NE(extensions.problems()[0].find(row.reason), std::string::npos)
        << row.name << ": " << extensions.problems()[0];
  }
}

}  // namespace
}  // namespace stashwell::host
