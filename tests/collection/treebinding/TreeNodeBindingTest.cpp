// The tree binding against a small in-memory tree widget and a real store on a real file.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collection/CollectionStore.h"
#include "collection/StashwellNode.h"
#include "collection/TreeNodeBinding.h"
#include "collection/XmlDocumentWrapper.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// A tree widget in memory: items with labels, images, children in order, and an expanded flag.
class MemoryTree : public ITreeView {
 public:
  struct Item {
    TreeItem parent = 0;
    std::string text;
    int image = -1, selectedImage = -1;
    bool expanded = false;
    std::vector<TreeItem> children;
  };

  TreeItem InsertItem(TreeItem parent, TreeItem after, const std::string& text, int image,
                      int selectedImage) override {
    std::vector<TreeItem>* siblings = Children(parent);
    if (siblings == nullptr) return 0;
    auto position = siblings->end();
    if (after == kTreeFirst) {
      position = siblings->begin();
    } else if (after != kTreeLast) {
      position = std::find(siblings->begin(), siblings->end(), after);
      if (position == siblings->end()) return 0;
      ++position;
    }
    TreeItem item = ++last_;
    items_[item] = Item{parent == kTreeRoot ? 0 : parent, text, image, selectedImage, false, {}};
    siblings->insert(position, item);
    return item;
  }
  bool DeleteItem(TreeItem item) override {
    auto found = items_.find(item);
    if (found == items_.end()) return false;
    for (TreeItem child : std::vector<TreeItem>(found->second.children)) DeleteItem(child);
    std::vector<TreeItem>* siblings =
        Children(found->second.parent ? found->second.parent : kTreeRoot);
    siblings->erase(std::find(siblings->begin(), siblings->end(), item));
    if (selected_ == item) selected_ = 0;
    items_.erase(item);
    return true;
  }
  bool GetItemText(TreeItem item, std::string& out) const override {
    auto found = items_.find(item);
    if (found == items_.end()) return false;
    out = found->second.text;
    return true;
  }
  bool SetItemText(TreeItem item, const std::string& text) override {
    auto found = items_.find(item);
    if (found == items_.end()) return false;
    found->second.text = text;
    return true;
  }
  bool GetItemImages(TreeItem item, int& image, int& selectedImage) const override {
    auto found = items_.find(item);
    if (found == items_.end()) return false;
    image = found->second.image, selectedImage = found->second.selectedImage;
    return true;
  }
  bool Expand(TreeItem item) override {
    auto found = items_.find(item);
    return found != items_.end() && (found->second.expanded = true);
  }
  bool SelectItem(TreeItem item) override { return items_.count(item) && (selected_ = item); }
  TreeItem GetSelectedItem() const override { return selected_; }
  TreeItem GetChildItem(TreeItem item) const override {
    auto found = items_.find(item);
    return found == items_.end() || found->second.children.empty() ? 0 : found->second.children[0];
  }
  TreeItem GetNextSiblingItem(TreeItem item) const override {
    auto found = items_.find(item);
    if (found == items_.end()) return 0;
    const auto& siblings = found->second.parent ? items_.at(found->second.parent).children : top_;
    auto position = std::find(siblings.begin(), siblings.end(), item);
    return position + 1 == siblings.end() ? 0 : *(position + 1);
  }
  TreeItem GetParentItem(TreeItem item) const override {
    auto found = items_.find(item);
    return found == items_.end() ? 0 : found->second.parent;
  }

  // One line per item, indented by depth: label, images, and "+" when expanded.
  std::string Dump() const {
    std::string out;
    for (TreeItem item : top_) Dump(item, 0, out);
    return out;
  }
  std::size_t Count() const { return items_.size(); }
  TreeItem Top() const { return top_.empty() ? 0 : top_[0]; }
  const Item& At(TreeItem item) const { return items_.at(item); }
  // The item labelled `text` (the first met), or 0.
  TreeItem ByText(const std::string& text) const {
    for (const auto& [item, data] : items_)
      if (data.text == text) return item;
    return 0;
  }

 private:
  std::vector<TreeItem>* Children(TreeItem parent) {
    if (parent == kTreeRoot) return &top_;
    auto found = items_.find(parent);
    return found == items_.end() ? nullptr : &found->second.children;
  }
  void Dump(TreeItem item, int depth, std::string& out) const {
    const Item& data = items_.at(item);
    out += std::string(depth * 2, ' ') + data.text + " " + std::to_string(data.image) + "/" +
           std::to_string(data.selectedImage) + (data.expanded ? " +" : "") + "\n";
    for (TreeItem child : data.children) Dump(child, depth + 1, out);
  }

  std::map<TreeItem, Item> items_;
  std::vector<TreeItem> top_;
  TreeItem last_ = 0;
  TreeItem selected_ = 0;
};

constexpr const char* kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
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

constexpr const char* kFilled =
    "Top 0/1 +\n"
    "  A 0/1\n"
    "    A1 0/1\n"
    "      P1 2/2\n"
    "      L1 3/3\n"
    "    P2 2/2\n"
    "  B 0/1\n"
    "  L2 3/3\n";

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
  void ExpectBindingConsistent(const MemoryTree& tree, const CTreeNodeBinding& binding) const {
    EXPECT_EQ(binding.itemNodes().size(), tree.Count());
    for (const auto& [item, node] : binding.itemNodes()) {
      std::string key, name;
      node->GetKey(key), node->GetName(name);
      EXPECT_EQ(tree.At(item).text, name) << key;
      EXPECT_EQ(Node(key), node) << "item of " << key << " is bound to a stale node";
    }
  }

  MemoryTree tree_;
  std::unique_ptr<CCollectionStore> store_;
  std::unique_ptr<CTreeNodeBinding> binding_;
};

TEST_F(TreeBindingTest, FillShowsEveryNodeInDocumentOrderWithImagesByKindAndOnlyTheTopExpanded) {
  EXPECT_EQ(tree_.Dump(), kFilled);
  ExpectBindingConsistent(tree_, *binding_);
  EXPECT_TRUE(binding_->IsFolderItem(tree_.Top()));
  EXPECT_FALSE(binding_->IsFolderItem(Item("p1")));
  EXPECT_FALSE(binding_->IsFolderItem(0));
  EXPECT_EQ(Item("P1"), Item("p1")) << "keys are found ignoring case";
  EXPECT_EQ(binding_->InsertItemByKind("x", 0, kTreeRoot, kTreeLast), 0u);
  EXPECT_EQ(binding_->InsertItemByKind("x", 4, kTreeRoot, kTreeLast), 0u);
}

TEST_F(TreeBindingTest, AddBindsTheNewNodeOnceAndASecondPanelSharesIt) {
  TreeItem folder = binding_->AddItem(Item("b"), "n1", "New Folder", "\\New Folder", 1);
  TreeItem page = binding_->AddItemWithLink(Item("n1"), "n2", "Page", "Page", "https://p/", 2);
  TreeItem link = binding_->AddItemWithLink(Item("b"), "n3", "Link", "Link", "https://l/", 3);
  ASSERT_NE(folder, 0u);
  ASSERT_NE(page, 0u);
  ASSERT_NE(link, 0u);
  const std::string document = Document();
  EXPECT_NE(
      document.find("  b B \\B \n    n1 New Folder \\New Folder \n      n2 Page Page https://p/\n"
                    "    n3 Link  https://l/\n"),
      std::string::npos)
      << document;
  EXPECT_EQ(tree_.At(link).image, 3);
  EXPECT_EQ(tree_.At(folder).selectedImage, 1);

  // The same notice again on this panel, and on a second panel of the process.
  EXPECT_EQ(binding_->AddItem(Item("b"), "n1", "New Folder", "\\New Folder", 1), folder);
  MemoryTree other;
  CTreeNodeBinding second(other, store_.get());
  second.Fill();
  TreeItem again =
      second.AddItemWithLink(second.FindItemByKey("b"), "n3", "Link", "Link", "https://l/", 3);
  EXPECT_EQ(again, second.FindItemByKey("n3"));
  EXPECT_EQ(Document(), document);
  EXPECT_EQ(other.Dump(), tree_.Dump());
  ExpectBindingConsistent(tree_, *binding_);
  ExpectBindingConsistent(other, second);
}

TEST_F(TreeBindingTest, AddRefusesUnboundParentsPagesAsParentsAndWrongKinds) {
  const std::string document = Document();
  struct Row {
    const char* name;
    TreeItem parent;
    int kind;
  } rows[] = {
      {"unbound parent", 9999, 1}, {"no parent", 0, 2},      {"a page as parent", Item("p2"), 2},
      {"kind 0", Item("b"), 0},    {"kind 4", Item("b"), 4},
  };
  for (const Row& row : rows) {
    TreeItem item = row.kind == 1
                        ? binding_->AddItem(row.parent, "x", "X", "X", row.kind)
                        : binding_->AddItemWithLink(row.parent, "x", "X", "X", "l", row.kind);
    EXPECT_EQ(item, 0u) << row.name;
    EXPECT_EQ(tree_.Dump(), kFilled) << row.name;
    EXPECT_EQ(Document(), document) << row.name;
  }
  EXPECT_EQ(binding_->AddItem(Item("b"), "x", "X", "X", 2), 0u) << "AddItem is for folders";
}

TEST_F(TreeBindingTest, DeleteRemovesTheSubtreeFromTreeMapAndStoreAndTwiceIsHarmless) {
  MemoryTree other;
  CTreeNodeBinding second(other, store_.get());
  second.Fill();
  const std::size_t indexed = store_->IndexSize();
  EXPECT_TRUE(binding_->DeleteItem(Item("a")));
  EXPECT_EQ(tree_.Dump(), "Top 0/1 +\n  B 0/1\n  L2 3/3\n");
  for (const char* key : {"a", "a1", "p1", "l1", "p2"}) {
    EXPECT_EQ(Item(key), 0u) << key;
    EXPECT_EQ(Node(key), nullptr) << key;
  }
  EXPECT_EQ(store_->IndexSize(), indexed - 5);
  ExpectBindingConsistent(tree_, *binding_);

  // The second panel applies the same notice: its items go, the store stays as it is.
  const std::string document = Document();
  EXPECT_TRUE(second.DeleteItem(second.FindItemByKey("a")));
  EXPECT_EQ(other.Dump(), tree_.Dump());
  EXPECT_EQ(Document(), document);
  EXPECT_EQ(second.itemNodes().size(), other.Count());

  EXPECT_FALSE(binding_->DeleteItem(Item("a"))) << "a key not found";
  EXPECT_FALSE(binding_->DeleteItem(tree_.Top())) << "the top item";
  EXPECT_EQ(Document(), document);
}

TEST_F(TreeBindingTest, SetItemAttributeChangesLabelAndNameOrOnlyTheValue) {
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
    EXPECT_TRUE(binding_->SetItemAttribute(Item(row.key), row.value, row.attribute)) << row.key;
    std::string name, value;
    Node(row.key)->GetName(name);
    Node(row.key)->GetValue(value);
    EXPECT_EQ(tree_.At(Item(row.key)).text, row.label) << row.key << " " << row.attribute;
    EXPECT_EQ(name, row.name) << row.key << " " << row.attribute;
    EXPECT_EQ(value, row.expectedValue) << row.key << " " << row.attribute;
  }
  std::string raw;
  Node("l2")->GetAttribute("VALUE", raw);
  EXPECT_EQ(raw, "L2");
  EXPECT_FALSE(binding_->SetItemAttribute(9999, "z", 1)) << "an unbound item";
}

TEST_F(TreeBindingTest, MoveCarriesTheSubtreeWithKeysNamesLinksAndOrder) {
  const std::size_t indexed = store_->IndexSize();
  TreeItem moved = binding_->MoveItem(Item("b"), Item("a"));
  ASSERT_NE(moved, 0u);
  EXPECT_EQ(moved, Item("a"));
  EXPECT_EQ(tree_.Dump(),
            "Top 0/1 +\n  B 0/1\n    A 0/1\n      A1 0/1\n        P1 2/2\n        L1 3/3\n"
            "      P2 2/2\n  L2 3/3\n");
  EXPECT_EQ(Document(),
            "root Top  \n"
            "  b B \\B \n"
            "    a A \\A \n"
            "      a1 A1 \\A1 \n"
            "        p1 P1 P1 https://one.example/\n"
            "        l1 L1  https://two.example/\n"
            "      p2 P2 P2 https://three.example/\n"
            "  l2 L2  https://four.example/\n");
  EXPECT_EQ(store_->IndexSize(), indexed);
  ExpectBindingConsistent(tree_, *binding_);

  // A page moved on its own goes last in the target with everything it had.
  binding_->MoveItem(Item("b"), Item("l2"));
  EXPECT_NE(
      Document().find("      p2 P2 P2 https://three.example/\n    l2 L2  https://four.example/\n"),
      std::string::npos)
      << Document();
  ExpectBindingConsistent(tree_, *binding_);
  // The file written holds the same document.
  ASSERT_TRUE(store_->Save());
  CCollectionStore reread(temp_.home());
  reread.Load();
  MemoryTree fresh;
  CTreeNodeBinding third(fresh, &reread);
  third.Fill();
  EXPECT_EQ(fresh.Dump(), tree_.Dump());
}

TEST_F(TreeBindingTest, MoveAppliedBySecondPanelAfterTheStoreMovedChangesOnlyItsTree) {
  MemoryTree other;
  CTreeNodeBinding second(other, store_.get());
  second.Fill();
  binding_->MoveItem(Item("b"), Item("a"));
  const std::string document = Document();
  TreeItem moved = second.MoveItem(second.FindItemByKey("b"), second.FindItemByKey("a"));
  EXPECT_EQ(moved, second.FindItemByKey("a"));
  EXPECT_EQ(other.Dump(), tree_.Dump());
  EXPECT_EQ(Document(), document);
  ExpectBindingConsistent(other, second);
}

TEST_F(TreeBindingTest, MoveWithinItsFolderReordersOnlyTheTree) {
  const std::string document = Document();
  binding_->MoveItem(Item("a"), Item("a1"));
  EXPECT_EQ(tree_.Dump(),
            "Top 0/1 +\n  A 0/1\n    P2 2/2\n    A1 0/1\n      P1 2/2\n      L1 3/3\n"
            "  B 0/1\n  L2 3/3\n");
  EXPECT_EQ(Document(), document);
  ExpectBindingConsistent(tree_, *binding_);
}

TEST_F(TreeBindingTest, MoveRefusesItsOwnSubtreeTheTopUnknownItemsAndNonFolders) {
  const std::string document = Document();
  struct Row {
    const char* name;
    TreeItem target, item;
  } rows[] = {
      {"into itself", Item("a"), Item("a")},    {"into its own subtree", Item("a1"), Item("a")},
      {"the top item", Item("b"), tree_.Top()}, {"onto a page", Item("p2"), Item("l2")},
      {"unknown item", Item("b"), 9999},        {"unknown target", 9999, Item("l2")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(binding_->MoveItem(row.target, row.item), 0u) << row.name;
    EXPECT_EQ(tree_.Dump(), kFilled) << row.name;
    EXPECT_EQ(Document(), document) << row.name;
  }
}

TEST(TreeBindingLimits, AMoveThatWouldNestDeeperThanAFileMayHoldIsRefused) {
  test::TempHome home;
  // A chain of folders `depth` deep (the top folder is 1) and a folder "s" two levels high.
  auto document = [](int depth) {
    std::string xml = R"(<FOLDER KEY="root" NAME="Top">)";
    xml += R"(<FOLDER KEY="s" NAME="S"><LINK KEY="s1" NAME="S1" LINK="b"/></FOLDER>)";
    for (int level = 2; level <= depth; ++level)
      xml += "<FOLDER KEY=\"d" + std::to_string(level) + "\" NAME=\"D\">";
    for (int level = 2; level <= depth; ++level) xml += "</FOLDER>";
    return xml + "</FOLDER>";
  };
  struct Row {
    const char* name;
    int chain;  // the depth of the deepest folder of the chain
    bool moves;
  } rows[] = {{"fits exactly", CXmlDocumentWrapper::kMaxDepth - 2, true},
              {"one level too deep", CXmlDocumentWrapper::kMaxDepth - 1, false}};
  for (const Row& row : rows) {
    test::WriteFile(home.home() + "stashwell.xml", document(row.chain));
    CCollectionStore store(home.home());
    store.Load();
    MemoryTree tree;
    CTreeNodeBinding binding(tree, &store);
    binding.Fill();
    const std::string deepest = "d" + std::to_string(row.chain);
    const TreeItem target = binding.FindItemByKey(deepest);
    ASSERT_NE(target, 0u) << row.name;
    EXPECT_EQ(binding.CanMove(target, binding.FindItemByKey("s")), row.moves) << row.name;
    binding.MoveItem(target, binding.FindItemByKey("s"));
    ASSERT_TRUE(store.Save()) << row.name;
    // What the file holds afterwards: the folder and its page, under the chain or where they were.
    CCollectionStore reread(home.home());
    reread.Load();
    CStashwellNode* s1 = nullptr;
    ASSERT_TRUE(reread.FindNode("s1", s1)) << row.name << ": the page is still in the file";
    std::string parent;
    s1->GetParent()->GetParent()->GetKey(parent);
    EXPECT_EQ(parent, row.moves ? deepest : "root") << row.name;
  }
}

}  // namespace
}  // namespace stashwell
