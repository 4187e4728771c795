#pragma once
// A problem an add-on wants the reader to see in the window until it is mended (the collection
// cannot be written): the browser shows it in a banner above the page and asks before it quits
// while one stands. The add-on lives in a module with symbols of its own, so it reaches the
// window through this interface, answered by the window's browser object.

#include <string>

#include "platform/com/Unknown.h"

namespace stashwell {

struct IHostWindowProblem : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{7C1E4B52-93A6-4F0D-B8E1-2D5A6C9F3E47}");
  // Shows `text` (a sentence or two in words for the reader) as the window's standing problem,
  // in place of any before; an empty text says the problem is gone. S_OK; E_FAIL once the window
  // is going away.
  virtual HRESULT SetStandingProblem(const std::string& text) = 0;
};

}  // namespace stashwell
