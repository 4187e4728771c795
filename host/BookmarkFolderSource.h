#pragma once
// What File ▸ Export Bookmarks… asks of the explorer bar shown in the active window: the folder
// selected in it, so that the reader can export that folder alone. The bar lives in an add-on
// module with symbols of its own, so the question goes through an interface, not a shared global.

#include <string>

#include "platform/com/Unknown.h"

namespace stashwell {

struct IBookmarkFolderSource : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{318B8FBB-ED47-49A2-B795-0BFF61A836F4}");
  // KEY and name of the selected folder (or of the folder holding the selected entry); S_FALSE
  // and both empty when nothing below the collection's root is selected.
  virtual HRESULT GetSelectedFolder(std::string* key, std::string* name) = 0;
};

}  // namespace stashwell
