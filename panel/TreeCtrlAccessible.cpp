// What assistive technology hears of a tree row: the entry's name, and its kind as the row's
// description.
#include "collection/StashwellNode.h"
#include "panel/TreeCtrlImpl.h"

namespace stashwell {
namespace {

const char* KindName(CStashwellNode* node) {
  switch (node != nullptr ? node->GetKind() : NODE_UNDEFINED) {
    case NODE_FOLDER:
      return "folder";
    case NODE_HTML:
      return "saved page";
    case NODE_LINK:
      return "link";
    default:
      return "entry";
  }
}

}  // namespace

void CTreeCtrl::Impl::Describe(TreeItemRow& row, TreeItem item) {
  const TreeItemData* object = Find(item);
  if (object == nullptr) return;
  const std::string name = object->text.empty() ? std::string("(no name)") : object->text;
  const char* kind = KindName(self.binding_.NodeOf(item));
  // The list view's own item widget is what a screen reader walks; the row inside it says the
  // same, for readers that look deeper.
  for (GtkWidget* widget : {GTK_WIDGET(row.gobj()), gtk_widget_get_parent(GTK_WIDGET(row.gobj()))}) {
    if (widget == nullptr) continue;
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   name.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, kind, -1);
  }
}

}  // namespace stashwell
