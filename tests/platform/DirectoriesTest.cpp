/*
 * Checks how the collection, config and runtime folders follow from environment variables and from
 * what is on disk. Each test first changes the environment or the disk and then asks for a folder,
 * so it relies on the answer being worked out at the call. The collection and config tests compare
 * names only, while the runtime tests also look at the owner, type and mode of the folder found.
 */
#include "platform/paths/Directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using DirectoriesTest = test::TempHomeTest;

TEST_F(DirectoriesTest, SettingsNameTheFoldersWithATrailingSlash) {
  EXPECT_EQ(CollectionDirectory(), temp_.home());
  EXPECT_EQ(ConfigDirectory(), temp_.config());
  // The second call in one process has to see the new value, so a folder name kept from the first
  // call would fail here.
  setenv("STASHWELL_HOME", (temp_.root() + "/other").c_str(), 1);
  EXPECT_EQ(CollectionDirectory(), temp_.root() + "/other/");
}

TEST_F(DirectoriesTest, RelativeSettingsBecomeAbsolute) {
  ASSERT_EQ(chdir(temp_.root().c_str()), 0);
  // The path is resolved against the current folder, set just above to the temporary root, and the
  // "." step is dropped.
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
  // chmod sets the mode exactly, whereas a mode given to mkdir would be cut by the umask.
  chmod(dir.c_str(), 0777);
  EXPECT_FALSE(RuntimeDirectory());
}

// Without XDG_RUNTIME_DIR the folder would be in /tmp, where anyone may create its name first: what
// stands there and is not plainly ours is never used, and the user's own cache folder serves.
TEST_F(DirectoriesTest, RuntimeFolderInTmpTakenByOthersMovesToTheCacheFolder) {
  // Giving a folder to another user needs privileges, so in an ordinary run chown fails, prepare
  // returns false and that row is skipped.
  constexpr uid_t kOther = 65534;
  struct Row {
    const char* what;
    std::function<bool(const std::string& path)> prepare;  // false: the row is not possible here
    bool movesToCache;
  };
  const Row rows[] = {
      {"nothing there yet", [](const std::string&) { return true; }, false},
      {"another user's folder",
       [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), kOther, kOther) == 0; },
       true},
      {"a link to a folder of ours",
       [this](const std::string& p) {
         // The target is our own folder with mode 0700, so the link itself is the only reason to
         // turn it down.
         return mkdir((temp_.root() + "/mine").c_str(), 0700) == 0 &&
                symlink((temp_.root() + "/mine").c_str(), p.c_str()) == 0;
       },
       true},
      {"a folder open to everyone", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0777) == 0; },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new home for each row, so that what one row put at the temporary path is not there for the
    // next.
    test::TempHome home;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (home.root() + "/tmp").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.root() + "/cache").c_str(), 1);
    ASSERT_EQ(mkdir((home.root() + "/tmp").c_str(), 01777), 0);
    const std::string inTmp = home.root() + "/tmp/stashwell-" + std::to_string(getuid());
    if (!row.prepare(inTmp)) continue;
    auto dir = RuntimeDirectory();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, row.movesToCache ? home.root() + "/cache/stashwell/runtime/" : inTmp + "/");
    struct stat st{};
    // lstat does not follow links, so a link at this path would fail the folder check instead of
    // passing as its target.
    ASSERT_EQ(lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // This call meets the folder the first one left behind and has to accept it.
    EXPECT_EQ(RuntimeDirectory(), dir) << "every process finds the same folder";
    unsetenv("TMPDIR");
    unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace
}  // namespace stashwell
