#pragma once
// The add-on's own dual interfaces: dispatch only, no members of their own.

#include "module/StashwellIds.h"
#include "platform/com/Dispatch.h"

namespace stashwell {

struct IStashwellManager : IDispatch {
  using Base = IDispatch;
  static constexpr IID kIid = IID_IStashwellManager;
};

struct IStashwellBand : IDispatch {
  using Base = IDispatch;
  static constexpr IID kIid = IID_IStashwellBand;
};

struct ISearchBand : IDispatch {
  using Base = IDispatch;
  static constexpr IID kIid = IID_ISearchBand;
};

}  // namespace stashwell
