#pragma once
// The content of the side panel: the link-address box with its go button, the collection tree and
// the three buttons that act on the selected saved page. One per browser window that shows the
// panel; the side band creates, shows and deletes it. It navigates the browser of its band, runs
// the one-time favourites import when it is first built, and has the tree remember its selection
// when the panel closes.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "panel/TreeCtrl.h"
#include "platform/com/Types.h"
#include "platform/com/WindowHandle.h"

namespace stashwell {

class CStashwellBand;
class CSearchView;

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
  // A key press inside the panel: Enter commits a tree label edit, or navigates when the link box
  // has the focus; either way the key is used up (1). Every other key goes on (0) to the focused
  // control, Enter elsewhere included (a tree row opens, a button is pressed), and Tab moves the
  // focus on.
  int PreTranslateKey(const MSG& message);
  // Whether the panel uses the key of `message` itself, so that the browser runs no shortcut of
  // its own on it: Enter, Escape, Ctrl+F and the keys of the focused control (editing in the link
  // box, the search entry and a label being renamed; moving, Space, F2, Delete and the menu key
  // in the tree; Space on a button). Tab, Alt keys, function keys and other Ctrl keys are left to
  // the browser.
  bool UsesKey(const MSG& message) const;

  // The three buttons run the tree's ShowSnapshot, GotoHtmlFile and ExportHtml, which act on its
  // selected saved page.
  // Has the tree write the selected KEY to the registry; the band calls it as the panel closes.
  void SaveSelection();

  // True when the focus is in the link box, a button or the tree (its label editor included).
  bool HasFocusInControls() const;
  // Gives the keyboard focus to the tree.
  void FocusTree();

  // The message line below the buttons: a problem the reader should know of while the panel is
  // open (empty hides it).
  void ShowMessageLine(const std::string& text);
  Gtk::Label& MessageLine() { return message_; }

  CTreeCtrl& Tree() { return tree_; }
  CSearchView& Search() { return *search_; }
  Gtk::Label& LinkLabel() { return label_; }
  Gtk::Entry& LinkEdit() { return link_; }
  Gtk::Button& GoButton() { return go_; }
  Gtk::Button& ShowSnapshotButton() { return show_; }
  Gtk::Button& GotoHtmlButton() { return goto_; }
  Gtk::Button& ExportHtmlButton() { return export_; }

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
  // How much larger than the template the controls need the panel, across and down (1 when the
  // template fits them).
  struct Growth {
    double x = 1, y = 1;
  };
  Growth TemplateGrowth() const;
  static int Scaled(int length, double factor);
  void BuildControls();
  // Accessible names and descriptions of the panel and its controls.
  void DescribeForAssistiveTechnology();
  void ConnectSignals();
  bool OnKeyPressed(guint keyval, guint keycode, Gdk::ModifierType state);
  // The window's focus widget when it is inside the panel, else null.
  const Gtk::Widget* FocusInPanel() const;
  bool LinkHasFocus() const;
  // Tab and Shift+Tab in the tree go on to the control after or before it at once: each row's
  // expander takes the focus too, and the tree is one stop, inside which the arrows move.
  bool LeaveTreeOnTab(guint keyval, Gdk::ModifierType state);
  // Ctrl+F, and Enter and Escape while the search has the focus; true when consumed.
  bool OnSearchKey(guint keyval, Gdk::ModifierType state);
  void OnFocusEnter();
  // Marks the panel "stashwell-dark" while the theme draws light text.
  void FollowTheme();
  void OnGo();
  // Once per process, when a panel first shows: the collection file could not be used at load.
  void TellLoadProblemOnce();
  Gtk::Widget* Control(int id);
  // Height the message line takes at `width` (0 while hidden), with its gap.
  int MessageLineHeight(int width) const;

  CTreeCtrl tree_;
  std::unique_ptr<CSearchView> search_;
  CStashwellBand* band_ = nullptr;
  Gtk::Label label_;
  Gtk::Entry link_;
  Gtk::Button go_;
  Gtk::Button show_;
  Gtk::Button goto_;
  Gtk::Button export_;
  Gtk::Label message_;
  bool created_ = false;
};

}  // namespace stashwell
