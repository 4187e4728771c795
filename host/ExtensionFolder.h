#pragma once
// The private folder from which WebKit loads the add-ons' page-side modules into every web process.

#include <string>
#include <vector>

namespace stashwell::host {

class ExtensionFolder {
 public:
  // Makes a fresh private folder under the runtime directory holding one link per usable module
  // (an absolute path to an existing regular ".so" file); every module left out is explained in
  // problems(). Without a runtime directory the folder stays empty and ok() is false.
  explicit ExtensionFolder(const std::vector<std::string>& modulePaths);
  // Removes the links and the folder.
  ~ExtensionFolder();
  ExtensionFolder(const ExtensionFolder&) = delete;
  ExtensionFolder& operator=(const ExtensionFolder&) = delete;

  bool ok() const { return !folder_.empty(); }
  const std::string& folder() const { return folder_; }  // no trailing slash
  // The folders the web process must be able to read: the link folder and each module's real
  // folder.
  const std::vector<std::string>& sandboxPaths() const { return sandboxPaths_; }
  const std::vector<std::string>& problems() const { return problems_; }
  size_t linkCount() const { return links_.size(); }

 private:
  void AddModule(const std::string& path);

  std::string folder_;
  std::vector<std::string> links_;
  std::vector<std::string> sandboxPaths_;
  std::vector<std::string> problems_;
};

}  // namespace stashwell::host
