#pragma once
// The helper object as the module creates it for a browser: before the helper's own set-up, the
// window's web context is readied for the add-on's pages (the window's first page loads only after
// its helper objects are sited).

#include "browser/StashwellManager.h"

namespace stashwell {

class CHostedManager final : public CStashwellManager {
 public:
  HRESULT SetSite(IUnknown* site) override;
};

}  // namespace stashwell
