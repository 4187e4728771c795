#pragma once
// One change to the collection, with named fields, and the one routine that applies a change to a
// store. Every change a process makes or learns of (its own panels, the page saver, favourites,
// other processes, the journal at load) goes through ApplyCollectionChange, so the copies of the
// collection in every process and on disk are built by the same steps. Observers hear of every
// change applied to the process's store (a tree mirrors it, a search index follows it).

#include <cstdint>
#include <functional>
#include <string>

#include "collection/StashwellNode.h"

namespace stashwell {

class CCollectionStore;

enum class ChangeType : std::uint8_t {
  kAdded = 1,        // nodeKey added as the last child of parentKey (kind, name, value, link)
  kDeleted = 2,      // nodeKey and everything below it removed
  kRenamed = 3,      // nodeKey's NAME becomes name, its VALUE the folder value or the name
  kMoved = 4,        // nodeKey with its subtree becomes the last child of the folder parentKey
  kFlagCleared = 5,  // the first-run mark `name` ("ShowToolBar", "ImportFavoriteLinks") removed
};

struct CollectionChange {
  ChangeType type = ChangeType::kAdded;
  NodeKind kind = NODE_UNDEFINED;  // added: the new node's kind; renamed: the node's kind
  std::string parentKey;
  std::string nodeKey;
  std::string name;
  std::string value;
  std::string link;
  bool isFolder() const { return kind == NODE_FOLDER; }
  bool operator==(const CollectionChange&) const = default;
};

// The VALUE a folder named `name` carries: a backslash and the name.
std::string FolderValue(const std::string& name);

// Carries out `change` on `store`. Anything whose keys are not indexed, a key that exists already,
// or a folder moved into itself is left alone, so applying a change twice changes nothing the
// second time. True when the store changed.
bool ApplyCollectionChange(CCollectionStore& store, const CollectionChange& change);

// Told of every change applied to the process's store through ApplyToProcessStore, after it was
// applied, with whether the store changed. Returns an id for RemoveChangeObserver.
using ChangeObserver = std::function<void(const CollectionChange&, bool changed)>;
int AddChangeObserver(ChangeObserver observer);
void RemoveChangeObserver(int id);
// Applies to the process's store (GetCollectionStore) and tells the observers. The result of
// ApplyCollectionChange.
bool ApplyToProcessStore(const CollectionChange& change);

}  // namespace stashwell
