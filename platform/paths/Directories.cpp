#include "platform/paths/Directories.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace stashwell {
namespace {

// An absolute path with one trailing '/': a relative setting is taken against the current folder
// once, so that later changes of folder do not move the collection.
std::string WithSlash(const std::string& path) {
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  std::string result(absolute);
  g_free(absolute);
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

// $name when set and not empty.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool IsPrivateDirectory(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string CollectionDirectory() {
  if (auto home = Env("STASHWELL_HOME")) return WithSlash(*home);
  return WithSlash(std::string(g_get_user_data_dir()) + "/stashwell");
}

std::string ConfigDirectory() {
  if (auto config = Env("STASHWELL_CONFIG")) return WithSlash(*config);
  return WithSlash(std::string(g_get_user_config_dir()) + "/stashwell");
}

// `path` as a private folder of ours, created (mode 0700) when missing; nothing when what stands
// there is not a real folder of this user closed to others.
static std::optional<std::string> PrivateDirectory(const std::string& path) {
  if (!IsPrivateDirectory(path)) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0 && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
      return std::nullopt;
    if (!IsPrivateDirectory(path)) return std::nullopt;
  }
  return WithSlash(path);
}

std::optional<std::string> RuntimeDirectory() {
  if (auto runtime = Env("XDG_RUNTIME_DIR")) return PrivateDirectory(*runtime + "/stashwell");
  // Anyone may create names in /tmp: when another user (or a link) holds ours, the folder moves to
  // the user's own cache folder, where nobody else can create anything.
  const std::string tmp = Env("TMPDIR").value_or("/tmp");
  if (auto shared = PrivateDirectory(tmp + "/stashwell-" + std::to_string(getuid()))) return shared;
  const std::string cache = Env("XDG_CACHE_HOME").value_or(g_get_user_cache_dir());
  return PrivateDirectory(cache + "/stashwell/runtime");
}

std::string RuntimeDirectoryProblem() {
  if (RuntimeDirectory()) return "";
  std::string refused;
  if (auto runtime = Env("XDG_RUNTIME_DIR")) {
    refused = *runtime + "/stashwell is not a folder that only you can use";
  } else {
    const std::string tmp = Env("TMPDIR").value_or("/tmp");
    const std::string cache = Env("XDG_CACHE_HOME").value_or(g_get_user_cache_dir());
    refused = "neither " + tmp + "/stashwell-" + std::to_string(getuid()) + " nor " + cache +
              "/stashwell/runtime is a folder that only you can use";
  }
  return "No private runtime folder (" + refused +
         "): panels in other Stashwell windows are not kept in step with this one, and pages "
         "cannot be saved or marked.";
}

bool EnsureDirectory(const std::string& path, int mode) {
  if (g_mkdir_with_parents(path.c_str(), mode) != 0) return false;
  return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

}  // namespace stashwell
