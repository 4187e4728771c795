#pragma once
// Desktop integration: showing a file in the desktop's file manager.

#include <functional>
#include <string>

namespace stashwell {

// Shows the file selected in the desktop's file manager (its ShowItems over D-Bus), or opens the
// file's folder with its default handler when none answers. `failed` hears of a file nothing could
// show; it may be called after this returns, from the main loop.
void ShowInFileManager(const std::string& path,
                       std::function<void(const std::string& path)> failed);

}  // namespace stashwell
