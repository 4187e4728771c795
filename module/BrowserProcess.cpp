#include "module/BrowserProcess.h"

#include <iostream>
#include <mutex>
#include <string>

#include "browser/PanelNotification.h"

#ifdef STASHWELL_WITH_GUI
#include <gtkmm/init.h>
#include <webkit/webkit.h>

#include "markup/NoteImageScheme.h"
#endif

namespace stashwell {

void PrepareBrowserProcess() {
  static std::once_flag started;
  std::call_once(started, [] {
#ifdef STASHWELL_WITH_GUI
    // The bands are gtkmm widgets; a host that is not itself a gtkmm application has not set up
    // gtkmm's wrappers (this does nothing when it has).
    Gtk::init_gtkmm_internals();
#endif
    std::string error;
    if (!StartPanelNotification(&error))
      std::cerr << "stashwell: panels of other browser processes are not told of changes: " << error
                << "\n";
  });
}

#ifdef STASHWELL_WITH_GUI
namespace {

constexpr char kPreparedMark[] = "stashwell-page-side-prepared";

}  // namespace

void PreparePageSide(IWebBrowser2* browser) {
  auto host = QueryAs<IHostWebView>(browser);
  void* view = nullptr;
  if (!host || FAILED(host->GetWebView(&view)) || view == nullptr) return;
  WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
  if (context == nullptr || g_object_get_data(G_OBJECT(context), kPreparedMark) != nullptr) return;
  RegisterNoteImageScheme(context);
  g_object_set_data(G_OBJECT(context), kPreparedMark, GINT_TO_POINTER(1));
}
#else
void PreparePageSide(IWebBrowser2*) {}
#endif

}  // namespace stashwell
