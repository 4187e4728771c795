// What writers killed in the middle of writing stashwell.xml leave behind is removed at the next
// start; what a live writer is writing stays. The writers are real processes saving a large
// collection, killed or stopped while their temporary file is on disk.

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "collection/CollectionLeftovers.h"
#include "collection/CollectionRewriter.h"
#include "collection/CollectionStore.h"
#include "collection/XmlDocumentWrapper.h"
#include "platform/paths/LeftoverFiles.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

// A collection large enough that each save keeps its temporary file for a while.
std::string LargeCollection() {
  std::string text = "<FOLDER KEY=\"root\" NAME=\"Top\">";
  for (int i = 0; i < 150000; ++i)
    text += "<LINK KEY=\"k" + std::to_string(i) + "\" NAME=\"entry " + std::to_string(i) +
            "\" LINK=\"https://example.org/" + std::to_string(i) + "\"/>";
  return text + "</FOLDER>";
}

// A process saving the collection of `directory` to `target` over and over, under the writer
// lock as the program's writers take it, or without it as a store outside the keeper saves.
pid_t StartWriter(const std::string& directory, const std::string& target, bool writerLock) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  CXmlDocumentWrapper document;
  if (!document.Load(directory + "stashwell.xml")) _exit(3);
  for (;;) {
    if (writerLock) {
      CollectionWriterLock lock(directory);
      document.Save(target);
    } else {
      document.Save(target);
    }
  }
}

// A temporary file of `base` that was not in `known`, or empty.
std::string NewTemporaryOf(const std::string& directory, const std::string& base,
                           const std::set<std::string>& known) {
  for (const std::string& name : NamesIn(directory))
    if (IsTemporaryNameOf(name, base) && !known.count(name)) return name;
  return {};
}

bool IsLocked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (fd >= 0) close(fd);
  return locked;
}

struct CaughtWriter {
  pid_t pid = -1;
  std::string file;  // its temporary file
};

// Starts writers until one is caught by `signal` while a temporary file of its own is there
// (and, with `afterOneRound`, once it has written `base` itself).
CaughtWriter CatchWriter(const std::string& directory, const std::string& base, bool writerLock,
                         int signal, bool afterOneRound = false) {
  const std::string target = directory + base;
  const std::set<std::string> known = NamesIn(directory);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const pid_t pid = StartWriter(directory, target, writerLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(!NewTemporaryOf(directory, base, known).empty() &&
             (!afterOneRound || g_file_test(target.c_str(), G_FILE_TEST_EXISTS))) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(pid, signal);
    waitpid(pid, nullptr, signal == SIGSTOP ? WUNTRACED : 0);
    const std::string file = NewTemporaryOf(directory, base, known);
    // A stopped writer counts only while it holds its file's lock (not in the moment between
    // creating the file and locking it, which only the age covers).
    if (!file.empty() && (signal != SIGSTOP || IsLocked(directory + file))) return {pid, file};
    // Renamed into place just before the signal: try again.
    kill(pid, SIGKILL);
    if (signal == SIGSTOP) waitpid(pid, nullptr, 0);
  }
  ADD_FAILURE() << "no writer was caught in the middle of writing " << base;
  return {};
}

// As if the next start came a minute later.
void AgeAll(const std::string& directory) {
  const timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  for (const std::string& name : NamesIn(directory))
    utimensat(AT_FDCWD, (directory + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(CollectionLeftovers, AKilledWritersFilesGoAtTheNextStartALiveWritersStay) {
  test::TempHome home;
  const std::string dir = home.home();
  test::WriteFile(dir + "stashwell.xml", LargeCollection());
  // A reader's own files beside the collection, which look a little like a writer's.
  test::WriteFile(dir + "stashwell.xml.backup", "mine");
  chmod((dir + "stashwell.xml.backup").c_str(), 0600);
  test::WriteFile(dir + "stashwell.xml.unreadable-20260101T000000Z", "kept aside");

  // Killed in the middle of a full write and of a background write (whose previous round left
  // its finished stashwell.xml.rewrite, never renamed into place).
  CatchWriter(dir, "stashwell.xml", true, SIGKILL);
  CatchWriter(dir, "stashwell.xml.rewrite", true, SIGKILL, true);
  const std::set<std::string> killed = [&] {
    std::set<std::string> names;
    for (const std::string& name : NamesIn(dir))
      if (IsTemporaryNameOf(name, "stashwell.xml") ||
          IsTemporaryNameOf(name, "stashwell.xml.rewrite") || name == "stashwell.xml.rewrite")
        names.insert(name);
    return names;
  }();
  ASSERT_EQ(killed.size(), 3u) << "two temporary files and one finished background write";
  AgeAll(dir);

  // While a live writer holds the writer lock, a start leaves every file alone.
  {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      CollectionWriterLock lock(dir);
      (void)!write(ready[1], "!", 1);
      pause();
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the lock holder is ready";
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(RemoveCollectionWriterLeftovers(dir), 0);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }
  for (const std::string& name : killed) EXPECT_TRUE(NamesIn(dir).count(name)) << name;

  // A live writer outside the writer lock, stopped in the middle of its write: its file is its
  // own however old it looks.
  const CaughtWriter live = CatchWriter(dir, "stashwell.xml", false, SIGSTOP);
  AgeAll(dir);

  // The next start.
  EXPECT_NE(GetCollectionStore().GetRootNode(), nullptr);
  const std::set<std::string> after = NamesIn(dir);
  for (const std::string& name : killed) EXPECT_FALSE(after.count(name)) << name << " stayed";
  EXPECT_TRUE(!live.file.empty() && after.count(live.file))
      << "the live writer's " << live.file << " was taken";
  EXPECT_TRUE(after.count("stashwell.xml.backup"));
  EXPECT_TRUE(after.count("stashwell.xml.unreadable-20260101T000000Z"));
  EXPECT_TRUE(after.count("stashwell.xml"));

  if (live.pid > 0) {
    kill(live.pid, SIGKILL);
    waitpid(live.pid, nullptr, 0);
  }
  ReleaseCollectionStore();
}

TEST(CollectionLeftovers, AFreshTemporaryFileIsLeftAlone) {
  // Between creating its file and locking it, a writer holds no lock: only the age tells.
  test::TempHome home;
  test::WriteFile(home.home() + "stashwell.xml.Ab12Cd", "partial");
  chmod((home.home() + "stashwell.xml.Ab12Cd").c_str(), 0600);
  EXPECT_EQ(RemoveCollectionWriterLeftovers(home.home()), 0);
  AgeAll(home.home());
  EXPECT_EQ(RemoveCollectionWriterLeftovers(home.home()), 1);
  EXPECT_FALSE(NamesIn(home.home()).count("stashwell.xml.Ab12Cd"));
}

}  // namespace
}  // namespace stashwell
