// The snapshot text's memory file: written whole and sealed, read back only when it is all there
// and WTF-8.

#include "capture/SavedTextBody.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace stashwell::capture {
namespace {

// Writes each row's text to a memory file, checks that the file refuses further writes, and reads
// it back with the byte count the row asks for.
TEST(SavedTextBody, TextRoundTripsAndIsChecked) {
  struct Row {
    const char* name;
    std::string written;
    uint64_t asked;
    bool read;
  } rows[] = {
      {"NUL and a lone surrogate", std::string("<p>a\0b\xED\xA0\x80</p>", 12), 12, true},
      {"empty", "", 0, true},
      {"longer than the file", "short", 6, false},
      {"not WTF-8", "<p>\xC0\x80</p>", 9, false},
  };
  for (const Row& row : rows) {
    const int fd = WriteTextToMemoryFile(row.written);
    ASSERT_GE(fd, 0) << row.name;
    EXPECT_LT(write(fd, "x", 1), 0) << row.name << ": sealed against change";
    // A refused read must leave the caller's string as it was, so it starts with a marker value.
    std::string text = "unchanged";
    EXPECT_EQ(ReadTextFromFile(fd, row.asked, &text), row.read) << row.name;
    EXPECT_EQ(text, row.read ? row.written : "unchanged") << row.name;
    close(fd);
  }
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  std::string text;
  // Zero bytes are asked for, so the refusal can't come from a shortage of data in the empty pipe.
  EXPECT_FALSE(ReadTextFromFile(pipes[0], 0, &text)) << "only a regular file is read";
  close(pipes[0]);
  close(pipes[1]);
}

}  // namespace
}  // namespace stashwell::capture
