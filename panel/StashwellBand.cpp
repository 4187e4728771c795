#include "panel/StashwellBand.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "collection/CollectionStore.h"
#include "module/StashwellIds.h"
#include "panel/StashwellDlg.h"

namespace stashwell {

CStashwellBand::CStashwellBand() : BandObject(CLSID_StashwellBand) {}

CStashwellBand::~CStashwellBand() {
  CloseDW(0);
  ForgetPanelBand(this);
}

GtkWidget* CStashwellBand::BandWidget() const {
  return dialog_ ? GTK_WIDGET(dialog_->gobj()) : nullptr;
}

HRESULT CStashwellBand::ShowDW(BOOL show) {
  if (dialog_) dialog_->set_visible(show != FALSE);
  SetActivePanelBand(this);
  return S_OK;
}

HRESULT CStashwellBand::CloseDW(DWORD) {
  if (dialog_) {
    dialog_->SaveSelection();
    GtkWidget* widget = GTK_WIDGET(dialog_->gobj());
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent != nullptr && GTK_IS_BOX(parent)) {
      gtk_box_remove(GTK_BOX(parent), widget);
    } else if (parent != nullptr) {
      gtk_widget_unparent(widget);
    }
    dialog_.reset();
  }
  ForgetPanelBand(this);
  return S_OK;
}

BandLayout CStashwellBand::Layout() const {
  return {{250, 20}, "Stashwell Assistant", DBIMF_VARIABLEHEIGHT};
}

POINTL CStashwellBand::IdealSize() const {
  // Wider than the template when the controls' text needs it (a larger text scale).
  int natural = CStashwellDlg::kTemplateWidth, ignored = 0;
  if (dialog_)
    dialog_->measure(Gtk::Orientation::HORIZONTAL, -1, ignored, natural, ignored, ignored);
  return {std::max(natural, CStashwellDlg::kTemplateWidth), 20};
}

HRESULT CStashwellBand::SetSite(IUnknown* site) {
  inputSite_.reset();
  if (site == nullptr) return S_OK;
  if (SiteWindow(site) == nullptr) return E_FAIL;
  // A band sited again keeps its panel rather than building (and leaking) a second one.
  if (!dialog_) {
    dialog_ = std::make_unique<CStashwellDlg>();
    dialog_->Create();
    dialog_->SetBand(this);
    // The host puts the panel into the site's window: it appends a band window without a parent.
  }
  inputSite_ = QueryAs<IInputObjectSite>(site);
  if (!inputSite_) return E_FAIL;
  browser_ = SiteBrowser(site);
  SetPanelBandView(this, BrowserWebView());
  return S_OK;
}

HRESULT CStashwellBand::UIActivateIO(BOOL activate, MSG*) {
  if (activate && dialog_) dialog_->FocusTree();
  return S_OK;
}

HRESULT CStashwellBand::HasFocusIO() {
  return dialog_ && dialog_->HasFocusInControls() ? S_OK : S_FALSE;
}

HRESULT CStashwellBand::TranslateAcceleratorIO(MSG* msg) {
  // The key reaches the panel's own key handling in any case; the answer only decides whether
  // the browser may run its shortcut or move the focus with it first.
  return msg != nullptr && dialog_ && dialog_->UsesKey(*msg) ? S_OK : S_FALSE;
}

const void* CStashwellBand::BrowserWebView() const {
  void* view = nullptr;
  if (auto host = QueryAs<IHostWebView>(browser_.get())) host->GetWebView(&view);
  return view;
}

void CStashwellBand::OnPanelFocus() { TellSiteOfFocus(); }

PanelWindow CStashwellBand::TreeWindow() { return dialog_ ? dialog_->Tree().Window() : 0; }

std::string CStashwellBand::TargetFolderKey() {
  if (dialog_) return dialog_->Tree().TargetFolderKey();
  std::string key;
  if (CStashwellNode* root = GetCollectionStore().GetRootNode()) root->GetKey(key);
  return key;
}

std::string CStashwellBand::SelectedItemKey() {
  return dialog_ ? dialog_->Tree().SelectedItemKey() : std::string();
}

bool CStashwellBand::SelectItemByKey(const std::string& key) {
  return dialog_ && dialog_->Tree().SelectItemByKey(key);
}

HRESULT CStashwellBand::GetSelectedFolder(std::string* key, std::string* name) {
  key->clear();
  name->clear();
  if (!dialog_) return S_FALSE;
  CTreeCtrl& tree = dialog_->Tree();
  TreeItem item = tree.FindItemByKey(tree.TargetFolderKey());
  if (item == 0 || tree.GetParentItem(item) == 0) return S_FALSE;
  tree.GetItemKey(item, *key);
  tree.GetItemText(item, *name);
  return S_OK;
}

HRESULT CreateStashwellBandObject(IUnknown* outer, REFIID iid, void** out) {
  return CreateComInstance<CStashwellBand>(outer, iid, out);
}

}  // namespace stashwell
