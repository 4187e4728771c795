// The tree binding's shared cases on the panel's GTK list model (which defers folders' children
// until they are needed), so that it and the in-memory tree cannot drift apart.

#include <gtkmm.h>
#include <gtkmm/init.h>

#include "panel/TreeCtrl.h"
#include "tests/collection/treebinding/TreeBindingCases.h"

namespace stashwell {
namespace {

// GTK is set up before the first widget is made.
struct GtkReady {
  GtkReady() {
    static const bool ready = [] {
      if (!gtk_init_check()) return false;
      Gtk::init_gtkmm_internals();
      return true;
    }();
    if (!ready) ADD_FAILURE() << "no display";
  }
};

// The tree control as a bare tree interface: never initialised, its own binding left unused.
class ListModelTree : private GtkReady, public CTreeCtrl {
 public:
  TreeItem InsertItem(TreeItem parent, TreeItem after, const std::string& text, int image,
                      int selectedImage) override {
    TreeItem item = CTreeCtrl::InsertItem(parent, after, text, image, selectedImage);
    if (parent == kTreeRoot && top_ == 0) top_ = item;
    return item;
  }
  TreeItem Top() const { return GetParentItem(top_) == 0 && top_ != 0 ? top_ : 0; }

 private:
  TreeItem top_ = 0;
};

}  // namespace

namespace test {
INSTANTIATE_TYPED_TEST_SUITE_P(ListModel, TreeBindingTest, ::testing::Types<ListModelTree>);
}  // namespace test
}  // namespace stashwell
