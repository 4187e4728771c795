// Deleting from the tree: the question asked before a folder with entries goes, and the entry
// selected once the selected one has gone.
#include "collection/StashwellNode.h"
#include "panel/TreeCtrlImpl.h"

namespace stashwell {
namespace {

int CountBelow(const CTreeCtrl& tree, TreeItem item) {
  int count = 0;
  for (TreeItem child = tree.GetChildItem(item); child != 0;
       child = tree.GetNextSiblingItem(child))
    count += 1 + CountBelow(tree, child);
  return count;
}

}  // namespace

void CTreeCtrl::RequestDelete(TreeItem item) {
  const int entries = binding_.IsFolderItem(item) ? CountBelow(*this, item) : 0;
  if (entries == 0 || GetParentItem(item) == 0) return DeleteEntry(item);
  // Every open panel drops the folder's whole subtree at once and nothing brings it back, so the
  // reader says so first.
  std::string name;
  GetItemText(item, name);
  const std::string text = "Delete the folder \u2018" + name + "\u2019 and " +
                           (entries == 1 ? std::string("the entry") :
                                           "the " + std::to_string(entries) + " entries") +
                           " in it?";
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  auto& question = impl_->deleteQuestion;
  question = window != nullptr
                 ? std::make_unique<Gtk::MessageDialog>(*window, text, false,
                                                        Gtk::MessageType::QUESTION,
                                                        Gtk::ButtonsType::NONE, true)
                 : std::make_unique<Gtk::MessageDialog>(text, false, Gtk::MessageType::QUESTION,
                                                        Gtk::ButtonsType::NONE);
  question->set_title("Delete Folder");
  question->set_secondary_text("The saved pages' files stay on disk, but their entries are gone.");
  question->add_button("_Cancel", Gtk::ResponseType::CANCEL);
  question->add_button("_Delete", Gtk::ResponseType::ACCEPT)->add_css_class("destructive-action");
  question->set_default_response(Gtk::ResponseType::CANCEL);
  std::string key;
  GetItemKey(item, key);
  // The folder is found again by its key: another panel may have changed the tree meanwhile.
  question->signal_response().connect([this, key](int response) {
    impl_->deleteQuestion->hide();
    if (response == Gtk::ResponseType::ACCEPT) {
      if (TreeItem folder = FindItemByKey(key)) DeleteEntry(folder);
    }
    view_.grab_focus();
  });
  question->show();
}

Gtk::MessageDialog* CTreeCtrl::DeleteQuestion() const { return impl_->deleteQuestion.get(); }

TreeItem CTreeCtrl::Impl::NeighbourAfterDelete(TreeItem item) const {
  if (TreeItem next = self.GetNextSiblingItem(item)) return next;
  TreeItem parent = self.GetParentItem(item);
  TreeItem before = 0;
  for (TreeItem child = self.GetChildItem(parent); child != 0 && child != item;
       child = self.GetNextSiblingItem(child))
    before = child;
  return before != 0 ? before : parent;
}

bool CTreeCtrl::Impl::Contains(TreeItem outer, TreeItem item) const {
  for (; item != 0; item = self.GetParentItem(item))
    if (item == outer) return true;
  return false;
}

}  // namespace stashwell
