// The collection tree control in a real window on a real store: fill, rename, delete, new folder,
// drag and drop, the context menu, opening entries, two trees kept in step by real panel notices,
// and the remembered selection.

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/PanelNotification.h"
#include "collection/CollectionStore.h"
#include "collection/StashwellNode.h"
#include "panel/TreeCtrl.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// Eight entries: three folders below the top, two pages and two links, reaching three levels deep.
// SetUp writes it as the collection file, so every key and count expected below derives from it.
// The ampersand in the name of p2 is escaped here, so a wrong decoding shows up in the first dump.
constexpr const char* kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<FOLDER KEY="root" NAME="Top">
  <FOLDER KEY="a" NAME="A" VALUE="\A">
    <FOLDER KEY="a1" NAME="A1" VALUE="\A1">
      <HTML KEY="p1" NAME="P1" VALUE="P1" LINK="https://one.example/"/>
      <LINK KEY="l1" NAME="L1" VALUE="L1" LINK="https://two.example/"/>
    </FOLDER>
    <HTML KEY="p2" NAME="P2 &amp; co" VALUE="P2" LINK="https://three.example/"/>
  </FOLDER>
  <FOLDER KEY="b" NAME="B" VALUE="\B"/>
  <LINK KEY="l2" NAME="L2" VALUE="L2" LINK="https://four.example/"/>
</FOLDER>
)";

// What Dump gives for kDocument: the NAME of each entry, two spaces for each level. P1 lies three
// levels below the top and so gets six spaces. Tests compare with it again after refused
// operations to show that the tree is unchanged.
constexpr const char* kFilled =
    "Top\n"
    "  A\n"
    "    A1\n"
    "      P1\n"
    "      L1\n"
    "    P2 & co\n"
    "  B\n"
    "  L2\n";

// Notes down what the tree asks of its owner, so a test can check the count and the order of the
// calls without a browser. An empty string in links is a real call that emptied the box, not a
// missing one.
class RecordingOwner : public ITreeOwner {
 public:
  void SetLinkText(const std::string& text) override { links.push_back(text); }
  int NavigateBrowser(const std::string& url) override {
    navigations.push_back(url);
    return 0;
  }
  void CloseBand() override { ++closes; }
  std::vector<std::string> links, navigations;
  int closes = 0;
};

// Runs the main loop until `done` holds, for at most five seconds.
bool RunUntil(const std::function<bool()>& done) {
  // The steady clock keeps the limit at five seconds even if the system time is set while waiting.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tested before the limit and before any event is handled, so a condition that
  // already holds returns at once without running the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration must not block: with no event pending, a blocking one could wait past the
    // limit. The short sleep, taken when nothing was dispatched, keeps the wait from using a whole
    // processor.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The text the row's label shows (not the text of its edit box).
std::string Shown(Gtk::Label* label) {
  // A missing row gives a text of its own, so a comparison fails with a readable message instead
  // of reading through a null label.
  if (label == nullptr) return "<no row>";
  return label->get_text();
}

// The first controller of `type` on `widget`.
GObject* ControllerOf(GtkWidget* widget, GType type) {
  if (widget == nullptr) return nullptr;
  // The list of controllers comes with a reference that the caller owns, hence the unref before
  // the return.
  GListModel* controllers = gtk_widget_observe_controllers(widget);
  GObject* found = nullptr;
  for (guint i = 0; found == nullptr && i < g_list_model_get_n_items(controllers); ++i) {
    // Getting an item adds a reference, which is dropped in the same round even for the match. The
    // widget still holds the controller, so the returned pointer is borrowed and must not be used
    // after the widget is gone.
    GObject* controller = G_OBJECT(g_list_model_get_item(controllers, i));
    if (G_TYPE_CHECK_INSTANCE_TYPE(controller, type)) found = controller;
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  return found;
}

// The row widget that shows `item`, or null.
GtkWidget* RowOf(CTreeCtrl& tree, TreeItem item) {
  // The label sits inside a tree expander, and that ancestor is taken as the row. An item without
  // a label, such as one in a collapsed folder, gives null.
  Gtk::Label* label = tree.LabelOf(item);
  return label != nullptr ? gtk_widget_get_ancestor(GTK_WIDGET(label->gobj()), GTK_TYPE_TREE_EXPANDER)
                          : nullptr;
}

// The middle of the row of `item`, in the list view's coordinates (the list view's controllers
// find the row from there); false while the row is not laid out.
bool PointOf(CTreeCtrl& tree, TreeItem item, double& x, double& y) {
  // A label can exist before it has been given a size. Its middle would then be a meaningless
  // point, so width 0 counts as not ready and callers retry through RunUntil.
  Gtk::Label* label = tree.LabelOf(item);
  if (label == nullptr || label->get_width() == 0) return false;
  return label->translate_coordinates(tree.View(), label->get_width() / 2.0,
                                      label->get_height() / 2.0, x, y);
}

// The list view's click gesture for `button`.
GObject* ClickGesture(CTreeCtrl& tree, guint button) {
  // The type alone does not tell click gestures apart, so the button is compared too. As in
  // ControllerOf, the result is borrowed from the widget.
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(tree.View().gobj()));
  GObject* found = nullptr;
  for (guint i = 0; found == nullptr && i < g_list_model_get_n_items(controllers); ++i) {
    GObject* controller = G_OBJECT(g_list_model_get_item(controllers, i));
    if (GTK_IS_GESTURE_CLICK(controller) &&
        gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(controller)) == button)
      found = controller;
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  return found;
}

// One panel: a real window holding a real tree control.
struct Panel {
  // The owner is set before anything else because the tree may report to it as soon as it is
  // filled: a remembered selection sends its address to the link box while Open is still running.
  // InitTree is left to Open.
  Panel() {
    tree.SetOwner(&owner);
    window.set_default_size(300, 400);
    window.set_child(tree);
    window.present();
  }
  // The tree is a member, not a widget owned by the window, so it is taken out before the members
  // are destroyed.
  ~Panel() { window.unset_child(); }
  // Members are destroyed in reverse order: the window, then the tree, then the owner. The owner
  // must stay declared before the tree, which holds a pointer to it.
  RecordingOwner owner;
  CTreeCtrl tree;
  Gtk::Window window;
};

// Runs the control on files under a temporary home. SetUp writes the files, Open makes a panel and
// fills its tree, and the static helpers read the store, the registry or the tree's items, so that
// a test can compare what the tree shows with what was really stored.
class TreeCtrlTest : public test::TempHomeTest {
 protected:
  // Runs once, before the first test makes a widget; GTK widgets cannot be made before the toolkit
  // is initialised.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check()) << "no display";
    Gtk::init_gtkmm_internals();
  }
  // The pages p1 and p2 get a snapshot file, the links none. The text of each file contains its
  // key, so an exported copy can be traced to its source.
  void SetUp() override {
    test::WriteFile(temp_.home() + "stashwell.xml", kDocument);
    for (const char* key : {"p1", "p2"})
      test::WriteFile(Snapshot(key), std::string("snapshot ") + key);
  }
  // The order matters: the panels go first, while the notices and the store their trees work with
  // still exist. Left to the fixture's destructor, they would outlive both.
  void TearDown() override {
    panels_.clear();
    StopPanelNotification();
    ReleaseCollectionStore();
  }

  // Waits until the top entry has a label, since rows are made by the main loop and not by
  // InitTree itself. The reference stays good when a second panel is opened: the vector holds
  // pointers, so growing it does not move the trees.
  CTreeCtrl& Open(const std::function<void()>& beforeInit = {}) {
    panels_.push_back(std::make_unique<Panel>());
    if (beforeInit) beforeInit();
    CTreeCtrl& tree = panels_.back()->tree;
    EXPECT_EQ(tree.InitTree(), 1);
    EXPECT_TRUE(RunUntil([&] { return tree.LabelOf(tree.FindItemByKey("root")) != nullptr; }))
        << "the rows are shown";
    return tree;
  }
  // Panels are numbered from 0 in the order they were opened; a number out of range throws.
  RecordingOwner& OwnerOf(size_t panel) { return panels_.at(panel)->owner; }

  std::string Snapshot(const std::string& key) const {
    return temp_.home() + "Stashwell/" + key + ".html";
  }
  // Asks the store directly, past the tree, so that a change shown in the tree but not stored is
  // noticed. Null means the key is not in the store.
  static CStashwellNode* Node(const std::string& key) {
    CStashwellNode* node = nullptr;
    return GetCollectionStore().FindNode(key, node) ? node : nullptr;
  }
  // The preset text remains when the entry is missing, so a lost entry cannot pass for one whose
  // attribute is empty.
  static std::string Attr(const std::string& key, const char* name) {
    std::string value = "<none>";
    if (CStashwellNode* node = Node(key)) node->GetAttribute(name, value);
    return value;
  }
  static std::string ParentKey(const std::string& key) {
    std::string parent = "<none>";
    if (CStashwellNode* node = Node(key); node && node->GetParent())
      node->GetParent()->GetKey(parent);
    return parent;
  }
  // The tree's items, one label a line, indented by depth.
  static std::string Dump(const CTreeCtrl& tree) {
    // Walks the items, not the visible rows, so entries in collapsed folders are listed as well.
    // If there is no top entry, the result is empty.
    std::string out;
    Dump(tree, tree.FindItemByKey("root"), 0, out);
    return out;
  }
  // Goes through the siblings from item on and descends into the children of each; item 0 ends
  // both the loop and the recursion.
  static void Dump(const CTreeCtrl& tree, TreeItem item, int depth, std::string& out) {
    for (; item != 0; item = tree.GetNextSiblingItem(item)) {
      std::string text;
      tree.GetItemText(item, text);
      out += std::string(depth * 2, ' ') + text + "\n";
      Dump(tree, tree.GetChildItem(item), depth + 1, out);
      // At depth 0 just the top entry is wanted, so the loop stops before looking at its siblings.
      if (depth == 0) break;
    }
  }
  // Reads the remembered key from the registry itself, so the tests check what was written and not
  // what the tree believes it wrote.
  static std::string Registered() {
    return registry::GetString(registry::Root::CurrentUser, "Software\\TreeCtrl", "SelectItem")
        .value_or("<none>");
  }

  // One entry for each Open call. Clearing it closes the panels, which one test does itself to
  // close a panel in the middle of an edit.
  std::vector<std::unique_ptr<Panel>> panels_;
};

// Checks the first start, with nothing remembered. The whole collection must be present as items
// even though rows exist just for the top entry and its direct children.
TEST_F(TreeCtrlTest, FillsFromTheStoreWithOnlyTheTopExpandedAndCreatesTheSelectionValue) {
  CTreeCtrl& tree = Open();
  EXPECT_EQ(Dump(tree), kFilled);
  EXPECT_TRUE(tree.IsExpanded(tree.FindItemByKey("root")));
  EXPECT_FALSE(tree.IsExpanded(tree.FindItemByKey("a")));
  EXPECT_EQ(tree.LabelOf(tree.FindItemByKey("p2")), nullptr) << "inside a collapsed folder";
  EXPECT_EQ(tree.GetSelectedItem(), 0u);
  // The value written on the first start has 36 characters with a dash after the eighth, the usual
  // shape of a UUID in text form. It matches no entry, so nothing is selected from it.
  const std::string placeholder = Registered();
  EXPECT_EQ(placeholder.size(), 36u) << placeholder;
  EXPECT_EQ(placeholder[8], '-');
  EXPECT_EQ(tree.FindItemByKey(placeholder), 0u);
  int image = -1, selectedImage = -1;
  ASSERT_TRUE(tree.GetItemImages(tree.FindItemByKey("l2"), image, selectedImage));
  EXPECT_EQ(image, kImageLink);
  EXPECT_NE(tree.Window(), 0u);
}

// The kind of entry decides what a rename does to VALUE: a folder gets a backslash and the name
// ("Folder T" gives "\Folder T"), a page gets the name itself, and a link keeps its old VALUE. An
// empty folder name therefore leaves a single backslash.
TEST_F(TreeCtrlTest, RenameThroughTheEditBoxSetsNameAndValueByKind) {
  CTreeCtrl& tree = Open();
  struct Row {
    const char* key;
    const char* text;
    const char* value;
    const char* shown;
  } rows[] = {
      {"a", "Folder T", "\\Folder T", "Folder T"},
      {"p2", "Page & T", "Page & T", "Page & T"},
      {"l1", "Link T", "L1", "Link T"},  // a link keeps its VALUE
      // An empty name is accepted; the row shows a placeholder, never an empty frame.
      {"b", "", "\\", "(no name)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    TreeItem item = tree.FindItemByKey(row.key);
    ASSERT_TRUE(tree.EditLabel(item));
    // EditLabel only asks for the edit; the box appears once the main loop has run, and EditorOf
    // is null until then.
    ASSERT_TRUE(RunUntil([&] { return tree.EditorOf(item) != nullptr; }));
    EXPECT_TRUE(tree.IsEditingLabel());
    Gtk::Entry* editor = tree.EditorOf(item);
    editor->set_text(row.text);
    g_signal_emit_by_name(editor->gobj(), "activate");  // what Enter in the edit box does
    // No waiting here: the signal runs its handlers before it returns, so the edit has ended and
    // the store has the new name by this line.
    EXPECT_FALSE(tree.IsEditingLabel());
    EXPECT_EQ(Attr(row.key, "NAME"), row.text);
    EXPECT_EQ(Attr(row.key, "VALUE"), row.value);
    std::string text;
    tree.GetItemText(item, text);
    // For the last row the item's text is still empty while its label shows "(no name)". The
    // placeholder is for display and must not get into the stored name.
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(Shown(tree.LabelOf(item)), row.shown);
  }
  EXPECT_EQ(tree.CommitLabelEdit(), 0) << "no edit box open";
}

// The typed text has to be taken from the open box, as no "activate" signal is sent. The first
// call returns 1 and closes the box; the second finds no edit and returns 0.
TEST_F(TreeCtrlTest, CommitLabelEditAnnouncesTheTextInTheBoxWhileItIsOpen) {
  CTreeCtrl& tree = Open();
  TreeItem item = tree.FindItemByKey("l2");
  tree.EditLabel(item);
  ASSERT_TRUE(RunUntil([&] { return tree.EditorOf(item) != nullptr; }));
  tree.EditorOf(item)->set_text("typed");
  EXPECT_EQ(tree.CommitLabelEdit(), 1);  // Enter seen by the panel, or Escape
  EXPECT_EQ(tree.EditorOf(item), nullptr);
  EXPECT_EQ(Attr("l2", "NAME"), "typed");
  EXPECT_EQ(tree.CommitLabelEdit(), 0);
}

// The key controllers of a widget, in the phase they run in.
GObject* KeyController(GtkWidget* widget, GtkPropagationPhase phase) {
  // A widget can hold several key controllers, so the phase picks the wanted one. The first match
  // is returned, borrowed from the widget as in ControllerOf.
  GListModel* controllers = gtk_widget_observe_controllers(widget);
  GObject* found = nullptr;
  for (guint i = 0; found == nullptr && i < g_list_model_get_n_items(controllers); ++i) {
    GObject* controller = G_OBJECT(g_list_model_get_item(controllers, i));
    if (GTK_IS_EVENT_CONTROLLER_KEY(controller) &&
        gtk_event_controller_get_propagation_phase(GTK_EVENT_CONTROLLER(controller)) == phase)
      found = controller;
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  return found;
}

// F2 is sent to the list view's controller in the bubble phase, Escape to the edit box's
// controller in the capture phase, which runs before the box's own key handling. Escape does not
// discard the text: "kept" must end up in the store and on the row.
TEST_F(TreeCtrlTest, F2OpensTheSelectedLabelAndEscapeStillAnnouncesTheTypedText) {
  CTreeCtrl& tree = Open();
  tree.SelectItemByKey("l2");
  TreeItem item = tree.FindItemByKey("l2");
  GObject* keys = KeyController(GTK_WIDGET(tree.View().gobj()), GTK_PHASE_BUBBLE);
  ASSERT_NE(keys, nullptr);
  // Receives the signal's boolean result through the last argument of the emission; true means
  // that the key was used and goes no further.
  gboolean handled = FALSE;
  g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_F2, 0, GdkModifierType(0), &handled);
  EXPECT_TRUE(handled);
  ASSERT_TRUE(RunUntil([&] { return tree.EditorOf(item) != nullptr; }));
  tree.EditorOf(item)->set_text("kept");
  GObject* escape = KeyController(GTK_WIDGET(tree.EditorOf(item)->gobj()), GTK_PHASE_CAPTURE);
  ASSERT_NE(escape, nullptr);
  g_signal_emit_by_name(escape, "key-pressed", GDK_KEY_Escape, 0, GdkModifierType(0), &handled);
  EXPECT_TRUE(handled);
  EXPECT_FALSE(tree.IsEditingLabel());
  EXPECT_EQ(Attr("l2", "NAME"), "kept");
  EXPECT_EQ(Shown(tree.LabelOf(item)), "kept");
}

// The deletion reaches the first tree through a notice, handled while its edit box is open. The
// edit must end without storing its text, or the entry would be renamed after it was deleted or
// brought back.
TEST_F(TreeCtrlTest, AnEntryDeletedByAnotherPanelWhileItsLabelIsEditedEndsTheEditQuietly) {
  CTreeCtrl& first = Open();
  CTreeCtrl& second = Open();
  TreeItem item = first.FindItemByKey("l2");
  first.EditLabel(item);
  ASSERT_TRUE(RunUntil([&] { return first.EditorOf(item) != nullptr; }));
  second.DeleteEntry(second.FindItemByKey("l2"));
  ASSERT_TRUE(RunUntil([&] { return first.FindItemByKey("l2") == 0; }));
  EXPECT_FALSE(first.IsEditingLabel());
  EXPECT_EQ(Node("l2"), nullptr);
  EXPECT_EQ(Dump(first), Dump(second));
}

TEST_F(TreeCtrlTest, FocusLeavingAnEditAnnouncesItEvenWhenThePanelClosesRightAfter) {
  // Any critical (the toolkit's own end-of-edit timeout reading a destroyed row) fails the test.
  const GLogLevelFlags fatal = g_log_set_always_fatal(
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FATAL_MASK));
  CTreeCtrl& tree = Open();
  ASSERT_TRUE(tree.SelectItemByKey("p1"));
  TreeItem item = tree.FindItemByKey("p1");
  // The second round edits the same row again, so anything the first edit left behind would show.
  for (const char* typed : {"Typed", "Typed again"}) {
    tree.EditLabel(item);
    ASSERT_TRUE(RunUntil([&] { return tree.EditorOf(item) != nullptr; }));
    tree.EditorOf(item)->set_text(typed);
    // The focus goes elsewhere in the panel: the edit ends by itself and its text is the name.
    tree.View().grab_focus();
    ASSERT_TRUE(RunUntil([&] { return Attr("p1", "NAME") == typed; })) << typed;
    EXPECT_FALSE(tree.IsEditingLabel());
  }
  // Focus leaves, and the panel closes before the edit would have ended by itself.
  tree.EditLabel(item);
  // Between the loss of focus and the closing of the panel the main loop does not run, so the end
  // of the edit is still pending when the row is destroyed.
  ASSERT_TRUE(RunUntil([&] { return tree.EditorOf(item) != nullptr; }));
  tree.View().grab_focus();
  panels_.clear();
  // Keeps the loop running for 300 milliseconds after the panel is gone, so that a timeout left
  // over from the edit fires here, while warnings are still fatal.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  RunUntil([&] { return std::chrono::steady_clock::now() > until; });
  // The mask applies to the whole process, so the earlier one is put back; otherwise a mere
  // warning in a later test would end the run.
  g_log_set_always_fatal(fatal);
}

// Deleting a page also removes its snapshot file, but deleting a folder removes just the entries
// below it: p1 leaves the store while its file stays. The top entry survives a request to delete
// it.
TEST_F(TreeCtrlTest, DeleteRemovesEntriesAndOnlyTheDeletedPagesSnapshot) {
  CTreeCtrl& tree = Open();
  ASSERT_TRUE(tree.SelectItemByKey("p2"));
  tree.View().activate_action("tree.delete");
  EXPECT_EQ(tree.FindItemByKey("p2"), 0u);
  EXPECT_EQ(Node("p2"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Snapshot("p2")));

  tree.DeleteEntry(tree.FindItemByKey("a"));
  EXPECT_EQ(Dump(tree), "Top\n  B\n  L2\n");
  for (const char* key : {"a", "a1", "p1", "l1"}) EXPECT_EQ(Node(key), nullptr) << key;
  EXPECT_TRUE(std::filesystem::exists(Snapshot("p1"))) << "pages inside a folder keep their files";

  tree.DeleteEntry(tree.FindItemByKey("root"));
  EXPECT_NE(tree.FindItemByKey("root"), 0u) << "the top entry is never deleted";
}

// Used as a file name, the key "../escape" would give "Stashwell/../escape.html", which is
// escape.html in the home folder itself. That file is put there first: the entry must go from the
// store, yet the file must stay.
TEST_F(TreeCtrlTest, DeletingAnEntryWithANonPlainKeyTouchesNoFile) {
  // Replaces the file that SetUp wrote. This has to happen before Open, which is when the
  // collection is read.
  test::WriteFile(
      temp_.home() + "stashwell.xml",
      R"(<FOLDER KEY="root" NAME="Top"><HTML KEY="../escape" NAME="E" VALUE="E" LINK=""/></FOLDER>)");
  test::WriteFile(temp_.home() + "escape.html", "keep me");
  CTreeCtrl& tree = Open();
  tree.DeleteEntry(tree.FindItemByKey("../escape"));
  EXPECT_EQ(Node("../escape"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(temp_.home() + "escape.html"));
}

TEST_F(TreeCtrlTest, NewFolderFromTheMenuGoesIntoThePagesFolderSelectedAndOpenForEditing) {
  CTreeCtrl& tree = Open();
  ASSERT_TRUE(tree.SelectItemByKey("p2"));
  tree.View().activate_action("tree.new-folder");
  // Three things must hold together before the test goes on: the new folder is selected, its row
  // exists, and its edit box is open. They come about as the main loop runs.
  ASSERT_TRUE(RunUntil([&] {
    TreeItem item = tree.GetSelectedItem();
    return tree.SelectedItemKind() == NODE_FOLDER && tree.LabelOf(item) &&
           tree.EditorOf(item) != nullptr;
  }));
  const std::string key = tree.SelectedItemKey();
  // The key is generated, so the test checks its length and then uses it to look the folder up. As
  // p2 was selected, the new folder belongs in "a", the folder of p2, behind its last child.
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(ParentKey(key), "a");
  EXPECT_EQ(Attr(key, "NAME"), "New Folder");
  EXPECT_EQ(Attr(key, "VALUE"), "\\New Folder");
  EXPECT_EQ(tree.GetNextSiblingItem(tree.FindItemByKey("p2")), tree.FindItemByKey(key)) << "last";
  TreeItem item = tree.FindItemByKey(key);
  tree.EditorOf(item)->set_text("Named");
  g_signal_emit_by_name(tree.EditorOf(item)->gobj(), "activate");
  EXPECT_EQ(Attr(key, "NAME"), "Named");
  EXPECT_EQ(Attr(key, "VALUE"), "\\Named");
}

// Item 0, the empty space below the rows, gets the same menu as the top entry: without Delete, as
// there is nothing there to delete.
TEST_F(TreeCtrlTest, ContextMenuOffersDeleteOnlyBelowTheTop) {
  CTreeCtrl& tree = Open();
  using Labels = std::vector<std::string>;
  EXPECT_EQ(tree.ContextMenuLabels(tree.FindItemByKey("root")),
            (Labels{"New Folder", "Rename", "Close Toolbar"}));
  EXPECT_EQ(tree.ContextMenuLabels(0), (Labels{"New Folder", "Rename", "Close Toolbar"}));
  EXPECT_EQ(tree.ContextMenuLabels(tree.FindItemByKey("l2")),
            (Labels{"New Folder", "Delete", "Rename", "Close Toolbar"}));
  tree.ShowContextMenu(tree.FindItemByKey("l2"), 10, 10);
  EXPECT_EQ(tree.SelectedItemKey(), "l2") << "a right click selects the item";
  tree.View().activate_action("tree.close-toolbar");
  EXPECT_EQ(OwnerOf(0).closes, 1);
}

// A drop target is a folder: hitting a page stands for the folder that holds it. Refused are the
// dragged entry, anything below it, and the folder it is already in, whether hit directly or
// through a page there.
TEST_F(TreeCtrlTest, DropMovesIntoFoldersOnlyAndNeverIntoItsOwnSubtree) {
  CTreeCtrl& tree = Open();
  auto item = [&](const char* key) { return tree.FindItemByKey(key); };
  EXPECT_FALSE(tree.BeginDrag(item("root"))) << "the top item is not dragged";

  ASSERT_TRUE(tree.BeginDrag(item("a")));
  struct Row {
    const char* hit;
    const char* folder;  // "" refused
  } rows[] = {
      {"a", ""},     // itself
      {"a1", ""},    // its own subtree
      {"p1", ""},    // a page inside its own subtree
      {"root", ""},  // its own parent folder
      {"l2", ""},    // a page in its own parent folder
      {"b", "b"},
  };
  for (const Row& row : rows) {
    // Declared anew in each round, so a refused target, which has no key to give, leaves it empty
    // and cannot show the folder of the round before.
    std::string folder;
    tree.GetItemKey(tree.DropTarget(item(row.hit)), folder);
    EXPECT_EQ(folder, row.folder) << row.hit;
  }
  EXPECT_FALSE(tree.Drop(item("a1")));
  EXPECT_EQ(Dump(tree), kFilled);

  // A page dropped onto a page of another folder goes to the end of that folder, selected.
  ASSERT_TRUE(tree.BeginDrag(item("l2")));
  EXPECT_TRUE(tree.Drop(item("p2")));
  EXPECT_EQ(ParentKey("l2"), "a");
  EXPECT_EQ(tree.SelectedItemKey(), "l2");
  EXPECT_EQ(tree.GetNextSiblingItem(item("p2")), item("l2"));

  // A folder with its subtree.
  ASSERT_TRUE(tree.BeginDrag(item("a")));
  EXPECT_TRUE(tree.Drop(item("b")));
  // L2 comes along because the previous drag put it into "a"; the whole subtree keeps its order
  // and moves two columns to the right.
  EXPECT_EQ(Dump(tree),
            "Top\n  B\n    A\n      A1\n        P1\n        L1\n      P2 & co\n      L2\n");
  EXPECT_EQ(ParentKey("a"), "b");
  EXPECT_EQ(ParentKey("p1"), "a1");
  EXPECT_EQ(Attr("p1", "LINK"), "https://one.example/");
  EXPECT_FALSE(tree.Drop(item("b"))) << "no drag in progress";
}

// Calls the list view's gesture with the middle of a row, so finding the row from the pointer's
// position is tested too and not just the reaction to a click.
TEST_F(TreeCtrlTest, AClickOnARowShowsItsAddressInTheLinkBox) {
  CTreeCtrl& tree = Open();
  GObject* click = ClickGesture(tree, GDK_BUTTON_PRIMARY);
  ASSERT_NE(click, nullptr);
  for (const char* key : {"l2", "b"}) {
    double x = 0, y = 0;
    ASSERT_TRUE(RunUntil([&] { return PointOf(tree, tree.FindItemByKey(key), x, y); })) << key;
    g_signal_emit_by_name(click, "pressed", 1, x, y);
  }
  EXPECT_EQ(OwnerOf(0).links, (std::vector<std::string>{"https://four.example/", ""}))
      << "a folder empties the box";
  // No row: nothing is shown (the box keeps what it had).
  g_signal_emit_by_name(click, "pressed", 1, 5.0, 390.0);
  // The point lies near the bottom of a window 400 high, far below the four rows that show at the
  // start. The count staying at 2 proves that no call was made, not even one with an empty text.
  EXPECT_EQ(OwnerOf(0).links.size(), 2u);
  // Rows hold no controllers of their own: the list view's act for every row.
  GtkWidget* row = RowOf(tree, tree.FindItemByKey("l2"));
  ASSERT_NE(row, nullptr);
  for (GType type : {GTK_TYPE_GESTURE_CLICK, GTK_TYPE_DRAG_SOURCE, GTK_TYPE_DROP_TARGET})
    EXPECT_EQ(ControllerOf(row, type), nullptr) << g_type_name(type);
}

TEST_F(TreeCtrlTest, TheListViewsDragSourceAndDropTargetMoveTheEntryUnderThePointer) {
  CTreeCtrl& tree = Open();
  TreeItem l2 = tree.FindItemByKey("l2"), b = tree.FindItemByKey("b");
  GtkWidget* view = GTK_WIDGET(tree.View().gobj());
  double x = 0, y = 0;
  ASSERT_TRUE(RunUntil([&] { return PointOf(tree, l2, x, y); }));
  GObject* source = ControllerOf(view, GTK_TYPE_DRAG_SOURCE);
  ASSERT_NE(source, nullptr);
  // Stays null when the handler declines the drag. A provider that is returned belongs to the
  // caller, hence the unref further down.
  GdkContentProvider* content = nullptr;
  g_signal_emit_by_name(source, "prepare", 2.0, 390.0, &content);
  EXPECT_EQ(content, nullptr) << "no row there: no drag";
  g_signal_emit_by_name(source, "prepare", x, y, &content);
  ASSERT_NE(content, nullptr) << "the drag starts";
  g_object_unref(content);

  GObject* target = ControllerOf(view, GTK_TYPE_DROP_TARGET);
  ASSERT_NE(target, nullptr);
  // The dragged entry l2 already lies in the top folder, so "root" is refused with action 0, while
  // "b" and "a" offer a move.
  struct Row {
    const char* hit;
    GdkDragAction action;
  } rows[] = {{"root", GdkDragAction(0)}, {"b", GDK_ACTION_MOVE}, {"a", GDK_ACTION_MOVE}};
  for (const Row& row : rows) {
    ASSERT_TRUE(PointOf(tree, tree.FindItemByKey(row.hit), x, y)) << row.hit;
    // Preset to a value that neither outcome uses, so a handler that leaves the result untouched
    // fails the comparison.
    GdkDragAction action = GdkDragAction(-1);
    g_signal_emit_by_name(target, "motion", x, y, &action);
    EXPECT_EQ(action, row.action) << row.hit;
  }
  EXPECT_EQ(ControllerOf(RowOf(tree, b), GTK_TYPE_DROP_CONTROLLER_MOTION), nullptr)
      << "a folder hovered during a drag does not open by itself";
  // The point is asked for again because x and y still hold the row hovered last, which is "a".
  ASSERT_TRUE(PointOf(tree, b, x, y));
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  // The text dropped must be the key of the entry being dragged. Any other text is refused, and
  // the drag goes on, so the right key is still accepted afterwards.
  g_value_set_string(&value, "not the dragged key");
  gboolean accepted = TRUE;
  g_signal_emit_by_name(target, "drop", &value, x, y, &accepted);
  EXPECT_FALSE(accepted);
  g_value_set_string(&value, "l2");
  g_signal_emit_by_name(target, "drop", &value, x, y, &accepted);
  g_value_unset(&value);
  EXPECT_TRUE(accepted);
  ASSERT_TRUE(RunUntil([&] { return ParentKey("l2") == "b"; }));
  EXPECT_EQ(tree.SelectedItemKey(), "l2");
  EXPECT_EQ(tree.GetParentItem(tree.FindItemByKey("l2")), b);
  tree.EndDrag();
}

// The kind decides what opening does: a page sends the path of its snapshot, a link its address,
// and both return 1; a folder returns 0. A link has no snapshot path.
TEST_F(TreeCtrlTest, OpeningAPageNavigatesToItsSnapshotALinkToItsAddressAFolderToggles) {
  CTreeCtrl& tree = Open();
  RecordingOwner& owner = OwnerOf(0);
  tree.SelectItemByKey("p2");
  EXPECT_EQ(tree.OpenEntry(), 1);
  tree.SelectItemByKey("l1");
  EXPECT_EQ(tree.OpenEntry(), 1);
  EXPECT_EQ(owner.navigations, (std::vector<std::string>{Snapshot("p2"), "https://two.example/"}));
  EXPECT_EQ(tree.SelectedSnapshotPath(), "");
  tree.SelectItemByKey("p1");
  EXPECT_EQ(tree.SelectedSnapshotPath(), Snapshot("p1"));
  tree.ShowSnapshot();
  EXPECT_EQ(owner.navigations.back(), Snapshot("p1"));

  // Activation (double click, Enter) on a folder opens and closes it.
  tree.SelectItemByKey("b");
  EXPECT_EQ(tree.OpenEntry(), 0);
  TreeItem a = tree.FindItemByKey("a");
  // The folder may already be open, since entries inside it were selected before. So the test
  // compares with the state before the activation instead of expecting it to be open or closed.
  const bool wasExpanded = tree.IsExpanded(a);
  tree.SelectItemByKey("a");
  // The list view's signal takes a position among the rows, not a tree item, so the position is
  // read from the selection model.
  auto position =
      std::dynamic_pointer_cast<Gtk::SingleSelection>(tree.View().get_model())->get_selected();
  g_signal_emit_by_name(tree.View().gobj(), "activate", position);
  EXPECT_NE(tree.IsExpanded(a), wasExpanded);
}

// The same commands are tried on each kind of selection. Show, locate and export act on the page
// alone; for a folder or a link the export gives a message instead, and with nothing selected
// nothing happens.
TEST_F(TreeCtrlTest, SnapshotButtonsActOnPagesAndTellTheReaderOtherwise) {
  CTreeCtrl& tree = Open();
  std::vector<std::string> shown;
  // Takes the place of the real file manager and records the path it is given, so the test opens
  // no program.
  tree.SetFileManagerRunner([&](const std::string& path) { shown.push_back(path); });
  struct Row {
    const char* name;
    const char* select;  // null: nothing selected
    bool page;
  } rows[] = {{"nothing selected", nullptr, false},
              {"a folder", "a", false},
              {"a link", "l2", false},
              {"a page", "p2", true}};
  for (const Row& row : rows) {
    // Drops the selection of the round before; without this, the case with nothing selected would
    // depend on the order of the rows.
    tree.View().get_model()->unselect_all();
    if (row.select != nullptr) {
      ASSERT_TRUE(tree.SelectItemByKey(row.select)) << row.name;
    }
    shown.clear();
    OwnerOf(0).navigations.clear();
    tree.ShowSnapshot();
    tree.GotoHtmlFile();
    if (tree.Message() != nullptr) tree.Message()->hide();
    const bool told = tree.Message() != nullptr && tree.Message()->get_visible();
    EXPECT_FALSE(told) << row.name;
    tree.ExportHtml();
    const bool asked = tree.ExportChooser() != nullptr;
    if (asked) tree.ExportChooser()->hide();
    const bool toldNow = tree.Message() != nullptr && tree.Message()->get_visible();
    EXPECT_EQ(OwnerOf(0).navigations.size(), row.page ? 1u : 0u) << row.name;
    EXPECT_EQ(shown, row.page ? std::vector<std::string>{Snapshot("p2")}
                              : std::vector<std::string>{})
        << row.name;
    EXPECT_EQ(asked, row.page) << row.name;
    // Only a selected entry that is not a page gets the message.
    EXPECT_EQ(toldNow, row.select != nullptr && !row.page) << row.name;
    if (toldNow) {
      EXPECT_EQ(tree.Message()->get_title(), "Inform");
      EXPECT_EQ(tree.Message()->property_text().get_value(), "Please select a html in the tree");
      tree.Message()->hide();
    }
  }
}

// The name "copy" gets ".html" added, while "copy.htm" is taken as it is. When the addition leads
// to a file that exists, the export is refused, since the user confirmed "copy" and not
// "copy.html".
TEST_F(TreeCtrlTest, ExportReplacesOnlyTheConfirmedFileAddsTheExtensionAndReportsFailures) {
  CTreeCtrl& tree = Open();
  tree.SelectItemByKey("p1");
  const std::string copy = temp_.root() + "/copy";
  EXPECT_TRUE(tree.ExportSnapshotTo(copy));
  EXPECT_EQ(test::ReadFile(copy + ".html"), "snapshot p1");
  // The confirmed name is replaced; a file under the name with ".html" added is not.
  test::WriteFile(copy + ".htm", "old");
  EXPECT_TRUE(tree.ExportSnapshotTo(copy + ".htm"));
  EXPECT_EQ(test::ReadFile(copy + ".htm"), "snapshot p1");
  test::WriteFile(copy + ".html", "precious");
  EXPECT_FALSE(tree.ExportSnapshotTo(copy));
  EXPECT_EQ(test::ReadFile(copy + ".html"), "precious");
  ASSERT_NE(tree.Message(), nullptr);
  tree.Message()->hide();
  // With the source gone, the copy must fail and say so; a result of false alone would leave the
  // user without a reason.
  std::filesystem::remove(Snapshot("p1"));
  EXPECT_FALSE(tree.ExportSnapshotTo(copy + "2.html"));
  ASSERT_NE(tree.Message(), nullptr);
  const std::string told = tree.Message()->property_text().get_value();
  EXPECT_NE(told.find("could not be copied"), std::string::npos) << told;
  tree.Message()->hide();
}

// Both trees work on one store, so each change is stored once and the other tree just has to
// follow. The changes come from both sides, and the last ones are made without waiting in between.
TEST_F(TreeCtrlTest, TwoTreesInOneProcessAreKeptInStepByRealNotices) {
  CTreeCtrl& first = Open();
  CTreeCtrl& second = Open();
  ASSERT_NE(first.Window(), second.Window());

  // A new folder starts with its label being edited, so the edit is committed before the test goes
  // on to other changes.
  std::string key = first.NewFolder(first.FindItemByKey("b"));
  first.CommitLabelEdit();
  ASSERT_TRUE(RunUntil([&] { return second.FindItemByKey(key) != 0; }));
  EXPECT_EQ(second.GetParentItem(second.FindItemByKey(key)), second.FindItemByKey("b"));

  first.BeginDrag(first.FindItemByKey("a1"));
  first.Drop(first.FindItemByKey(key.c_str()));
  second.EditLabel(second.FindItemByKey("l2"));
  ASSERT_TRUE(RunUntil([&] { return second.EditorOf(second.FindItemByKey("l2")) != nullptr; }));
  second.EditorOf(second.FindItemByKey("l2"))->set_text("Renamed");
  second.CommitLabelEdit();
  second.DeleteEntry(second.FindItemByKey("p2"));

  ASSERT_TRUE(RunUntil([&] { return Dump(first) == Dump(second); })) << Dump(first) << Dump(second);
  EXPECT_EQ(Dump(first),
            "Top\n  A\n  B\n    New Folder\n      A1\n        P1\n        L1\n  Renamed\n");
  EXPECT_EQ(ParentKey("a1"), key);
  EXPECT_EQ(Attr("l2", "NAME"), "Renamed");
  // Eight entries to begin with, one folder added and p2 deleted make eight again. A change
  // applied a second time by the other panel's tree could upset this count.
  EXPECT_EQ(GetCollectionStore().IndexSize(), 8u);
  // The second registration asked the first panel to save: the file holds the collection.
  EXPECT_NE(test::ReadFile(temp_.home() + "stashwell.xml").find("KEY=\"l2\""), std::string::npos);
}

// The collection file replaced from outside is read anew; the open tree is built again from the
// new store (its items never point into the old one), keeps its selection, and takes notices.
TEST_F(TreeCtrlTest, ACollectionReplacedFromOutsideIsShownAndTheTreeGoesOn) {
  std::string error;
  ASSERT_TRUE(StartPanelNotification(&error)) << error;
  CTreeCtrl& tree = Open();
  tree.SelectTreeItem(tree.FindItemByKey("l2"));
  const std::string path = temp_.home() + "stashwell.xml";
  std::string replaced = kDocument;
  // Placed before the last closing tag, which is that of the top folder, so L3 becomes its last
  // child and the expected dump is the old one plus a line.
  replaced.insert(replaced.rfind("</FOLDER>"),
                  "  <LINK KEY=\"l3\" NAME=\"L3\" VALUE=\"L3\" LINK=\"https://five.example/\"/>\n");
  // Written beside the collection and then renamed over it: a rename within one folder replaces
  // the file in one step, so a half-written collection is never read.
  test::WriteFile(path + ".outside", replaced);
  ASSERT_EQ(rename((path + ".outside").c_str(), path.c_str()), 0);
  ASSERT_TRUE(RunUntil([&] { return tree.FindItemByKey("l3") != 0; })) << Dump(tree);
  EXPECT_EQ(Dump(tree), std::string(kFilled) + "  L3\n");
  // The item is looked up again by its key, because the rebuilt tree need not give the same entry
  // the same item as before.
  EXPECT_EQ(tree.GetSelectedItem(), tree.FindItemByKey("l2"));
  tree.DeleteEntry(tree.FindItemByKey("l3"));
  EXPECT_TRUE(RunUntil([&] { return tree.FindItemByKey("l3") == 0 && Node("l3") == nullptr; }));
  EXPECT_EQ(Dump(tree), kFilled);
}

TEST_F(TreeCtrlTest, LongNamesAreEllipsizedWithTheWholeNameInTheTooltip) {
  CTreeCtrl& tree = Open();
  ASSERT_TRUE(RunUntil([&] { return tree.get_width() > 0; }));
  // Measured before any long name is set, so it can show afterwards that the names did not push
  // the tree wider.
  const int treeWidth = tree.get_width();
  struct Row {
    const char* key;
    int kind;
    std::string name;
  } rows[] = {
      {"l2", NODE_LINK, std::string(3000, 'W')},
      {"b", NODE_FOLDER, std::string(400, 'x') + " & " + std::string(400, 'y')},
  };
  for (const Row& row : rows) {
    // The rename goes the program's way: the store takes it, then the tree shows it.
    SetPanelNotice(tree.Window(), "", row.key, row.name, "", "");
    ASSERT_EQ(BroadcastPanelNotice(NOTICE_LABEL_CHANGED, 1, row.kind), 1) << row.key;
    const TreeItem item = tree.FindItemByKey(row.key);
    tree.SelectTreeItem(item);
    Gtk::Label* label = tree.LabelOf(item);
    // The new text needs a layout pass before the width means anything. More than half the tree's
    // width shows that the label uses the room it has instead of shrinking to a few letters.
    ASSERT_TRUE(RunUntil([&] { return label != nullptr && label->get_width() > treeWidth / 2; }))
        << row.key << ": the label takes the room there is, " << label->get_width();
    // A few frames drawn with the row selected (its frame drawn round the label).
    for (int frame = 0; frame < 10; ++frame) g_main_context_iteration(nullptr, FALSE);
    // The label still holds the whole name; the shortening happens when it is drawn, which the
    // layout check below confirms. The name with " & " shows that the ampersand is not taken for
    // markup, in the label or the tooltip.
    EXPECT_EQ(Shown(label), row.name) << row.key;
    EXPECT_TRUE(label->get_has_tooltip()) << row.key;
    EXPECT_EQ(tree.TooltipOf(item), row.name) << row.key;
    EXPECT_LE(label->get_width(), treeWidth) << row.key;
    EXPECT_EQ(tree.get_width(), treeWidth) << row.key << ": the tree kept its width";
    EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(label->gobj()))) << row.key;
  }
}

// Notices can name entries this tree does not have. Each message is handed straight to the
// handler, which must return 0 and leave the tree as it was.
TEST_F(TreeCtrlTest, NoticesNamingUnknownKeysChangeNothing) {
  CTreeCtrl& tree = Open();
  PanelNotice notice;
  notice.parentKey = "nothere";
  notice.nodeKey = "alsonothere";
  notice.name = "X";
  struct Row {
    uint32_t message;
    int32_t wParam;
  } rows[] = {{WM_PANEL_NODE_ADDED, 1},
              {WM_PANEL_NODE_ADDED, 2},
              {WM_PANEL_NODE_DELETED, 0},
              {WM_PANEL_LABEL_CHANGED, 1},
              {WM_PANEL_NODE_MOVED, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(tree.OnPanelMessage(row.message, row.wParam, 0, notice), 0);
    EXPECT_EQ(Dump(tree), kFilled) << row.message;
  }
  // Now the entry exists but its new parent does not. The handler must not take l2 out of its old
  // place before it knows where to put it.
  notice.nodeKey = "l2";  // a known entry, an unknown target
  tree.OnPanelMessage(WM_PANEL_NODE_MOVED, 0, 0, notice);
  EXPECT_EQ(Dump(tree), kFilled);
}

// "P1" is stored although the key is "p1", so finding it needs a comparison without regard to
// case. The entry lies three levels deep, and its folders must be opened for its row to exist.
TEST_F(TreeCtrlTest, RememberedSelectionIsRestoredIgnoringCaseAndSavedOnClose) {
  registry::SetValue(registry::Root::CurrentUser, "Software\\TreeCtrl", "SelectItem",
                     registry::RegistryValue::String("P1"));
  CTreeCtrl& tree = Open();
  EXPECT_EQ(tree.SelectedItemKey(), "p1");
  for (const char* key : {"root", "a", "a1"})
    EXPECT_TRUE(tree.IsExpanded(tree.FindItemByKey(key))) << key;
  // Just one call: opening the folders on the way to the entry must not send their own empty
  // addresses to the link box.
  EXPECT_EQ(OwnerOf(0).links, (std::vector<std::string>{"https://one.example/"}));
  // For a selected page the target is the folder that holds it, here "a1"; a selected folder such
  // as "b" is itself the target.
  EXPECT_EQ(tree.TargetFolderKey(), "a1");

  tree.SelectItemByKey("b");
  tree.SaveSelection();
  EXPECT_EQ(Registered(), "b");
  EXPECT_EQ(tree.TargetFolderKey(), "b");
}

}  // namespace
}  // namespace stashwell
