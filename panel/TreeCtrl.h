#pragma once
// The panel's collection tree: a Gtk::ListView over a Gtk::TreeListModel of per-folder lists
// (whose item objects are made as their rows are shown), showing folders, saved pages and links
// with icons from the icon theme, the selected label in a rounded gradient frame, in-place
// rename, drag and drop onto folders and a context menu. The control never changes the collection
// when the user acts: it announces the change as a panel notice, and every panel, this one
// included (synchronously, before the broadcast returns), applies it through its tree binding
// when the notice arrives.

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/PanelNotification.h"
#include "collection/TreeNodeBinding.h"
#include "collection/TreeView.h"

namespace stashwell {

class CStashwellNode;

// What the tree asks of the panel that holds it (the panel dialog).
class ITreeOwner {
 public:
  // Shows `text` in the panel's link-address box.
  virtual void SetLinkText(const std::string& text) = 0;
  // Opens `url` (an address or a local file path) in the hosting browser window.
  virtual int NavigateBrowser(const std::string& url) = 0;
  // Closes the side panel of the hosting window ("Close Toolbar").
  virtual void CloseBand() = 0;

 protected:
  ~ITreeOwner() = default;
};

class CTreeCtrl : public Gtk::ScrolledWindow, public ITreeView, public IPanelNoticeReceiver {
 public:
  // An empty tree with no owner; nothing is registered or filled until InitTree.
  CTreeCtrl();
  // Unregisters the notice window and forgets every item.
  ~CTreeCtrl() override;

  // Set before InitTree; not owned, may stay null (navigation and the link box are then skipped).
  void SetOwner(ITreeOwner* owner) { owner_ = owner; }
  // Registers the notice window (the oldest other panel saves first), fills the tree from the
  // process store and restores the remembered selection. 1; 0 when called twice.
  int InitTree();
  // The notice window: the current window of notices this panel (or its page saver) sends.
  PanelWindow Window() const { return window_; }
  // Builds the tree again from the process store (after it was read anew), keeping the selected
  // entry selected when it is still there.
  void Refill();

  // --- selection and lookup (for the dialog and the page saver) ---
  // The item whose node has `key` (ASCII case ignored), or 0.
  TreeItem FindItemByKey(const std::string& key) const;
  // 1 and the item's KEY; 0 and `key` untouched when the item has no node.
  int GetItemKey(TreeItem item, std::string& key) const;
  // Makes the item the selected one.
  void SelectTreeItem(TreeItem item);
  // The selected item's node (null when nothing, or an unbound item, is selected).
  CStashwellNode* SelectedNode() const;
  // KEY and kind (0 when none) of the selected node; empty when nothing is selected.
  std::string SelectedItemKey() const;
  int SelectedItemKind() const;
  // The folder a new entry goes into: the selected folder, the folder of a selected page or
  // link, or the root folder when nothing is selected. Its KEY (empty when there is no root).
  std::string TargetFolderKey() const;
  // Selects the entry of `key` with its folders expanded; false when there is none.
  bool SelectItemByKey(const std::string& key);
  CTreeNodeBinding& Binding() { return binding_; }

  // --- the user's commands (announced, never applied directly) ---
  // A folder "New Folder" in the item's folder (the item itself when it is a folder), selected
  // with its label open for editing. The new key, or empty when there is no folder to add to.
  std::string NewFolder(TreeItem item);
  // Deletes the entry (no confirmation) and the snapshot file of its key, when it has one; when
  // the selection goes with it, the next entry (else the one before, else the folder) is selected.
  void DeleteEntry(TreeItem item);
  // The menu's "Delete": a folder with entries is deleted once the reader confirms
  // (DeleteQuestion); anything else at once, as DeleteEntry.
  void RequestDelete(TreeItem item);
  Gtk::MessageDialog* DeleteQuestion() const;
  // Opens the selected page's snapshot or the selected link's address; 0 for a folder or none.
  int OpenEntry();
  // Opens the item's label for editing (the menu's "Rename", F2).
  bool EditLabel(TreeItem item);
  bool IsEditingLabel() const;
  // Announces the edit box text as the item's new name and closes the box; 0 when none is open.
  int CommitLabelEdit();
  // Drag and drop, as the row controllers drive it. BeginDrag refuses the top item; DropTarget
  // says which folder a drop on `hit` would go into (0: refused); Drop announces the move and
  // selects the moved entry (false when refused). EndDrag clears the drag state.
  bool BeginDrag(TreeItem item);
  TreeItem DropTarget(TreeItem hit) const;
  bool Drop(TreeItem hit);
  void EndDrag();

  // --- the panel's snapshot buttons (act on the selected saved page; nothing without one) ---
  // All three tell the reader when the selected saved page's KEY names no snapshot file.
  // Opens the selected page's snapshot in the browser; nothing (and no message) for a folder or
  // a link.
  void ShowSnapshot();
  // Shows the selected page's snapshot file in the file manager; a message for anything else.
  void GotoHtmlFile();
  // Asks where to save a copy of the selected page's snapshot, proposing its NAME with ".html";
  // the answer is copied as ExportSnapshotTo does, except that a file under the longer name is
  // replaced once the reader confirms (ReplaceQuestion). A message for anything else.
  void ExportHtml();
  // Copies the selected page's snapshot to `destination`, replacing a file of that name; a name
  // without an extension gets ".html", and a file under that longer name is never replaced.
  // False, with a message to the reader, on failure.
  bool ExportSnapshotTo(const std::string& destination);
  // How GotoHtmlFile shows a file (default: the desktop file manager's ShowItems over D-Bus, else
  // the file's folder opened with its default handler).
  void SetFileManagerRunner(std::function<void(const std::string& path)> runner);
  // The snapshot file of the selected saved page, or empty (not a page, or not a plain key).
  std::string SelectedSnapshotPath() const;
  // The message window last shown to the reader, and the save dialog of an export under way.
  Gtk::MessageDialog* Message() const;
  Gtk::FileChooserNative* ExportChooser() const;
  // The question shown when an export would replace a file under a name the save dialog did not
  // ask about (the typed name with ".html" added); null before any.
  Gtk::MessageDialog* ReplaceQuestion() const;

  // --- the remembered selection ---
  // Writes the selected node's KEY as "SelectItem" under HKCU "Software\TreeCtrl" (nothing when
  // nothing is selected or the key does not exist). Call when the panel closes.
  void SaveSelection() const;

  // IPanelNoticeReceiver: the five panel messages.
  int32_t OnPanelMessage(uint32_t message, int32_t wParam, int32_t lParam,
                         const PanelNotice& notice) override;

  // ITreeView, on the list model.
  TreeItem InsertItem(TreeItem parent, TreeItem after, const std::string& text, int image,
                      int selectedImage) override;
  bool DeleteItem(TreeItem item) override;
  bool GetItemText(TreeItem item, std::string& out) const override;
  bool SetItemText(TreeItem item, const std::string& text) override;
  bool GetItemImages(TreeItem item, int& image, int& selectedImage) const override;
  bool Expand(TreeItem item) override;
  bool SelectItem(TreeItem item) override;
  TreeItem GetSelectedItem() const override;
  TreeItem GetChildItem(TreeItem item) const override;
  TreeItem GetNextSiblingItem(TreeItem item) const override;
  TreeItem GetParentItem(TreeItem item) const override;
  // Folders' children wait until they are first expanded or walked.
  bool DeferChildren(TreeItem item, ITreeChildBuilder& builder) override;

  // For tests and the dialog: whether the item's row is expanded, and the list view itself.
  bool IsExpanded(TreeItem item) const;
  Gtk::ListView& View() { return view_; }
  // The label widget of the item's row while it is shown, or null.
  Gtk::Label* LabelOf(TreeItem item) const;
  // The edit box of the item's row while its label is being edited, or null.
  Gtk::Entry* EditorOf(TreeItem item) const;
  // What the tooltip of the item's shown row says (empty for none or no row).
  std::string TooltipOf(TreeItem item) const;
  // The context menu's entries for a right click on `hit` (0: empty space), in order. Its
  // commands are the actions "tree.new-folder", "tree.delete", "tree.rename" and
  // "tree.close-toolbar" of the list view, acting on the selected item.
  std::vector<std::string> ContextMenuLabels(TreeItem hit) const;
  // Opens the context menu at (x, y) of the list view for a right click on `hit`.
  void ShowContextMenu(TreeItem hit, double x, double y);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Gtk::ListView view_;
  CTreeNodeBinding binding_;
  ITreeOwner* owner_ = nullptr;
  PanelWindow window_ = 0;
  bool registered_ = false;
  int reloadObserver_ = 0;
  friend struct Impl;
};

}  // namespace stashwell
