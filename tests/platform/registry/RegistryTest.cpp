/*
 * Exercises the registry through its public calls and through the hive files on disk, so a change
 * counts only if it can be read back. The fixture tests write with SetValue or CreateKey, then
 * check the result by reading, by parsing the file afresh, or from another process. Several put a
 * file in place behind the registry's back, which ties them to where HiveFilePath points and to
 * the names of files left beside the hive. The tests at the end need no home folder, as they call
 * the parser, the path splitter and the environment expansion directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/registry/HiveFile.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::registry {
namespace {

using test::ReadFile;
using test::TempHomeTest;
using test::WriteFile;

class RegistryTest : public TempHomeTest {};

TEST_F(RegistryTest, KeysAndValuesRoundTripThroughTheFile) {
  // The empty name is a value in its own right, kept beside the named ones and found again by the
  // empty name below.
  ASSERT_EQ(SetValue(Root::LocalMachine, "Software\\Stashwell", "", RegistryValue::String("main")),
            Status::Ok);
  ASSERT_EQ(SetValue(Root::LocalMachine, "Software\\Stashwell", "Count", RegistryValue::Dword(7)),
            Status::Ok);
  ASSERT_EQ(SetValue(Root::LocalMachine, "Software\\Stashwell", "Path",
                     RegistryValue::ExpandString("%STASHWELL_HOME%x")),
            Status::Ok);
  ASSERT_EQ(SetValue(Root::LocalMachine, "Software\\Stashwell", "Empty", RegistryValue::Binary("")),
            Status::Ok);
  // The explicit length is needed because the data starts with a NUL, where a plain C string would
  // end. The other bytes are not valid UTF-8 or are special in XML, so none of them can be stored
  // as they are.
  ASSERT_EQ(SetValue(Root::LocalMachine, "Software\\Stashwell", "Bytes",
                     RegistryValue::Binary(std::string("\0\xff<&", 4))),
            Status::Ok);
  // Text made of blanks alone must survive the parser, which could otherwise take it for white
  // space between elements.
  ASSERT_EQ(SetValue(Root::LocalMachine, "Software\\Stashwell", "Blanks", RegistryValue::String("  ")),
            Status::Ok);

  // A fresh parse of the file, not the process's copy.
  std::string error;
  auto tree = ParseHive(ReadFile(HiveFilePath(Root::LocalMachine)), &error);
  ASSERT_TRUE(tree) << error;
  // The path is spelled in another case than the one written, so the parsed tree itself must
  // ignore case, not just the calls above it.
  const RegistryKey* key = tree->Find("SOFTWARE\\stashwell");
  ASSERT_NE(key, nullptr);
  struct Row {
    const char* name;
    RegistryValue expected;
  } rows[] = {
      {"", RegistryValue::String("main")},
      {"count", RegistryValue::Dword(7)},
      {"Path", RegistryValue::ExpandString("%STASHWELL_HOME%x")},
      {"Empty", RegistryValue::Binary("")},
      {"Bytes", RegistryValue::Binary(std::string("\0\xff<&", 4))},
      {"Blanks", RegistryValue::String("  ")},
  };
  for (const Row& row : rows) {
    const RegistryValue* value = key->GetValue(row.name);
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(value, nullptr) << "value '" << row.name << "'";
    EXPECT_EQ(*value, row.expected) << "value '" << row.name << "'";
  }
  // Expansion happens on reading: the row for Path above shows the stored text still holding the
  // variable, while GetString returns the home folder followed by x.
  EXPECT_EQ(GetString(Root::LocalMachine, "software\\STASHWELL", "path"), temp_.home() + "x");
  // The same path under another root finds nothing, as each root has its own keys.
  EXPECT_FALSE(GetValue(Root::CurrentUser, "Software\\Stashwell", ""));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  ASSERT_EQ(CreateKey(Root::ClassesRoot, "CLSID\\{ABC}\\InprocServer32"), Status::Ok);
  // Only ProgID is new here. The two parents match the existing keys despite their case, so no
  // second CLSID appears in the lists below.
  ASSERT_EQ(CreateKey(Root::ClassesRoot, "clsid\\{abc}\\ProgID"), Status::Ok);
  EXPECT_EQ(EnumKeys(Root::ClassesRoot, ""), std::vector<std::string>{"CLSID"});
  EXPECT_EQ(EnumKeys(Root::ClassesRoot, "Clsid\\{Abc}"),
            (std::vector<std::string>{"InprocServer32", "ProgID"}));
  ASSERT_EQ(SetValue(Root::ClassesRoot, "CLSID\\{ABC}", "AppID", RegistryValue::String("a")),
            Status::Ok);
  ASSERT_EQ(SetValue(Root::ClassesRoot, "CLSID\\{ABC}", "APPID", RegistryValue::String("b")),
            Status::Ok);
  auto values = EnumValues(Root::ClassesRoot, "CLSID\\{ABC}");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].first, "AppID");
  // The second write replaced the data from a to b but left the name as first spelled.
  EXPECT_EQ(values[0].second.data, "b");
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  ASSERT_EQ(CreateKey(Root::CurrentUser, "A\\B\\C"), Status::Ok);
  ASSERT_EQ(SetValue(Root::CurrentUser, "A", "v", RegistryValue::Dword(1)), Status::Ok);
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    Status (*op)();
    Status expected;
  } rows[] = {
      {"key with subkeys", [] { return DeleteKey(Root::CurrentUser, "A\\B"); }, Status::HasSubkeys},
      {"missing key", [] { return DeleteKey(Root::CurrentUser, "A\\X"); }, Status::NotFound},
      {"missing tree", [] { return DeleteTree(Root::CurrentUser, "X\\Y"); }, Status::NotFound},
      {"empty name in path", [] { return DeleteKey(Root::CurrentUser, "A\\\\B"); }, Status::BadPath},
      {"the root", [] { return DeleteTree(Root::CurrentUser, ""); }, Status::BadPath},
      {"leaf key", [] { return DeleteKey(Root::CurrentUser, "a\\b\\c"); }, Status::Ok},
      {"missing value", [] { return DeleteValue(Root::CurrentUser, "A", "w"); }, Status::NotFound},
      {"value of missing key", [] { return DeleteValue(Root::CurrentUser, "Q", "v"); }, Status::NotFound},
      {"value", [] { return DeleteValue(Root::CurrentUser, "A", "V"); }, Status::Ok},
  };
  // The rows run in order on one shared tree, so their order matters. Deleting A\B must fail while
  // C is still below it, and C goes only in the later leaf key row.
  for (const Row& row : rows) EXPECT_EQ(row.op(), row.expected) << row.name;
  // B outlives both the refused deletion and the loss of its last subkey: an emptied parent is not
  // removed with its child.
  EXPECT_TRUE(KeyExists(Root::CurrentUser, "A\\B"));
  EXPECT_FALSE(KeyExists(Root::CurrentUser, "A\\B\\C"));
  EXPECT_TRUE(EnumValues(Root::CurrentUser, "A").empty());
  // Two levels below B, so that DeleteTree has to remove more than direct children.
  ASSERT_EQ(CreateKey(Root::CurrentUser, "A\\B\\D\\E"), Status::Ok);
  EXPECT_EQ(DeleteTree(Root::CurrentUser, "A\\B"), Status::Ok);
  EXPECT_EQ(EnumKeys(Root::CurrentUser, "A"), std::vector<std::string>{});
  EXPECT_TRUE(KeyExists(Root::CurrentUser, "A"));
}

TEST_F(RegistryTest, ReadsAgainWhenAnotherWriterChangedTheFile) {
  ASSERT_EQ(SetValue(Root::CurrentUser, "K", "v", RegistryValue::Dword(1)), Status::Ok);
  EXPECT_EQ(GetValue(Root::CurrentUser, "K", "v")->number, 1u);
  // The change is made to a clone, so this process's own tree still says 1. Were it edited in
  // place, the last check could pass without the file being read again.
  auto tree = ReadHive(Root::CurrentUser)->Clone();
  tree->Find("K")->SetValue("v", RegistryValue::Dword(2));
  // Another process's write: a new file renamed over the old one.
  std::string path = HiveFilePath(Root::CurrentUser);
  // The new file lies in the same folder, so the rename stays within one file system and replaces
  // the hive in a single step.
  WriteFile(path + ".new", SerializeHive(*tree));
  std::filesystem::rename(path + ".new", path);
  EXPECT_EQ(GetValue(Root::CurrentUser, "K", "v")->number, 2u);
}

TEST_F(RegistryTest, ADamagedHiveIsReadAsEmptyAndKeptAsideOnTheNextChange) {
  std::string path = HiveFilePath(Root::LocalMachine);
  const std::string damaged = "<hive name='HKEY_LOCAL_MACHINE'><key name='Software'>";
  WriteFile(path, damaged);
  testing::internal::CaptureStderr();
  // The text does open a Software key before it breaks off, yet the key is not reported: nothing
  // of a half-read hive is used.
  EXPECT_FALSE(KeyExists(Root::LocalMachine, "Software"));
  std::string readMessage = testing::internal::GetCapturedStderr();
  EXPECT_NE(readMessage.find("damaged"), std::string::npos) << readMessage;
  EXPECT_EQ(ReadFile(path), damaged) << "reading must not touch the file";

  // A second capture keeps the message of the write apart from that of the read. Each capture must
  // be ended before the next begins.
  testing::internal::CaptureStderr();
  ASSERT_EQ(SetValue(Root::LocalMachine, "Software\\Stashwell", "x", RegistryValue::Dword(1)),
            Status::Ok);
  std::string writeMessage = testing::internal::GetCapturedStderr();
  EXPECT_NE(writeMessage.find("kept as"), std::string::npos) << writeMessage;
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(aside[0]), damaged);
  EXPECT_EQ(GetValue(Root::LocalMachine, "Software\\Stashwell", "x")->number, 1u);
}

// The names beside `path` that a damaged hive was moved to.
std::vector<std::string> KeptAside(const std::string& path) {
  // Matches on the marker in the name alone, so files set aside for other hives in the folder
  // count too. The paths come in no fixed order, and the folder must exist or the iterator throws.
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
      aside.push_back(entry.path());
    }
  }
  return aside;
}

// A depth of 2 gives a hive element around one key k that holds another key k. The equal names do
// not clash, since no two of them share a parent.
std::string NestedHive(int depth) {
  std::string text = "<hive name='HKEY_CURRENT_USER'>";
  for (int i = 0; i < depth; ++i) text += "<key name='k'>";
  for (int i = 0; i < depth; ++i) text += "</key>";
  return text + "</hive>";
}

// Hive files no writer of ours produces, each in place of the current user's hive: reading never
// blocks, crashes or reads a huge file whole; the hive reads as empty with the reason on stderr,
// and the first change keeps the file aside, as it was, and starts a fresh hive.
TEST_F(RegistryTest, HostileHiveFilesAreDamagedAndKeptAside) {
  // The reason is a piece of text expected in the read message, and the type holds the file type
  // bits the kept file must still have.
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
    mode_t type;
  } rows[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file", S_IFIFO},
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, "folder",
       S_IFDIR},
      {"nested 30,000 keys deep", [](const std::string& p) { WriteFile(p, NestedHive(30000)); },
       "nested", S_IFREG},
      {"1 GB large",
       [](const std::string& p) {
         // Sparse, so that the row costs no disk.
         const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         // A failed assertion leaves only this lambda, not the test, so the row's later checks
         // still run.
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
         close(fd);
       },
       "larger than", S_IFREG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new home for each row, made before the path is worked out. Files set aside by earlier rows
    // would otherwise add to the count of one expected below.
    test::TempHome home;
    const std::string path = HiveFilePath(Root::CurrentUser);
    // True only if a folder was really created, so this also proves that the row starts without
    // one.
    ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(path).parent_path()));
    row.make(path);
    // A reader that blocked would stop here; the alarm turns that into a failure.
    alarm(60);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KeyExists(Root::CurrentUser, "k"));
    const std::string readMessage = testing::internal::GetCapturedStderr();
    EXPECT_NE(readMessage.find("damaged"), std::string::npos) << readMessage;
    EXPECT_NE(readMessage.find(row.reason), std::string::npos) << readMessage;

    testing::internal::CaptureStderr();
    ASSERT_EQ(SetValue(Root::CurrentUser, "Software", "x", RegistryValue::Dword(7)), Status::Ok);
    const std::string writeMessage = testing::internal::GetCapturedStderr();
    alarm(0);
    EXPECT_NE(writeMessage.find("kept as"), std::string::npos) << writeMessage;
    const auto aside = KeptAside(path);
    ASSERT_EQ(aside.size(), 1u);
    struct stat st{};
    // Looks at the file without opening it, which for the FIFO could block.
    ASSERT_EQ(lstat(aside[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, row.type) << "kept aside as it was";
    EXPECT_EQ(GetValue(Root::CurrentUser, "Software", "x")->number, 7u);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a fresh hive in its place";
  }
}

TEST(HiveFileTest, KeysNestUpToTheDepthLimit) {
  std::string error;
  EXPECT_NE(ParseHive(NestedHive(kMaxKeyDepth), &error), nullptr) << error;
  // The limit is inclusive: exactly kMaxKeyDepth keys parse, and one more is refused.
  EXPECT_EQ(ParseHive(NestedHive(kMaxKeyDepth + 1), &error), nullptr);
  EXPECT_NE(error.find("nested"), std::string::npos) << error;
  // The same limit holds for paths, so that no change can make a hive that does not read back.
  std::string deepest;
  for (size_t i = 0; i < kMaxKeyDepth; ++i) deepest += "k\\";
  EXPECT_TRUE(SplitKeyPath(deepest));
  EXPECT_FALSE(SplitKeyPath(deepest + "k"));
}

TEST(HiveFileTest, RejectsDocumentsThatAreNotHives) {
  struct Row {
    const char* name;
    const char* text;
  } rows[] = {
      {"not xml", "garbage"},
      {"other root", "<registry/>"},
      {"bad type", "<hive><key name='a'><value name='v' type='float'>1</value></key></hive>"},
      {"bad number", "<hive><key name='a'><value name='v' type='dword'>x1</value></key></hive>"},
      {"bad hex", "<hive><key name='a'><value name='v' type='binary'>abc</value></key></hive>"},
      {"repeated key", "<hive><key name='a'/><key name='A'/></hive>"},
      {"backslash in name", "<hive><key name='a\\b'/></hive>"},
      {"nameless key", "<hive><key/></hive>"},
  };
  // Each row breaks a single rule. For instance, abc has an odd number of hex digits and so leaves
  // half a byte, and the keys a and A are the same name once case is ignored.
  for (const Row& row : rows) {
    std::string error;
    EXPECT_EQ(ParseHive(row.text, &error), nullptr) << row.name;
    EXPECT_FALSE(error.empty()) << row.name;
  }
}

TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int kWrites = 60;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      bool ok = true;
      for (int i = 0; i < kWrites; ++i) {
        std::string name = "p" + std::to_string(c) + "-" + std::to_string(i);
        // After a first failure no more writes are tried, and the result stays false up to the
        // exit code.
        ok = ok && SetValue(Root::CurrentUser, "Shared", name, RegistryValue::Dword(i)) == Status::Ok;
      }
      // Leaves without running the exit handlers or the fixture's teardown, which belong to the
      // parent while the other process is still writing.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The names differ by process and number, from p0-0 to p1-59, so 120 values must be there. Fewer
  // would mean that one writer saved a tree read before the other's change.
  EXPECT_EQ(EnumValues(Root::CurrentUser, "Shared").size(), 2u * kWrites);
}

TEST_F(RegistryTest, AKilledWritersTemporaryFilesGoAtTheNextStart) {
  // What g_file_set_contents leaves when its process is killed between creating its temporary
  // file and renaming it: "<hive>.xml.XXXXXX", mode 0600.
  ASSERT_EQ(SetValue(Root::CurrentUser, "Software", "v", RegistryValue::Dword(1)), Status::Ok);
  const std::string folder = std::filesystem::path(HiveFilePath(Root::CurrentUser)).parent_path();
  const std::string hive = std::string(RootName(Root::CurrentUser)) + ".xml";
  struct Row {
    std::string name;
    mode_t mode;
    bool old;
    bool stays;
  } rows[] = {
      {hive + ".Ab12Cd", 0600, true, false},  // a killed writer's
      {hive + ".Xy34Zw", 0600, false, true},  // written this very moment
      {hive + ".backup", 0600, true, true},   // a reader's own copy
      {hive + ".Qr56St", 0644, true, true},   // not made by a writer of ours
      {"other.xml.Ab12Cd", 0600, true, true},
  };
  // Only the first row's file may go. Each other row differs from it in one respect: its age, its
  // suffix, its mode or the hive name in front. The backup suffix also has six characters, so
  // length alone does not mark a temporary file.
  for (const Row& row : rows) {
    const std::string path = folder + "/" + row.name;
    WriteFile(path, "<partial");
    // Sets the mode outright, so that it does not depend on the umask in force when the file was
    // written.
    chmod(path.c_str(), row.mode);
    const time_t when = row.old ? time(nullptr) - 60 : time(nullptr);
    const timespec times[2] = {{when, 0}, {when, 0}};
    // Has to follow the write, which would set the modification time to now. Old files are dated
    // 60 seconds back.
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  // The next start, in a process of its own, reads the hive.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The exit code also tells whether the real hive could still be read beside the leftovers.
  if (child == 0) _exit(GetValue(Root::CurrentUser, "Software", "v") ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const Row& row : rows)
    EXPECT_EQ(std::filesystem::exists(folder + "/" + row.name), row.stays) << row.name;
}

TEST(ExpandEnvironmentStringsTest, ReplacesKnownNames) {
  setenv("SW_TEST_X", "/x", 1);
  // Makes sure the name is unknown even if the caller's environment defines it, since unknown
  // names must stay as typed, percent signs included.
  unsetenv("SW_TEST_NONE");
  EXPECT_EQ(ExpandEnvironmentStrings("%SW_TEST_X%/a"), "/x/a");
  EXPECT_EQ(ExpandEnvironmentStrings("%SW_TEST_NONE%/a"), "%SW_TEST_NONE%/a");
  // The first percent sign finds a partner in the second, but the blank between them is no known
  // name. The second must then still be free to open the real one.
  EXPECT_EQ(ExpandEnvironmentStrings("100% %SW_TEST_X%"), "100% /x");
  EXPECT_EQ(ExpandEnvironmentStrings("%%"), "%%");
  EXPECT_EQ(ExpandEnvironmentStrings("a%"), "a%");
}

}  // namespace
}  // namespace stashwell::registry
