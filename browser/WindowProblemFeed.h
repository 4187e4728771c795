#pragma once
// Tells one browser window, for as long as it lives, whether the process's collection can be
// written: the keeper's write problem goes to the window's banner (IHostWindowProblem) as soon
// as it appears or goes away, and the one already standing when the window opens at once.
// Main thread only.

#include "host/WindowProblem.h"
#include "platform/com/ComObject.h"
#include "platform/com/WebBrowser.h"

namespace stashwell {

class WindowProblemFeed {
 public:
  // Feeds the window of `browser` when it answers IHostWindowProblem; otherwise does nothing.
  explicit WindowProblemFeed(IWebBrowser2* browser);
  ~WindowProblemFeed();
  WindowProblemFeed(const WindowProblemFeed&) = delete;
  WindowProblemFeed& operator=(const WindowProblemFeed&) = delete;

 private:
  ComPtr<IHostWindowProblem> window_;
  int observer_ = 0;
};

}  // namespace stashwell
