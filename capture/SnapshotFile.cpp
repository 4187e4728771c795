#include "capture/SnapshotFile.h"

#include <glib.h>

#include "platform/text/Wtf8.h"

namespace stashwell {

std::string EncodeSnapshot(std::string_view text) {
  std::string bytes("\xFF\xFE", 2);
  AppendWtf8AsUtf16Le(bytes, text);
  return bytes;
}

bool WriteSavedPage(std::string_view text, const std::string& path, std::string* error) {
  const std::string bytes = EncodeSnapshot(text);
  GError* failure = nullptr;
  // DURABLE: a snapshot whose entry is announced must survive a crash right after the save.
  gboolean written =
      g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                               static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                  G_FILE_SET_CONTENTS_DURABLE),
                               0600, &failure);
  if (written) return true;
  if (error != nullptr) *error = failure != nullptr ? failure->message : "cannot write " + path;
  if (failure != nullptr) g_error_free(failure);
  return false;
}

}  // namespace stashwell
