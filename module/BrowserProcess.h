#pragma once
// What the add-on readies in a browser process before its objects work: the panel notification of
// the process, before anything reads the collection, and, for each web context, what the add-on's
// pages need before the context's first page loads.

#include "platform/com/WebBrowser.h"

namespace stashwell {

// Once per process: sets up gtkmm for the bands and starts panel notification; a refused
// transport is reported on stderr (the process's own panels still keep each other in step).
void PrepareBrowserProcess();
// Registers the note image scheme on the web context of `browser`'s view, once per context (the
// module is linked never to unload, since WebKit keeps the handler for the context's life). Does
// nothing for a browser that offers no web view (and without the GUI).
void PreparePageSide(IWebBrowser2* browser);

}  // namespace stashwell
