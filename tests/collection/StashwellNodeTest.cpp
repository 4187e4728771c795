// Collection nodes: kinds, attributes and the overrides of each class.

#include <gtest/gtest.h>

#include "collection/CollectionStore.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// Loads one small collection from a temporary home into a store and checks what its node objects
// report and change. SetUp writes this document and loads it before a test runs, so tests may edit
// the tree freely. Node looks an entry up by key through the store, while Provisional wraps a
// child element of the root by position, which also reaches elements the store does not index.
// Both work on the same underlying elements, so a change made through one object shows through the
// other.
constexpr const char* kDocument = R"(<FOLDER KEY="root" NAME="Top">
  <FOLDER KEY="f" NAME="Folder" VALUE="\Folder"><!-- note -->
    <HTML KEY="h1" NAME="First" VALUE="vh" LINK="https://a.example/"/>
    <LINK KEY="l1" NAME="Second" VALUE="vl" LINK="https://b.example/"/>
    <FOLDER KEY="f2" NAME="Third"/>
  </FOLDER>
  <FOLDER KEY="empty" NAME="Empty"/>
  <HTML KEY="h2" NAME="Page" key="lower"><FOLDER KEY="inside"/></HTML>
  <LINK KEY="l2"><HTML KEY="inside2"/></LINK>
  <folder KEY="lower"/><Folder KEY="mixed"/><UNDEFINED KEY="undef"/>
  <FOLDER KEY="nameless"/>
</FOLDER>)";

class StashwellNodeTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    // The document has to be on disk before Load runs.
    test::WriteFile(temp_.home() + "stashwell.xml", kDocument);
    store_ = std::make_unique<CCollectionStore>(temp_.home());
    store_->Load();
  }
  CStashwellNode* Node(const std::string& key) {
    CStashwellNode* node = nullptr;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. With an unknown
    // key the test is marked failed and the pointer keeps what FindNode left in it.
    EXPECT_TRUE(store_->FindNode(key, node)) << key;
    return node;
  }
  // A provisional node on the `i`-th child node of the root element.
  CStashwellNode Provisional(int i) {
    // The position counts child nodes of the root from 0, so 0 is "f" and 7 is "nameless". The
    // parent is the root node whichever child is taken.
    return CStashwellNode(store_->GetRootNode()->Element().ChildAt(i), store_->GetRootNode(),
                          store_.get());
  }
  std::unique_ptr<CCollectionStore> store_;
};

TEST_F(StashwellNodeTest, KindAndNameHelpers) {
  struct Row {
    int kind;
    const char* name;
    bool known;
  };
  // Numbers outside 1 to 3 return false but still overwrite the name with "UNDEFINED", so a caller
  // may print it without looking at the result.
  for (const Row& row :
       {Row{0, "UNDEFINED", false}, Row{1, "FOLDER", true}, Row{2, "HTML", true},
        Row{3, "LINK", true}, Row{7, "UNDEFINED", false}, Row{-1, "UNDEFINED", false}}) {
    std::string name;
    EXPECT_EQ(KindName(row.kind, name), row.known) << row.kind;
    EXPECT_EQ(name, row.name) << row.kind;
  }
  const char* attributes[] = {"KEY", "NAME", "VALUE", "LINK", "", ""};
  // The last pass asks for -1 and the one before it for 4, one past LINK. Both succeed and replace
  // "old" with an empty string, unlike KindName, which reports an unknown number.
  for (int i = 0; i < 6; ++i) {
    std::string name = "old";
    EXPECT_TRUE(AttributeName(i == 5 ? -1 : i, name));
    EXPECT_EQ(name, attributes[i]) << i;
  }
}

TEST_F(StashwellNodeTest, KindComesFromTheExactElementNameAndIsAskedAgainUntilKnown) {
  // Children of the root: 0 f, 1 empty, 2 h2, 3 l2, 4 folder, 5 Folder, 6 UNDEFINED.
  struct Row {
    int child;
    int kind;
  };
  for (Row row : {Row{0, 1}, Row{2, 2}, Row{3, 3}, Row{4, 0}, Row{5, 0}, Row{6, 0}})
    EXPECT_EQ(Provisional(row.child).GetKind(), row.kind) << "child " << row.child;
  CStashwellNode lower = Provisional(4);
  EXPECT_EQ(lower.GetKind(), 0);
  // Renames the element beneath the node object, which is not told. The next GetKind finds FOLDER
  // because the earlier answer of 0 was not kept.
  lower.Element().Node().set_name("FOLDER");
  EXPECT_EQ(lower.GetKind(), 1) << "a kind of 0 is not cached";
  lower.Element().Node().set_name("LINK");
  EXPECT_EQ(lower.GetKind(), 1) << "a recognised kind is cached";
}

TEST_F(StashwellNodeTest, LinkValueReadsEmptyAndCannotChange) {
  CStashwellNode* link = Node("l1");
  std::string value = "old";
  EXPECT_TRUE(link->GetValue(value));
  EXPECT_EQ(value, "");
  // Setting a link's value reports success but writes nothing: the generic GetAttribute, which
  // skips the link's override, still finds the "vl" of the document.
  EXPECT_TRUE(link->SetValue("new"));
  EXPECT_TRUE(link->GetAttribute("VALUE", value));
  EXPECT_EQ(value, "vl");
  // A page has no such override, so the same call returns its stored VALUE.
  EXPECT_TRUE(Node("h1")->GetValue(value));
  EXPECT_EQ(value, "vh");
}

TEST_F(StashwellNodeTest, FolderHasNoLink) {
  std::string link = "untouched";
  EXPECT_FALSE(Node("f")->GetLink(link));
  EXPECT_EQ(link, "untouched");
  EXPECT_FALSE(Node("f")->SetLink("x"));
  // Also shows that the refused SetLink did not leave a LINK attribute behind.
  EXPECT_FALSE(Node("f")->GetAttribute("LINK", link));
  EXPECT_TRUE(Node("h1")->GetLink(link));
  EXPECT_EQ(link, "https://a.example/");
}

TEST_F(StashwellNodeTest, SettersNeverCreateAndAddAttributeReplaces) {
  CStashwellNode* nameless = Node("nameless");
  std::string name = "untouched";
  // This element carries a KEY and nothing else, so there is no NAME to overwrite and the setter
  // fails.
  EXPECT_FALSE(nameless->SetName("x"));
  EXPECT_FALSE(nameless->GetName(name));
  EXPECT_EQ(name, "untouched");
  // Without a second argument the attribute is created empty, which GetName then reports as
  // success with "", not as missing.
  EXPECT_TRUE(nameless->AddAttribute("NAME"));
  EXPECT_TRUE(nameless->GetName(name));
  EXPECT_EQ(name, "");
  EXPECT_TRUE(nameless->AddAttribute("NAME", "x"));
  // KEY and one NAME: the second AddAttribute overwrote the empty NAME instead of adding another.
  EXPECT_EQ(nameless->Element().AttributeCount(), 2);
  EXPECT_TRUE(nameless->GetName(name));
  EXPECT_EQ(name, "x");
  // A change through one object is seen through every other object of the same element.
  CStashwellNode view = Provisional(7);
  EXPECT_TRUE(view.GetName(name));
  EXPECT_EQ(name, "x");
}

TEST_F(StashwellNodeTest, AttributeNamesMatchExactly) {
  std::string key;
  ASSERT_TRUE(Node("h2")->GetKey(key));
  EXPECT_EQ(key, "h2") << "\"key\" is not the KEY";
  EXPECT_TRUE(Node("h2")->GetAttribute("key", key));
  EXPECT_EQ(key, "lower");
}

TEST_F(StashwellNodeTest, ChildrenAndFolderness) {
  struct Row {
    const char* key;
    bool folder;
    bool hasChildren;
  };
  for (Row row : {Row{"root", true, true}, Row{"f", true, true}, Row{"empty", true, false},
                  Row{"h2", false, false}, Row{"l2", false, false}, Row{"h1", false, false}}) {
    EXPECT_EQ(Node(row.key)->IsFolder(), row.folder) << row.key;
    // "h2" and "l2" both have an element inside them in the document, yet report no children,
    // because pages and links are leaves whatever their elements hold.
    EXPECT_EQ(Node(row.key)->HasChildren(), row.hasChildren) << row.key;
  }
  EXPECT_EQ(store_->GetRootNode(), Node("root"));
}

TEST_F(StashwellNodeTest, GetChildrenListsIndexedChildrenInDocumentOrder) {
  std::vector<CStashwellNode*> children;
  EXPECT_TRUE(Node("f")->GetChildren(children));
  // Three and not four, since the comment at the start of "f" is no node. ASSERT stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0], Node("h1"));
  EXPECT_EQ(children[1], Node("l1"));
  EXPECT_EQ(children[2], Node("f2"));
  EXPECT_EQ(children[0]->GetParent(), Node("f"));
  std::vector<CStashwellNode*> again;
  Node("f")->GetChildren(again);
  EXPECT_EQ(again, children) << "two calls give the same objects";

  children.clear();
  EXPECT_TRUE(Node("empty")->GetChildren(children));
  EXPECT_TRUE(children.empty());
  // A leftover entry shows that the call empties the list even when it fails.
  children.push_back(nullptr);
  EXPECT_FALSE(Node("h2")->GetChildren(children));
  EXPECT_TRUE(children.empty());
  // Elements of unknown names, and anything below pages and links, are not nodes.
  std::vector<CStashwellNode*> top;
  store_->GetRootNode()->GetChildren(top);
  // The root has eight child elements. Left out are "folder", "Folder" and UNDEFINED, which leaves
  // f, empty, h2, l2 and nameless.
  EXPECT_EQ(top.size(), 5u);
  CStashwellNode* unused = nullptr;
  for (const char* key : {"inside", "inside2", "lower", "mixed", "undef"})
    EXPECT_FALSE(store_->FindNode(key, unused)) << key;
}

TEST_F(StashwellNodeTest, EmptyElementHandleHasNothing) {
  CFolderNode node(CXmlNodeWrapper(), nullptr, store_.get());
  std::string out = "untouched";
  EXPECT_FALSE(node.GetKey(out));
  EXPECT_FALSE(node.GetName(out));
  EXPECT_FALSE(node.GetValue(out));
  EXPECT_FALSE(node.SetName("x"));
  EXPECT_FALSE(node.AddAttribute("NAME", "x"));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(node.HasChildren());
  // The kind is read from the element, so it is 0 here although the object is a CFolderNode.
  EXPECT_EQ(node.GetKind(), 0);
  std::vector<CStashwellNode*> children;
  // A folder without an element still succeeds with an empty list, whereas the page "h2" above
  // returned false.
  EXPECT_TRUE(node.GetChildren(children));
  EXPECT_TRUE(children.empty());
}

TEST_F(StashwellNodeTest, AssignAndCopyTakeElementKindAndParent) {
  CStashwellNode* page = Node("h1");
  CStashwellNode copy(*page);
  EXPECT_EQ(copy.Element(), page->Element());
  EXPECT_EQ(copy.GetParent(), page->GetParent());
  // Starts as a link without element, parent or store. After Assign it reports kind 2, the page's,
  // although its C++ class is still CLinkNode.
  CLinkNode other(CXmlNodeWrapper(), nullptr, nullptr);
  other.Assign(*page);
  EXPECT_EQ(other.GetKind(), 2);
  EXPECT_EQ(other.GetParent(), Node("f"));
  std::string key;
  EXPECT_TRUE(other.GetKey(key));
  EXPECT_EQ(key, "h1");
}

}  // namespace
}  // namespace stashwell
