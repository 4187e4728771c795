#pragma once
// The content of the side panel: the link-address box with its go button, the collection tree and
// the three buttons that act on the selected saved page. One per browser window that shows the
// panel; the side band creates, shows and deletes it. It navigates the browser of its band, runs
// the one-time favourites import when it is first built, and has the tree remember its selection
// when the panel closes.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/TreeCtrl.h"
#include "platform/com/Types.h"
#include "platform/com/WindowHandle.h"

namespace stashwell {

class CStashwellBand;

// What showing a file in the file manager asks of the desktop: the file manager's ShowItems
// method over D-Bus with the file's address, or, when no file manager answers, the folder's
// address opened with its default handler. Argument lists only, never a command line.
struct FileManagerRequest {
  static constexpr const char* kBusName = "org.freedesktop.FileManager1";
  static constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
  static constexpr const char* kInterface = "org.freedesktop.FileManager1";
  static constexpr const char* kMethod = "ShowItems";
  std::vector<std::string> itemUris;  // ShowItems(as uris, s startupId)
  std::string startupId;
  std::string folderUri;  // the fallback
};

// The request that shows `path` (an absolute file path) selected in its folder; empty addresses
// when the path is not absolute.
FileManagerRequest ShowInFileManagerRequest(const std::string& path);
// Sends the request without waiting; on failure the folder is opened instead, and a failure of
// that is reported on stderr.
void RunFileManagerRequest(const FileManagerRequest& request);

// The file name proposed when a page is exported: its NAME cut to 259 UTF-16 units, with the
// characters a file name cannot hold replaced; "page" when nothing is left.
std::string ExportFileName(const std::string& name);

class CStashwellDlg : public Gtk::Widget, public ITreeOwner {
 public:
  // The tree object; the favourites import when the collection still carries its first-run mark
  // (the mark goes, the favourites come in, the collection is saved).
  CStashwellDlg();
  ~CStashwellDlg() override;

  // Builds the controls hidden and initialises them: layout, colours, label font, the tree
  // (InitTree: notices, filling, the remembered selection), focus on the tree, the go icon. True.
  bool Create();
  // The owning band (not owned); set once, right after Create.
  void SetBand(CStashwellBand* band) { band_ = band; }

  // ITreeOwner.
  void SetLinkText(const std::string& text) override;
  // Asks the band's browser to open `url` as it stands; the browser's result, S_FALSE when there
  // is no band or browser.
  int NavigateBrowser(const std::string& url) override;
  // Hides the side panel of the hosting window.
  void CloseBand() override;

  // Enter in the link box: navigates to its text. 1 (nothing done) without band or browser; 0
  // when the link box does not have the focus.
  int OnLinkReturn();
  // A key press inside the panel: Enter commits a tree label edit or else runs OnLinkReturn, and
  // is consumed either way; Tab is dropped (1). Other keys go on (0).
  int PreTranslateKey(const MSG& message);

  // The buttons. Each acts on the tree's selected saved page and does nothing without a selection.
  void ShowSnapshot();  // opens the snapshot in the browser
  void GotoHtmlFile();  // shows the snapshot file in the file manager
  void ExportHtml();    // asks where to save a copy, then ExportSnapshotTo
  // Copies the selected page's snapshot to `destination` (".html" added when it has no
  // extension), replacing a file there. False, with a message to the reader, on failure.
  bool ExportSnapshotTo(const std::string& destination);
  // Has the tree write the selected KEY to the registry; the band calls it as the panel closes.
  void SaveSelection();

  // True when the focus is in the link box, a button or the tree (its label editor included).
  bool HasFocusInControls() const;
  // Gives the keyboard focus to the tree.
  void FocusTree();

  // How GotoHtmlFile reaches the desktop (RunFileManagerRequest unless replaced).
  void SetFileManagerRunner(std::function<void(const FileManagerRequest&)> runner) {
    fileManagerRunner_ = std::move(runner);
  }

  CTreeCtrl& Tree() { return tree_; }
  Gtk::Label& LinkLabel() { return label_; }
  Gtk::Entry& LinkEdit() { return link_; }
  Gtk::Button& GoButton() { return go_; }
  Gtk::Button& ShowSnapshotButton() { return show_; }
  Gtk::Button& GotoHtmlButton() { return goto_; }
  Gtk::Button& ExportHtmlButton() { return export_; }
  // The message window last shown to the reader, or null.
  Gtk::MessageDialog* Message() { return message_.get(); }
  // The save dialog of the export under way, or null.
  Gtk::FileChooserNative* ExportChooser() { return chooser_.get(); }

  // The panel's own size, its ideal width as a side band (the controls' rectangles are laid out
  // against it).
  static constexpr int kTemplateWidth = 250;
  static constexpr int kTemplateHeight = 406;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  struct Placement;
  static const std::vector<Placement>& Layout();
  void BuildControls();
  void ConnectSignals();
  bool OnKeyPressed(guint keyval, guint keycode, Gdk::ModifierType state);
  void OnFocusEnter();
  void OnGo();
  // The selected page's snapshot file; nothing (after the message, when `tell`) otherwise.
  std::string SelectedPageFile(bool tell);
  void Inform(const std::string& text);
  void OnExportChosen(int response);
  bool CopySnapshot(const std::string& source, std::string destination);
  Gtk::Widget* Control(int id);

  CTreeCtrl tree_;
  CStashwellBand* band_ = nullptr;
  Gtk::Label label_;
  Gtk::Entry link_;
  Gtk::Button go_;
  Gtk::Button show_;
  Gtk::Button goto_;
  Gtk::Button export_;
  bool created_ = false;
  std::unique_ptr<Gtk::MessageDialog> message_;
  Glib::RefPtr<Gtk::FileChooserNative> chooser_;
  std::string exportSource_;  // the snapshot file the open save dialog is for
  std::function<void(const FileManagerRequest&)> fileManagerRunner_;
};

}  // namespace stashwell
