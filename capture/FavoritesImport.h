#pragma once
// The reader's favourites: a Favorites directory of folders and Internet Shortcut files, read as
// a tree of levels, and the one-time import of that tree into the collection. The directory is
// $STASHWELL_FAVORITES when set, else "Favorites/" in the collection directory.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace stashwell {

class CCollectionStore;
struct FavoriteFolder;

struct FavoriteShortcut {
  std::string name;  // the file name without ".url"
  std::string url;
};

// One level: the folders and the shortcuts of one directory, each in listing order.
struct FavoriteLevel {
  FavoriteFolder* parent = nullptr;  // the folder whose content this is; null for the top level
  std::vector<std::unique_ptr<FavoriteFolder>> folders;
  std::vector<FavoriteShortcut> shortcuts;
};

struct FavoriteFolder {
  std::string name;
  FavoriteLevel* level = nullptr;        // the level the folder is listed in
  std::unique_ptr<FavoriteLevel> child;  // its own content; null when it cannot be listed
};

// Bounds on one walk, so that a huge tree or a symbolic-link loop cannot run away.
struct FavoritesLimits {
  int maxDepth = 64;
  std::size_t maxItems = 100000;
};

// The Favorites directory with its trailing '/'.
std::string FavoritesDirectory();

// Walks a Favorites directory. Listing order is the names' natural order for file names, so that
// the import is the same on every file system. Hidden (dot) entries, plain files, shortcuts
// without a usable address and linked folders that lead back up or out of the Favorites folder
// are left out, each with a note on stderr (except plain files).
class CFavoriteEngine {
 public:
  CFavoriteEngine() = default;
  explicit CFavoriteEngine(FavoritesLimits limits) : limits_(limits) {}

  // The top level of `directory` (FavoritesDirectory() when empty); null when it is not a
  // directory. A new build replaces the previous tree; the engine owns the tree.
  const FavoriteLevel* BuildFavoritesTree(const std::string& directory = {});
  // Items met by the last build; true when a limit cut it short.
  std::size_t ItemsSeen() const { return itemsSeen_; }
  bool WasCut() const { return cut_; }

 private:
  struct DirId;
  void WalkFavoritesLevel(const std::string& path, FavoriteLevel& level, int depth,
                          std::vector<DirId>& ancestors);
  void AddFolder(const std::string& path, const std::string& name, FavoriteLevel& level, int depth,
                 std::vector<DirId>& ancestors);
  bool CountItem();
  // True when `path`, its links resolved, lies inside the Favorites folder being walked.
  bool InsideFavorites(const std::string& path) const;

  FavoritesLimits limits_;
  std::unique_ptr<FavoriteLevel> root_;
  std::string rootReal_;  // the walked folder, its links resolved
  std::size_t itemsSeen_ = 0;
  bool cut_ = false;
};

// Adds `level` under the node `parentKey`, depth first: each folder (new key, NAME and VALUE the
// folder's name) with its whole content, then the level's shortcuts as LINK nodes (NAME and VALUE
// the name, LINK the address). Returns the number of nodes added.
std::size_t AddFavoritesLevel(CCollectionStore& store, const FavoriteLevel& level,
                              const std::string& parentKey);

// Walks `directory` (FavoritesDirectory() when empty), adds the result under the root and saves
// the collection, also when there was nothing to import. The number of nodes added.
std::size_t ImportFavorites(CCollectionStore& store, const std::string& directory = {});

// The first-run import: only when the collection still carries its "ImportFavoriteLinks" mark,
// which is removed first, so the import runs once. True when it ran.
bool ImportFavoritesOnFirstRun(CCollectionStore& store, const std::string& directory = {});

}  // namespace stashwell
