#include "bookmarks/BookmarkImport.h"

#include <vector>

#include "browser/PanelNotification.h"
#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"

namespace stashwell::bookmarks {
namespace {

// How often progress is told, in entries.
constexpr std::size_t kProgressStep = 2000;

class CollectionWriter {
 public:
  CollectionWriter(CCollectionStore& store, std::size_t total, const ImportProgress& progress,
                   ImportOutcome& outcome)
      : store_(store), total_(total), progress_(progress), outcome_(outcome) {}

  // Announces `item` under `parentKey`, then everything below it, depth first in order, with an
  // explicit stack: the tree may be as deep as the readers allow.
  bool AddTree(const BookmarkItem& top, const std::string& parentKey) {
    struct Pending {
      const BookmarkItem* item;
      std::string parentKey;
    };
    std::vector<Pending> stack{{&top, parentKey}};
    while (!stack.empty()) {
      Pending next = std::move(stack.back());
      stack.pop_back();
      std::string key = NewNodeKey();
      if (!Announce(*next.item, next.parentKey, key)) return false;
      if (next.item == &top) outcome_.topKey = key;
      for (auto child = next.item->children.rbegin(); child != next.item->children.rend(); ++child)
        stack.push_back({child->get(), key});
    }
    return true;
  }

 private:
  bool Announce(const BookmarkItem& item, const std::string& parentKey, const std::string& key) {
    const int kind = item.folder ? NODE_FOLDER : NODE_LINK;
    const std::string& value = item.folder ? item.title : std::string();
    SetPanelNotice(0, parentKey, key, item.title, value, item.address);
    BroadcastPanelNotice(NOTICE_ADDED, kind, 0);
    // The broadcast puts it into this process's store; a store the notification does not hold
    // yet gets it here (adding a key twice changes nothing).
    CStashwellNode* added = nullptr;
    const bool filed =
        store_.FindNode(key, added) ||
        (item.folder ? store_.AddNodeUnder(parentKey, key, item.title, value, kind)
                     : store_.AddNodeWithLinkUnder(parentKey, key, item.title, value, item.address,
                                                   kind));
    if (!filed) {
      outcome_.error = "the folder being imported into left the collection while importing";
      return false;
    }
    ++(item.folder ? outcome_.folders : outcome_.links);
    if (progress_ && ++done_ % kProgressStep == 0) progress_(done_, total_);
    return true;
  }

  CCollectionStore& store_;
  std::size_t total_;
  const ImportProgress& progress_;
  ImportOutcome& outcome_;
  std::size_t done_ = 0;
};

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
  CollectionWriter writer(store, counts.folders + counts.links + 1, progress, outcome);
  writer.AddTree(parsed.top, rootKey);
  if (outcome.folders > 0) --outcome.folders;  // the new top folder
  if (progress) progress(counts.folders + counts.links + 1, counts.folders + counts.links + 1);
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
