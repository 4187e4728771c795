#pragma once
// The tree binding's cases, for any tree widget behind the tree interface: the in-memory tree here,
// the panel's GTK list model in the panel's tests. A real store on a real file.
// Instantiate with INSTANTIATE_TYPED_TEST_SUITE_P(Name, TreeBindingTest, TreeTypes).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  std::string text = "<no item>";
  tree.GetItemText(item, text);
  return text;
}
template <class Tree>
std::pair<int, int> ImagesOf(const Tree& tree, TreeItem item) {
  int image = -1, selectedImage = -1;
  tree.GetItemImages(item, image, selectedImage);
  return {image, selectedImage};
}
// One line per item, indented by depth: label, images, and "+" when expanded.
template <class Tree>
void DumpItems(const Tree& tree, TreeItem item, int depth, std::string& out) {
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
  std::size_t count = 0;
  for (; item != 0; item = tree.GetNextSiblingItem(item))
    count += 1 + CountItems(tree, tree.GetChildItem(item));
  return count;
}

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
  void SetUp() override {
    test::WriteFile(temp_.home() + "stashwell.xml", kDocument);
    store_ = std::make_unique<CCollectionStore>(temp_.home());
    store_->Load();
    binding_ = std::make_unique<CTreeNodeBinding>(tree_, store_.get());
    binding_->Fill();
  }
  void TearDown() override { store_->ForgetChanges(); }

  TreeItem Item(const std::string& key) const { return binding_->FindItemByKey(key); }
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
  static void Document(CStashwellNode* node, int depth, std::string& out) {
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
    EXPECT_EQ(binding.itemNodes().size(), count);
    for (const auto& [item, node] : binding.itemNodes()) {
      std::string key, name;
      node->GetKey(key), node->GetName(name);
      EXPECT_EQ(TextOf(tree, item), name) << key;
      EXPECT_EQ(Node(key), node) << "item of " << key << " is bound to a stale node";
    }
  }

  Tree tree_;
  std::unique_ptr<CCollectionStore> store_;
  std::unique_ptr<CTreeNodeBinding> binding_;
};

TYPED_TEST_SUITE_P(TreeBindingTest);

TYPED_TEST_P(TreeBindingTest, FillShowsEveryNodeInDocumentOrderWithImagesByKindAndOnlyTheTopExpanded) {
  EXPECT_EQ(Dump(this->tree_), kFilled);
  this->ExpectBindingConsistent(this->tree_, *this->binding_);
  EXPECT_TRUE(this->binding_->IsFolderItem(this->tree_.Top()));
  EXPECT_FALSE(this->binding_->IsFolderItem(this->Item("p1")));
  EXPECT_FALSE(this->binding_->IsFolderItem(0));
  EXPECT_EQ(this->Item("P1"), this->Item("p1")) << "keys are found ignoring case";
  EXPECT_EQ(this->binding_->InsertItemByKind("x", 0, kTreeRoot, kTreeLast), 0u);
  EXPECT_EQ(this->binding_->InsertItemByKind("x", 4, kTreeRoot, kTreeLast), 0u);
}

TYPED_TEST_P(TreeBindingTest, AddBindsTheNewNodeOnceAndASecondPanelSharesIt) {
  TreeItem folder = this->binding_->AddItem(this->Item("b"), "n1", "New Folder", "\\New Folder", 1);
  TreeItem page = this->binding_->AddItemWithLink(this->Item("n1"), "n2", "Page", "Page", "https://p/", 2);
  TreeItem link = this->binding_->AddItemWithLink(this->Item("b"), "n3", "Link", "Link", "https://l/", 3);
  ASSERT_NE(folder, 0u);
  ASSERT_NE(page, 0u);
  ASSERT_NE(link, 0u);
  const std::string document = this->Document();
  EXPECT_NE(
      document.find("  b B \\B \n    n1 New Folder \\New Folder \n      n2 Page Page https://p/\n"
                    "    n3 Link  https://l/\n"),
      std::string::npos)
      << document;
  EXPECT_EQ(ImagesOf(this->tree_, link).first, 3);
  EXPECT_EQ(ImagesOf(this->tree_, folder).second, 1);

  // The same notice again on this panel, and on a second panel of the process.
  EXPECT_EQ(this->binding_->AddItem(this->Item("b"), "n1", "New Folder", "\\New Folder", 1), folder);
  TypeParam other;
  CTreeNodeBinding second(other, this->store_.get());
  second.Fill();
  TreeItem again =
      second.AddItemWithLink(second.FindItemByKey("b"), "n3", "Link", "Link", "https://l/", 3);
  EXPECT_EQ(again, second.FindItemByKey("n3"));
  EXPECT_EQ(this->Document(), document);
  EXPECT_EQ(Dump(other), Dump(this->tree_));
  this->ExpectBindingConsistent(this->tree_, *this->binding_);
  this->ExpectBindingConsistent(other, second);
}

TYPED_TEST_P(TreeBindingTest, AddRefusesUnboundParentsPagesAsParentsAndWrongKinds) {
  const std::string document = this->Document();
  struct Row {
    const char* name;
    TreeItem parent;
    int kind;
  } rows[] = {
      {"unbound parent", 9999, 1}, {"no parent", 0, 2},      {"a page as parent", this->Item("p2"), 2},
      {"kind 0", this->Item("b"), 0},    {"kind 4", this->Item("b"), 4},
  };
  for (const Row& row : rows) {
    TreeItem item = row.kind == 1
                        ? this->binding_->AddItem(row.parent, "x", "X", "X", row.kind)
                        : this->binding_->AddItemWithLink(row.parent, "x", "X", "X", "l", row.kind);
    EXPECT_EQ(item, 0u) << row.name;
    EXPECT_EQ(Dump(this->tree_), kFilled) << row.name;
    EXPECT_EQ(this->Document(), document) << row.name;
  }
  EXPECT_EQ(this->binding_->AddItem(this->Item("b"), "x", "X", "X", 2), 0u) << "AddItem is for folders";
}

TYPED_TEST_P(TreeBindingTest, DeleteRemovesTheSubtreeFromTreeMapAndStoreAndTwiceIsHarmless) {
  TypeParam other;
  CTreeNodeBinding second(other, this->store_.get());
  second.Fill();
  const std::size_t indexed = this->store_->IndexSize();
  EXPECT_TRUE(this->binding_->DeleteItem(this->Item("a")));
  EXPECT_EQ(Dump(this->tree_), "Top 0/1 +\n  B 0/1\n  L2 3/3\n");
  for (const char* key : {"a", "a1", "p1", "l1", "p2"}) {
    EXPECT_EQ(this->Item(key), 0u) << key;
    EXPECT_EQ(this->Node(key), nullptr) << key;
  }
  EXPECT_EQ(this->store_->IndexSize(), indexed - 5);
  this->ExpectBindingConsistent(this->tree_, *this->binding_);

  // The second panel applies the same notice: its items go, the store stays as it is.
  const std::string document = this->Document();
  EXPECT_TRUE(second.DeleteItem(second.FindItemByKey("a")));
  EXPECT_EQ(Dump(other), Dump(this->tree_));
  EXPECT_EQ(this->Document(), document);
  EXPECT_EQ(second.itemNodes().size(), CountItems(other, other.Top()));

  EXPECT_FALSE(this->binding_->DeleteItem(this->Item("a"))) << "a key not found";
  EXPECT_FALSE(this->binding_->DeleteItem(this->tree_.Top())) << "the top item";
  EXPECT_EQ(this->Document(), document);
}

TYPED_TEST_P(TreeBindingTest, SetItemAttributeChangesLabelAndNameOrOnlyTheValue) {
  struct Row {
    const char* key;
    int attribute;
    const char* value;
    const char* label;
    const char* name;
    const char* expectedValue;
  } rows[] = {
      {"a", 1, "x", "x", "x", "\\A"},
      {"a", 2, "\\x", "x", "x", "\\x"},
      {"p2", 1, "", "", "", "P2"},
      {"p2", 2, "page & <more>", "", "", "page & <more>"},
      {"l2", 1, "y", "y", "y", ""},
      {"l2", 2, "y", "y", "y", ""},  // a link keeps (and reads) no VALUE
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(this->binding_->SetItemAttribute(this->Item(row.key), row.value, row.attribute)) << row.key;
    std::string name, value;
    this->Node(row.key)->GetName(name);
    this->Node(row.key)->GetValue(value);
    EXPECT_EQ(TextOf(this->tree_, this->Item(row.key)), row.label) << row.key << " " << row.attribute;
    EXPECT_EQ(name, row.name) << row.key << " " << row.attribute;
    EXPECT_EQ(value, row.expectedValue) << row.key << " " << row.attribute;
  }
  std::string raw;
  this->Node("l2")->GetAttribute("VALUE", raw);
  EXPECT_EQ(raw, "L2");
  EXPECT_FALSE(this->binding_->SetItemAttribute(9999, "z", 1)) << "an unbound item";
}

TYPED_TEST_P(TreeBindingTest, MoveCarriesTheSubtreeWithKeysNamesLinksAndOrder) {
  const std::size_t indexed = this->store_->IndexSize();
  TreeItem moved = this->binding_->MoveItem(this->Item("b"), this->Item("a"));
  ASSERT_NE(moved, 0u);
  EXPECT_EQ(moved, this->Item("a"));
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
  this->binding_->MoveItem(this->Item("b"), this->Item("l2"));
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

TYPED_TEST_P(TreeBindingTest, MoveAppliedBySecondPanelAfterTheStoreMovedChangesOnlyItsTree) {
  TypeParam other;
  CTreeNodeBinding second(other, this->store_.get());
  second.Fill();
  this->binding_->MoveItem(this->Item("b"), this->Item("a"));
  const std::string document = this->Document();
  TreeItem moved = second.MoveItem(second.FindItemByKey("b"), second.FindItemByKey("a"));
  EXPECT_EQ(moved, second.FindItemByKey("a"));
  EXPECT_EQ(Dump(other), Dump(this->tree_));
  EXPECT_EQ(this->Document(), document);
  this->ExpectBindingConsistent(other, second);
}

TYPED_TEST_P(TreeBindingTest, MoveWithinItsFolderReordersOnlyTheTree) {
  const std::string document = this->Document();
  this->binding_->MoveItem(this->Item("a"), this->Item("a1"));
  EXPECT_EQ(Dump(this->tree_),
            "Top 0/1 +\n  A 0/1\n    P2 2/2\n    A1 0/1\n      P1 2/2\n      L1 3/3\n"
            "  B 0/1\n  L2 3/3\n");
  EXPECT_EQ(this->Document(), document);
  this->ExpectBindingConsistent(this->tree_, *this->binding_);
}

TYPED_TEST_P(TreeBindingTest, MoveRefusesItsOwnSubtreeTheTopUnknownItemsAndNonFolders) {
  const std::string document = this->Document();
  struct Row {
    const char* name;
    TreeItem target, item;
  } rows[] = {
      {"into itself", this->Item("a"), this->Item("a")},    {"into its own subtree", this->Item("a1"), this->Item("a")},
      {"the top item", this->Item("b"), this->tree_.Top()}, {"onto a page", this->Item("p2"), this->Item("l2")},
      {"unknown item", this->Item("b"), 9999},        {"unknown target", 9999, this->Item("l2")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(this->binding_->MoveItem(row.target, row.item), 0u) << row.name;
    EXPECT_EQ(Dump(this->tree_), kFilled) << row.name;
    EXPECT_EQ(this->Document(), document) << row.name;
  }
}

REGISTER_TYPED_TEST_SUITE_P(TreeBindingTest,
                            FillShowsEveryNodeInDocumentOrderWithImagesByKindAndOnlyTheTopExpanded,
                            AddBindsTheNewNodeOnceAndASecondPanelSharesIt,
                            AddRefusesUnboundParentsPagesAsParentsAndWrongKinds,
                            DeleteRemovesTheSubtreeFromTreeMapAndStoreAndTwiceIsHarmless,
                            SetItemAttributeChangesLabelAndNameOrOnlyTheValue,
                            MoveCarriesTheSubtreeWithKeysNamesLinksAndOrder,
                            MoveAppliedBySecondPanelAfterTheStoreMovedChangesOnlyItsTree,
                            MoveWithinItsFolderReordersOnlyTheTree,
                            MoveRefusesItsOwnSubtreeTheTopUnknownItemsAndNonFolders);

}  // namespace test
}  // namespace stashwell
