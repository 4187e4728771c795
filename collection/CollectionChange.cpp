/*
 * Carries out a change on a store by finding its nodes by key and handing the work to one routine
 * for each change type. Each routine checks its keys first and returns false without touching the
 * store when they do not fit. For the process's own store, the change is applied first and then
 * passed to the registered observers, even when it had no effect, along with that result.
 */
#include "collection/CollectionChange.h"

#include <map>
#include <vector>

#include "collection/CollectionStore.h"

namespace stashwell {
namespace {

CStashwellNode* Find(CCollectionStore& store, const std::string& key) {
  CStashwellNode* node = nullptr;
  return store.FindNode(key, node) ? node : nullptr;
}

bool ApplyAdded(CCollectionStore& store, const CollectionChange& c) {
  CStashwellNode* parent = Find(store, c.parentKey);
  // Refusing a key that is already present is what makes a replayed addition harmless.
  if (parent == nullptr || !parent->IsFolder() || Find(store, c.nodeKey) != nullptr) return false;
  if (c.kind == NODE_FOLDER) return store.AddNode(parent, c.nodeKey, c.name, c.value, NODE_FOLDER);
  if (c.kind == NODE_HTML || c.kind == NODE_LINK)
    return store.AddNodeWithLink(parent, c.nodeKey, c.name, c.value, c.link, c.kind);
  return false;
}

bool ApplyDeleted(CCollectionStore& store, const CollectionChange& c) {
  CStashwellNode* node = Find(store, c.nodeKey);
  // A node without a parent is the top of a tree and cannot be deleted by a change.
  if (node == nullptr || node->GetParent() == nullptr) return false;
  return store.RemoveSubtree(node);
}

bool ApplyRenamed(CCollectionStore& store, const CollectionChange& c) {
  CStashwellNode* node = Find(store, c.nodeKey);
  if (node == nullptr) return false;
  store.SetNodeAttribute(node, c.name, ATTR_NAME);
  // Folder or not is read from the change, not from the node, so a rename must carry the right
  // kind: "News" gives the value "\News" with NODE_FOLDER and plain "News" with another kind.
  store.SetNodeAttribute(node, c.isFolder() ? FolderValue(c.name) : c.name, ATTR_VALUE);
  return true;
}

bool ApplyMoved(CCollectionStore& store, const CollectionChange& c) {
  CStashwellNode* target = Find(store, c.parentKey);
  CStashwellNode* node = Find(store, c.nodeKey);
  if (target == nullptr || node == nullptr) return false;
  // Already there: the change was applied before.
  if (node->GetParent() == target) return false;
  return store.MoveNode(node, target);
}

bool ApplyFlagCleared(CCollectionStore& store, const CollectionChange& c) {
  // The mark is read first, so one that is already cleared gives false and is not written again.
  if (c.name == "ShowToolBar") return store.GetShowToolBar() && store.SetShowToolBar(false);
  if (c.name == "ImportFavoriteLinks")
    return store.GetImportFavoriteLinks() && store.SetImportFavoriteLinks(false);
  return false;
}

struct Observers {
  int next = 1;
  std::map<int, ChangeObserver> byId;
};

// Built on first use, so observers can register even while other static objects are being
// constructed.
Observers& TheObservers() {
  static Observers observers;
  return observers;
}

}  // namespace

std::string FolderValue(const std::string& name) { return "\\" + name; }

bool ApplyCollectionChange(CCollectionStore& store, const CollectionChange& change) {
  switch (change.type) {
    case ChangeType::kAdded:
      return ApplyAdded(store, change);
    case ChangeType::kDeleted:
      return ApplyDeleted(store, change);
    case ChangeType::kRenamed:
      return ApplyRenamed(store, change);
    case ChangeType::kMoved:
      return ApplyMoved(store, change);
    case ChangeType::kFlagCleared:
      return ApplyFlagCleared(store, change);
  }
  return false;
}

int AddChangeObserver(ChangeObserver observer) {
  Observers& all = TheObservers();
  // Ids start at 1 and are not reused, so 0 can mean no observer; the map's order makes observers
  // run in the order they were added.
  all.byId[all.next] = std::move(observer);
  return all.next++;
}

void RemoveChangeObserver(int id) { TheObservers().byId.erase(id); }

bool ApplyToProcessStore(const CollectionChange& change) {
  const bool changed = ApplyCollectionChange(GetCollectionStore(), change);
  // A copy: an observer may add or remove observers.
  const std::map<int, ChangeObserver> observers = TheObservers().byId;
  // An observer removed during this round is still called if its turn had not come; one added
  // hears first of the next change.
  for (const auto& [id, observer] : observers) observer(change, changed);
  return changed;
}

}  // namespace stashwell
