// Change notices applied to a store: each kind once, and again without further change.

#include "browser/StoreNoticeApplier.h"

#include <gtest/gtest.h>

#include "collection/CollectionStore.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// Drives one CCollectionStore through added, label-changed, moved and deleted notices and compares
// the whole tree, written as text, after the main stages. Dump writes a node as
// key(name,value,link) and recurses into its children between square brackets, so a change of
// order or nesting shows up as a text difference. The fixture's Apply sends each notice through
// ApplyNoticeToStore. The stages build on one another in a single store, so their order matters.
std::string Dump(CStashwellNode* node) {
  std::string key, name, value, link;
  node->GetKey(key), node->GetName(name), node->GetValue(value), node->GetLink(link);
  std::string out = key + "(" + name + "," + value + "," + link + ")";
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  if (children.empty()) return out;
  out += "[";
  for (size_t i = 0; i < children.size(); ++i) out += (i ? " " : "") + Dump(children[i]);
  return out + "]";
}

class StoreNoticeApplierTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    store_ = std::make_unique<CCollectionStore>(temp_.home());
    store_->Load();
    root_ = Key(store_->GetRootNode());
  }
  static std::string Key(CStashwellNode* node) {
    std::string key;
    node->GetKey(key);
    return key;
  }
  // Applies twice; the second time must change nothing.
  void Apply(uint32_t message, int32_t w, int32_t l, PanelNotice n) {
    ApplyNoticeToStore(*store_, message, w, l, n);
    const std::string once = Children();
    ApplyNoticeToStore(*store_, message, w, l, n);
    EXPECT_EQ(Children(), once) << "message " << message << " applied twice, key " << n.nodeKey;
  }
  std::string Children() {
    // Cuts off the root's own fields at the first '[', so expectations needn't spell them out.
    // This needs root fields without a '['; a root with no children gives an empty string.
    const std::string all = Dump(store_->GetRootNode());
    const size_t open = all.find('[');
    return open == std::string::npos ? "" : all.substr(open);
  }
  std::unique_ptr<CCollectionStore> store_;
  std::string root_;
};

TEST_F(StoreNoticeApplierTest, AddsRenamesMovesAndDeletesLikeATreeBinding) {
  ASSERT_EQ(Children(), "") << "starts from an empty collection";
  // In an added notice the first key is the parent and the second the new node; name, value and
  // link follow. The first number is 1 for the folders here, 2 for pages and 3 for links.
  Apply(WM_PANEL_NODE_ADDED, 1, 0, {root_, "f1", "New Folder", "\\New Folder", ""});
  Apply(WM_PANEL_NODE_ADDED, 1, 0, {root_, "f2", "Two", "\\Two", ""});
  Apply(WM_PANEL_NODE_ADDED, 2, 0, {"f1", "h1", "Page", "Page", "https://a.example/"});
  Apply(WM_PANEL_NODE_ADDED, 3, 0, {"f1", "l1", "Link", "", "https://b.example/"});
  Apply(WM_PANEL_NODE_ADDED, 1, 0, {"f1", "f3", "Inner", "\\Inner", ""});
  Apply(WM_PANEL_NODE_ADDED, 2, 0, {"f3", "h2", "Deep", "Deep", "https://c.example/"});
  Apply(WM_PANEL_NODE_ADDED, 2, 0, {"h1", "bad", "under a page", "", ""});
  Apply(WM_PANEL_NODE_ADDED, 2, 0, {"nowhere", "bad2", "no parent", "", ""});
  EXPECT_EQ(
      Children(),
      "[f1(New Folder,\\New Folder,)[h1(Page,Page,https://a.example/) l1(Link,,https://b.example/) "
      "f3(Inner,\\Inner,)[h2(Deep,Deep,https://c.example/)]] f2(Two,\\Two,)]");

  // Here the second number gives the kind. A folder's value is rebuilt as a backslash plus the new
  // name, a page's value becomes the name itself, and a link's value stays empty.
  Apply(WM_PANEL_LABEL_CHANGED, 1, 1, {"", "f1", "Renamed", "", ""});
  Apply(WM_PANEL_LABEL_CHANGED, 1, 2, {"", "h1", "Page 2", "", ""});
  Apply(WM_PANEL_LABEL_CHANGED, 1, 3, {"", "l1", "Link 2", "", ""});
  EXPECT_EQ(
      Children(),
      "[f1(Renamed,\\Renamed,)[h1(Page 2,Page 2,https://a.example/) l1(Link 2,,https://b.example/) "
      "f3(Inner,\\Inner,)[h2(Deep,Deep,https://c.example/)]] f2(Two,\\Two,)]");

  Apply(WM_PANEL_NODE_MOVED, 0, 0, {"f2", "f1", "", "", ""});  // the folder with its whole subtree
  Apply(WM_PANEL_NODE_MOVED, 0, 0, {"f3", "f2", "", "", ""});  // into its own subtree: refused
  Apply(WM_PANEL_NODE_MOVED, 0, 0, {"f2", "f2", "", "", ""});  // onto itself: refused
  EXPECT_EQ(
      Children(),
      "[f2(Two,\\Two,)[f1(Renamed,\\Renamed,)[h1(Page 2,Page 2,https://a.example/) "
      "l1(Link 2,,https://b.example/) f3(Inner,\\Inner,)[h2(Deep,Deep,https://c.example/)]]]]");
  for (const char* key : {"f1", "h1", "l1", "f3", "h2"}) {
    CStashwellNode* node = nullptr;
    EXPECT_TRUE(store_->FindNode(key, node)) << key << " still indexed after the move";
  }
  // h2 leaves f3 before f1 is deleted, so it must survive while h1, l1 and f3 go with f1.
  Apply(WM_PANEL_NODE_MOVED, 0, 0, {root_, "h2", "", "", ""});
  Apply(WM_PANEL_NODE_DELETED, 0, 0, {"", "f1", "", "", ""});
  Apply(WM_PANEL_NODE_DELETED, 0, 0, {"", root_, "", "", ""});  // the root stays
  EXPECT_EQ(Children(), "[f2(Two,\\Two,) h2(Deep,Deep,https://c.example/)]");
  CStashwellNode* gone = nullptr;
  EXPECT_FALSE(store_->FindNode("f3", gone)) << "nothing of the deleted subtree stays indexed";
}

}  // namespace
}  // namespace stashwell
