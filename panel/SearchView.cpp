/*
 * Runs the panel's search: typed text goes to the search service, and its answers become rows
 * shown in the tree's place. Row number i belongs to keys_[i], and that key is how a selected row
 * finds its entry in the tree. Opening a match selects it in the tree first and then uses the
 * tree's own open command. Status reports arrive through a listener that lives from the
 * constructor to the destructor and drive the line above the list.
 */
#include "panel/SearchView.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "collection/CollectionStore.h"
#include "panel/TreeCtrl.h"
#include "search/ExcerptMarkup.h"
#include "search/SearchService.h"

namespace stashwell {

namespace {

// Commas go in from the right, so the positions still to come stay valid: 1234567 becomes 1234,567
// at 4 and then 1,234,567 at 1. With three digits or fewer the loop does not run.
std::string WithThousands(std::size_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// The first state that applies wins: a problem hides the progress of a rebuild, and snapshots that
// could not be read are mentioned only once no rebuild is running. An empty result makes OnStatus
// hide the line.
std::string StatusText(const search::SearchStatus& status) {
  if (!status.problem.empty()) return status.problem + " Names are searched only.";
  if (status.rebuilding) {
    if (!status.namesReady) return "Building the search index\u2026";
    return "Indexing snapshots: " + WithThousands(status.done) + " of " +
           WithThousands(status.total) + " (names are found already)";
  }
  // A rebuild that read every snapshot needs no word; one that could not read some says so.
  return status.undecodable.empty() ? "" : status.summary;
}

}  // namespace

CSearchView::CSearchView(CTreeCtrl& tree) : tree_(tree) {
  search::SearchService& service = search::GetSearchService();
  if (!service.IsStarted()) service.Start(GetCollectionStore());
  // The listener holds `this`, so its number is kept for the destructor to remove it.
  listener_ = service.AddListener([this](const search::SearchStatus& s) { OnStatus(s); });

  // A search entry is no GtkEntry in GTK 4: its placeholder is a property of its own.
  entry_.set_property("placeholder-text", Glib::ustring("Search the collection"));
  entry_.set_tooltip_text("Search the collection (Ctrl+F)");
  entry_.signal_search_changed().connect(sigc::mem_fun(*this, &CSearchView::OnChanged));
  entry_.signal_stop_search().connect(sigc::mem_fun(*this, &CSearchView::Clear));
  entry_.signal_activate().connect([this] { OpenSelected(); });
  // Down (or Ctrl+G, the entry's "next match") goes from the entry into the list.
  entry_.signal_next_match().connect([this] { FocusFirstMatch(); });
  auto keys = Gtk::EventControllerKey::create();
  // Capturing lets this handler see Down before the text widget inside the entry does.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType) {
        // With an empty list FocusFirstMatch returns false and the key goes on to its usual
        // handling.
        return (keyval == GDK_KEY_Down || keyval == GDK_KEY_KP_Down) && FocusFirstMatch();
      },
      false);
  entry_.add_controller(keys);

  status_.set_xalign(0);
  status_.set_wrap(true);
  status_.add_css_class("dim-label");
  status_.set_visible(false);
  list_.set_selection_mode(Gtk::SelectionMode::SINGLE);
  list_.set_activate_on_single_click(false);
  list_.signal_row_selected().connect(sigc::mem_fun(*this, &CSearchView::OnRowSelected));
  list_.signal_row_activated().connect(sigc::mem_fun(*this, &CSearchView::OnRowActivated));
  list_.set_placeholder(*Gtk::make_managed<Gtk::Label>("Nothing found"));
  scroller_.set_child(list_);
  scroller_.set_vexpand(true);
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  results_.append(status_);
  results_.append(scroller_);
  results_.add_css_class("search-results");
  results_.set_visible(false);
  // Shows the present state at once, since the service may have been started before this view was
  // built.
  OnStatus(service.Status());
}

CSearchView::~CSearchView() { search::GetSearchService().RemoveListener(listener_); }

// Selecting the row also runs OnRowSelected, so the tree's selection follows before the focus
// moves.
bool CSearchView::FocusFirstMatch() {
  Gtk::ListBoxRow* row = list_.get_row_at_index(0);
  if (row == nullptr) return false;
  list_.select_row(*row);
  row->grab_focus();
  return true;
}

void CSearchView::FocusEntry() {
  entry_.grab_focus();
  entry_.select_region(0, -1);
}

bool CSearchView::HasFocus() const {
  auto* root = const_cast<Gtk::SearchEntry&>(entry_).get_root();
  const Gtk::Widget* focus = root != nullptr ? root->get_focus() : nullptr;
  if (focus == nullptr) return false;
  // GTK gives the focus to a text widget inside the search entry, so descendants have to count as
  // well as the entry itself.
  return focus == &entry_ || focus->is_ancestor(const_cast<Gtk::SearchEntry&>(entry_)) ||
         focus->is_ancestor(const_cast<Gtk::Box&>(results_));
}

void CSearchView::Clear() {
  entry_.set_text("");
  // The tree has to be visible before the next line, because a hidden widget cannot take the
  // focus.
  ShowTree(true);
  tree_.View().grab_focus();
}

void CSearchView::ShowTree(bool show) {
  tree_.set_visible(show);
  results_.set_visible(!show);
}

void CSearchView::OnChanged() {
  const std::string typed = entry_.get_text();
  // Text of nothing but spaces and tabs counts as no query. The old rows stay in the hidden list
  // until another answer replaces them.
  if (typed.find_first_not_of(" \t") == std::string::npos) {
    ShowTree(true);
    return;
  }
  ShowTree(false);
  search::GetSearchService().Query(typed,
                                   [this](const search::SearchAnswer& a) { OnAnswer(a); });
}

void CSearchView::OnAnswer(const search::SearchAnswer& answer) {
  // Answers can arrive after more has been typed: one for "ca" is dropped when the entry already
  // says "cat". It also drops an answer that comes in after Clear.
  if (answer.typed != std::string(entry_.get_text())) return;
  while (Gtk::Widget* row = list_.get_first_child()) list_.remove(*row);
  keys_.clear();
  CCollectionStore& store = GetCollectionStore();
  for (const search::SearchHit& hit : answer.hits) {
    // The index follows the store a moment later: an entry deleted just now is not offered.
    CStashwellNode* node = nullptr;
    if (!store.FindNode(hit.key, node)) continue;
    // Key and row are added together, after the check that may skip a hit; otherwise the row
    // numbers would no longer match keys_.
    keys_.push_back(hit.key);
    list_.append(*MakeRow(hit));
  }
}

// Builds one row from managed widgets, which their containers own. The heading falls back to the
// address when the hit has no name.
Gtk::Widget* CSearchView::MakeRow(const search::SearchHit& hit) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
  auto* name = Gtk::make_managed<Gtk::Label>(hit.name.empty() ? hit.address : hit.name);
  name->set_xalign(0);
  name->set_ellipsize(Pango::EllipsizeMode::END);
  name->add_css_class("heading");
  box->append(*name);
  std::string excerpt = hit.excerpt;
  // The page's blocks (title, headings, paragraphs) run on in an excerpt of two lines.
  std::replace(excerpt.begin(), excerpt.end(), '\n', ' ');
  // An excerpt that only repeats the name is replaced by the folder path, or by the address for an
  // entry without folders.
  if (excerpt.empty() || excerpt == hit.name) excerpt = hit.folders.empty() ? hit.address : hit.folders;
  if (!excerpt.empty()) {
    auto* text = Gtk::make_managed<Gtk::Label>();
    text->set_markup(search::ExcerptMarkup(excerpt));
    text->set_xalign(0);
    text->set_wrap(true);
    text->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    text->set_lines(2);
    text->set_ellipsize(Pango::EllipsizeMode::END);
    text->add_css_class("caption");
    box->append(*text);
  }
  box->set_tooltip_text(hit.folders.empty() ? hit.address : hit.folders + "\n" + hit.address);
  return box;
}

void CSearchView::OnRowSelected(Gtk::ListBoxRow* row) {
  // GTK reports a cleared selection as a null row; the tree then keeps its selection.
  if (row == nullptr) return;
  const int index = row->get_index();
  if (index < 0 || index >= static_cast<int>(keys_.size())) return;
  tree_.SelectItemByKey(keys_[static_cast<size_t>(index)]);
}

void CSearchView::OnRowActivated(Gtk::ListBoxRow* row) {
  // OpenEntry takes no key and works on the tree's selection, so the row's entry has to be
  // selected there first.
  OnRowSelected(row);
  tree_.OpenEntry();
}

bool CSearchView::OpenSelected() {
  Gtk::ListBoxRow* row = list_.get_selected_row();
  // Enter in the entry usually comes before any row is selected, so the first match stands in.
  if (row == nullptr) row = list_.get_row_at_index(0);
  if (row == nullptr) return false;
  list_.select_row(*row);
  OnRowActivated(row);
  return true;
}

std::vector<std::string> CSearchView::ShownKeys() const { return keys_; }

void CSearchView::OnStatus(const search::SearchStatus& status) {
  const std::string text = StatusText(status);
  status_.set_text(text);
  status_.set_visible(!text.empty());
  std::string names;
  // Joins the unreadable entries one to a line, with no line break before the first.
  for (const std::string& line : status.undecodable) names += (names.empty() ? "" : "\n") + line;
  status_.set_tooltip_text(names.empty() ? "" : "Found by name only (cannot be read):\n" + names);
}

}  // namespace stashwell
