/*
 * Ties one browser window to one toolbar. SetSite finds the browser behind the host's site, makes
 * the toolbar if there is none and subscribes to the browser's events; Invoke then unpacks the
 * events it knows and hands them to the toolbar. Format commands come in through QueryStatus and
 * Exec and end in the toolbar's RunCommand. CloseDW can remove the toolbar while the band lives
 * on, so methods reached from outside test toolbar_ or make it anew first.
 */
#include "toolbar/SearchBand.h"

#include "module/StashwellIds.h"
#include "platform/com/FormatCommands.h"
#include "toolbar/SearchBar.h"

namespace stashwell {
namespace {

// Shared by Layout and IdealSize, so the minimum and the ideal height agree.
constexpr int kBandHeight = 22;

// An index past the end and an argument without a string value both give "".
std::string StringArg(const DispParams& params, size_t index) {
  return index < params.args.size() ? params.args[index].AsString().value_or("") : "";
}

// The result owns a reference. In Invoke that temporary lasts until the forwarder returns, so the
// raw pointer passed on is good for that call only.
ComPtr<IDispatch> ObjectArg(const DispParams& params, size_t index) {
  if (index >= params.args.size()) return nullptr;
  return QueryAs<IDispatch>(params.args[index].AsObject().get());
}

// The toolbar command that carries out a Format command of the browser; 0 for none.
int ToolbarCommandOf(ULONG formatCommand) {
  switch (formatCommand) {
    case FORMATCMD_BOLD:
      return ID_BOLD;
    case FORMATCMD_ITALIC:
      return ID_ITALIC;
    case FORMATCMD_UNDERLINE:
      return ID_UNDERLINE;
    case FORMATCMD_TEXTCOLOR:
      return ID_TEXTCOLOR;
    case FORMATCMD_BACKCOLOR:
      return ID_BACKCOLOR;
    case FORMATCMD_LINK:
      return ID_LINK;
    case FORMATCMD_NOTE:
      return ID_INFOTIP;
    default:
      return 0;
  }
}

}  // namespace

CSearchBand::CSearchBand(UninstallAction uninstall)
    : BandObject(CLSID_SearchBand), uninstall_(std::move(uninstall)) {}

CSearchBand::~CSearchBand() {
  // A live connection holds a reference on this band, so none is left by now.
  browser_.reset();
  toolbar_.reset();
}

HRESULT CSearchBand::Invoke(DISPID id, const DispParams& params, Variant*) {
  switch (id) {
    // Arguments are read from index 0 upwards, and index 4 is not forwarded. With only five
    // arguments the headers become "" and cancel becomes null.
    case DISPID_BEFORENAVIGATE2: {
      const auto flags = params.args.size() > 2 ? params.args[2].AsInt().value_or(0) : 0;
      bool* cancel = params.args.size() > 6 ? params.args[6].AsBoolRef() : nullptr;
      OnBeforeNavigate2(ObjectArg(params, 0).get(), StringArg(params, 1), static_cast<int>(flags),
                        StringArg(params, 3), StringArg(params, 5), cancel);
      return S_OK;
    }
    case DISPID_NAVIGATECOMPLETE2:
      OnNavigateComplete2(ObjectArg(params, 0).get(), StringArg(params, 1));
      return S_OK;
    case DISPID_DOCUMENTCOMPLETE:
      OnDocumentComplete(ObjectArg(params, 0).get(), StringArg(params, 1));
      return S_OK;
    default:
      return S_OK;  // every other browser event is ignored
  }
}

int CSearchBand::OnDocumentComplete(IDispatch* dispatch, const std::string& url) {
  if (toolbar_) toolbar_->OnDocumentComplete(dispatch, url);
  return 0;
}

int CSearchBand::OnNavigateComplete2(IDispatch* dispatch, const std::string& url) {
  if (toolbar_) toolbar_->OnNavigateComplete2(dispatch, url);
  return 0;
}

int CSearchBand::OnBeforeNavigate2(IDispatch* dispatch, const std::string& url, int flags,
                                   const std::string& targetFrame, const std::string& headers,
                                   bool* cancel) {
  if (toolbar_) toolbar_->OnBeforeNavigate2(dispatch, url, flags, targetFrame, headers, cancel);
  return 0;
}

GtkWidget* CSearchBand::BandWidget() const {
  return toolbar_ ? GTK_WIDGET(toolbar_->widget().gobj()) : nullptr;
}

// The state is kept even without a toolbar, since CreateToolbar applies it to one made later.
HRESULT CSearchBand::ShowDW(BOOL show) {
  shown_ = show;
  if (toolbar_) toolbar_->widget().set_visible(show != FALSE);
  return S_OK;
}

// Only the toolbar goes: browser_ and the event connection stay, and the forwarders do nothing
// until a later SetSite makes a new toolbar.
HRESULT CSearchBand::CloseDW(DWORD) {
  // The toolbar takes its widget out of the host's container as it goes.
  toolbar_.reset();
  return S_OK;
}

BandLayout CSearchBand::Layout() const {
  return {{20, kBandHeight}, std::string(), DBIMF_USECHEVRON | DBIMF_BREAK};
}

POINTL CSearchBand::IdealSize() const {
  int width = 0;
  if (toolbar_) {
    // The height is left open (-1), and only the natural width is used; after CloseDW the width is
    // 0.
    int minimum = 0, baseline = 0, ignored = 0;
    toolbar_->widget().measure(Gtk::Orientation::HORIZONTAL, -1, minimum, width, baseline,
                               ignored);
  }
  return {width, kBandHeight};
}

HRESULT CSearchBand::QueryStatus(const GUID* group, ULONG count, OLECMD* commands) {
  if (group == nullptr || *group != CGID_BrowserFormat) return OLECMDERR_E_UNKNOWNGROUP;
  if (commands == nullptr && count != 0) return E_POINTER;
  const bool ready = toolbar_ && shown_;
  for (ULONG i = 0; i < count; ++i) {
    // Cleared first, so a command without a toolbar counterpart reads as unsupported. Bold is
    // supported and enabled while shown, but only supported when hidden or closed.
    commands[i].cmdf = 0;
    if (ToolbarCommandOf(commands[i].cmdID) == 0) continue;
    commands[i].cmdf = OLECMDF_SUPPORTED | (ready ? OLECMDF_ENABLED : 0);
  }
  return S_OK;
}

// An unknown command is told apart from a known one that cannot run now (E_FAIL). S_OK means the
// command was handed over, not that it succeeded, as RunCommand returns nothing.
HRESULT CSearchBand::Exec(const GUID* group, DWORD commandId, DWORD, const Variant*, Variant*) {
  if (group == nullptr || *group != CGID_BrowserFormat) return OLECMDERR_E_UNKNOWNGROUP;
  const int command = ToolbarCommandOf(commandId);
  if (command == 0) return OLECMDERR_E_NOTSUPPORTED;
  if (!toolbar_ || !shown_) return E_FAIL;
  toolbar_->RunCommand(command);
  return S_OK;
}

bool CSearchBand::CreateToolbar() {
  if (toolbar_) return true;
  toolbar_ = std::make_unique<CSearchBar>();
  toolbar_->widget().set_visible(shown_ != FALSE);
  toolbar_->SetUnregister(uninstall_);
  if (browser_) toolbar_->SetBrowser(browser_.get());
  return true;
}

// A null site ends the event connection but keeps the toolbar. A site without a command target or
// browser is still accepted.
HRESULT CSearchBand::SetSite(IUnknown* site) {
  inputSite_.reset();
  if (site == nullptr) {
    Disconnect();
    return S_OK;
  }
  if (SiteWindow(site) == nullptr || !CreateToolbar()) return E_FAIL;
  auto inputSite = QueryAs<IInputObjectSite>(site);
  if (!inputSite) return E_FAIL;
  inputSite_ = inputSite;

  auto target = QueryAs<IOleCommandTarget>(site);
  if (!target) return S_OK;
  // Without a browser the toolbar stays up and tells the reader so on a click.
  ComPtr<IWebBrowser2> browser = SiteBrowser(target.get());
  if (!browser) return S_OK;
  // Sited again: one connection only, to the browser of the latest site.
  Disconnect();
  // Replaced only after Disconnect, which finds the old connection point through browser_.
  browser_ = browser;
  toolbar_->SetBrowser(browser_.get());
  Connect();
  return S_OK;
}

// Failure is silent: cookie_ stays kNotConnected, so a later call may try again.
void CSearchBand::Connect() {
  if (cookie_ != kNotConnected || !browser_) return;
  auto container = QueryAs<IConnectionPointContainer>(browser_.get());
  if (!container) return;
  ComPtr<IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.put()))) return;
  DWORD cookie = 0;
  if (SUCCEEDED(point->Advise(GetUnknown(), &cookie))) cookie_ = cookie;
}

void CSearchBand::Disconnect() {
  if (cookie_ == kNotConnected) return;
  const DWORD cookie = cookie_;
  // Cleared before Unadvise, so a nested call returns at once instead of ending the same
  // connection twice.
  cookie_ = kNotConnected;
  // The connection point holds a reference on this band; keep it alive through the call.
  ComPtr<IUnknown> self(GetUnknown());
  if (auto container = QueryAs<IConnectionPointContainer>(browser_.get())) {
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.put())))
      point->Unadvise(cookie);
  }
}

HRESULT CreateSearchBandObject(IUnknown* outer, REFIID iid, void** out,
                               CSearchBand::UninstallAction uninstall) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // COM lets an aggregating outer object ask only for IUnknown at creation.
  if (outer != nullptr && iid != IUnknown::kIid) return CLASS_E_NOAGGREGATION;
  return AnswerNewComObject(new (std::nothrow) CSearchBand(std::move(uninstall)), outer, iid, out);
}

}  // namespace stashwell
