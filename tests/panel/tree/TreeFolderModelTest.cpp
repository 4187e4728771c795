// A folder's list as the tree list model sees it: positions and changes announced as the list
// model interface says, and one object per item, made when first asked for and kept while the item
// stays (the toolkit tells rows apart by their objects).

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "panel/TreeFolderModel.h"

namespace stashwell {
namespace {

using Change = std::tuple<guint, guint, guint>;  // position, removed, added

struct Watched {
  Watched() {
    g_signal_connect(
        folder.Model(), "items-changed",
        G_CALLBACK(+[](GListModel*, guint position, guint removed, guint added, gpointer seen) {
          static_cast<std::vector<Change>*>(seen)->emplace_back(position, removed, added);
        }),
        &changes);
  }
  std::vector<TreeItem> Items() const {
    std::vector<TreeItem> items;
    GListModel* model = folder.Model();
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
      gpointer object = g_list_model_get_item(model, i);
      items.push_back(TreeItemOfObject(object));
      g_object_unref(object);
    }
    return items;
  }
  TreeFolderModel folder;
  std::vector<Change> changes;
};

TEST(TreeFolderModelTest, ChangesAreAnnouncedOnceEachAtTheirPositions) {
  Watched w;
  w.folder.Append({});
  EXPECT_TRUE(w.changes.empty()) << "nothing appended, nothing announced";
  w.folder.Append({10, 11, 12});
  w.folder.Insert(0, 9);
  w.folder.Insert(2, 20);
  w.folder.Insert(99, 13);  // past the end: last
  w.folder.Remove(1);
  w.folder.Remove(99);  // no such position
  EXPECT_EQ(w.changes,
            (std::vector<Change>{{0, 0, 3}, {0, 0, 1}, {2, 0, 1}, {5, 0, 1}, {1, 1, 0}}));
  EXPECT_EQ(w.Items(), (std::vector<TreeItem>{9, 20, 11, 12, 13}));
  EXPECT_EQ(w.folder.Size(), 5u);
  EXPECT_EQ(w.folder.At(1), 20u);
  EXPECT_EQ(w.folder.Find(12), 3u);
  EXPECT_EQ(w.folder.Find(10), GTK_INVALID_LIST_POSITION);
  EXPECT_EQ(g_list_model_get_item(w.folder.Model(), 5), nullptr);
  GObject* first = g_list_model_get_object(w.folder.Model(), 0);
  EXPECT_EQ(g_list_model_get_item_type(w.folder.Model()), G_OBJECT_TYPE(first));
  g_object_unref(first);
}

TEST(TreeFolderModelTest, AnItemKeepsItsObjectAcrossChangesAroundIt) {
  Watched w;
  w.folder.Append({1, 2, 3});
  GObject* second = G_OBJECT(g_list_model_get_item(w.folder.Model(), 1));
  gpointer again = g_list_model_get_item(w.folder.Model(), 1);
  EXPECT_EQ(again, second);
  g_object_unref(again);
  w.folder.Insert(0, 7);
  w.folder.Remove(3);
  again = g_list_model_get_item(w.folder.Model(), 2);
  EXPECT_EQ(again, second) << "item 2 moved from position 1 to 2 with its object";
  g_object_unref(again);
  EXPECT_EQ(TreeItemOfObject(second), 2u);
  // A removed item's object lives on with whoever holds it, still naming its item.
  w.folder.Remove(2);
  EXPECT_EQ(TreeItemOfObject(second), 2u);
  g_object_unref(second);
  GObject* other = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  EXPECT_EQ(TreeItemOfObject(other), 0u) << "not an object of a folder list";
  EXPECT_EQ(TreeItemOfObject(nullptr), 0u);
  g_object_unref(other);
}

}  // namespace
}  // namespace stashwell
