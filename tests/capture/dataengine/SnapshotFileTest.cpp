// The snapshot file: its bytes, its atomic replacement (also from a stream whose parts come while
// it is written), and a write that runs out of room.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "capture/SnapshotFile.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::test {
namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(SnapshotFile, BytesAreTheMarkThenLittleEndianUnits) {
  struct Row {
    const char* name;
    std::string text;
    std::string bytes;
  } rows[] = {
      {"empty text", "", std::string("\xFF\xFE", 2)},
      {"ASCII", "<a>\r\n", std::string("\xFF\xFE<\0a\0>\0\r\0\n\0", 12)},
      {"two-byte and three-byte characters", "\xC3\xA9\xE2\x82\xAC",
       std::string("\xFF\xFE\xE9\x00\xAC\x20", 6)},
      {"a character outside the BMP", "\xF0\x9D\x84\x9E",
       std::string("\xFF\xFE\x34\xD8\x1E\xDD", 6)},
      {"invalid UTF-8", "\xFF", std::string("\xFF\xFE\xFD\xFF", 4)},
      // What a page's text may hold and UTF-8 cannot: kept as the units the page has.
      {"NUL and what follows it", std::string("a\0b", 3), std::string("\xFF\xFE" "a\0\0\0b\0", 8)},
      {"a lone high surrogate", "\xED\xA0\xBDz", std::string("\xFF\xFE\x3D\xD8z\0", 6)},
      {"a lone low surrogate", "\xED\xB2\xA9", std::string("\xFF\xFE\xA9\xDC", 4)},
  };
  for (const Row& row : rows) EXPECT_EQ(EncodeSnapshot(row.text), row.bytes) << row.name;

  // ASCII goes through many bytes at a time: runs of every length around those steps, ending in a
  // character of two bytes, an invalid byte or nothing, come out as one unit per byte.
  for (size_t run = 0; run < 40; ++run) {
    for (const std::string& tail : {std::string("\xC3\xA9"), std::string("\x80"), std::string()}) {
      std::string text, bytes("\xFF\xFE", 2);
      for (size_t i = 0; i < run; ++i) {
        text += static_cast<char>('a' + i % 26);
        bytes += std::string{static_cast<char>('a' + i % 26), '\0'};
      }
      text += tail;
      if (tail == "\xC3\xA9") bytes += std::string("\xE9\x00", 2);
      if (tail == "\x80") bytes += "\xFD\xFF";
      EXPECT_EQ(EncodeSnapshot(text), bytes) << run << " ASCII bytes, then " << tail.size();
    }
  }
}

// A stream's parts of every kind, put from another thread while the file is written, come out
// as the one text they stand for, in the order they were put.
TEST_F(TempHomeTest, AStreamIsWrittenPartByPartAsItsPartsCome) {
  const std::string path = temp_.home() + "Stashwell/k.html";
  WriteFile(path, "old");
  auto stream = std::make_shared<BodyStream>("<p>caf\xC3\xA9 [x] and [y]</p>");
  auto units = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return std::make_shared<const std::string>(out);
  };
  const std::string large(3u << 20, 'q');  // larger than one call takes: several
  std::thread putter([&] {
    stream->PutSource(0, 11);  // "<p>caf\xC3\xA9 [x"
    stream->PutUnits(units("data:a"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stream->PutSource(11, 18);  // "] and ["
    stream->PutMade([] { return std::string("\xE2\x82\xAC"); });
    stream->PutMadeUnits([&] { return units(large); });
    stream->PutText("\xF0\x9F\x98\x80");
    stream->PutSource(18, stream->source().size());
    stream->End();
  });
  std::string error;
  int flushFd = -1;
  const bool written = WriteSnapshotStream(*stream, path, &flushFd, &error);
  putter.join();
  ASSERT_TRUE(written) << error;
  ASSERT_GE(flushFd, 0) << "the file's flush is left to the caller";
  close(flushFd);
  EXPECT_TRUE(ReadFile(path) == EncodeSnapshot("<p>caf\xC3\xA9 [xdata:a] and [\xE2\x82\xAC" + large +
                                               "\xF0\x9F\x98\x80y]</p>"));
  EXPECT_EQ(FilesIn(temp_.home() + "Stashwell"), std::vector<std::string>{"k.html"});
}

TEST_F(TempHomeTest, SnapshotReplacesTheFileWhole) {
  const std::string path = temp_.home() + "Stashwell/k.html";
  WriteFile(path, "old bytes that are longer than the new ones, by far");
  std::string error;
  ASSERT_TRUE(WriteSavedPage("<html>\xC3\xA9</html>", path, &error)) << error;
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes, EncodeSnapshot("<html>\xC3\xA9</html>"));
  EXPECT_EQ(bytes.size(), 2u + 2u * 14u);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(FilesIn(temp_.home() + "Stashwell"), std::vector<std::string>{"k.html"});

  // A text of several megabytes is written in pieces; characters of two to four bytes and lone
  // surrogates fall on every piece boundary and come out as the one-pass conversion has them.
  std::string large;
  const std::string characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xA0\x80"};
  for (size_t i = 0; large.size() < (size_t{5} << 20); ++i) {
    large += characters[i % 4];
    if (i % 7 == 0) large += 'x';
  }
  ASSERT_TRUE(WriteSavedPage(large, path, &error)) << error;
  EXPECT_TRUE(ReadFile(path) == EncodeSnapshot(large)) << "pieces differ from the whole";
  EXPECT_EQ(FilesIn(temp_.home() + "Stashwell"), std::vector<std::string>{"k.html"});
}

TEST_F(TempHomeTest, FailedWritesKeepTheOldFileAndLeaveNothing) {
  const std::string folder = temp_.home() + "Stashwell/";
  const std::string path = folder + "k.html";
  WriteFile(path, "the old snapshot");
  // A full disk: the file size limit makes every write past 4 KiB fail, as a full disk does. It
  // is set in a child so that nothing else of the test process is limited.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    bool written = WriteSavedPage(std::string(100000, 'x'), path, &error);
    _exit(!written && !error.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the full disk was not reported";
  EXPECT_EQ(ReadFile(path), "the old snapshot");
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"k.html"}) << "a temporary file stayed";

  std::string error;
  EXPECT_FALSE(WriteSavedPage("text", temp_.home() + "missing/k.html", &error));
  EXPECT_FALSE(error.empty());

  // A stream whose file cannot be written is still taken to its end, so that whoever puts its
  // parts is never left waiting, and nothing stays behind.
  for (const std::string& target : {path, temp_.home() + "missing/k.html"}) {
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      BodyStream stream(std::string(1000, 'x'));
      std::thread putter([&] {
        for (int i = 0; i < 200; ++i) stream.PutSource(0, 1000);
        stream.End();
      });
      std::string failure;
      int flushFd = -1;
      const bool written = WriteSnapshotStream(stream, target, &flushFd, &failure);
      putter.join();
      _exit(!written && !failure.empty() && flushFd == -1 ? 0 : 1);
    }
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << target;
  }
  EXPECT_EQ(ReadFile(path), "the old snapshot");
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"k.html"}) << "a temporary file stayed";
}

}  // namespace
}  // namespace stashwell::test
