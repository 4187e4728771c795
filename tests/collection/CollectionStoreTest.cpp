// The collection store: index, adds and removes, flags, save points, and the file on disk.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using test::ReadFile;
using test::WriteFile;

// The tree the tests count against: eight keyed nodes, which are root, a, a1, p1, l1, p2, b and
// l2. Index sizes, child counts and positions below are derived from it, so a node added here
// shifts them. Its empty elements end in "/>" without a space, while a save writes " />", so a
// rewritten file differs from this text.
constexpr const char* kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<FOLDER KEY="root" NAME="Top" ShowToolBar="1" ImportFavoriteLinks="1">
  <FOLDER KEY="a" NAME="A" VALUE="\A">
    <FOLDER KEY="a1" NAME="A1" VALUE="\A1">
      <HTML KEY="p1" NAME="P1" VALUE="P1" LINK="https://one.example/"/>
      <LINK KEY="l1" NAME="L1" VALUE="L1" LINK="https://two.example/"/>
    </FOLDER>
    <HTML KEY="p2" NAME="P2" VALUE="P2" LINK="https://three.example/"/>
  </FOLDER>
  <FOLDER KEY="b" NAME="B" VALUE="\B"/>
  <LINK KEY="l2" NAME="L2" VALUE="L2" LINK="https://four.example/"/>
</FOLDER>
)";

// Tests work on a collection file in a temporary home, through stores they open themselves; only
// the last test uses the process-wide store. Paths are joined by plain concatenation, so the home
// path has to end in a slash.
class CollectionStoreTest : public test::TempHomeTest {
 protected:
  std::string Path() const { return temp_.home() + "stashwell.xml"; }
  void Write(const std::string& text) { WriteFile(Path(), text); }
  // Constructing and loading are separate steps, and the store is returned loaded. Destroying it
  // saves pending changes, so a test that reopens the file or rewrites it by hand has to end the
  // earlier store first, or that late save could replace what it wrote.
  std::unique_ptr<CCollectionStore> Open() {
    auto store = std::make_unique<CCollectionStore>(temp_.home());
    store->Load();
    return store;
  }
  // Turns the bool and out-parameter pair of FindNode into one pointer, null for an absent key, so
  // that lookups can be compared directly with a node or with nullptr.
  static CStashwellNode* Find(CCollectionStore& store, const std::string& key) {
    CStashwellNode* node = nullptr;
    return store.FindNode(key, node) ? node : nullptr;
  }
  static std::string Attr(CStashwellNode* node, const std::string& name) {
    std::string value = "<none>";
    if (node != nullptr) node->GetAttribute(name, value);
    return value;
  }
};

TEST_F(CollectionStoreTest, MissingDocumentStartsFreshWithBothFirstRunFlags) {
  auto store = Open();
  EXPECT_EQ(store->LoadProblem(), "") << "a missing file is no problem to report";
  CStashwellNode* root = store->GetRootNode();
  ASSERT_NE(root, nullptr);
  std::string key;
  ASSERT_TRUE(root->GetKey(key));
  // The root's key is generated, so only its form can be checked: a plain key of 32 characters.
  EXPECT_TRUE(IsPlainKey(key)) << key;
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(Attr(root, "NAME"), "Stashwell");
  EXPECT_EQ(root->GetKind(), NODE_FOLDER);
  EXPECT_TRUE(store->GetShowToolBar());
  EXPECT_TRUE(store->GetImportFavoriteLinks());
  EXPECT_TRUE(std::filesystem::is_directory(temp_.home() + "Stashwell"));
  // Loading creates the Stashwell folder but not the document: the fresh tree exists only in
  // memory until a save.
  EXPECT_FALSE(std::filesystem::exists(Path())) << "only save points write";
  std::string directory;
  EXPECT_TRUE(store->GetModuleDirectory(directory));
  EXPECT_EQ(directory, temp_.home());
}

TEST_F(CollectionStoreTest, FirstRunFlagsAreRemovedOnceAndNeverSetAgain) {
  auto store = Open();
  EXPECT_TRUE(store->SetShowToolBar(false));
  EXPECT_FALSE(store->GetShowToolBar());
  EXPECT_TRUE(store->GetImportFavoriteLinks());
  ASSERT_TRUE(store->Save());
  // Switching a flag off removes its attribute from the saved root instead of writing a zero, and
  // the other flag stays in the file. An absent attribute therefore reads as false.
  EXPECT_EQ(ReadFile(Path()).find("ShowToolBar"), std::string::npos) << ReadFile(Path());
  EXPECT_NE(ReadFile(Path()).find("ImportFavoriteLinks"), std::string::npos);
  // Asking for true succeeds but does nothing. Once the first-run flag is gone it cannot come
  // back, so first-run behaviour cannot be triggered a second time through this call.
  EXPECT_TRUE(store->SetShowToolBar(true));
  EXPECT_FALSE(store->GetShowToolBar());
  EXPECT_TRUE(store->SetShowToolBar(false)) << "removing an absent flag is fine";
  store->SetImportFavoriteLinks(false);
  EXPECT_FALSE(store->GetImportFavoriteLinks());
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: the owner may read and write,
  // group and others get nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CollectionStoreTest, IndexHoldsEveryNodeWithItsParent) {
  Write(kDocument);
  auto store = Open();
  EXPECT_EQ(store->IndexSize(), 8u);
  struct Row {
    const char* key;
    const char* parent;
    int kind;
  };
  // The kinds are written as numbers to pin their values: 1 for FOLDER, 2 for HTML and 3 for LINK.
  // Root has no parent to name, so it is left out here and checked at the end.
  for (Row row : {Row{"a", "root", 1}, Row{"a1", "a", 1}, Row{"p1", "a1", 2}, Row{"l1", "a1", 3},
                  Row{"p2", "a", 2}, Row{"b", "root", 1}, Row{"l2", "root", 3}}) {
    CStashwellNode* node = Find(*store, row.key);
    ASSERT_NE(node, nullptr) << row.key;
    EXPECT_EQ(node->GetParent(), Find(*store, row.parent)) << row.key;
    EXPECT_EQ(node->GetKind(), row.kind) << row.key;
  }
  // A marker address that is compared but not dereferenced. It shows that a failed lookup leaves
  // the caller's pointer as it was, so callers must go by the returned bool. "A" is the NAME of
  // the folder whose KEY is "a", so the lookup also tests case.
  CStashwellNode* untouched = reinterpret_cast<CStashwellNode*>(0x1);
  EXPECT_FALSE(store->FindNode("A", untouched)) << "keys match exactly";
  EXPECT_EQ(untouched, reinterpret_cast<CStashwellNode*>(0x1));
  EXPECT_EQ(store->GetRootNode()->GetParent(), nullptr);
}

TEST_F(CollectionStoreTest, NewNodesAreLastWithAttributesInOrder) {
  Write(kDocument);
  auto store = Open();
  ASSERT_TRUE(store->AddNode(Find(*store, "a"), "n1", "New", "\\New", NODE_FOLDER));
  ASSERT_TRUE(store->AddNodeWithLink(Find(*store, "a"), "n2", "Page", "Page",
                                     "https://new.example/", NODE_HTML));
  ASSERT_TRUE(store->AddNodeWithLinkUnder("b", "n3", "Link", "", "https://l.example/", NODE_LINK));
  ASSERT_TRUE(store->AddNodeUnder("n1", "n4", "Inner", "\\Inner", NODE_FOLDER));
  EXPECT_EQ(Find(*store, "n2")->GetParent(), Find(*store, "a"));
  EXPECT_EQ(Find(*store, "n4")->GetParent(), Find(*store, "n1"));
  std::vector<CStashwellNode*> children;
  Find(*store, "a")->GetChildren(children);
  // Folder a starts with a1 and p2, so n1 and n2 are appended at positions 2 and 3. The nodes n3
  // and n4 went under other parents and do not count here.
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[2], Find(*store, "n1"));
  EXPECT_EQ(children[3], Find(*store, "n2"));
  ASSERT_TRUE(store->Save());
  std::string saved = ReadFile(Path());
  for (const char* text :
       {"<FOLDER KEY=\"n1\" NAME=\"New\" VALUE=\"\\New\">",
        "<HTML KEY=\"n2\" NAME=\"Page\" VALUE=\"Page\" LINK=\"https://new.example/\" />",
        "<LINK KEY=\"n3\" NAME=\"Link\" VALUE=\"\" LINK=\"https://l.example/\" />"})
    EXPECT_NE(saved.find(text), std::string::npos) << text << "\n" << saved;
  // File order follows tree order. The new n1 comes after the existing p2, and n4 lies inside n1,
  // so it is written before n1's later sibling n2 although it was added after it.
  EXPECT_LT(saved.find("KEY=\"p2\""), saved.find("KEY=\"n1\""));
  EXPECT_LT(saved.find("KEY=\"n4\""), saved.find("KEY=\"n2\""));
  // A second store reads the same tree.
  store.reset();
  auto again = Open();
  // Eight nodes from the document and four added ones.
  EXPECT_EQ(again->IndexSize(), 12u);
  EXPECT_EQ(Find(*again, "n4")->GetParent(), Find(*again, "n1"));
}

TEST_F(CollectionStoreTest, AddingAnIndexedKeyChangesNothing) {
  Write(kDocument);
  auto store = Open();
  std::uint64_t before = store->Document().ChangeCount();
  CStashwellNode* existing = Find(*store, "p2");
  // An add whose KEY is already indexed returns true yet leaves the existing node alone, whatever
  // parent, name or kind is passed. A true result therefore does not prove that a node was
  // created. The unchanged count shows that the document was not touched either.
  EXPECT_TRUE(store->AddNode(Find(*store, "b"), "p2", "Other", "x", NODE_FOLDER));
  EXPECT_TRUE(store->AddNodeWithLink(Find(*store, "a"), "p2", "Other", "x", "y", NODE_LINK));
  EXPECT_EQ(store->Document().ChangeCount(), before);
  EXPECT_EQ(Find(*store, "p2"), existing);
  EXPECT_EQ(Attr(existing, "NAME"), "P2");
  EXPECT_EQ(existing->GetKind(), NODE_HTML);
  EXPECT_FALSE(Find(*store, "b")->HasChildren());
}

TEST_F(CollectionStoreTest, CallsOutsideThePreconditionsAreRefused) {
  Write(kDocument);
  auto store = Open();
  CStashwellNode* root = store->GetRootNode();
  CStashwellNode* removed = Find(*store, "b");
  // Folder b is taken out before the change count is read, so this legitimate removal is not
  // counted among the refused calls. It also supplies a node that is still readable but no longer
  // in the tree, for the add under a removed folder.
  store->RemoveNode(removed);
  std::uint64_t before = store->Document().ChangeCount();
  struct Row {
    const char* name;
    bool result;
  };
  // The calls run while the array is being filled, in the order written. When the loop checks the
  // results all of them have been made, so the single comparison of the change count afterwards
  // covers the whole list.
  const Row rows[] = {
      {"AddNode kind 0", store->AddNode(root, "x0", "n", "v", NODE_UNDEFINED)},
      {"AddNode kind 4", store->AddNode(root, "x1", "n", "v", 4)},
      {"AddNodeWithLink folder", store->AddNodeWithLink(root, "x2", "n", "v", "l", NODE_FOLDER)},
      {"AddNode without parent", store->AddNode(nullptr, "x3", "n", "v", NODE_FOLDER)},
      {"AddNode under a page", store->AddNode(Find(*store, "p2"), "x4", "n", "v", NODE_FOLDER)},
      {"AddNode under a removed folder", store->AddNode(removed, "x5", "n", "v", NODE_FOLDER)},
      {"AddNodeUnder unknown parent", store->AddNodeUnder("nope", "x6", "n", "v", NODE_FOLDER)},
      {"AddNodeWithLinkUnder unknown parent",
       store->AddNodeWithLinkUnder("nope", "x7", "n", "v", "l", NODE_LINK)},
      {"RemoveNode root", store->RemoveNode(root)},
      {"RemoveSubtree root", store->RemoveSubtree(root)},
      {"RemoveNode null", store->RemoveNode(nullptr)},
      // The document would store such a KEY changed, and FindNode could never find it.
      {"AddNode with a KEY that is not UTF-8", store->AddNode(root, "k\xE9", "n", "v", 1)},
      {"AddNodeWithLink with a NUL in the KEY",
       store->AddNodeWithLink(root, std::string("k\0y", 3), "n", "v", "l", NODE_LINK)},
  };
  for (const Row& row : rows) EXPECT_FALSE(row.result) << row.name;
  EXPECT_EQ(store->Document().ChangeCount(), before);
  // Eight nodes less the removed b; a refused add leaves no index entry behind.
  EXPECT_EQ(store->IndexSize(), 7u);
}

TEST_F(CollectionStoreTest, NestingIsCappedSoThatEverySavedFileLoadsAgain) {
  auto store = Open();
  std::string parent;
  store->GetRootNode()->GetKey(parent);
  // The root counts as level 1, and each accepted folder adds one level.
  int depth = 1;
  // Builds a single chain downwards until an add is refused. In the first round d0 goes under the
  // root, then becomes the parent while the key turns into d1 and depth into 2. The refused add
  // does not raise depth, so it ends as the number of levels that exist.
  for (std::string key = "d0"; store->AddNodeUnder(parent, key, "n", "v", NODE_FOLDER); ++depth) {
    parent = key;
    key = "d" + std::to_string(depth);
  }
  EXPECT_EQ(depth, CXmlDocumentWrapper::kMaxDepth);
  ASSERT_TRUE(store->Save());
  store.reset();
  auto again = Open();
  // The chain has one node per level, so the reloaded index holds as many nodes as the depth limit
  // allows levels. A smaller number would mean that the loader refused or cut a file the store had
  // saved itself.
  EXPECT_EQ(again->IndexSize(), static_cast<std::size_t>(CXmlDocumentWrapper::kMaxDepth));
}

TEST_F(CollectionStoreTest, RemoveSubtreeTakesEverythingBelowAndNodesStayReadable) {
  Write(kDocument);
  auto store = Open();
  CStashwellNode* folder = Find(*store, "a");
  CStashwellNode* page = Find(*store, "p1");
  EXPECT_TRUE(store->RemoveSubtree(folder));
  for (const char* key : {"a", "a1", "p1", "l1", "p2"})
    EXPECT_EQ(Find(*store, key), nullptr) << key;
  // Of the eight nodes, a, a1, p1, l1 and p2 are gone; root, b and l2 remain.
  EXPECT_EQ(store->IndexSize(), 3u);
  // Removal takes nodes out of the index and the tree but keeps the objects and their attributes.
  // Code that still holds such a pointer can read it while the store lives.
  EXPECT_EQ(Attr(folder, "NAME"), "A");
  EXPECT_EQ(Attr(page, "LINK"), "https://one.example/");
  std::vector<CStashwellNode*> top;
  store->GetRootNode()->GetChildren(top);
  EXPECT_EQ(top.size(), 2u);
  std::uint64_t before = store->Document().ChangeCount();
  // Removing what is already gone counts as success and changes nothing, so callers need not check
  // first whether a node is still indexed.
  EXPECT_TRUE(store->RemoveNode(folder)) << "a key no longer indexed";
  EXPECT_TRUE(store->RemoveSubtree(page));
  EXPECT_EQ(store->Document().ChangeCount(), before);
  ASSERT_TRUE(store->Save());
  std::string saved = ReadFile(Path());
  for (std::string key : {"a", "a1", "p1", "l1", "p2"})
    EXPECT_EQ(saved.find("KEY=\"" + key + "\""), std::string::npos) << key << "\n" << saved;
}

// How the tree binding moves a node: remove it, then add it again under the target.
TEST_F(CollectionStoreTest, MovedNodeIsReCreatedAndTheOldObjectStaysHarmless) {
  Write(kDocument);
  auto store = Open();
  CStashwellNode* old = Find(*store, "a1");
  CStashwellNode* oldPage = Find(*store, "p1");
  // RemoveNode drops the index entry of this one node. The page and link below it keep theirs,
  // unlike with RemoveSubtree, so a move has to deal with the descendants one by one.
  ASSERT_TRUE(store->RemoveNode(old));
  ASSERT_TRUE(store->AddNode(Find(*store, "b"), "a1", "A1", "\\A1", NODE_FOLDER));
  CStashwellNode* moved = Find(*store, "a1");
  ASSERT_NE(moved, old);
  EXPECT_EQ(moved->GetParent(), Find(*store, "b"));
  // The page below the old folder is still indexed under the old object; move it too.
  EXPECT_EQ(Find(*store, "p1"), oldPage);
  // The old page has to leave the index before its key is added again. With p1 still indexed, the
  // add would return true and create nothing under the moved folder.
  ASSERT_TRUE(store->RemoveNode(oldPage));
  ASSERT_TRUE(store->AddNodeWithLink(moved, "p1", "P1", "P1", "https://one.example/", NODE_HTML));
  EXPECT_EQ(Attr(old, "NAME"), "A1") << "old object readable";
  // A panel that still holds the old object and deletes it must not unindex the new one.
  EXPECT_TRUE(store->RemoveSubtree(old));
  // The old and the new folder share the key a1, so removal has to compare the indexed object and
  // not just the key. Matching by key alone would delete the folder that was just created.
  EXPECT_EQ(Find(*store, "a1"), moved);
  EXPECT_NE(Find(*store, "p1"), nullptr);
  std::vector<CStashwellNode*> children;
  moved->GetChildren(children);
  // Only p1 was added again under the new folder; l1 was not moved, so the folder has one child.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(Attr(children[0], "KEY"), "p1");
}

TEST_F(CollectionStoreTest, SetNodeAttributeByIndex) {
  Write(kDocument);
  auto store = Open();
  CStashwellNode* link = Find(*store, "l2");
  CStashwellNode* folder = Find(*store, "b");
  EXPECT_TRUE(store->SetNodeAttribute(link, "Renamed", ATTR_NAME));
  // A VALUE on a link, a LINK on a folder and the unknown index 9 are all accepted with true and
  // ignored. The result tells only that the call was not refused, which is why the attributes are
  // read back below.
  EXPECT_TRUE(store->SetNodeAttribute(link, "value", ATTR_VALUE));
  EXPECT_TRUE(store->SetNodeAttribute(link, "https://moved.example/", ATTR_LINK));
  EXPECT_TRUE(store->SetNodeAttribute(folder, "https://x/", ATTR_LINK));
  EXPECT_TRUE(store->SetNodeAttribute(folder, "x", 9));
  EXPECT_EQ(Attr(link, "NAME"), "Renamed");
  EXPECT_EQ(Attr(link, "VALUE"), "L2") << "a link keeps its VALUE";
  EXPECT_EQ(Attr(link, "LINK"), "https://moved.example/");
  EXPECT_EQ(Attr(folder, "LINK"), "<none>");
  // A new KEY moves the index entry; a taken KEY is refused.
  EXPECT_TRUE(store->SetNodeAttribute(folder, "b2", ATTR_KEY));
  // The same object answers to the new key and the old key finds nothing. The refused change to
  // l2, a key in use, leaves the node under b2.
  EXPECT_EQ(Find(*store, "b2"), folder);
  EXPECT_EQ(Find(*store, "b"), nullptr);
  EXPECT_FALSE(store->SetNodeAttribute(folder, "l2", ATTR_KEY));
  EXPECT_EQ(Attr(folder, "KEY"), "b2");
}

// The index follows a KEY whichever node operation changes it, so that the node is still found
// under its KEY and still listed by its folder; a KEY another node has is refused.
TEST_F(CollectionStoreTest, KeyChangesThroughNodesKeepTheIndex) {
  struct Row {
    const char* name;
    // Gives the different ways of changing a KEY one signature, so that the same checks run on
    // each of them.
    std::function<bool(CCollectionStore&, CStashwellNode*, const std::string&)> change;
  };
  const Row rows[] = {
      {"SetKey",
       [](CCollectionStore&, CStashwellNode* n, const std::string& k) { return n->SetKey(k); }},
      {"SetAttribute", [](CCollectionStore&, CStashwellNode* n,
                          const std::string& k) { return n->SetAttribute("KEY", k); }},
      {"AddAttribute", [](CCollectionStore&, CStashwellNode* n,
                          const std::string& k) { return n->AddAttribute("KEY", k); }},
      {"provisional node on the element",
       [](CCollectionStore& s, CStashwellNode* n, const std::string& k) {
         // A second, short-lived node object on the same element. The index must move its entry
         // for the original object to the new key, not start pointing at this temporary one, which
         // is destroyed when the lambda returns.
         CStashwellNode provisional(n->Element(), n->GetParent(), &s);
         return provisional.SetKey(k);
       }},
      {"SetNodeAttribute", [](CCollectionStore& s, CStashwellNode* n,
                              const std::string& k) { return s.SetNodeAttribute(n, k, ATTR_KEY); }},
  };
  for (const Row& row : rows) {
    Write(kDocument);
    auto store = Open();
    CStashwellNode* page = Find(*store, "p2");
    ASSERT_TRUE(row.change(*store, page, "p2new")) << row.name;
    EXPECT_EQ(Find(*store, "p2new"), page) << row.name;
    EXPECT_EQ(Find(*store, "p2"), nullptr) << row.name;
    std::vector<CStashwellNode*> children;
    Find(*store, "a")->GetChildren(children);
    // The folder still has a1 and the renamed page. A folder lists just those child elements that
    // the index holds under their KEY, so an entry left under the old key would make the page
    // vanish from its folder.
    EXPECT_EQ(children.size(), 2u) << row.name << ": still listed by its folder";
    EXPECT_FALSE(row.change(*store, page, "l2")) << row.name << ": a taken KEY";
    EXPECT_EQ(Attr(page, "KEY"), "p2new") << row.name;
    EXPECT_EQ(Attr(Find(*store, "l2"), "NAME"), "L2") << row.name;
    EXPECT_TRUE(store->RemoveNode(page)) << row.name;
    EXPECT_EQ(Find(*store, "p2new"), nullptr) << row.name << ": removable under its new KEY";
    store->ForgetChanges();
  }
  // A root without KEY that is given one stays the root.
  Write("<FOLDER NAME=\"Top\"><LINK KEY=\"l\" NAME=\"L\"/></FOLDER>");
  auto store = Open();
  CStashwellNode* root = store->GetRootNode();
  ASSERT_NE(root, nullptr);
  // SetKey replaces an existing KEY and refuses when there is none; AddAttribute can create it.
  // The root then moves from the empty key to "r", so a lookup of the empty key finds nothing.
  EXPECT_FALSE(root->SetKey("r")) << "SetKey never creates";
  EXPECT_TRUE(root->AddAttribute("KEY", "r"));
  EXPECT_EQ(store->GetRootNode(), root);
  EXPECT_EQ(Find(*store, ""), nullptr);
  store->ForgetChanges();
}

TEST_F(CollectionStoreTest, RootWithoutKeyIsIndexedUnderTheEmptyKey) {
  Write("<FOLDER NAME=\"Top\"><LINK KEY=\"l\" NAME=\"L\"/></FOLDER>");
  auto store = Open();
  CStashwellNode* root = nullptr;
  ASSERT_TRUE(store->FindNode("", root));
  EXPECT_EQ(store->GetRootNode(), root);
  EXPECT_TRUE(root->IsFolder());
  // The empty string is a real key here, so adding by parent key works for a root without a KEY.
  EXPECT_TRUE(store->AddNodeUnder("", "n", "New", "\\New", NODE_FOLDER));
  EXPECT_EQ(Find(*store, "n")->GetParent(), root);
  EXPECT_FALSE(store->GetShowToolBar());
}

TEST_F(CollectionStoreTest, DuplicateKeysShallowerThenEarlierWins) {
  struct Row {
    const char* name;
    const char* document;
    const char* winner;  // NAME of the node FindNode("dup") gives
  };
  // Depth decides first, document order only between equals. In the deep chain "3" comes first in
  // the file but lies on level 4, while "2" and "2b" lie on level 3, and "2" is the earlier of
  // them. The root is on level 1, so no descendant can win against it.
  const Row rows[] = {
      {"same depth, earlier wins",
       "<FOLDER KEY=\"r\"><LINK KEY=\"dup\" NAME=\"one\"/><HTML KEY=\"dup\" "
       "NAME=\"two\"/></FOLDER>",
       "one"},
      {"deeper but earlier loses",
       "<FOLDER KEY=\"r\"><FOLDER KEY=\"f\"><LINK KEY=\"dup\" NAME=\"deep\"/></FOLDER><LINK "
       "KEY=\"dup\" NAME=\"shallow\"/></FOLDER>",
       "shallow"},
      {"deep chain, shallowest wins",
       "<FOLDER KEY=\"r\"><FOLDER KEY=\"a\"><FOLDER KEY=\"b\"><LINK KEY=\"dup\" "
       "NAME=\"3\"/></FOLDER>"
       "<LINK KEY=\"dup\" NAME=\"2\"/></FOLDER><FOLDER KEY=\"c\"><LINK KEY=\"dup\" "
       "NAME=\"2b\"/></FOLDER></FOLDER>",
       "2"},
      {"a child cannot take the root's key",
       "<FOLDER KEY=\"dup\" NAME=\"root\"><LINK KEY=\"dup\" NAME=\"child\"/></FOLDER>", "root"},
  };
  for (const Row& row : rows) {
    Write(row.document);
    auto store = Open();
    EXPECT_EQ(Attr(Find(*store, "dup"), "NAME"), row.winner) << row.name;
  }
}

TEST_F(CollectionStoreTest, IndexStaysExactThroughManyAddsAndRemoves) {
  auto store = Open();
  std::string root;
  store->GetRootNode()->GetKey(root);
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(
        store->AddNodeWithLinkUnder(root, "k" + std::to_string(i), "n", "v", "l", NODE_LINK));
  // Takes out 1000 links, those whose number is a multiple of 3.
  for (int i = 0; i < 3000; i += 3)
    ASSERT_TRUE(store->RemoveNode(Find(*store, "k" + std::to_string(i))));
  // For an even number still indexed the add does nothing, so k2 stays a link. Multiples of 6 had
  // been removed and come back as folders, such as k6. Odd multiples of 3, such as k3, stay
  // absent.
  for (int i = 0; i < 3000; i += 2)
    store->AddNodeUnder(root, "k" + std::to_string(i), "again", "v", NODE_FOLDER);
  for (int i = 0; i < 3000; ++i) {
    bool removed = i % 3 == 0, readded = i % 2 == 0;
    CStashwellNode* node = Find(*store, "k" + std::to_string(i));
    // A node must exist unless it was removed and not added again. In the kind check further down,
    // a surviving node that had been removed can only be one that was added again, hence a folder.
    ASSERT_EQ(node != nullptr, !removed || readded) << i;
    if (node == nullptr) continue;
    EXPECT_EQ(Attr(node, "KEY"), "k" + std::to_string(i));
    EXPECT_EQ(node->GetKind(), removed ? NODE_FOLDER : NODE_LINK) << i;
  }
  EXPECT_EQ(Find(*store, "k3000"), nullptr);
}

TEST_F(CollectionStoreTest, FailedSaveKeepsTheFileAndTheChanges) {
  Write(kDocument);
  auto store = Open();
  store->AddNodeUnder("b", "n", "N", "N", NODE_FOLDER);
  // The folder goes away under the running store: nothing can be written there.
  const std::string moved = temp_.root() + "/moved";
  // Renaming the whole home makes the path the store writes to disappear, while the collection
  // file itself stays intact under the other name.
  std::filesystem::rename(temp_.home(), moved);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store->Save());
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("cannot save the collection"), std::string::npos) << message;
  // A failed save must leave the changes marked as unsaved; otherwise the later save, or the one
  // at the end of the store's life, would have nothing to write and the new node would be lost.
  EXPECT_TRUE(store->HasUnsavedChanges());
  std::filesystem::rename(moved, temp_.home());
  EXPECT_EQ(ReadFile(Path()), kDocument);
  EXPECT_TRUE(store->Save());
  EXPECT_NE(ReadFile(Path()).find("KEY=\"n\""), std::string::npos);
  // Temporary files are named after the document with a further dot and suffix. The search text
  // ends in that dot, so the document itself does not match and a leftover would.
  for (const auto& entry : std::filesystem::directory_iterator(temp_.home()))
    EXPECT_EQ(entry.path().filename().string().find("stashwell.xml."), std::string::npos)
        << entry.path();
}

TEST_F(CollectionStoreTest, HandEditedDocument) {
  Write(R"(<?xml version="1.0"?>
<!-- edited by hand -->
<sw:FOLDER xmlns:sw="urn:stashwell" KEY="root" NAME="Top" colour="blue">
        <sw:FOLDER KEY="dup" NAME="shallow">
                <HTML KEY="deep" NAME="deep page" LINK="https://d/"/>
                <LINK KEY="dup" NAME="deeper duplicate" LINK="https://x/"/>
        </sw:FOLDER>
        <HTML KEY="twin" NAME="first twin"/>
        <HTML KEY="twin" NAME="second twin"/>
        <HTML NAME="no key" LINK="https://n/"/>
        <FOLDER NAME="folder without key"><LINK KEY="orphan" NAME="below a keyless folder"/></FOLDER>
        <bookmark KEY="unknown" NAME="unknown element"/>
        <?app hint?>
        <![CDATA[ kept ]]>
</sw:FOLDER>
)");
  auto store = Open();
  // The elements with the sw: prefix are indexed like plain ones.
  EXPECT_EQ(Attr(Find(*store, "dup"), "NAME"), "shallow");
  EXPECT_EQ(Attr(Find(*store, "twin"), "NAME"), "first twin");
  EXPECT_EQ(Find(*store, "unknown"), nullptr);
  ASSERT_NE(Find(*store, "orphan"), nullptr) << "a keyless folder still brings its children";
  EXPECT_EQ(store->IndexSize(), 5u);  // root, dup, twin, deep, orphan
  std::vector<CStashwellNode*> top;
  store->GetRootNode()->GetChildren(top);
  // The root lists the shallow dup and the first twin. The second twin loses its key to the first,
  // the page and the folder without KEY are not indexed, and bookmark is no known element.
  ASSERT_EQ(top.size(), 2u) << "only the indexed element of each KEY";
  EXPECT_EQ(Attr(top[1], "NAME"), "first twin");
  std::vector<CStashwellNode*> inner;
  Find(*store, "dup")->GetChildren(inner);
  ASSERT_EQ(inner.size(), 1u) << "the deeper duplicate is no child";
  // A change and a save keep everything the program does not understand.
  store->AddNodeUnder("root", "new", "New", "\\New", NODE_FOLDER);
  ASSERT_TRUE(store->Save());
  std::string saved = ReadFile(Path());
  // Some of these pieces are not in the index at all, such as the second twin, the bookmark and
  // the CDATA text. They survive because saving writes out the whole document, not just the
  // indexed nodes.
  for (const char* piece :
       {"<!-- edited by hand -->", "xmlns:sw=\"urn:stashwell\"", "colour=\"blue\"",
        "<sw:FOLDER KEY=\"dup\"", "deeper duplicate", "second twin", "no key", "folder without key",
        "<bookmark KEY=\"unknown\"", "<?app hint?>", "<![CDATA[ kept ]]>", "KEY=\"new\""})
    EXPECT_NE(saved.find(piece), std::string::npos) << piece << "\n" << saved;
}

TEST_F(CollectionStoreTest, UnreadableDocumentIsKeptAsideAndNeverOverwritten) {
  const std::string broken = "<FOLDER KEY=\"r\"><HTML KEY=\"precious\" NAME=\"my data\"";
  Write(broken);
  testing::internal::CaptureStderr();
  auto store = Open();
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("kept unchanged as"), std::string::npos) << message;
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.home()))
    if (entry.path().filename().string().rfind("stashwell.xml.unreadable-", 0) == 0)
      aside.push_back(entry.path());
  // One copy is expected, and its full path has to appear both in the error output and in
  // LoadProblem, so that the reader can find the data.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(message.find(aside[0]), std::string::npos) << message;
  EXPECT_EQ(ReadFile(aside[0]), broken);
  EXPECT_NE(store->LoadProblem().find(aside[0]), std::string::npos) << "told to the reader too";
  EXPECT_TRUE(store->GetShowToolBar()) << "a fresh collection";
  ASSERT_TRUE(store->Save());
  // The save created a new stashwell.xml; the copy set aside still holds the broken bytes.
  EXPECT_EQ(ReadFile(aside[0]), broken);
  // A second unreadable file in the same second gets a name of its own.
  store.reset();
  Write(broken + "x");
  testing::internal::CaptureStderr();
  // The returned store is destroyed at once; only the effect of loading on the folder matters
  // here.
  Open();
  testing::internal::GetCapturedStderr();
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.home()))
    count += entry.path().filename().string().rfind("stashwell.xml.unreadable-", 0) == 0;
  EXPECT_EQ(count, 2);
}

TEST_F(CollectionStoreTest, OnlySavePointsWriteAndEndOfLifeWritesOnlyWhenChanged) {
  // Formatting the program would never write shows whether the file was rewritten.
  const std::string original = std::string(kDocument) + "<!--marker-->\n";
  Write(original);
  {
    // The inner scopes matter: the store's destructor runs at the closing brace, so the file is
    // compared after the end-of-life save had its chance.
    auto store = Open();
    std::vector<CStashwellNode*> children;
    store->GetRootNode()->GetChildren(children);
    store->GetShowToolBar();
  }
  EXPECT_EQ(ReadFile(Path()), original) << "nothing changed: not written";
  {
    auto store = Open();
    store->AddNodeUnder("b", "n", "N", "N", NODE_FOLDER);
    store->RemoveSubtree(Find(*store, "a"));
    store->SetNodeAttribute(Find(*store, "l2"), "x", ATTR_NAME);
    store->SetShowToolBar(false);
    EXPECT_EQ(ReadFile(Path()), original) << "changes never write";
    EXPECT_TRUE(store->HasUnsavedChanges());
    ASSERT_TRUE(store->Save());
    EXPECT_FALSE(store->HasUnsavedChanges());
    // Puts the original text back behind the store's back. If the destructor wrote although
    // nothing changed since the save, it would overwrite this text and the comparison after the
    // scope would fail.
    Write(original);  // as if another process saved after us
  }
  EXPECT_EQ(ReadFile(Path()), original) << "saved and unchanged since: not written again";
  {
    auto store = Open();
    // Changes are noticed in the document itself, so one made directly on a node also causes the
    // save at the end of the scope.
    Find(*store, "p2")->SetName("changed through the node");  // not through the store
  }
  EXPECT_NE(ReadFile(Path()).find("changed through the node"), std::string::npos);
}

TEST_F(CollectionStoreTest, KilledSaveNeverDamagesTheFile) {
  // A collection big enough that a save takes a while.
  {
    auto store = Open();
    std::string root;
    store->GetRootNode()->GetKey(root);
    for (int i = 0; i < 20000; ++i)
      store->AddNodeWithLinkUnder(root, "k" + std::to_string(i), "Page " + std::to_string(i), "v",
                                  "https://example.org/" + std::to_string(i), NODE_HTML);
    ASSERT_TRUE(store->Save());
  }
  const std::string before = ReadFile(Path());
  // A temporary file of an earlier killed save is left behind.
  WriteFile(Path() + ".ABC123", "<FOLDER");
  for (int round = 0; round < 6; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child works with a store of its own and saves until it is killed. It has no normal
      // exit, so it cannot return into the test runner.
      CCollectionStore store(temp_.home());
      store.Load();
      for (int n = 0;; ++n) {
        // A different name each time gives each save a real change to write. It adds no node, so
        // the count stays the same whichever round the file comes from.
        store.SetNodeAttribute(store.GetRootNode(), "round " + std::to_string(n), ATTR_NAME);
        store.Save();
      }
    }
    // The waits run from 20 to 205 milliseconds in steps of 37, so that the kills land at
    // different moments of the child's work.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so that the parent does not read while it is still
    // writing.
    waitpid(child, &status, 0);
    CCollectionStore store(temp_.home());
    testing::internal::CaptureStderr();
    store.Load();
    std::string message = testing::internal::GetCapturedStderr();
    // Silence means that the file was accepted as it is; an unreadable one would have been
    // reported and set aside. The 20001 nodes are the 20000 pages and the root.
    EXPECT_EQ(message, "") << "round " << round;
    EXPECT_EQ(store.IndexSize(), 20001u) << "round " << round;
  }
  EXPECT_EQ(ReadFile(Path() + ".ABC123"), "<FOLDER");
  EXPECT_NE(before, "");
}

TEST_F(CollectionStoreTest, ProcessStoreRunsItsHookOnceAndSavesAtExitWhenChanged) {
  Write(kDocument);
  // The process-wide store saves when the process exits, which can only be observed from outside,
  // so a child goes through first load and exit while the parent looks at the file.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int runs = 0;
    bool loadedTooEarly = IsCollectionStoreLoaded();
    // The hook has to run before the file is read. It changes the root's name on disk, replacing
    // the ten characters of NAME="Top", so a store that had read earlier would still show the old
    // name.
    SetBeforeFirstLoad([&] {
      ++runs;
      loadedTooEarly = loadedTooEarly || IsCollectionStoreLoaded();
      // Another process saves just before this one reads.
      WriteFile(Path(), std::string(kDocument).replace(std::string(kDocument).find("NAME=\"Top\""),
                                                       10, "NAME=\"Fresh\""));
    });
    CCollectionStore& store = GetCollectionStore();
    // The second call has to return the loaded store without running the hook again; runs is
    // checked to be 1.
    GetCollectionStore();
    bool fresh = Attr(store.GetRootNode(), "NAME") == "Fresh";
    store.AddNodeUnder("b", "atexit", "Added", "\\Added", NODE_FOLDER);
    bool ok = runs == 1 && fresh && !loadedTooEarly && IsCollectionStoreLoaded();
    // A plain exit is needed so that the exit-time save runs. The result travels in the exit code,
    // since checks failing in the child would not be recorded in the parent.
    std::exit(ok ? 0 : 3);  // the end-of-life save runs in exit
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(Path()).find("KEY=\"atexit\""), std::string::npos) << ReadFile(Path());

  // Releasing the store saves what changed; the next use reads the file again.
  CCollectionStore& store = GetCollectionStore();
  EXPECT_NE(Find(store, "atexit"), nullptr);
  // Left unsaved on purpose, so that the file shows which process writes it: first a forked copy
  // exits, which must not save, then the parent releases the store, which must.
  store.SetNodeAttribute(Find(store, "atexit"), "Renamed", ATTR_NAME);
  // A forked child that exits does not write its parent's copy.
  pid_t copy = fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) test::ExitForkedChild(0);
  waitpid(copy, &status, 0);
  EXPECT_EQ(ReadFile(Path()).find("NAME=\"Renamed\""), std::string::npos);
  ReleaseCollectionStore();
  EXPECT_FALSE(IsCollectionStoreLoaded()) << "released, and asking does not load it";
  EXPECT_NE(ReadFile(Path()).find("NAME=\"Renamed\""), std::string::npos);
  // Using the store after the release loads it anew, so this name comes from the file and not from
  // the old object.
  EXPECT_EQ(Attr(Find(GetCollectionStore(), "atexit"), "NAME"), "Renamed");
  ReleaseCollectionStore();
}

}  // namespace
}  // namespace stashwell
