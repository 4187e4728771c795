/*
 * Registers for write problems first, then passes on one already standing; the destructor ends the
 * registration.
 */
#include "browser/WindowProblemFeed.h"

#include "collection/CollectionKeeper.h"

namespace stashwell {

WindowProblemFeed::WindowProblemFeed(IWebBrowser2* browser)
    : window_(QueryAs<IHostWindowProblem>(browser)) {
  if (!window_) return;
  // The raw pointer stays valid: the destructor removes this observer before window_ is released.
  observer_ = AddWriteProblemObserver([window = window_.get()](const std::string& problem) {
    window->SetStandingProblem(problem);
  });
  if (!CollectionWriteProblem().empty()) window_->SetStandingProblem(CollectionWriteProblem());
}

WindowProblemFeed::~WindowProblemFeed() {
  if (observer_ != 0) RemoveWriteProblemObserver(observer_);
}

}  // namespace stashwell
