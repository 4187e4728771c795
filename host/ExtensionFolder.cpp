/*
 * Gathers the add-ons' page-side modules as symbolic links in one new private folder, so that
 * WebKit can be pointed at a single place. The constructor does all the work and does not throw
 * for a bad module: it notes the problem and goes on with the rest. The destructor takes away what
 * was made, so the object has to live as long as the folder is needed.
 */
#include "host/ExtensionFolder.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/paths/Directories.h"

namespace stashwell::host {
namespace {

std::string RealFolderOf(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  gchar* dir = g_path_get_dirname(resolved);
  std::string result(dir);
  g_free(dir);
  return result;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ExtensionFolder::ExtensionFolder(const std::vector<std::string>& modulePaths) {
  auto runtime = RuntimeDirectory();
  if (!runtime) {
    problems_.push_back("no private runtime directory; page-side modules are not loaded");
    return;
  }
  std::string pattern = *runtime + "web-extensions-XXXXXX";
  // g_mkdtemp_full writes the chosen name over the six X's in place, so it needs a writable,
  // null-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (g_mkdtemp_full(buffer.data(), 0700) == nullptr) {
    problems_.push_back("cannot create " + pattern);
    return;
  }
  folder_ = buffer.data();
  sandboxPaths_.push_back(folder_);
  for (const auto& path : modulePaths) AddModule(path);
}

ExtensionFolder::~ExtensionFolder() {
  // The links go first, because g_rmdir removes only an empty folder. The modules themselves are
  // untouched.
  for (const auto& link : links_) g_unlink(link.c_str());
  if (!folder_.empty()) g_rmdir(folder_.c_str());
}

void ExtensionFolder::AddModule(const std::string& path) {
  struct stat st {};
  if (!g_path_is_absolute(path.c_str()) || !EndsWith(path, ".so")) {
    problems_.push_back("page-side module \"" + path + "\" is not an absolute path to a .so file");
    return;
  }
  // stat follows symbolic links, so a link to a regular file is accepted as a module.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    problems_.push_back("page-side module \"" + path + "\" does not exist");
    return;
  }
  // Numbered names keep two modules with the same file name apart; WebKit loads every .so here.
  gchar* base = g_path_get_basename(path.c_str());
  std::string link = folder_ + "/" + std::to_string(links_.size()) + "-" + base;
  g_free(base);
  if (symlink(path.c_str(), link.c_str()) != 0) {
    problems_.push_back("cannot link page-side module \"" + path + "\"");
    return;
  }
  links_.push_back(link);
  // The link leads out of the folder, so the web process must also be able to read the place where
  // the file really lies. Two modules from one folder add a single entry.
  std::string real = RealFolderOf(path);
  if (!real.empty() &&
      std::find(sandboxPaths_.begin(), sandboxPaths_.end(), real) == sandboxPaths_.end())
    sandboxPaths_.push_back(real);
}

}  // namespace stashwell::host
