/*
 * Prepares the hosting browser's web context before the base class receives the site; a site
 * without a browser service skips only the preparation.
 */
#include "module/HostedManager.h"

#include "module/BrowserProcess.h"

namespace stashwell {

HRESULT CHostedManager::SetSite(IUnknown* site) {
  if (auto services = QueryAs<IServiceProvider>(site)) {
    ComPtr<IWebBrowser2> browser;
    if (SUCCEEDED(
            services->QueryService(SID_SWebBrowserApp, IWebBrowser2::kIid, browser.put_void())))
      PreparePageSide(browser.get());
  }
  return CStashwellManager::SetSite(site);
}

}  // namespace stashwell
