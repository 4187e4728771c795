#include "bookmarks/BookmarkImport.h"

#include <vector>

#include "browser/PanelNotification.h"
#include "collection/CollectionChange.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"

namespace stashwell::bookmarks {
namespace {

// How often progress is told, in entries.
constexpr std::size_t kProgressStep = 2000;

// The changes that add `top` under `parentKey` and everything below it, depth first in the file's
// order (each folder before what it holds), with an explicit stack: the tree may be as deep as
// the readers allow.
class ChangeList {
 public:
  ChangeList(std::size_t total, const ImportProgress& progress, ImportOutcome& outcome)
      : total_(total), progress_(progress), outcome_(outcome) {
    changes_.reserve(total);
  }

  void AddTree(const BookmarkItem& top, const std::string& parentKey) {
    struct Pending {
      const BookmarkItem* item;
      std::string parentKey;
    };
    std::vector<Pending> stack{{&top, parentKey}};
    while (!stack.empty()) {
      Pending next = std::move(stack.back());
      stack.pop_back();
      const std::string& key = Add(*next.item, next.parentKey);
      if (next.item == &top) outcome_.topKey = key;
      for (auto child = next.item->children.rbegin(); child != next.item->children.rend(); ++child)
        stack.push_back({child->get(), key});
    }
  }

  std::vector<CollectionChange>& changes() { return changes_; }

 private:
  const std::string& Add(const BookmarkItem& item, std::string parentKey) {
    CollectionChange& c = changes_.emplace_back();
    c.type = ChangeType::kAdded;
    c.kind = item.folder ? NODE_FOLDER : NODE_LINK;
    c.parentKey = std::move(parentKey);
    c.nodeKey = NewNodeKey();
    c.name = item.title;
    if (item.folder)
      c.value = item.title;
    else
      c.link = item.address;
    ++(item.folder ? outcome_.folders : outcome_.links);
    if (progress_ && changes_.size() % kProgressStep == 0) progress_(changes_.size(), total_);
    return c.nodeKey;
  }

  std::size_t total_;
  const ImportProgress& progress_;
  ImportOutcome& outcome_;
  std::vector<CollectionChange> changes_;
};

// Makes the whole run of changes, or none of it: the process's store as one batch (recorded
// together, every panel of every process told), any other store directly.
bool MakeChanges(CCollectionStore& store, const std::vector<CollectionChange>& changes) {
  if (IsProcessStore(&store)) return BroadcastPanelNoticeBatch(changes) != 0;
  for (const CollectionChange& change : changes)
    if (!ApplyCollectionChange(store, change)) return false;
  return true;
}

}  // namespace

ImportOutcome ImportIntoCollection(CCollectionStore& store, const ParsedBookmarks& parsed,
                                   const ImportProgress& progress) {
  ImportOutcome outcome;
  outcome.skipped = parsed.skipped;
  if (!parsed.ok()) {
    outcome.error = parsed.error;
    return outcome;
  }
  store.Load();
  CStashwellNode* root = store.GetRootNode();
  if (root == nullptr) {
    outcome.error = "the collection has no root folder to import into";
    return outcome;
  }
  std::string rootKey;
  root->GetKey(rootKey);
  const TreeCounts counts = CountBelow(parsed.top);
  const std::size_t total = counts.folders + counts.links + 1;
  ChangeList list(total, progress, outcome);
  list.AddTree(parsed.top, rootKey);
  if (!MakeChanges(store, list.changes())) {
    const std::string& problem = CollectionWriteProblem();
    return ImportOutcome{0, 0, parsed.skipped, "",
                         problem.empty() ? "the collection did not take the bookmarks" : problem};
  }
  if (outcome.folders > 0) --outcome.folders;  // the new top folder
  if (progress) progress(total, total);
  if (!store.Save() && outcome.ok()) outcome.error = "the collection could not be saved";
  return outcome;
}

std::string DescribeOutcome(const ImportOutcome& outcome) {
  std::string text;
  if (!outcome.ok()) return "Nothing was imported: " + outcome.error + ".\n";
  text = "Imported " + std::to_string(outcome.folders) + " folders and " +
         std::to_string(outcome.links) + " links.\n";
  for (const auto& [why, count] : outcome.skipped)
    text += "Left out: " + std::to_string(count) + " " + why + ".\n";
  return text;
}

}  // namespace stashwell::bookmarks
