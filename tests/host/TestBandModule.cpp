// A small add-on module for the host tests: a toolbar band, an explorer bar and a helper object.
// Every call the host makes is appended as one line to the file named by STASHWELL_TEST_LOG, so a
// test can check what the browser called, and in what order.

#include <gtk/gtk.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/DeskBand.h"
#include "platform/com/ModuleEntry.h"
#include "platform/com/WebBrowser.h"
#include "platform/com/WindowHandle.h"
#include "platform/registry/Registry.h"
#include "tests/host/TestBandModule.h"

// Builds a loadable COM module whose objects report what their host does with them.
// DllRegisterServer writes registry entries that point back to this library, DllGetClassObject
// hands out a factory for the requested class, and a new object gets its surroundings through
// SetSite. The bands use their site to place a text entry in the host's window; the helper uses
// its site to reach the browser and subscribe to its events. Environment variables, read at the
// moment of use, switch on the helper's extra actions.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace stashwell::host::testmodule {
namespace {

// The file is opened for appending and closed again for each line, so a line is written out before
// the call returns and the file keeps the order of the calls. If the variable is unset or the file
// does not open, the line is dropped silently.
void Log(const std::string& line) {
  const char* path = std::getenv(kLogVariable);
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// dladdr gets the address of Log, a function inside this library, and so reports the file holding
// it. Registration therefore records the path this copy was loaded from.
std::string ModulePath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&Log), &info);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

struct BandShape {
  const char* name;
  DESKBANDINFO info;
};

// dwMask is not filled in because GetBandInfo replaces it with the caller's. DBIMF_BREAK asks for
// the band to start on a new row. The preferred height, 31, lies between the minimum of 26 and the
// maximum of 60.
BandShape ToolbarShape() {
  DESKBANDINFO info;
  info.ptMinSize = {40, 26};
  info.ptMaxSize = {0, 60};
  info.ptIntegral = {1, 4};
  info.ptActual = {200, 31};
  info.wszTitle = "Test Band";
  info.dwModeFlags = DBIMF_BREAK;
  return {"Toolbar", info};
}

BandShape ExplorerShape() {
  DESKBANDINFO info;
  info.ptMinSize = {180, 20};
  // A maximum height of -1 stands for no limit, which goes with DBIMF_VARIABLEHEIGHT below.
  info.ptMaxSize = {0, -1};
  info.ptIntegral = {1, 1};
  info.ptActual = {230, 20};
  info.wszTitle = "Test Explorer";
  info.dwModeFlags = DBIMF_VARIABLEHEIGHT;
  return {"Explorer", info};
}

// Saves the first browser window as a PNG image to the file named by kScreenshotVariable.
void SaveScreenshot() {
  const char* path = std::getenv(kScreenshotVariable);
  GListModel* windows = gtk_window_get_toplevels();
  if (path == nullptr || g_list_model_get_n_items(windows) == 0) return;
  // g_list_model_get_item returns a new reference, so the window has to be released at the end.
  auto* window = GTK_WIDGET(g_list_model_get_item(windows, 0));
  GdkPaintable* paintable = gtk_widget_paintable_new(window);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(window),
                         gtk_widget_get_height(window));
  // This call uses up the snapshot, which therefore needs no release of its own. The node is null
  // if nothing was drawn, and then no image is written.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node != nullptr) {
    GdkTexture* texture =
        gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, nullptr);
    gdk_texture_save_to_png(texture, path);
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  g_object_unref(window);
}

// One implementation serves both bands, which differ only in their shape. SetSite creates the text
// entry and CloseDW removes it; ShowDW, CloseDW and UIActivateIO check for null because they may
// be called outside that span.
class TestBand : public ComObject<IDeskBand, IObjectWithSite, IInputObject> {
 public:
  explicit TestBand(BandShape shape) : shape_(shape) { Log(Name() + ".Create"); }
  ~TestBand() override { Log(Name() + ".Release"); }

  HRESULT GetWindow(HWND* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = HwndFromWidget(entry_);
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT ShowDW(BOOL show) override {
    Log(Name() + ".ShowDW(" + std::to_string(show) + ")");
    if (entry_ != nullptr) gtk_widget_set_visible(entry_, show);
    return S_OK;
  }
  HRESULT CloseDW(DWORD) override {
    Log(Name() + ".CloseDW");
    if (entry_ != nullptr) {
      // Removing the entry drops the box's reference to it, so the pointer is cleared at once. A
      // second CloseDW then only logs.
      gtk_box_remove(GTK_BOX(gtk_widget_get_parent(entry_)), entry_);
      entry_ = nullptr;
    }
    return S_OK;
  }
  HRESULT ResizeBorderDW(const RECT*, IUnknown*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetBandInfo(DWORD bandId, DWORD viewMode, DESKBANDINFO* info) override {
    Log(Name() + ".GetBandInfo(" + std::to_string(bandId) + "," + std::to_string(viewMode) + ")");
    if (info == nullptr) return S_OK;
    // The caller's mask is saved before the whole structure is overwritten, then put back without
    // DBIM_BKCOLOR to say that no background colour was supplied. For example, DBIM_TITLE |
    // DBIM_BKCOLOR comes back as DBIM_TITLE.
    DWORD mask = info->dwMask & ~DBIM_BKCOLOR;
    *info = shape_.info;
    info->dwMask = mask;
    return S_OK;
  }
  HRESULT SetSite(IUnknown* site) override {
    // The old site is let go first, so a call that fails further down leaves no input site behind.
    // A null site does not remove the entry; that is left to CloseDW.
    inputSite_.reset();
    if (site == nullptr) {
      Log(Name() + ".SetSite(null)");
      return S_OK;
    }
    auto window = QueryAs<IOleWindow>(site);
    HWND parent = nullptr;
    if (!window || FAILED(window->GetWindow(&parent)) || parent == nullptr) return E_FAIL;
    inputSite_ = QueryAs<IInputObjectSite>(site);
    auto services = QueryAs<IServiceProvider>(site);
    ComPtr<IWebBrowser2> browser;
    // The browser is looked up just to log whether the site offers it; the pointer is dropped when
    // the method returns.
    if (services)
      services->QueryService(SID_SWebBrowserApp, IWebBrowser2::kIid, browser.put_void());
    Log(Name() + ".SetSite(site" + std::string(browser ? ",browser" : "") + ")");
    // A new widget has a floating reference, which the box takes over on append, so entry_ does
    // not own the entry. The widget name, such as "ToolbarEntry", follows the band's name.
    entry_ = gtk_entry_new();
    gtk_widget_set_name(entry_, (Name() + "Entry").c_str());
    gtk_box_append(GTK_BOX(WidgetFromHwnd(parent)), entry_);
    return inputSite_ ? S_OK : E_FAIL;
  }
  HRESULT GetSite(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return inputSite_ ? inputSite_->QueryInterface(iid, out) : E_FAIL;
  }
  HRESULT UIActivateIO(BOOL activate, MSG*) override {
    Log(Name() + ".UIActivateIO(" + std::to_string(activate) + ")");
    if (activate && entry_ != nullptr) {
      gtk_widget_grab_focus(entry_);
      if (inputSite_) inputSite_->OnFocusChangeIS(GetUnknown(), TRUE);
    }
    return S_OK;
  }
  HRESULT HasFocusIO() override { return S_FALSE; }
  // Keeps Ctrl+L (the browser's own shortcut), passes everything else on.
  HRESULT TranslateAcceleratorIO(MSG* msg) override {
    const char* name = gdk_keyval_name(msg->keyval);
    Log(Name() + ".Key(" + (name != nullptr ? name : "?") + ")");
    bool ctrl = (msg->modifiers & GDK_CONTROL_MASK) != 0;
    // Both conditions must hold for S_OK. The comparison is with lower-case l, so a keyval of
    // capital L is passed on even with Ctrl held.
    return ctrl && msg->keyval == GDK_KEY_l ? S_OK : S_FALSE;
  }

 private:
  std::string Name() const { return shape_.name; }
  BandShape shape_;
  GtkWidget* entry_ = nullptr;
  ComPtr<IInputObjectSite> inputSite_;
};

// A type without constructor arguments lets DllGetClassObject choose the shape by template
// argument.
class ToolbarBand final : public TestBand {
 public:
  ToolbarBand() : TestBand(ToolbarShape()) {}
};
class ExplorerBar final : public TestBand {
 public:
  ExplorerBar() : TestBand(ExplorerShape()) {}
};

// Logs every browser event with the identity of the browser's current document at that moment.
class Helper final : public ComObject<IObjectWithSite, IDispatch> {
 public:
  ~Helper() override { Log("Helper.Release"); }
  // Each step needs the one before: service provider, browser, connection point. If one is missing
  // the rest is skipped, yet the call still returns S_OK, and the log line tells whether a browser
  // was found.
  HRESULT SetSite(IUnknown* site) override {
    if (site == nullptr) {
      Log("Helper.SetSite(null)");
      browser_.reset();
      return S_OK;
    }
    auto services = QueryAs<IServiceProvider>(site);
    if (services)
      services->QueryService(SID_SWebBrowserApp, IWebBrowser2::kIid, browser_.put_void());
    Log(std::string("Helper.SetSite(site") + (browser_ ? ",browser" : "") + ")");
    auto container = browser_ ? browser_.As<IConnectionPointContainer>() : nullptr;
    if (container &&
        SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, point_.put())))
      point_->Advise(static_cast<IDispatch*>(this), &cookie_);
    return S_OK;
  }
  HRESULT GetSite(REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_FAIL;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, const DispParams& params, Variant*) override {
    std::string url = !params.args.empty() && params.args.size() > 1
                          ? params.args[1].AsString().value_or("")
                          : "";
    Log("Helper.Event(" + std::to_string(id) + "," + url + ",doc=" + std::to_string(DocumentId()) +
        ")");
    // Under COM's rules the connection point holds its subscriber, while the helper holds the
    // connection point. Unsubscribing on quit, with the cookie Advise gave, breaks that ring so
    // that both can be released.
    if (id == DISPID_ONQUIT && point_) {
      point_->Unadvise(cookie_);
      point_.reset();
    }
    // There is no address test here, so about:blank triggers this too, as does each later
    // completed document. The two checks below leave about:blank out.
    if (const char* band = std::getenv(kShowBandVariable);
        band != nullptr && id == DISPID_DOCUMENTCOMPLETE && browser_) {
      Variant clsid(band), show(true);
      browser_->ShowBrowserBar(&clsid, &show, nullptr);
    }
    if (id == DISPID_DOCUMENTCOMPLETE && url != "about:blank" &&
        std::getenv(kPaintVariable) != nullptr)
      ReportNextPaint();
    if (id == DISPID_DOCUMENTCOMPLETE && url != "about:blank" &&
        std::getenv(kQuitVariable) != nullptr && browser_)
      browser_->Quit();
    return S_OK;
  }

 private:
  // Logs the time of the first drawn frame in which the web view shows content, once.
  void ReportNextPaint() {
    // The flag is set before the view is looked up, so at most one handler is connected however
    // many documents complete.
    if (paintReported_ || !browser_) return;
    paintReported_ = true;
    void* view = nullptr;
    auto host = browser_.As<IHostWebView>();
    if (!host || FAILED(host->GetWebView(&view)) || view == nullptr) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(static_cast<GtkWidget*>(view));
    if (clock == nullptr) return;
    // While the page is not visible yet, each frame asks for another one; otherwise an idle clock
    // could stop drawing and the check would not run again.
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer widget) {
                       if (!ShowsContent(static_cast<GtkWidget*>(widget))) {
                         gdk_frame_clock_request_phase(c, GDK_FRAME_CLOCK_PHASE_PAINT);
                         return;
                       }
                       // The time is taken before the screenshot, so the cost of making the
                       // picture is not part of it.
                       Log("Helper.Painted " + std::to_string(g_get_real_time()));
                       g_signal_handlers_disconnect_by_data(c, widget);
                       // A moment later, so the picture shows what the reader sees once the page is
                       // up.
                       SaveScreenshot();
                     }),
                     view);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
  }

  // The web view shows the measured page: its centre has the page's background colour.
  static bool ShowsContent(GtkWidget* view) {
    const int width = gtk_widget_get_width(view), height = gtk_widget_get_height(view);
    GdkPaintable* paintable = gtk_widget_paintable_new(view);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    // An undrawn or empty view counts as not showing the page; it would have no centre pixel to
    // read. A node that was made is still released.
    if (node == nullptr || width <= 0 || height <= 0) {
      if (node != nullptr) gsk_render_node_unref(node);
      return false;
    }
    GdkTexture* texture = gsk_renderer_render_texture(
        gtk_native_get_renderer(gtk_widget_get_native(view)), node, nullptr);
    gsk_render_node_unref(node);
    const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
    // Four bytes per pixel with no padding between rows, matching the row length passed to the
    // download. The cast keeps the product from being computed as int.
    std::string pixels(size_t(w) * h * 4, '\0');
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), size_t(w) * 4);
    g_object_unref(texture);
    // Skips h / 2 full rows and w / 2 pixels. For an 800 by 600 texture that is (300 * 800 + 400)
    // * 4 = byte 961600.
    const auto* centre =
        reinterpret_cast<const unsigned char*>(pixels.data()) + (size_t(h / 2) * w + w / 2) * 4;
    // Cairo's byte order on little-endian machines: blue, green, red, alpha.
    auto near = [](int value, int wanted) { return value > wanted - 8 && value < wanted + 8; };
    // Each channel may differ by up to 7 from the wanted value, which absorbs small rendering
    // differences: blue 0xCC is 204, so 197 to 211 pass.
    return near(centre[2], kPageRed) && near(centre[1], kPageGreen) && near(centre[0], kPageBlue);
  }

  // The result stays 0 without a browser, without a document, or when the document does not offer
  // IHostWebView.
  uint64_t DocumentId() {
    ComPtr<IDispatch> document;
    uint64_t id = 0;
    if (browser_ && SUCCEEDED(browser_->get_Document(document.put())) && document)
      if (auto view = document.As<IHostWebView>()) view->GetDocumentId(&id);
    return id;
  }
  ComPtr<IWebBrowser2> browser_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  bool paintReported_ = false;
};

using registry::RegistryValue;
using registry::Root;

// Everything goes below the class's own key, so DllUnregisterServer can remove it with one
// DeleteTree. Category membership is shown by the presence of a key; a null category leaves that
// key out.
void RegisterClass(const CLSID& clsid, const char* name, const CATID* category) {
  std::string key = "CLSID\\" + GuidToString(clsid);
  registry::SetValue(Root::ClassesRoot, key, "", RegistryValue::String(name));
  registry::SetValue(Root::ClassesRoot, key + "\\InprocServer32", "",
                     RegistryValue::String(ModulePath()));
  if (category != nullptr)
    registry::CreateKey(Root::ClassesRoot,
                        key + "\\Implemented Categories\\" + GuidToString(*category));
}

// The button's own identifier names the key. The CLSID value is the same for both buttons, and
// BandCLSID tells which band a button belongs to.
void RegisterButton(const GUID& id, const CLSID& band, const char* text) {
  std::string key =
      std::string("Software\\Microsoft\\Internet Explorer\\Extensions\\") + GuidToString(id);
  registry::SetValue(Root::LocalMachine, key, "CLSID",
                     RegistryValue::String(GuidToString(CLSID_BandToolbarButton)));
  registry::SetValue(Root::LocalMachine, key, "BandCLSID",
                     RegistryValue::String(GuidToString(band)));
  registry::SetValue(Root::LocalMachine, key, "ButtonText", RegistryValue::String(text));
  registry::SetValue(Root::LocalMachine, key, "Default Visible", RegistryValue::String("Yes"));
}

}  // namespace
}  // namespace stashwell::host::testmodule

using namespace stashwell;
using namespace stashwell::host::testmodule;

EXPORT BOOL DllMain(void*, DWORD reason, void*) {
  // Any reason other than attaching is logged as a detach.
  Log(reason == DLL_PROCESS_ATTACH ? "Module.Attach" : "Module.Detach");
#ifdef TEST_MODULE_REFUSES
  return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
#else
  return TRUE;
#endif
}

EXPORT HRESULT DllCanUnloadNow() { return ModuleLocks::Count() == 0 ? S_OK : S_FALSE; }

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CreatorFunction creator = nullptr;
  if (clsid == kTestToolbarBand) creator = &CreateComInstance<ToolbarBand>;
  if (clsid == kTestExplorerBar) creator = &CreateComInstance<ExplorerBar>;
  if (clsid == kTestHelper) creator = &CreateComInstance<Helper>;
  if (creator == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = MakeComObject<ClassFactory>(creator);
  // QueryInterface takes the caller's reference, and the local one goes when the function returns.
  // If the interface is not supported, the factory is freed with it.
  return factory->QueryInterface(iid, out);
}

EXPORT HRESULT DllRegisterServer() {
  RegisterClass(kTestToolbarBand, "Test Toolbar Band", &CATID_CommBand);
  RegisterClass(kTestExplorerBar, "Test Explorer Bar", &CATID_InfoBand);
  RegisterClass(kTestHelper, "Test Helper", nullptr);
  registry::CreateKey(
      Root::LocalMachine,
      std::string(
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\") +
          GuidToString(kTestHelper));
  RegisterButton(kTestToolbarButton, kTestToolbarBand, "Test Toolbar");
  RegisterButton(kTestExplorerButton, kTestExplorerBar, "Test Explorer");
  Log("Module.Register");
  return S_OK;
}

// This must stay in step with DllRegisterServer: a class, helper entry or button added there has
// to be added to the lists here, or it stays in the registry.
EXPORT HRESULT DllUnregisterServer() {
  for (const CLSID& clsid : {kTestToolbarBand, kTestExplorerBar, kTestHelper})
    registry::DeleteTree(Root::ClassesRoot, "CLSID\\" + GuidToString(clsid));
  registry::DeleteTree(
      Root::LocalMachine,
      std::string(
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\") +
          GuidToString(kTestHelper));
  for (const GUID& id : {kTestToolbarButton, kTestExplorerButton})
    registry::DeleteTree(
        Root::LocalMachine,
        std::string("Software\\Microsoft\\Internet Explorer\\Extensions\\") + GuidToString(id));
  Log("Module.Unregister");
  return S_OK;
}
