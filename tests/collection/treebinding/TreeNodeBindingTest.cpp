// The tree binding against a small in-memory tree widget and a real store on a real file: the
// shared cases, and the nesting limit.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collection/CollectionChange.h"
#include "collection/CollectionStore.h"
#include "collection/StashwellNode.h"
#include "collection/TreeNodeBinding.h"
#include "collection/XmlDocumentWrapper.h"
#include "tests/collection/treebinding/TreeBindingCases.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// A tree widget in memory: items with labels, images, children in order, and an expanded flag.
class MemoryTree : public ITreeView {
 public:
  struct Item {
    // 0 marks a top item. kTreeRoot is accepted as an argument but is not stored here.
    TreeItem parent = 0;
    std::string text;
    int image = -1, selectedImage = -1;
    bool expanded = false;
    std::vector<TreeItem> children;
  };

  // Returns 0 and changes nothing when the parent is unknown or `after` is not one of its
  // children. With children 4 and 7, inserting after 4 places the new item between them.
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
    // Numbers start at 1 and are not reused, so 0 stays free for "no item" and an old handle
    // cannot come to mean a newer item.
    TreeItem item = ++last_;
    // Adding to a std::map leaves references to its other elements valid, so `siblings` and
    // `position`, found before this line, can still be used on the next one.
    items_[item] = Item{parent == kTreeRoot ? 0 : parent, text, image, selectedImage, false, {}};
    siblings->insert(position, item);
    return item;
  }
  bool DeleteItem(TreeItem item) override {
    auto found = items_.find(item);
    if (found == items_.end()) return false;
    // Walks a copy, because each recursive call erases the child from the original list. Children
    // go first, so no item is left whose parent is missing.
    for (TreeItem child : std::vector<TreeItem>(found->second.children)) DeleteItem(child);
    // A stored parent of 0 has to be turned back into kTreeRoot, the value by which Children finds
    // the top list.
    std::vector<TreeItem>* siblings =
        Children(found->second.parent ? found->second.parent : kTreeRoot);
    siblings->erase(std::find(siblings->begin(), siblings->end(), item));
    // Runs for every item of the subtree, so a selection deep inside it is cleared too.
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
    // The single = is meant: it sets the flag and gives true, and it is reached only for a known
    // item.
    return found != items_.end() && (found->second.expanded = true);
  }
  // Assigns on purpose. A known item is never 0, so the assignment counts as true; an unknown one
  // leaves the selection as it was.
  bool SelectItem(TreeItem item) override { return items_.count(item) && (selected_ = item); }
  TreeItem GetSelectedItem() const override { return selected_; }
  TreeItem GetChildItem(TreeItem item) const override {
    auto found = items_.find(item);
    return found == items_.end() || found->second.children.empty() ? 0 : found->second.children[0];
  }
  TreeItem GetNextSiblingItem(TreeItem item) const override {
    auto found = items_.find(item);
    if (found == items_.end()) return 0;
    // The at() call would throw for a missing parent, but DeleteItem removes children before their
    // parent, so a known item's parent is known too.
    const auto& siblings = found->second.parent ? items_.at(found->second.parent).children : top_;
    auto position = std::find(siblings.begin(), siblings.end(), item);
    return position + 1 == siblings.end() ? 0 : *(position + 1);
  }
  TreeItem GetParentItem(TreeItem item) const override {
    auto found = items_.find(item);
    // Gives 0 for a top item as well as for an unknown one; a caller cannot tell them apart here.
    return found == items_.end() ? 0 : found->second.parent;
  }

  // One line per item, indented by depth: label, images, and "+" when expanded.
  std::string Dump() const {
    std::string out;
    for (TreeItem item : top_) Dump(item, 0, out);
    return out;
  }
  bool IsExpanded(TreeItem item) const { return items_.count(item) && items_.at(item).expanded; }
  std::size_t Count() const { return items_.size(); }
  TreeItem Top() const { return top_.empty() ? 0 : top_[0]; }
  const Item& At(TreeItem item) const { return items_.at(item); }
  // The item labelled `text` (the first met), or 0.
  TreeItem ByText(const std::string& text) const {
    // The map is ordered by handle and handles count up, so among equal labels the item inserted
    // earliest is returned.
    for (const auto& [item, data] : items_)
      if (data.text == text) return item;
    return 0;
  }

 private:
  // Null means that the parent is unknown. The pointer leads into the stored item, so it must not
  // be used after that item is erased.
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

}  // namespace

namespace test {
// Placed in namespace test because the suite and the names its registration creates live there.
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, TreeBindingTest, ::testing::Types<MemoryTree>);
}  // namespace test

namespace {

TEST(TreeBindingLimits, AMoveThatWouldNestDeeperThanAFileMayHoldIsRefused) {
  test::TempHome home;
  // A chain of folders `depth` deep (the top folder is 1) and a folder "s" two levels high.
  auto document = [](int depth) {
    // For depth 4 the chain is d2, d3, d4, each inside the one before, with "s" beside it under
    // the top. The second loop closes as many folders as the first opened.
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
    // Moving "s" adds two levels below the chain. With the chain at kMaxDepth - 2, s lands on
    // kMaxDepth - 1 and s1 exactly on kMaxDepth; one folder more would put s1 at kMaxDepth + 1.
    bool moves;
  } rows[] = {{"fits exactly", CXmlDocumentWrapper::kMaxDepth - 2, true},
              {"one level too deep", CXmlDocumentWrapper::kMaxDepth - 1, false}};
  for (const Row& row : rows) {
    // Each row overwrites the file, so what the previous row saved does not reach the next store.
    test::WriteFile(home.home() + "stashwell.xml", document(row.chain));
    CCollectionStore store(home.home());
    store.Load();
    MemoryTree tree;
    CTreeNodeBinding binding(tree, &store);
    binding.Fill();
    const std::string deepest = "d" + std::to_string(row.chain);
    const TreeItem target = binding.FindItemByKey(deepest);
    ASSERT_NE(target, 0u) << row.name;
    // Asked before the change is applied, while "s" still lies under the top. The check, the store
    // and the mirror must all draw the limit at the same depth; otherwise the tree would show a
    // move the document lacks, or the reverse.
    EXPECT_EQ(binding.CanMove(target, binding.FindItemByKey("s")), row.moves) << row.name;
    const CollectionChange move{ChangeType::kMoved, NODE_UNDEFINED, deepest, "s", "", "", ""};
    EXPECT_EQ(ApplyCollectionChange(store, move), row.moves) << row.name;
    EXPECT_EQ(binding.MirrorChange(move), row.moves) << row.name;
    ASSERT_TRUE(store.Save()) << row.name;
    // What the file holds afterwards: the folder and its page, under the chain or where they were.
    CCollectionStore reread(home.home());
    reread.Load();
    CStashwellNode* s1 = nullptr;
    // Stops the test if the page is missing, since s1 would be null and is dereferenced below.
    ASSERT_TRUE(reread.FindNode("s1", s1)) << row.name << ": the page is still in the file";
    std::string parent;
    // The first parent is "s"; the second is the folder holding it, which is the end of the chain
    // after a move and the top after a refusal.
    s1->GetParent()->GetParent()->GetKey(parent);
    EXPECT_EQ(parent, row.moves ? deepest : "root") << row.name;
  }
}

}  // namespace
}  // namespace stashwell
