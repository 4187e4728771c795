/*
 * Reads a directory of folders and .url files into a tree in memory, then adds that tree to a
 * collection store as folder and link nodes. WalkFavoritesLevel and AddFolder call each other, one
 * directory at a time, sharing the item count, the cut flag and the resolved root path that
 * BuildFavoritesTree resets or sets beforehand. AddLevel then recurses through the finished tree
 * and hands each node to the function AdderFor picked for the store. ImportFavorites joins both
 * passes between a load and a save, and the first-run import calls it once the mark is cleared.
 */
#include "capture/FavoritesImport.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "capture/InternetShortcut.h"
#include "browser/PanelNotification.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"
#include "platform/paths/Directories.h"

namespace stashwell {
namespace {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// The raw name is kept beside the UTF-8 one because only the exact bytes on disk open the file
// again.
struct Entry {
  std::string fileName;     // as on disk
  std::string displayName;  // UTF-8
  std::string sortKey;
};

// The length test refuses a bare ".url", which would leave an empty name; "News.URL" passes, as
// ASCII case is ignored.
bool HasUrlExtension(const std::string& name) {
  return name.size() > 4 && g_ascii_strcasecmp(name.c_str() + name.size() - 4, ".url") == 0;
}

// The directory's entries, hidden ones left out, in natural file-name order.
std::optional<std::vector<Entry>> ListDirectory(const std::string& path) {
  GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
  if (dir == nullptr) return std::nullopt;
  std::vector<Entry> entries;
  while (const char* name = g_dir_read_name(dir)) {
    if (name[0] == '.') continue;
    // Names copied from another system may be in its 8-bit code page rather than UTF-8.
    std::string display = LegacyTextAsUtf8(name);
    GCharPtr folded(g_utf8_casefold(display.c_str(), -1));
    GCharPtr key(g_utf8_collate_key_for_filename(folded.get(), -1));
    // `name` belongs to the GDir and may be overwritten by the next read, so it is copied here.
    entries.push_back({name, display, key.get()});
  }
  g_dir_close(dir);
  // Natural order puts "item2" before "item10". Names that differ only in case can share a sort
  // key; the raw file name then decides, so the order never depends on how the file system lists
  // them.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.sortKey != b.sortKey ? a.sortKey < b.sortKey : a.fileName < b.fileName;
  });
  return entries;
}

void Note(const std::string& path, const std::string& what) {
  g_message("favourites: %s: %s", path.c_str(), what.c_str());
}

// The path with every symbolic link resolved; empty when it cannot be resolved.
std::string RealPath(const std::string& path) {
  // realpath allocates with malloc, hence free and not g_free.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

bool IsSymbolicLink(const std::string& path) {
  // lstat describes the link itself; g_stat would follow it and never report a link.
  GStatBuf info;
  return g_lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

// Device and inode together identify a directory whatever path or link led to it.
struct CFavoriteEngine::DirId {
  dev_t device;
  ino_t inode;
};

std::string FavoritesDirectory() {
  const char* chosen = g_getenv("STASHWELL_FAVORITES");
  std::string dir =
      chosen != nullptr && *chosen != '\0' ? chosen : CollectionDirectory() + "Favorites";
  // The string cannot be empty here, since an empty variable counts as unset, so back() is valid.
  if (dir.back() != '/') dir += '/';
  return dir;
}

const FavoriteLevel* CFavoriteEngine::BuildFavoritesTree(const std::string& directory) {
  // Frees the previous tree, so pointers from an earlier build end here, even when this one
  // returns null.
  root_.reset();
  itemsSeen_ = 0;
  cut_ = false;
  std::string path = directory.empty() ? FavoritesDirectory() : directory;
  GStatBuf info;
  if (g_stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
  root_ = std::make_unique<FavoriteLevel>();
  rootReal_ = RealPath(path);
  // Seeded with the top directory, so a link back to it is recognised as a loop.
  std::vector<DirId> ancestors{{info.st_dev, info.st_ino}};
  WalkFavoritesLevel(path, *root_, 0, ancestors);
  return root_.get();
}

bool CFavoriteEngine::InsideFavorites(const std::string& path) const {
  std::string real = RealPath(path);
  // The added "/" makes the match end at a whole path component: for the root "/a/Fav", "/a/Fav/x"
  // is inside but "/a/Favorites" is not. The root itself does not count as inside.
  return !real.empty() && !rootReal_.empty() &&
         real.compare(0, rootReal_.size() + 1, rootReal_ + "/") == 0;
}

bool CFavoriteEngine::CountItem() {
  // With maxItems 3 the fourth entry is refused. The count then stays at 3, so every enclosing
  // level also stops at its next entry, while what was gathered so far stays in the tree. cut_
  // keeps the message to one per build.
  if (itemsSeen_ >= limits_.maxItems) {
    if (!cut_)
      g_message("favourites: more than %zu entries, the rest is left out", limits_.maxItems);
    cut_ = true;
    return false;
  }
  ++itemsSeen_;
  return true;
}

void CFavoriteEngine::WalkFavoritesLevel(const std::string& path, FavoriteLevel& level, int depth,
                                         std::vector<DirId>& ancestors) {
  std::optional<std::vector<Entry>> entries = ListDirectory(path);
  if (!entries) return;
  for (const Entry& entry : *entries) {
    // Counted before any filter, so plain files and refused links use up the limit too.
    if (!CountItem()) return;
    std::string itemPath = (path.back() == '/' ? path : path + '/') + entry.fileName;
    GStatBuf info;
    if (g_stat(itemPath.c_str(), &info) != 0) continue;  // a dangling link
    if (S_ISDIR(info.st_mode)) {
      // `ancestors` holds only the chain from the top down to this directory. A folder reached
      // twice by separate branches is therefore listed twice; only one that contains itself is
      // refused.
      bool loop = std::any_of(ancestors.begin(), ancestors.end(), [&](const DirId& id) {
        return id.device == info.st_dev && id.inode == info.st_ino;
      });
      if (loop) {
        Note(itemPath, "leads back into a folder above it, left out");
        continue;
      }
      // A linked folder is followed only inside the Favorites folder: a link to "..", "/" or a
      // home folder would otherwise bring whole unrelated trees into the collection.
      if (IsSymbolicLink(itemPath) && !InsideFavorites(itemPath)) {
        Note(itemPath, "a link that leads out of the Favorites folder, left out");
        continue;
      }
      // Pushed only while the folder's content is walked, so its siblings do not see it as an
      // ancestor.
      ancestors.push_back({info.st_dev, info.st_ino});
      AddFolder(itemPath, entry.displayName, level, depth, ancestors);
      ancestors.pop_back();
    } else if (HasUrlExtension(entry.fileName) && !S_ISREG(info.st_mode)) {
      Note(itemPath, "not a regular file, left out");
    } else if (HasUrlExtension(entry.fileName)) {
      std::string why;
      std::optional<std::string> url = ReadInternetShortcut(itemPath, &why);
      if (!url) {
        Note(itemPath, why + ", left out");
        continue;
      }
      // The extension is ASCII and keeps its four bytes in the conversion to UTF-8: "News.url"
      // becomes "News".
      std::string name = entry.displayName.substr(0, entry.displayName.size() - 4);
      level.shortcuts.push_back({std::move(name), std::move(*url)});
    }
  }
}

void CFavoriteEngine::AddFolder(const std::string& path, const std::string& name,
                                FavoriteLevel& level, int depth, std::vector<DirId>& ancestors) {
  auto folder = std::make_unique<FavoriteFolder>();
  folder->name = name;
  folder->level = &level;
  // Stays valid after the move below, as only the owning pointer moves, not the folder.
  FavoriteFolder* added = folder.get();
  level.folders.push_back(std::move(folder));
  // The top level has depth 0, so with maxDepth 64 a folder listed at depth 63 is still read, and
  // one listed at depth 64 is kept without content.
  if (depth + 1 > limits_.maxDepth) {
    Note(path, "nested too deep, its content is left out");
    return;
  }
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return;
  // WalkFavoritesLevel returns silently when a directory cannot be listed; probing first keeps
  // `child` null in that case, distinct from an empty folder's empty level.
  GDir* probe = g_dir_open(path.c_str(), 0, nullptr);
  if (probe == nullptr) return;  // cannot be listed: the folder stays, without content
  g_dir_close(probe);
  added->child = std::make_unique<FavoriteLevel>();
  added->child->parent = added;
  WalkFavoritesLevel(path, *added->child, depth + 1, ancestors);
}

namespace {

using AddChange = std::function<bool(const CollectionChange&)>;

CollectionChange AddedNode(const std::string& parentKey, std::string key, NodeKind kind,
                           const std::string& name, const std::string& link) {
  CollectionChange change;
  change.type = ChangeType::kAdded;
  change.kind = kind;
  change.parentKey = parentKey;
  change.nodeKey = std::move(key);
  change.name = name;
  change.value = name;
  change.link = link;
  return change;
}

std::size_t AddLevel(const AddChange& add, const FavoriteLevel& level,
                     const std::string& parentKey) {
  std::size_t added = 0;
  for (const auto& folder : level.folders) {
    // The key is made here, before the node exists, so that the folder's content can name it as
    // parent.
    CollectionChange change = AddedNode(parentKey, NewNodeKey(), NODE_FOLDER, folder->name, "");
    // A folder that could not be added takes its whole content with it, since its children would
    // have no parent node.
    if (!add(change)) continue;
    ++added;
    if (folder->child) added += AddLevel(add, *folder->child, change.nodeKey);
  }
  for (const FavoriteShortcut& shortcut : level.shortcuts)
    if (add(AddedNode(parentKey, NewNodeKey(), NODE_LINK, shortcut.name, shortcut.url))) ++added;
  return added;
}

// The process's store is changed the way every change is: recorded, applied, and every panel of
// every process told, so that all of them hold the imported entries under the same KEYs.
AddChange AdderFor(CCollectionStore& store) {
  // Any other store is changed directly, without telling panels. The returned function refers to
  // `store`, which must outlive it.
  if (!IsProcessStore(&store))
    return [&store](const CollectionChange& c) { return ApplyCollectionChange(store, c); };
  return [](const CollectionChange& c) {
    SetPanelNotice(0, c.parentKey, c.nodeKey, c.name, c.value, c.link);
    CStashwellNode* node = nullptr;
    // Counts as added only if the broadcast returned non-zero and the node can then be found in
    // the process's store.
    return BroadcastPanelNotice(NOTICE_ADDED, c.kind, 0) != 0 &&
           GetCollectionStore().FindNode(c.nodeKey, node);
  };
}

}  // namespace

std::size_t AddFavoritesLevel(CCollectionStore& store, const FavoriteLevel& level,
                              const std::string& parentKey) {
  return AddLevel(AdderFor(store), level, parentKey);
}

std::size_t ImportFavorites(CCollectionStore& store, const std::string& directory) {
  store.Load();
  std::size_t added = 0;
  // Owns the tree `top` points into, so it must live until the nodes are added.
  CFavoriteEngine engine;
  const FavoriteLevel* top = engine.BuildFavoritesTree(directory);
  CStashwellNode* root = store.GetRootNode();
  std::string rootKey;
  if (top != nullptr && root != nullptr) {
    root->GetKey(rootKey);
    added = AddFavoritesLevel(store, *top, rootKey);
  }
  // Saved in every case, so that the removed first-run mark is stored even when nothing came in.
  store.Save();
  return added;
}

bool ImportFavoritesOnFirstRun(CCollectionStore& store, const std::string& directory) {
  store.Load();
  if (!IsProcessStore(&store)) {
    if (!store.GetImportFavoriteLinks()) return false;
    // Cleared before the import, whose closing Save stores the change even if no favourites were
    // found.
    store.SetImportFavoriteLinks(false);
    ImportFavorites(store, directory);
    return true;
  }
  // Once per collection, whichever process comes first: the mark is looked at, and removed,
  // with every earlier change of every process applied, under a lock the processes take in turn.
  bool ran = false;
  WithImportLock([&] {
    if (!GetCollectionStore().GetImportFavoriteLinks()) return;
    // If the mark cannot be cleared nothing is imported, as a later start would otherwise import
    // the same entries again.
    if (!ClearFirstRunMark("ImportFavoriteLinks")) return;
    ImportFavorites(GetCollectionStore(), directory);
    ran = true;
  });
  return ran;
}

}  // namespace stashwell
