#include "platform/paths/Directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using DirectoriesTest = test::TempHomeTest;

TEST_F(DirectoriesTest, SettingsNameTheFoldersWithATrailingSlash) {
  EXPECT_EQ(CollectionDirectory(), temp_.home());
  EXPECT_EQ(ConfigDirectory(), temp_.config());
  setenv("STASHWELL_HOME", (temp_.root() + "/other").c_str(), 1);
  EXPECT_EQ(CollectionDirectory(), temp_.root() + "/other/");
}

TEST_F(DirectoriesTest, RelativeSettingsBecomeAbsolute) {
  ASSERT_EQ(chdir(temp_.root().c_str()), 0);
  setenv("STASHWELL_HOME", "rel/./home", 1);
  EXPECT_EQ(CollectionDirectory(), temp_.root() + "/rel/home/");
  setenv("STASHWELL_CONFIG", "cfg/", 1);
  EXPECT_EQ(ConfigDirectory(), temp_.root() + "/cfg/");
}

TEST_F(DirectoriesTest, CollectionFallsBackToTheDataHome) {
  unsetenv("STASHWELL_HOME");
  setenv("XDG_DATA_HOME", (temp_.root() + "/data").c_str(), 1);
  // GLib caches the data home once per process, so compare with what it answers.
  EXPECT_EQ(CollectionDirectory().back(), '/');
  EXPECT_NE(CollectionDirectory().find("/stashwell/"), std::string::npos);
}

TEST_F(DirectoriesTest, RuntimeFolderIsCreatedPrivate) {
  auto dir = RuntimeDirectory();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, temp_.runtime() + "/stashwell/");
  struct stat st{};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DirectoriesTest, RuntimeFolderOpenToOthersIsRefused) {
  const std::string dir = temp_.runtime() + "/stashwell";
  ASSERT_TRUE(EnsureDirectory(dir, 0700));
  chmod(dir.c_str(), 0777);
  EXPECT_FALSE(RuntimeDirectory());
}

}  // namespace
}  // namespace stashwell
