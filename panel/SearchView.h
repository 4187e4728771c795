#pragma once
// The panel's search: a search entry above the tree and, while a query is typed, a list of the
// matching entries in the tree's place, each with its name and an excerpt with the words
// highlighted. Selecting a match selects its entry in the tree (so the tree's buttons and
// commands act on it); Enter or a double click opens it; Escape clears the query and gives the
// tree back. The dialog places the two widgets and passes Ctrl+F and keys in the entry here.

#include <gtkmm.h>

#include <string>
#include <vector>

#include "search/IndexedEntry.h"

namespace stashwell {

class CTreeCtrl;

namespace search {
struct SearchAnswer;
struct SearchStatus;
}  // namespace search

class CSearchView {
 public:
  // Starts the process's search service on the collection store when it has not started yet.
  explicit CSearchView(CTreeCtrl& tree);
  ~CSearchView();
  CSearchView(const CSearchView&) = delete;
  CSearchView& operator=(const CSearchView&) = delete;

  Gtk::SearchEntry& Entry() { return entry_; }
  // The status line and the result list; shown in the tree's place while a query is active.
  Gtk::Widget& Results() { return results_; }
  Gtk::ListBox& List() { return list_; }
  Gtk::Label& StatusLabel() { return status_; }

  // Ctrl+F: the focus goes to the entry, its text selected.
  void FocusEntry();
  // True when the keyboard focus is in the entry or the result list.
  bool HasFocus() const;
  // Ends the query: the entry is emptied and the tree shown and focused.
  void Clear();
  // Opens the selected match (else the first); false when there is none.
  bool OpenSelected();
  // The keys of the matches shown, in order.
  std::vector<std::string> ShownKeys() const;

 private:
  // Selects the first match and gives it the focus; false when there is none.
  bool FocusFirstMatch();
  void OnChanged();
  void OnAnswer(const search::SearchAnswer& answer);
  void OnStatus(const search::SearchStatus& status);
  void OnRowSelected(Gtk::ListBoxRow* row);
  void OnRowActivated(Gtk::ListBoxRow* row);
  void ShowTree(bool show);
  Gtk::Widget* MakeRow(const search::SearchHit& hit);

  CTreeCtrl& tree_;
  Gtk::SearchEntry entry_;
  Gtk::Box results_{Gtk::Orientation::VERTICAL};
  Gtk::Label status_;
  Gtk::ScrolledWindow scroller_;
  Gtk::ListBox list_;
  std::vector<std::string> keys_;
  int listener_ = 0;
};

}  // namespace stashwell
