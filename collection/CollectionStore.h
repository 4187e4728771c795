#pragma once
// The collection of one process: the document stashwell.xml in the collection directory, a node
// object for every element, and an index from KEY to node (first met breadth-first wins). Only
// Save and the end of the store's life write the file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collection/NodeArena.h"
#include "collection/NodeIndex.h"
#include "collection/StashwellNode.h"
#include "collection/XmlDocumentWrapper.h"
#include "collection/XmlNodeWrapper.h"

namespace stashwell {

// One change to the entries of a store, told after it is made. `key` is the entry's KEY (for a
// KEY change, the new one, and `oldKey` the one it had). kStoreEnding comes last, as the store
// is destroyed: observers must not use it afterwards.
struct StoreChange {
  enum Kind { kAdded, kRemoved, kAttributeChanged, kStoreEnding } kind;
  std::string key;
  int attribute = -1;
  std::string oldKey;
};
using StoreObserver = std::function<void(const StoreChange&)>;

class CCollectionStore {
 public:
  // A store on `directory` (with its trailing '/'); nothing is read until Load.
  explicit CCollectionStore(std::string directory);
  // The end-of-life save (only when something changed), then every node object is released.
  ~CCollectionStore();
  CCollectionStore(const CCollectionStore&) = delete;
  CCollectionStore& operator=(const CCollectionStore&) = delete;

  // Reads and indexes the document once (later calls return at once). A missing document starts
  // fresh; an unreadable one is moved aside, reported on stderr, and a fresh one starts. True.
  bool Load();
  // As Load, but never writes anything: no folder is made, an unreadable file stays where it is
  // (LoadProblem says why) and Save refuses. For tools that only look.
  bool LoadReadOnly();
  bool IsLoaded() const { return loaded_; }

  // Why the file could not be used at load, in words for the reader (where it was kept); empty
  // when it was read or was missing.
  const std::string& LoadProblem() const { return loadProblem_; }

  // The collection directory with its trailing '/'. True.
  bool GetModuleDirectory(std::string& out) const;
  // <directory>stashwell.xml
  std::string DocumentPath() const;

  // The root node object, or null.
  CStashwellNode* GetRootNode();
  // Assigns the indexed node of `key` and returns true; false with `out` untouched otherwise.
  bool FindNode(std::string_view key, CStashwellNode*& out) const;
  // Appends the node objects of the element children of `parent` that are the indexed nodes of
  // their KEYs, in document order (a hand-edited duplicate KEY does not pull in a node that lives
  // under another folder).
  void AppendChildNodes(const CXmlNodeWrapper& parent, std::vector<CStashwellNode*>& out) const;

  // Appends a new node as the last child of `parent` (KEY, NAME, VALUE in that order). True and
  // no change when `key` is already indexed; false for a kind other than 1 to 3 or no parent.
  bool AddNode(CStashwellNode* parent, const std::string& key, const std::string& name,
               const std::string& value, int kind);
  // As AddNode with LINK last, for kind 2 or 3 only.
  bool AddNodeWithLink(CStashwellNode* parent, const std::string& key, const std::string& name,
                       const std::string& value, const std::string& link, int kind);
  // As above under the node indexed as `parentKey`; false when it is not indexed.
  bool AddNodeUnder(const std::string& parentKey, const std::string& key, const std::string& name,
                    const std::string& value, int kind);
  bool AddNodeWithLinkUnder(const std::string& parentKey, const std::string& key,
                            const std::string& name, const std::string& value,
                            const std::string& link, int kind);
  // Takes the node's element (with its subtree) out of the document and its key out of the
  // index; the node object stays readable. True when the key is not indexed; false for the root.
  bool RemoveNode(CStashwellNode* node);
  // Removes the node and everything below it, deepest first; no key of it stays indexed.
  bool RemoveSubtree(CStashwellNode* node);
  // Re-creates `node` with its subtree as the last child of the folder `target`, keys and order
  // kept (the node objects of the old places stay readable). False, nothing moved, for the root,
  // a target that is no folder or lies in the node's own subtree, or a subtree that would nest
  // deeper than a collection file may hold.
  bool MoveNode(CStashwellNode* node, CStashwellNode* target);
  // 0 SetKey, 1 SetName, 2 SetValue, 3 SetLink; other indexes nothing. True, except for a KEY
  // that another node is indexed under, which is refused (false, nothing changed).
  bool SetNodeAttribute(CStashwellNode* node, const std::string& value, int attribute);
  // Sets the KEY of `node`'s element (creates it when `create`) and keeps the index keyed by KEY:
  // an indexed element's entry moves along. A KEY that is indexed for another element is refused.
  // True when the KEY was set. Every node-level KEY change lands here.
  bool ChangeKey(const CStashwellNode& node, const std::string& value, bool create);

  // First-run marks on the root: only presence counts; Set...(false) removes, (true) does nothing.
  bool GetShowToolBar();
  bool SetShowToolBar(bool flag);
  bool GetImportFavoriteLinks();
  bool SetImportFavoriteLinks(bool flag);

  // Writes the whole document atomically to DocumentPath(); false (reported on stderr) on failure.
  // The process's store writes through the journal's keeper (SaveProcessStore), so that it never
  // writes a collection that lacks a change another process has recorded.
  bool Save();
  // The plain atomic write of the document as it stands (the keeper's own write).
  bool SaveDocument();
  // True when the collection changed since it was read or last saved.
  bool HasUnsavedChanges() const;
  // Save() only when HasUnsavedChanges(); true when nothing needed writing.
  bool SaveIfChanged();
  // Treats the collection as saved, so that the end of life writes nothing.
  void ForgetChanges();

  // The mark a saved file carries of the journal it was written from (a processing instruction
  // before the document element, which other readers skip): the journal's id and the last change
  // the file holds. Empty id when the file has none.
  struct JournalMark {
    std::string journalId;
    std::uint64_t sequence = 0;
    std::string generation;  // changes whenever a file from outside was taken in
  };
  JournalMark GetJournalMark() const;
  // Sets the mark the next Save writes (an empty id removes it).
  void SetJournalMark(const JournalMark& mark);

  // Observers are told of every added and removed entry and every attribute set through the
  // store, in the order they happen. AddObserver returns an id for RemoveObserver.
  int AddObserver(StoreObserver observer);
  void RemoveObserver(int id);

  // Number of indexed keys (root included).
  std::size_t IndexSize() const { return index_.Size(); }
  CXmlDocumentWrapper& Document() { return document_; }

 private:
  void LoadOrStartFresh();
  void StartFresh();
  void KeepUnreadableAside(const std::string& reason);
  // Indexes one element met while the document is loaded (depth 1: the root).
  void IndexElement(const CXmlNodeWrapper& element, int depth);
  void IndexFirstMet(std::string_view key, std::uint64_t hash, CStashwellNode* node, int depth);
  void IndexPending();
  void ResetIndex();
  bool AddElement(CStashwellNode* parent, const std::string& key, const std::string& name,
                  const std::string& value, const std::string* link, int kind);
  bool RemoveFlag(const char* name);

  void Tell(const StoreChange& change);

  std::string directory_;
  std::vector<std::pair<int, StoreObserver>> observers_;
  int nextObserverId_ = 1;
  CXmlDocumentWrapper document_;
  CXmlNodeWrapper rootElement_;
  NodeIndex index_;
  // Owns every node object ever made, indexed or not, so none dies while someone refers to it.
  NodeArena nodes_;
  // While loading: the folder node at each depth of the walk (or null), and the entries met, which
  // enter the index together once the document is known to be good.
  std::vector<CStashwellNode*> loadPath_;
  struct PendingEntry {
    std::uint64_t hash;
    std::string_view key;
    CStashwellNode* node;
    int depth;
  };
  std::vector<PendingEntry> pending_;
  std::uint64_t savedAtChange_ = 0;
  bool loaded_ = false;
  std::string loadProblem_;
  bool saveRefused_ = false;  // the unreadable file could not be moved aside: never write over it
  bool readOnly_ = false;
};

// The process's store on CollectionDirectory(), read and indexed on first use.
CCollectionStore& GetCollectionStore();
// True when `store` is the process's store (made by this process).
bool IsProcessStore(const CCollectionStore* store);
// True when the process's store has been read and indexed; never loads it (nor runs the hook).
bool IsCollectionStoreLoaded();
// A hook the process store runs once, just before its first load (e.g. ask the oldest other
// process to save first, so that this one reads a fresh file).
void SetBeforeFirstLoad(std::function<void()> hook);
// The end-of-life of the process store now: save when changed, release every node. A later
// GetCollectionStore() reads the file again. Also runs at process exit.
void ReleaseCollectionStore();
// Puts `fresh` (loaded) in the place of the process's store, as after an outside replacement of
// the file; the old one is released without saving once `afterSwap` has run (the panels refill
// there, so that nothing refers to the old nodes any more).
void ReplaceCollectionStore(std::unique_ptr<CCollectionStore> fresh,
                            const std::function<void()>& afterSwap);

}  // namespace stashwell
