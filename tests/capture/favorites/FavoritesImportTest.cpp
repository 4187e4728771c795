/*
 * Checks three steps that build on one another: parsing a single .url shortcut, walking a
 * directory into a tree of folders and shortcuts, and copying that tree into a collection store
 * once. The tree tests lay out real files, links and FIFOs under a temporary home, then compare
 * the names each level holds, in order. An engine hands its tree out as a plain pointer, so tests
 * read it while the engine lives and before it builds again. The import tests end the first
 * store's scope and load a second from the same home, so they see what reached the disk.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture/FavoritesImport.h"
#include "capture/InternetShortcut.h"
#include "collection/CollectionStore.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using test::TempHome;
using test::WriteFile;

struct ShortcutCase {
  const char* name;
  // A std::string, not a C string, because the UTF-16 and binary rows contain NUL bytes.
  std::string bytes;
  // No value means the bytes must be refused, and the parser must then also give a reason.
  std::optional<std::string> url;
};

TEST(InternetShortcut, ReadsTheLaxFormatsOfRealFiles) {
  // UTF-16LE with its mark, as some tools write shortcuts.
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes its byte and a zero, so '[' is 5B 00, the little-endian order
  // that the FF FE mark announces. The braces matter: std::string(c, '\0') would instead make a
  // run of c NULs.
  for (char c : std::string("[InternetShortcut]\r\nURL=http://u.ex/\r\n"))
    utf16 += std::string{c, '\0'};
  const std::vector<ShortcutCase> cases = {
      {"plain", "[InternetShortcut]\nURL=http://example.com/\n", "http://example.com/"},
      {"crlf", "[InternetShortcut]\r\nURL=https://example.com/a\r\nIconIndex=0\r\n",
       "https://example.com/a"},
      {"utf8 bom", "\xEF\xBB\xBF[InternetShortcut]\nURL=http://b.example/\n", "http://b.example/"},
      {"utf16 bom", utf16, "http://u.ex/"},
      {"windows-1252 byte", "[InternetShortcut]\nURL=http://ex.com/caf\xE9\n",
       "http://ex.com/caf\xC3\xA9"},
      {"first of duplicate keys", "[InternetShortcut]\nURL=http://first/\nURL=http://second/\n",
       "http://first/"},
      {"any letter case", "[internetshortcut]\nurl=ftp://files.example/\n", "ftp://files.example/"},
      {"junk lines and other sections",
       "garbage before\n[DEFAULT]\nBASEURL=http://base/\nURL=http://wrong/\n[InternetShortcut]\n"
       "no equals sign here\n=novalue\nURL=http://right/\n[{000214A0-0000}]\nURL=x\n",
       "http://right/"},
      {"second section of the same name",
       "[InternetShortcut]\nA=1\n[DEFAULT]\n[InternetShortcut]\nURL=http://late/\n",
       "http://late/"},
      {"backslashes kept raw", "[InternetShortcut]\nURL=file:///C:\\docs\\a.html\n",
       "file:///C:\\docs\\a.html"},
      {"blanks trimmed", "[InternetShortcut]\n  URL = http://spaced/  \n", "http://spaced/"},
      {"bare host kept", "[InternetShortcut]\nURL=www.example.com\n", "www.example.com"},
      {"missing section", "URL=http://nosection/\n", std::nullopt},
      {"empty address", "[InternetShortcut]\nURL=\n", std::nullopt},
      {"no address", "[InternetShortcut]\nIconIndex=1\n", std::nullopt},
      {"javascript", "[InternetShortcut]\nURL=javascript:alert(1)\n", std::nullopt},
      {"javascript upper case", "[InternetShortcut]\nURL=JavaScript:alert(1)\n", std::nullopt},
      {"vbscript", "[InternetShortcut]\nURL=vbscript:msgbox\n", std::nullopt},
      {"data", "[InternetShortcut]\nURL=data:text/html,<script>x</script>\n", std::nullopt},
      {"control character", "[InternetShortcut]\nURL=http://a/\tb\n", std::nullopt},
      {"over long",
       "[InternetShortcut]\nURL=http://a/" + std::string(kMaxShortcutAddressBytes, 'x') + "\n",
       std::nullopt},
      {"binary", std::string("\x00\x01\x02[Intern", 10), std::nullopt},
      {"byte windows-1252 leaves undefined", "[InternetShortcut]\nURL=http://ex.com/\x81\n",
       "http://ex.com/\xC2\x81"},
      {"odd lines beside the address",
       "[InternetShortcut]\nURL=http://kept/\nIcon[x]File=a\n" + std::string("Bad\0Key=1\n", 10),
       "http://kept/"},
  };
  for (const ShortcutCase& row : cases) {
    // Fresh for each row, so a reason left by one refused row cannot satisfy the check of the
    // next.
    std::string why;
    std::optional<std::string> url = ParseInternetShortcut(row.bytes, &why);
    EXPECT_EQ(url, row.url) << row.name << " (" << why << ")";
    if (!row.url) {
      EXPECT_FALSE(why.empty()) << row.name;
    }
  }
}

TEST(InternetShortcut, RefusesHugeAndNonRegularFiles) {
  TempHome temp;
  std::string big = temp.root() + "/big.url";
  // The 35 bytes before the filler push the file over the limit. Its section and address are well
  // formed, so size is the only ground for refusal.
  WriteFile(big, "[InternetShortcut]\nURL=http://big/\n" + std::string(kMaxShortcutFileBytes, ';'));
  std::string why;
  EXPECT_FALSE(ReadInternetShortcut(big, &why));
  EXPECT_NE(why.find("too large"), std::string::npos);
  EXPECT_FALSE(ReadInternetShortcut(temp.root(), &why));
  EXPECT_FALSE(ReadInternetShortcut(temp.root() + "/missing.url", &why));
  // A FIFO is refused at once: opening it for reading must not wait for a writer.
  const std::string fifo = temp.root() + "/fifo.url";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadInternetShortcut(fifo, &why));
  EXPECT_EQ(why, "not a readable file");
}

// The smallest accepted form, with CRLF line ends. The address goes in as given, so a forbidden
// scheme reaches the parser unchanged.
std::string Shortcut(const std::string& url) { return "[InternetShortcut]\r\nURL=" + url + "\r\n"; }

class FavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the surrounding environment would send the default lookup to some
    // other folder than the temporary one.
    unsetenv("STASHWELL_FAVORITES");
    // Only the path is set here; the folder itself appears with the first Add or Folder call,
    // which the missing-directory test depends on. The closing slash lets both helpers simply
    // append.
    favorites_ = temp_.home() + "Favorites/";
  }
  void Add(const std::string& relative, const std::string& contents) {
    // WriteFile has to create missing parent folders: BuildTree adds Links/inner.url without
    // making Links first.
    WriteFile(favorites_ + relative, contents);
  }
  void Folder(const std::string& relative) {
    // A failed ASSERT returns from this helper only, not from the calling test. An empty name
    // creates the Favorites folder itself.
    ASSERT_EQ(g_mkdir_with_parents((favorites_ + relative).c_str(), 0700), 0);
  }
  // A Favorites tree with nested folders, odd files and hostile shortcuts.
  void BuildTree() {
    // Entries are deliberately not added in their expected order: "b site" comes before "a site"
    // and Item 10 before Item 9, so creation order cannot pass for sorting.
    Add("b site.url", Shortcut("http://b.example/"));
    Add("a site.URL", Shortcut("https://a.example/"));
    Add("Item 10.url", Shortcut("http://ten/"));
    Add("Item 9.url", Shortcut("http://nine/"));
    // From here to evil.url nothing may show up in the tree: the entries have another extension, a
    // leading dot, unparsable contents or a refused scheme.
    Add("notes.txt", "not a shortcut");
    Add(".hidden.url", Shortcut("http://hidden/"));
    Add("desktop.ini", "[.ShellClassInfo]\n");
    Add("broken.url", "this is no shortcut\n");
    Add("evil.url", Shortcut("javascript:document.cookie"));
    Add("Links/inner.url", Shortcut("http://inner/"));
    Add("Links/Deep/deepest.url", Shortcut("ftp://deep/"));
    Add("Links/Deep/More/leaf.url", Shortcut("file:///tmp/leaf.html"));
    Folder("Empty");
    Folder("Zed");
    Add("Zed/z.url", Shortcut("http://z/"));
    // A relative target is resolved from the link's own folder, so this leads from Links back up
    // to Favorites, and following it would never end.
    ASSERT_EQ(symlink("..", (favorites_ + "Links/Loop").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (favorites_ + "dangling.url").c_str()), 0);
    // A link to a file is read like a file but keeps its own name: the tree shows "c linked" with
    // b site's address.
    ASSERT_EQ(symlink("b site.url", (favorites_ + "c linked.url").c_str()), 0);
    ASSERT_EQ(mkfifo((favorites_ + "fifo.url").c_str(), 0600), 0);  // never opened, never waits
    // A linked folder that leads out of Favorites (here the collection folder) is not followed.
    ASSERT_EQ(symlink("..", (favorites_ + "Outside").c_str()), 0);
    Add("z caf\xE9.url", Shortcut("http://latin/"));  // a name in an 8-bit code page
  }

  TempHome temp_;
  std::string favorites_;
};

std::vector<std::string> FolderNames(const FavoriteLevel& level) {
  std::vector<std::string> names;
  for (const auto& folder : level.folders) names.push_back(folder->name);
  return names;
}

std::vector<std::string> ShortcutNames(const FavoriteLevel& level) {
  std::vector<std::string> names;
  // Joining name and address lets one comparison check order, names and addresses together.
  for (const auto& shortcut : level.shortcuts) names.push_back(shortcut.name + "=" + shortcut.url);
  return names;
}

TEST_F(FavoritesTest, WalksFoldersAndShortcutsInNaturalOrder) {
  BuildTree();
  CFavoriteEngine engine;
  const FavoriteLevel* top = engine.BuildFavoritesTree();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->parent, nullptr);
  EXPECT_EQ(FolderNames(*top), (std::vector<std::string>{"Empty", "Links", "Zed"}));
  // Digits compare as numbers, so Item 9 precedes Item 10, which plain byte order would reverse.
  // The extension is dropped in either letter case, as "a site.URL" shows.
  EXPECT_EQ(ShortcutNames(*top),
            (std::vector<std::string>{"a site=https://a.example/", "b site=http://b.example/",
                                      "c linked=http://b.example/", "Item 9=http://nine/",
                                      "Item 10=http://ten/", "z caf\xC3\xA9=http://latin/"}));
  const FavoriteFolder& links = *top->folders[1];
  ASSERT_NE(links.child, nullptr);
  // The back links run in two steps: a folder points to the level that lists it, and a level
  // points to the folder it belongs to, or to null at the top.
  EXPECT_EQ(links.level, top);
  EXPECT_EQ(links.child->parent, &links);
  EXPECT_EQ(FolderNames(*links.child), (std::vector<std::string>{"Deep"}));  // the loop is left out
  EXPECT_EQ(ShortcutNames(*links.child), (std::vector<std::string>{"inner=http://inner/"}));
  const FavoriteLevel& deep = *links.child->folders[0]->child;
  EXPECT_EQ(ShortcutNames(deep), (std::vector<std::string>{"deepest=ftp://deep/"}));
  EXPECT_EQ(ShortcutNames(*deep.folders[0]->child),
            (std::vector<std::string>{"leaf=file:///tmp/leaf.html"}));
  // An empty folder still gets a level, with both lists empty. A null child has another meaning:
  // the folder could not be listed.
  ASSERT_NE(top->folders[0]->child, nullptr);
  EXPECT_TRUE(top->folders[0]->child->folders.empty());
  EXPECT_TRUE(top->folders[0]->child->shortcuts.empty());
}

TEST_F(FavoritesTest, LinkedFoldersAreFollowedInsideFavoritesOnly) {
  Add("Real/r.url", Shortcut("http://r/"));
  WriteFile(temp_.root() + "/elsewhere/e.url", Shortcut("http://elsewhere/"));
  ASSERT_EQ(symlink("Real", (favorites_ + "Alias").c_str()), 0);
  ASSERT_EQ(symlink((temp_.root() + "/elsewhere").c_str(), (favorites_ + "Away").c_str()), 0);
  // The Favorites folder itself may be a link (to a copied Windows profile, say).
  const std::string linked = temp_.root() + "/linked-favorites";
  ASSERT_EQ(symlink(favorites_.c_str(), linked.c_str()), 0);
  CFavoriteEngine engine;
  // Alias resolves to a path under Favorites/, not under linked-favorites, yet must still count as
  // inside.
  const FavoriteLevel* top = engine.BuildFavoritesTree(linked);
  ASSERT_NE(top, nullptr);
  // Real appears twice, once under each name, since a link to a sibling is no loop; only Away,
  // which leads outside, is dropped.
  ASSERT_EQ(FolderNames(*top), (std::vector<std::string>{"Alias", "Real"}));
  EXPECT_EQ(ShortcutNames(*top->folders[0]->child), (std::vector<std::string>{"r=http://r/"}));
}

TEST_F(FavoritesTest, MissingDirectoryGivesNoTreeAndAnEmptyOneAnEmptyLevel) {
  CFavoriteEngine engine;
  EXPECT_EQ(engine.BuildFavoritesTree(), nullptr);
  Folder("");
  const FavoriteLevel* top = engine.BuildFavoritesTree();
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->folders.empty());
  EXPECT_TRUE(top->shortcuts.empty());
}

TEST_F(FavoritesTest, BuildingAgainReplacesTheTree) {
  Add("one.url", Shortcut("http://one/"));
  CFavoriteEngine engine;
  // The pointer is used within this statement and not kept, because the next build replaces the
  // tree it belongs to.
  ASSERT_EQ(engine.BuildFavoritesTree()->shortcuts.size(), 1u);
  Add("two.url", Shortcut("http://two/"));
  EXPECT_EQ(ShortcutNames(*engine.BuildFavoritesTree()),
            (std::vector<std::string>{"one=http://one/", "two=http://two/"}));
}

TEST_F(FavoritesTest, UnlistableFolderStaysWithoutContent) {
  if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  Add("Locked/x.url", Shortcut("http://x/"));
  ASSERT_EQ(chmod((favorites_ + "Locked").c_str(), 0), 0);
  CFavoriteEngine engine;
  const FavoriteLevel* top = engine.BuildFavoritesTree();
  // Access is restored after the walk but before the first ASSERT, which could leave the test
  // early and hand cleanup a folder it cannot list.
  chmod((favorites_ + "Locked").c_str(), 0700);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(FolderNames(*top), (std::vector<std::string>{"Locked"}));
  EXPECT_EQ(top->folders[0]->child, nullptr);
}

TEST_F(FavoritesTest, LimitsBoundDepthAndSize) {
  std::string path;
  for (int i = 0; i < 6; ++i) path += "d" + std::to_string(i) + "/";
  Add(path + "bottom.url", Shortcut("http://bottom/"));
  for (int i = 0; i < 20; ++i) Add("s" + std::to_string(i) + ".url", Shortcut("http://s/"));

  CFavoriteEngine shallow(FavoritesLimits{3, 1000});
  // Of the six nested folders, the levels of d0, d1 and d2 are reached, which makes depth 3.
  // Stopping at the depth limit does not count as a cut.
  const FavoriteLevel* level = shallow.BuildFavoritesTree();
  int depth = 0;
  while (!level->folders.empty() && level->folders[0]->child) {
    level = level->folders[0]->child.get();
    ++depth;
  }
  EXPECT_EQ(depth, 3);
  EXPECT_FALSE(shallow.WasCut());

  CFavoriteEngine small(FavoritesLimits{64, 10});
  const FavoriteLevel* top = small.BuildFavoritesTree();
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(small.WasCut());
  EXPECT_EQ(small.ItemsSeen(), 10u);
  // The top folder holds 20 shortcuts and d0. Fewer than 10 shortcuts means that part of the
  // budget of ten went to something else, such as a folder.
  EXPECT_LT(top->shortcuts.size(), 10u);
}

TEST_F(FavoritesTest, DirectoryFromTheEnvironmentElseBesideTheCollection) {
  EXPECT_EQ(FavoritesDirectory(), temp_.home() + "Favorites/");
  setenv("STASHWELL_FAVORITES", "/somewhere/Favs", 1);
  EXPECT_EQ(FavoritesDirectory(), "/somewhere/Favs/");
  // The variable belongs to the whole process and would otherwise carry over into later tests.
  unsetenv("STASHWELL_FAVORITES");
}

// The collection's nodes below `node`, one line each, depth first in document order.
void Describe(CStashwellNode* node, int depth, std::vector<std::string>& out) {
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  for (CStashwellNode* child : children) {
    std::string name, value, link;
    child->GetName(name);
    child->GetAttribute("VALUE", value);
    child->GetLink(link);
    // Two blanks per depth, then kind, name and value; the address is added only if there is one,
    // so folder lines end after the value.
    out.push_back(std::string(depth * 2, ' ') + std::to_string(child->GetKind()) + " " + name +
                  " | " + value + (link.empty() ? "" : " | " + link));
    Describe(child, depth + 1, out);
  }
}

TEST_F(FavoritesTest, FirstRunImportsDepthFirstOnceAndSaves) {
  BuildTree();
  {
    CCollectionStore store(temp_.home());
    ASSERT_TRUE(store.Load());
    ASSERT_TRUE(store.GetImportFavoriteLinks());
    EXPECT_TRUE(ImportFavoritesOnFirstRun(store));
    // The import saves by itself; the test never calls a save.
    EXPECT_FALSE(store.HasUnsavedChanges());
  }
  CCollectionStore reread(temp_.home());
  ASSERT_TRUE(reread.Load());
  EXPECT_FALSE(reread.GetImportFavoriteLinks());
  std::vector<std::string> tree;
  Describe(reread.GetRootNode(), 0, tree);
  // Within a level, folders come before shortcuts, and each folder's contents follow it directly.
  // That is why "deepest" stands after everything in More.
  const std::vector<std::string> expected = {
      "1 Empty | Empty",
      "1 Links | Links",
      "  1 Deep | Deep",
      "    1 More | More",
      "      3 leaf | leaf | file:///tmp/leaf.html",
      "    3 deepest | deepest | ftp://deep/",
      "  3 inner | inner | http://inner/",
      "1 Zed | Zed",
      "  3 z | z | http://z/",
      "3 a site | a site | https://a.example/",
      "3 b site | b site | http://b.example/",
      "3 c linked | c linked | http://b.example/",
      "3 Item 9 | Item 9 | http://nine/",
      "3 Item 10 | Item 10 | http://ten/",
      "3 z caf\xC3\xA9 | z caf\xC3\xA9 | http://latin/",
  };
  EXPECT_EQ(tree, expected);

  Add("later.url", Shortcut("http://later/"));
  // The mark loaded from disk is already cleared, so the import declines and later.url stays out.
  EXPECT_FALSE(ImportFavoritesOnFirstRun(reread));
  // The 15 nodes listed above and the root give 16.
  EXPECT_EQ(reread.IndexSize(), expected.size() + 1);
}

TEST_F(FavoritesTest, NoFavoritesStillSavesTheMarkAway) {
  {
    CCollectionStore store(temp_.home());
    // True although there was nothing to import: the cleared mark still has to be saved, or the
    // next start would try again.
    EXPECT_TRUE(ImportFavoritesOnFirstRun(store));
  }
  CCollectionStore reread(temp_.home());
  ASSERT_TRUE(reread.Load());
  EXPECT_FALSE(reread.GetImportFavoriteLinks());
  EXPECT_EQ(reread.IndexSize(), 1u);
}

}  // namespace
}  // namespace stashwell
