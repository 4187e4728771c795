/*
 * Puts a tree widget type through filling, adding, deleting, renaming and moving, and checks that
 * tree, item map and stored document still agree. The fixture writes kDocument to a temporary
 * home, loads it into a store and fills one tree through a binding. The cases build changes with
 * small helpers and pass them to Change, or to MirrorChange alone when they play a second panel or
 * a change the store has not taken. Dump and Document turn tree and store into indented text, so
 * that whole states are compared, not single items. Item 0 means "no item" throughout.
 */
#pragma once
// The tree binding's cases, for any tree widget behind the tree interface: the in-memory tree here,
// the panel's GTK list model in the panel's tests. A real store on a real file. Each change goes the
// way the program makes it: the store takes it first (ApplyCollectionChange), then every tree
// mirrors it (MirrorChange), which never changes the store.
// Instantiate with INSTANTIATE_TYPED_TEST_SUITE_P(Name, TreeBindingTest, TreeTypes).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collection/CollectionChange.h"
#include "collection/CollectionStore.h"
#include "collection/StashwellNode.h"
#include "collection/TreeNodeBinding.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace test {

// What the cases read of a tree, through the tree interface alone, so that they hold for every
// tree: `Tree` is an ITreeView with Top() (the first top item) and IsExpanded(item).
template <class Tree>
std::string TextOf(const Tree& tree, TreeItem item) {
  // The result of GetItemText is not looked at: if the call fails and leaves the string alone,
  // this marker comes back and the comparison shows a wrong label.
  std::string text = "<no item>";
  tree.GetItemText(item, text);
  return text;
}
template <class Tree>
std::pair<int, int> ImagesOf(const Tree& tree, TreeItem item) {
  // The images in these cases are 0 to 3, so -1 cannot pass for a real one when the tree does not
  // know the item.
  int image = -1, selectedImage = -1;
  tree.GetItemImages(item, image, selectedImage);
  return {image, selectedImage};
}
// One line per item, indented by depth: label, images, and "+" when expanded.
template <class Tree>
void DumpItems(const Tree& tree, TreeItem item, int depth, std::string& out) {
  // Item 0 ends both the sibling loop and the recursion, so a leaf or an empty tree adds nothing.
  // A1, two levels below the top, comes out as four spaces followed by "A1 0/1".
  for (; item != 0; item = tree.GetNextSiblingItem(item)) {
    auto [image, selectedImage] = ImagesOf(tree, item);
    out += std::string(depth * 2, ' ') + TextOf(tree, item) + " " + std::to_string(image) + "/" +
           std::to_string(selectedImage) + (tree.IsExpanded(item) ? " +" : "") + "\n";
    DumpItems(tree, tree.GetChildItem(item), depth + 1, out);
  }
}
template <class Tree>
std::string Dump(const Tree& tree) {
  std::string out;
  DumpItems(tree, tree.Top(), 0, out);
  return out;
}
template <class Tree>
std::size_t CountItems(const Tree& tree, TreeItem item) {
  // Counts the given item, the siblings after it and everything below them, not just one subtree.
  // From Top() of the filled fixture that makes 8.
  std::size_t count = 0;
  for (; item != 0; item = tree.GetNextSiblingItem(item))
    count += 1 + CountItems(tree, tree.GetChildItem(item));
  return count;
}

// Folder b is empty, so whatever is added or moved there stands alone in the expected text. The
// links carry a VALUE on purpose, to show that it is kept but not read, and the top folder has
// none. Keys, order and nesting are repeated in kFilled and in the expected texts of the cases, so
// they must change together.
inline constexpr const char* kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<FOLDER KEY="root" NAME="Top">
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

// The change holds its parent key before its own key. These helpers fix that order in one place,
// since swapping two of the strings would still compile.
inline CollectionChange Added(const std::string& parent, const std::string& key,
                              const std::string& name, const std::string& value,
                              const std::string& link, NodeKind kind) {
  return {ChangeType::kAdded, kind, parent, key, name, value, link};
}
inline CollectionChange Deleted(const std::string& key) {
  return {ChangeType::kDeleted, NODE_UNDEFINED, "", key, "", "", ""};
}
inline CollectionChange Renamed(const std::string& key, const std::string& name, NodeKind kind) {
  return {ChangeType::kRenamed, kind, "", key, name, "", ""};
}
// Takes the moved key first, but the target goes into the field that holds the parent of an added
// node.
inline CollectionChange Moved(const std::string& key, const std::string& target) {
  return {ChangeType::kMoved, NODE_UNDEFINED, target, key, "", "", ""};
}

// The dump right after Fill: folders show 0/1, pages 2/2, links 3/3, and only the top is expanded.
// Cases that expect a refusal compare with it again to prove that nothing moved.
inline constexpr const char* kFilled =
    "Top 0/1 +\n"
    "  A 0/1\n"
    "    A1 0/1\n"
    "      P1 2/2\n"
    "      L1 3/3\n"
    "    P2 2/2\n"
    "  B 0/1\n"
    "  L2 3/3\n";

template <class Tree>
class TreeBindingTest : public test::TempHomeTest {
 protected:
  // The order matters: the store reads the file in Load, and the binding's Fill reads the nodes of
  // the store, so each step needs the one before it.
  void SetUp() override {
    test::WriteFile(temp_.home() + "stashwell.xml", kDocument);
    store_ = std::make_unique<CCollectionStore>(temp_.home());
    store_->Load();
    binding_ = std::make_unique<CTreeNodeBinding>(tree_, store_.get());
    binding_->Fill();
  }
  void TearDown() override { store_->ForgetChanges(); }

  TreeItem Item(const std::string& key) const { return binding_->FindItemByKey(key); }
  // The change path: the store takes `change`, then this tree mirrors it. Whether the store
  // changed.
  bool Change(const CollectionChange& change) {
    // The mirror runs even when the store refused, because the refusal cases must show that the
    // tree holds still too. Its own result is dropped; a case that needs it calls MirrorChange
    // directly.
    const bool stored = ApplyCollectionChange(*store_, change);
    binding_->MirrorChange(change);
    return stored;
  }
  // Null means that the store has no such key, which the delete case relies on; other cases
  // dereference the result only for keys they know to exist.
  CStashwellNode* Node(const std::string& key) const {
    CStashwellNode* node = nullptr;
    return store_->FindNode(key, node) ? node : nullptr;
  }
  // The document as the store holds it: one line per node with KEY, NAME, VALUE and LINK.
  std::string Document() const {
    std::string out;
    Document(store_->GetRootNode(), 0, out);
    return out;
  }
  // Empty fields keep their separating space. The top folder, with neither VALUE nor LINK, gives
  // "root Top" and two trailing spaces, and a link shows two spaces before its address because its
  // VALUE reads as empty.
  static void Document(CStashwellNode* node, int depth, std::string& out) {
    // Fresh strings for each node, so a getter that sets nothing cannot leave a value of the
    // previous node in the line.
    std::string key, name, value, link;
    node->GetKey(key), node->GetName(name), node->GetValue(value), node->GetLink(link);
    out += std::string(depth * 2, ' ') + key + " " + name + " " + value + " " + link + "\n";
    std::vector<CStashwellNode*> children;
    node->GetChildren(children);
    for (CStashwellNode* child : children) Document(child, depth + 1, out);
  }
  // Every bound item shows its own node: the label is NAME, and every item of the tree is bound.
  void ExpectBindingConsistent(const Tree& tree, const CTreeNodeBinding& binding) const {
    // Counted first: walking a tree builds whatever it deferred.
    const std::size_t count = CountItems(tree, tree.Top());
    // Equal sizes catch an item without a map entry as well as an entry whose item is gone; the
    // loop then checks what each entry shows.
    EXPECT_EQ(binding.itemNodes().size(), count);
    for (const auto& [item, node] : binding.itemNodes()) {
      std::string key, name;
      node->GetKey(key), node->GetName(name);
      EXPECT_EQ(TextOf(tree, item), name) << key;
      // Compares pointers, not keys: a map entry that still points at a replaced node would carry
      // the right KEY and yet be wrong.
      EXPECT_EQ(Node(key), node) << "item of " << key << " is bound to a stale node";
    }
  }

  // Members are destroyed in reverse order, so the binding goes before the store and the tree it
  // was given. Keep binding_ last.
  Tree tree_;
  std::unique_ptr<CCollectionStore> store_;
  std::unique_ptr<CTreeNodeBinding> binding_;
};

// The bodies below are templates over the tree type, which is why fixture members are reached
// through this->.
TYPED_TEST_SUITE_P(TreeBindingTest);

TYPED_TEST_P(TreeBindingTest, FillShowsEveryNodeInDocumentOrderWithImagesByKindAndOnlyTheTopExpanded) {
  EXPECT_EQ(Dump(this->tree_), kFilled);
  this->ExpectBindingConsistent(this->tree_, *this->binding_);
  EXPECT_TRUE(this->binding_->IsFolderItem(this->tree_.Top()));
  EXPECT_FALSE(this->binding_->IsFolderItem(this->Item("p1")));
  EXPECT_FALSE(this->binding_->IsFolderItem(0));
  EXPECT_EQ(this->Item("P1"), this->Item("p1")) << "keys are found ignoring case";
  // Kinds 0 and 4 are the values next to the usable ones on either side; both must give 0 instead
  // of an item.
  EXPECT_EQ(this->binding_->InsertItemByKind("x", 0, kTreeRoot, kTreeLast), 0u);
  EXPECT_EQ(this->binding_->InsertItemByKind("x", 4, kTreeRoot, kTreeLast), 0u);
}

TYPED_TEST_P(TreeBindingTest, AddShowsTheNewNodeOnceAndASecondPanelSharesIt) {
  EXPECT_TRUE(this->Change(Added("b", "n1", "New Folder", "\\New Folder", "", NODE_FOLDER)));
  // Adds below the folder that the line before created, so the new folder must already be found by
  // its key in both store and tree.
  EXPECT_TRUE(this->Change(Added("n1", "n2", "Page", "Page", "https://p/", NODE_HTML)));
  EXPECT_TRUE(this->Change(Added("b", "n3", "Link", "Link", "https://l/", NODE_LINK)));
  const TreeItem folder = this->Item("n1"), page = this->Item("n2"), link = this->Item("n3");
  ASSERT_NE(folder, 0u);
  ASSERT_NE(page, 0u);
  ASSERT_NE(link, 0u);
  EXPECT_EQ(this->tree_.GetParentItem(page), folder);
  EXPECT_EQ(this->tree_.GetParentItem(link), this->Item("b"));
  const std::string document = this->Document();
  // The link was added with VALUE "Link", yet its line shows two spaces after the name, since a
  // link reads no VALUE.
  EXPECT_NE(
      document.find("  b B \\B \n    n1 New Folder \\New Folder \n      n2 Page Page https://p/\n"
                    "    n3 Link  https://l/\n"),
      std::string::npos)
      << document;
  EXPECT_EQ(ImagesOf(this->tree_, link).first, 3);
  EXPECT_EQ(ImagesOf(this->tree_, folder).second, 1);

  // The same notice again on this panel, and on a second panel of the process.
  const std::string shown = Dump(this->tree_);
  // A repeated notice counts as done, so it returns true, but it must keep the same item and not
  // insert a second one.
  EXPECT_TRUE(this->binding_->MirrorChange(Added("b", "n1", "New Folder", "\\New Folder", "", NODE_FOLDER)));
  EXPECT_EQ(this->Item("n1"), folder);
  EXPECT_EQ(Dump(this->tree_), shown);
  TypeParam other;
  CTreeNodeBinding second(other, this->store_.get());
  // Fill already shows n3, because the store had it before this panel was built. The notice that
  // follows therefore arrives late and must not add it again.
  second.Fill();
  EXPECT_TRUE(second.MirrorChange(Added("b", "n3", "Link", "Link", "https://l/", NODE_LINK)));
  EXPECT_EQ(this->Document(), document);
  EXPECT_EQ(Dump(other), Dump(this->tree_));
  this->ExpectBindingConsistent(this->tree_, *this->binding_);
  this->ExpectBindingConsistent(other, second);
}

TYPED_TEST_P(TreeBindingTest, AChangeTheStoreRefusedShowsNothingNew) {
  const std::string document = this->Document();
  struct Row {
    const char* name;
    CollectionChange change;
  } rows[] = {
      {"unknown parent", Added("nowhere", "x", "X", "\\X", "", NODE_FOLDER)},
      {"a page as parent", Added("p2", "x", "X", "X", "l", NODE_HTML)},
      {"kind 0", Added("b", "x", "X", "X", "l", NODE_UNDEFINED)},
      {"kind 4", Added("b", "x", "X", "X", "l", static_cast<NodeKind>(4))},
      {"a KEY that exists elsewhere", Added("b", "p1", "X", "X", "l", NODE_HTML)},
      {"delete of an unknown KEY", Deleted("x")},
      {"delete of the top", Deleted("root")},
      {"rename of an unknown KEY", Renamed("x", "X", NODE_FOLDER)},
      {"move of an unknown KEY", Moved("x", "b")},
      {"move into an unknown folder", Moved("l2", "x")},
  };
  // All rows share one fixture, which works only because each must leave tree and document
  // untouched. Checking inside the loop names the row that broke this.
  for (const Row& row : rows) {
    EXPECT_FALSE(this->Change(row.change)) << row.name;
    EXPECT_EQ(Dump(this->tree_), kFilled) << row.name;
    EXPECT_EQ(this->Document(), document) << row.name;
  }
  this->ExpectBindingConsistent(this->tree_, *this->binding_);
}

TYPED_TEST_P(TreeBindingTest, MirroringNeverChangesTheStore) {
  // Changes the store has not taken: the tree may follow them, the store stays as it was.
  const std::string document = this->Document();
  // The rows run in order on one tree. The rename asks for "x", but the label is taken from the
  // store, which still says "A"; n1 has no node there, so it gets no item.
  const CollectionChange rows[] = {
      Added("b", "n1", "N", "\\N", "", NODE_FOLDER), Renamed("a", "x", NODE_FOLDER),
      Moved("l2", "b"), Deleted("a1"),
  };
  for (const CollectionChange& change : rows) {
    this->binding_->MirrorChange(change);
    EXPECT_EQ(this->Document(), document) << change.nodeKey;
  }
  EXPECT_EQ(this->Item("n1"), 0u) << "an entry the store lacks gets no item";
  EXPECT_EQ(TextOf(this->tree_, this->Item("a")), "A") << "a label shows the store's NAME";
}

TYPED_TEST_P(TreeBindingTest, DeleteRemovesTheSubtreeFromTreeMapAndStoreAndTwiceIsHarmless) {
  TypeParam other;
  CTreeNodeBinding second(other, this->store_.get());
  // Filled before the delete, so this panel still has items for the nodes when the store has
  // already dropped them.
  second.Fill();
  const std::size_t indexed = this->store_->IndexSize();
  EXPECT_TRUE(this->Change(Deleted("a")));
  EXPECT_EQ(Dump(this->tree_), "Top 0/1 +\n  B 0/1\n  L2 3/3\n");
  for (const char* key : {"a", "a1", "p1", "l1", "p2"}) {
    EXPECT_EQ(this->Item(key), 0u) << key;
    EXPECT_EQ(this->Node(key), nullptr) << key;
  }
  // The five are a with everything below it: a1, p1, l1 and p2.
  EXPECT_EQ(this->store_->IndexSize(), indexed - 5);
  this->ExpectBindingConsistent(this->tree_, *this->binding_);

  // The second panel mirrors the same notice: its items go, the store stays as it is.
  const std::string document = this->Document();
  EXPECT_TRUE(second.MirrorChange(Deleted("a")));
  EXPECT_EQ(Dump(other), Dump(this->tree_));
  EXPECT_EQ(this->Document(), document);
  EXPECT_EQ(second.itemNodes().size(), CountItems(other, other.Top()));

  EXPECT_FALSE(this->binding_->MirrorChange(Deleted("a"))) << "a key not found";
  EXPECT_FALSE(this->binding_->MirrorChange(Deleted("root"))) << "the top item";
  EXPECT_EQ(Dump(this->tree_), "Top 0/1 +\n  B 0/1\n  L2 3/3\n");
  EXPECT_EQ(this->Document(), document);
}

TYPED_TEST_P(TreeBindingTest, RenameShowsTheNameAndAFolderTakesItsValue) {
  // A folder's VALUE becomes a backslash and the name, so "x" gives "\x", while a page's VALUE is
  // the name itself. The key p2 comes twice, so the second rename starts from an empty name. The
  // characters & and < must come back unescaped.
  struct Row {
    const char* key;
    NodeKind kind;
    const char* name;
    const char* expectedValue;
  } rows[] = {
      {"a", NODE_FOLDER, "x", "\\x"},
      {"p2", NODE_HTML, "", ""},
      {"p2", NODE_HTML, "page & <more>", "page & <more>"},
      {"l2", NODE_LINK, "y", ""},  // a link keeps (and reads) no VALUE
  };
  TypeParam other;
  CTreeNodeBinding second(other, this->store_.get());
  second.Fill();
  for (const Row& row : rows) {
    EXPECT_TRUE(this->Change(Renamed(row.key, row.name, row.kind))) << row.key;
    EXPECT_TRUE(second.MirrorChange(Renamed(row.key, row.name, row.kind))) << row.key;
    std::string name, value;
    this->Node(row.key)->GetName(name);
    this->Node(row.key)->GetValue(value);
    EXPECT_EQ(TextOf(this->tree_, this->Item(row.key)), row.name) << row.key;
    EXPECT_EQ(TextOf(other, second.FindItemByKey(row.key)), row.name) << row.key;
    EXPECT_EQ(name, row.name) << row.key;
    EXPECT_EQ(value, row.expectedValue) << row.key;
  }
  // GetValue gave an empty string for the link, so the raw attribute is read to show that the
  // rename left the stored "L2" alone.
  std::string raw;
  this->Node("l2")->GetAttribute("VALUE", raw);
  EXPECT_EQ(raw, "L2");
  this->ExpectBindingConsistent(this->tree_, *this->binding_);
}

TYPED_TEST_P(TreeBindingTest, MoveCarriesTheSubtreeWithKeysNamesLinksAndOrder) {
  const std::size_t indexed = this->store_->IndexSize();
  EXPECT_TRUE(this->Change(Moved("a", "b")));
  const TreeItem moved = this->Item("a");
  ASSERT_NE(moved, 0u);
  EXPECT_EQ(this->tree_.GetParentItem(moved), this->Item("b"));
  // B stays without "+": receiving an item does not expand it, which the comparison with a freshly
  // filled tree below also depends on.
  EXPECT_EQ(Dump(this->tree_),
            "Top 0/1 +\n  B 0/1\n    A 0/1\n      A1 0/1\n        P1 2/2\n        L1 3/3\n"
            "      P2 2/2\n  L2 3/3\n");
  EXPECT_EQ(this->Document(),
            "root Top  \n"
            "  b B \\B \n"
            "    a A \\A \n"
            "      a1 A1 \\A1 \n"
            "        p1 P1 P1 https://one.example/\n"
            "        l1 L1  https://two.example/\n"
            "      p2 P2 P2 https://three.example/\n"
            "  l2 L2  https://four.example/\n");
  EXPECT_EQ(this->store_->IndexSize(), indexed);
  this->ExpectBindingConsistent(this->tree_, *this->binding_);

  // A page moved on its own goes last in the target with everything it had.
  EXPECT_TRUE(this->Change(Moved("l2", "b")));
  // p2 is the last node inside a, one level deeper than l2. Finding the two lines next to each
  // other proves that l2 follows the whole subtree of a.
  EXPECT_NE(
      this->Document().find("      p2 P2 P2 https://three.example/\n    l2 L2  https://four.example/\n"),
      std::string::npos)
      << this->Document();
  this->ExpectBindingConsistent(this->tree_, *this->binding_);
  // The file written holds the same document.
  ASSERT_TRUE(this->store_->Save());
  CCollectionStore reread(this->temp_.home());
  reread.Load();
  TypeParam fresh;
  CTreeNodeBinding third(fresh, &reread);
  third.Fill();
  EXPECT_EQ(Dump(fresh), Dump(this->tree_));
}

TYPED_TEST_P(TreeBindingTest, MoveMirroredBySecondPanelAfterTheStoreMovedChangesOnlyItsTree) {
  TypeParam other;
  CTreeNodeBinding second(other, this->store_.get());
  // Filled before the move, so it still shows a under the top while the store already has it under
  // b. The mirror has to work from this tree's own old place.
  second.Fill();
  this->Change(Moved("a", "b"));
  const std::string document = this->Document();
  EXPECT_TRUE(second.MirrorChange(Moved("a", "b")));
  EXPECT_EQ(other.GetParentItem(second.FindItemByKey("a")), second.FindItemByKey("b"));
  EXPECT_EQ(Dump(other), Dump(this->tree_));
  EXPECT_EQ(this->Document(), document);
  this->ExpectBindingConsistent(other, second);
}

TYPED_TEST_P(TreeBindingTest, MoveWithinItsFolderReordersOnlyTheTree) {
  const std::string document = this->Document();
  // The store sees no change of parent and returns false, but the tree takes a1 out and puts it
  // last, so A1, P2 becomes P2, A1. Tree and document then differ in order, which
  // ExpectBindingConsistent does not compare.
  EXPECT_FALSE(this->Change(Moved("a1", "a"))) << "the store has it there already";
  EXPECT_EQ(Dump(this->tree_),
            "Top 0/1 +\n  A 0/1\n    P2 2/2\n    A1 0/1\n      P1 2/2\n      L1 3/3\n"
            "  B 0/1\n  L2 3/3\n");
  EXPECT_EQ(this->Document(), document);
  this->ExpectBindingConsistent(this->tree_, *this->binding_);
}

TYPED_TEST_P(TreeBindingTest, MoveRefusesItsOwnSubtreeTheTopAndNonFolders) {
  const std::string document = this->Document();
  struct Row {
    const char* name;
    const char* target;
    const char* key;
  } rows[] = {
      {"into itself", "a", "a"},
      {"into its own subtree", "a1", "a"},
      {"the top item", "b", "root"},
      {"onto a page", "p2", "l2"},
  };
  for (const Row& row : rows) {
    // CanMove takes the target first and the moved item second, the reverse of Moved. It must
    // agree with what the store and the mirror then do with the same pair.
    EXPECT_FALSE(this->binding_->CanMove(this->Item(row.target), this->Item(row.key))) << row.name;
    EXPECT_FALSE(this->Change(Moved(row.key, row.target))) << row.name;
    EXPECT_EQ(Dump(this->tree_), kFilled) << row.name;
    EXPECT_EQ(this->Document(), document) << row.name;
  }
  EXPECT_FALSE(this->binding_->CanMove(this->Item("b"), 9999)) << "unknown item";
  EXPECT_FALSE(this->binding_->CanMove(9999, this->Item("l2"))) << "unknown target";
}

// GoogleTest needs every case of the suite named here, so a new TYPED_TEST_P has to be added to
// this list as well.
REGISTER_TYPED_TEST_SUITE_P(TreeBindingTest,
                            FillShowsEveryNodeInDocumentOrderWithImagesByKindAndOnlyTheTopExpanded,
                            AddShowsTheNewNodeOnceAndASecondPanelSharesIt,
                            AChangeTheStoreRefusedShowsNothingNew,
                            MirroringNeverChangesTheStore,
                            DeleteRemovesTheSubtreeFromTreeMapAndStoreAndTwiceIsHarmless,
                            RenameShowsTheNameAndAFolderTakesItsValue,
                            MoveCarriesTheSubtreeWithKeysNamesLinksAndOrder,
                            MoveMirroredBySecondPanelAfterTheStoreMovedChangesOnlyItsTree,
                            MoveWithinItsFolderReordersOnlyTheTree,
                            MoveRefusesItsOwnSubtreeTheTopAndNonFolders);

}  // namespace test
}  // namespace stashwell
