/*
 * Keeps the bookmark tree as an XML document plus an index from KEY to node object, so that
 * lookups by key need no walk of the tree. Loading collects index entries while the document is
 * parsed and files them afterwards; a file that cannot be used is moved aside and a fresh document
 * takes its place. Edits go to the XML elements and the index together, in an order that keeps
 * both in step, and then tell the observers. The last part owns the one store of the process: it
 * creates and loads it on first use, and saves it on release or exit, but only in the process that
 * made it.
 */
#include "collection/CollectionStore.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "collection/CollectionKeeper.h"
#include "platform/keys/NodeKey.h"
#include "platform/paths/Directories.h"

namespace stashwell {
namespace {

constexpr const char* kDocumentName = "stashwell.xml";
constexpr const char* kSnapshotFolder = "Stashwell";
// The getters take this flag and the next as set when the root element has the attribute, whatever
// its value.
constexpr const char* kShowToolBar = "ShowToolBar";
constexpr const char* kImportFavoriteLinks = "ImportFavoriteLinks";

// The node object of the provisional node's kind, or null when it has none.
CStashwellNode* MakeNodeOfKind(NodeArena& arena, CStashwellNode& provisional) {
  switch (provisional.GetKind()) {
    case NODE_FOLDER:
      return arena.Make<CFolderNode>(provisional);
    case NODE_HTML:
      return arena.Make<CHtmlNode>(provisional);
    case NODE_LINK:
      return arena.Make<CLinkNode>(provisional);
    default:
      return nullptr;
  }
}

// Counts the node itself, so the root gives 1, the same scale as the depth passed to IndexElement;
// null gives 0.
int NodeDepth(const CStashwellNode* node) {
  int depth = 0;
  for (; node != nullptr; node = node->GetParent()) ++depth;
  return depth;
}

std::string UtcStamp() {
  GDateTime* now = g_date_time_new_now_utc();
  gchar* text = g_date_time_format(now, "%Y%m%dT%H%M%SZ");
  std::string stamp = text != nullptr ? text : "unknown";
  g_free(text);
  g_date_time_unref(now);
  return stamp;
}

// Renames without ever replacing an existing file.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  // On a taken name this fails with EEXIST, which the numbering loop in KeepUnreadableAside relies
  // on.
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Element nesting of `element` (the document element is 1); 0 when it is not in the document,
// for instance removed into the holding place beside the document element.
int DepthInDocument(const CXmlNodeWrapper& element, const CXmlNodeWrapper& root) {
  int depth = 0;
  pugi::xml_node top;
  for (pugi::xml_node node = element.Node(); node && node.type() != pugi::node_document;
       node = node.parent()) {
    ++depth;
    top = node;
  }
  // The climb ends with `top` as the outermost element. An element in the holding place climbs to
  // something other than the root and so gives 0; a link in a folder directly under the root gives
  // 3.
  return top && top == root.Node() ? depth : 0;
}

}  // namespace

// Paths are built by plain concatenation, hence the trailing slash. An empty directory stays
// empty, so the paths are then relative to the working directory.
CCollectionStore::CCollectionStore(std::string directory) : directory_(std::move(directory)) {
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
}

// Observers are told last but while the members still exist. Whoever wants the changes dropped
// must call ForgetChanges before the store is destroyed.
CCollectionStore::~CCollectionStore() {
  if (loaded_) SaveIfChanged();
  Tell({StoreChange::kStoreEnding, {}, -1, {}});
}

std::string CCollectionStore::DocumentPath() const { return directory_ + kDocumentName; }

bool CCollectionStore::GetModuleDirectory(std::string& out) const {
  out = directory_;
  return true;
}

// The flag must be set before Load: it stops the load from creating folders or moving a bad file
// aside, and afterwards makes SaveDocument refuse.
bool CCollectionStore::LoadReadOnly() {
  readOnly_ = true;
  return Load();
}

// Returns true even when the file was unusable; callers learn of that from the load problem text.
// A second call does nothing.
bool CCollectionStore::Load() {
  if (loaded_) return true;
  LoadOrStartFresh();
  rootElement_ = document_.GetDocumentElement();
  if (pending_.empty()) IndexElement(rootElement_, 1);  // a fresh document: only its root
  IndexPending();
  // Taken after a possible StartFresh, so a fresh collection counts as unchanged and is not
  // written merely because it was opened.
  savedAtChange_ = document_.ChangeCount();
  loaded_ = true;
  return true;
}

void CCollectionStore::LoadOrStartFresh() {
  // A failure here only warns; loading goes on.
  if (!readOnly_ &&
      (!EnsureDirectory(directory_, 0700) || !EnsureDirectory(directory_ + kSnapshotFolder, 0700)))
    g_warning("cannot create the collection folder %s%s", directory_.c_str(), kSnapshotFolder);
  std::string path = DocumentPath();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    StartFresh();
    return;
  }
  // Opening a FIFO or a device would block or read for ever: only a regular file is read.
  if (!S_ISREG(st.st_mode)) {
    KeepUnreadableAside("it is not a regular file");
    StartFresh();
    return;
  }
  // Collections take well over a hundred bytes a node: room for the entries without regrowth.
  pending_.reserve(static_cast<std::size_t>(st.st_size) / 128 + 16);
  // The callback runs for the elements while the file is being parsed, so entries may already have
  // been collected when the load fails.
  if (!document_.Load(path, [this](const CXmlNodeWrapper& element, int depth) {
        IndexElement(element, depth);
      })) {
    // The nodes made so far refer to elements of the failed document, so they must go before
    // StartFresh creates another.
    ResetIndex();
    KeepUnreadableAside(document_.LastError());
    StartFresh();
  }
}

void CCollectionStore::StartFresh() {
  CXmlNodeWrapper root = document_.CreateDocument("FOLDER");
  root.SetNamedItem("KEY", NewNodeKey());
  root.SetNamedItem("NAME", "Stashwell");
  root.SetNamedItem(kShowToolBar, "1");
  root.SetNamedItem(kImportFavoriteLinks, "1");
}

// Read-only stores leave the file where it is. Otherwise it is renamed, and if that fails too,
// saveRefused_ keeps later saves from replacing it.
void CCollectionStore::KeepUnreadableAside(const std::string& reason) {
  std::string path = DocumentPath();
  if (readOnly_) {
    saveRefused_ = true;
    loadProblem_ = "The collection file " + path + " cannot be used (" + reason + ").";
    return;
  }
  std::string base = path + ".unreadable-" + UtcStamp();
  std::string aside = base;
  bool moved = RenameNoReplace(path, aside);
  // Only a taken name is worth another try: the names run from the bare stamp through "-2" and
  // "-3" up to "-999". Any other error ends the loop at once.
  for (int n = 2; !moved && errno == EEXIST && n < 1000; ++n) {
    aside = base + "-" + std::to_string(n);
    moved = RenameNoReplace(path, aside);
  }
  if (moved) {
    loadProblem_ = "The collection file " + path + " cannot be used (" + reason +
                   "). It was kept unchanged as " + aside +
                   "; Stashwell starts with a fresh collection.";
  } else {
    // Copied first, because building the message below may change errno.
    const int error = errno;
    saveRefused_ = true;
    loadProblem_ = "The collection file " + path + " cannot be used (" + reason +
                   "), and it could not be moved aside (" + g_strerror(error) +
                   "). Stashwell starts with a fresh collection and will not save over that file.";
  }
  g_message("%s", loadProblem_.c_str());
}

// The index as the breadth-first walk of the document would build it, from one pre-order walk:
// a node is an element of a known kind whose parent element is a folder node; of two elements
// with one KEY the shallower, then the earlier, is indexed.
void CCollectionStore::IndexElement(const CXmlNodeWrapper& element, int depth) {
  // The document element becomes a folder node whatever its name, and is queued even without a
  // KEY, under the empty string. GetRootNode counts on finding it that way.
  if (depth == 1) {
    CStashwellNode* root = nodes_.Make<CFolderNode>(element, nullptr, this);
    std::string_view key = NodeIndex::KeyOf(root);
    pending_.push_back({NodeIndex::HashOf(key), key, root, 1});
    loadPath_.assign(1, root);
    return;
  }
  // Slot d-1 of loadPath_ holds the folder at depth d. Cutting to depth-1 slots drops the previous
  // sibling and all below it: after elements at depths 1, 2 and 3, one at depth 2 leaves a single
  // slot, the root, as its parent.
  loadPath_.resize(static_cast<std::size_t>(depth - 1));
  CStashwellNode* parent = loadPath_.back();
  CStashwellNode* node = nullptr;
  if (parent != nullptr) {
    CStashwellNode provisional(element, parent, this);
    node = MakeNodeOfKind(nodes_, provisional);
  }
  // A null is pushed for anything that is no folder, so the slots still match the depths and the
  // elements beneath it find no parent and are skipped.
  loadPath_.push_back(node != nullptr && node->IsFolder() ? node : nullptr);
  if (node == nullptr) return;
  // A node without KEY is not indexed, but if it is a folder it still serves as parent to the
  // nodes below it.
  if (auto key = element.AttributeView("KEY"))
    pending_.push_back({NodeIndex::HashOf(*key), *key, node, depth});
}

// Files the collected entries in document order, which IndexFirstMet needs to settle duplicates.
// Knowing all the hashes beforehand allows the right size from the start and fetching slots 16
// entries ahead.
void CCollectionStore::IndexPending() {
  index_.Reserve(pending_.size());
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (i + kAhead < pending_.size()) index_.Prefetch(pending_[i + kAhead].hash);
    const PendingEntry& entry = pending_[i];
    IndexFirstMet(entry.key, entry.hash, entry.node, entry.depth);
  }
  pending_ = {};
  loadPath_ = {};
}

// Insert fails when the key is taken. With a holder at depth 4 and a newcomer at depth 2 the
// newcomer replaces it; at equal depth the holder stays, being the earlier in the document.
void CCollectionStore::IndexFirstMet(std::string_view key, std::uint64_t hash, CStashwellNode* node,
                                     int depth) {
  if (index_.Insert(key, hash, node)) return;
  if (NodeDepth(index_.Find(key)) <= depth) return;
  index_.Erase(key);
  index_.Insert(key, hash, node);
}

void CCollectionStore::ResetIndex() {
  index_ = NodeIndex();
  nodes_.Clear();
  loadPath_.clear();
  pending_.clear();
}

// Looks the root up by its current KEY. The key stays empty when the attribute is missing,
// matching the entry made at load; before a load nothing is found and the result is null.
CStashwellNode* CCollectionStore::GetRootNode() {
  std::string key;
  rootElement_.GetAttribute("KEY", key);
  CStashwellNode* root = nullptr;
  FindNode(key, root);
  return root;
}

// On a miss `out` keeps its old value, so callers set it to null first.
bool CCollectionStore::FindNode(std::string_view key, CStashwellNode*& out) const {
  CStashwellNode* node = index_.Find(key);
  if (node == nullptr) return false;
  out = node;
  return true;
}

void CCollectionStore::AppendChildNodes(const CXmlNodeWrapper& parent,
                                        std::vector<CStashwellNode*>& out) const {
  // A folder of thousands is looked up in two passes: the index slots of all its children are
  // fetched from memory together, then each is checked against its element.
  std::vector<std::pair<CXmlNodeWrapper, std::uint64_t>> children;
  // Text, comments and elements without KEY are passed over, as they have no index entry to find.
  for (CXmlNodeWrapper child = parent.FirstChild(); !child.IsEmpty(); child = child.NextSibling()) {
    if (!child.IsElement()) continue;
    auto key = child.AttributeView("KEY");
    if (!key) continue;
    const std::uint64_t hash = NodeIndex::HashOf(*key);
    index_.Prefetch(hash);
    children.emplace_back(child, hash);
  }
  out.reserve(out.size() + children.size());
  // A child whose KEY is indexed for another element, a duplicate that lost, is left out.
  for (const auto& [child, hash] : children)
    if (CStashwellNode* node = index_.FindOfElement(hash, child)) out.push_back(node);
}

bool CCollectionStore::AddElement(CStashwellNode* parent, const std::string& key,
                                  const std::string& name, const std::string& value,
                                  const std::string* link, int kind) {
  // A KEY the document would store changed could never be found again.
  if (parent == nullptr || !IsDocumentText(key)) return false;
  // A key already in use counts as success, but nothing is added or changed and no observer is
  // told.
  if (index_.Find(key) != nullptr) return true;
  // A parent that has left the document, is no folder, or is nested as deep as a file may go
  // would take a node that no save could keep.
  int depth = DepthInDocument(parent->Element(), rootElement_);
  // The new element lands one level below its parent, so a parent already at kMaxDepth is refused.
  if (!parent->IsFolder() || depth == 0 || depth >= CXmlDocumentWrapper::kMaxDepth) return false;
  std::string elementName;
  KindName(kind, elementName);
  CXmlNodeWrapper parentElement = parent->Element();
  CXmlNodeWrapper element = parentElement.AppendElement(elementName);
  if (element.IsEmpty()) return false;
  // The provisional node only serves to read the kind from the element; the lasting object comes
  // from the arena. AddNode and AddNodeWithLink have already narrowed the kind.
  CStashwellNode provisional(element, parent, this);
  CStashwellNode* node = MakeNodeOfKind(nodes_, provisional);
  node->AddAttribute("KEY", key);
  node->AddAttribute("NAME", name);
  node->AddAttribute("VALUE", value);
  if (link != nullptr) node->AddAttribute("LINK", *link);
  // Indexed only once KEY is set, since the index compares through the node's own KEY. Observers
  // are told after that, so they can find the complete node.
  index_.Insert(key, node);
  Tell({StoreChange::kAdded, key, -1, {}});
  return true;
}

bool CCollectionStore::AddNode(CStashwellNode* parent, const std::string& key,
                               const std::string& name, const std::string& value, int kind) {
  if (kind < NODE_FOLDER || kind > NODE_LINK) return false;
  return AddElement(parent, key, name, value, nullptr, kind);
}

bool CCollectionStore::AddNodeWithLink(CStashwellNode* parent, const std::string& key,
                                       const std::string& name, const std::string& value,
                                       const std::string& link, int kind) {
  // Folders carry no LINK, so they are refused here and must come through AddNode.
  if (kind != NODE_HTML && kind != NODE_LINK) return false;
  return AddElement(parent, key, name, value, &link, kind);
}

bool CCollectionStore::AddNodeUnder(const std::string& parentKey, const std::string& key,
                                    const std::string& name, const std::string& value, int kind) {
  CStashwellNode* parent = nullptr;
  if (!FindNode(parentKey, parent)) return false;
  return AddNode(parent, key, name, value, kind);
}

bool CCollectionStore::AddNodeWithLinkUnder(const std::string& parentKey, const std::string& key,
                                            const std::string& name, const std::string& value,
                                            const std::string& link, int kind) {
  CStashwellNode* parent = nullptr;
  if (!FindNode(parentKey, parent)) return false;
  return AddNodeWithLink(parent, key, name, value, link, kind);
}

// Refuses null and the root, but returns true when the node has no KEY or its key is no longer
// indexed, leaving everything as it is. Only this one entry leaves the index, not those of its
// descendants; use RemoveSubtree for a folder with contents.
bool CCollectionStore::RemoveNode(CStashwellNode* node) {
  if (node == nullptr || node->GetParent() == nullptr || node->Element() == rootElement_)
    return false;
  std::string key;
  if (!node->GetKey(key)) return true;
  CStashwellNode* indexed = index_.Find(key);
  if (indexed == nullptr) return true;
  CXmlNodeWrapper parentElement = node->GetParent()->Element();
  parentElement.RemoveChildElement(node->Element());
  // A stale object (e.g. the one left behind by a move) must not unindex its successor.
  if (indexed->Element() == node->Element()) index_.Erase(key);
  Tell({StoreChange::kRemoved, key, -1, {}});
  return true;
}

// Works from the leaves up, so each indexed descendant leaves the index and is reported to the
// observers on its own. The children are gathered first because removal changes the sibling chain.
bool CCollectionStore::RemoveSubtree(CStashwellNode* node) {
  if (node == nullptr || node->GetParent() == nullptr || node->Element() == rootElement_)
    return false;
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  for (CStashwellNode* child : children) RemoveSubtree(child);
  return RemoveNode(node);
}

namespace {

// A leaf has height 1, a folder holding only links 2.
int ElementHeight(pugi::xml_node element) {
  int height = 0;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) height = std::max(height, ElementHeight(child));
  return height + 1;
}

// A node contains itself, so MoveNode also refuses to move a folder into itself.
bool Contains(const CStashwellNode* ancestor, const CStashwellNode* node) {
  for (const CStashwellNode* n = node; n != nullptr; n = n->GetParent())
    if (n == ancestor) return true;
  return false;
}

}  // namespace

// A move is a removal followed by an addition: the node is rebuilt under the target from its KEY,
// NAME, VALUE and LINK, then its children follow one by one. Observers see kRemoved and kAdded for
// each, and pointers to the old object do not refer to the moved node, which must be looked up by
// key.
bool CCollectionStore::MoveNode(CStashwellNode* node, CStashwellNode* target) {
  if (node == nullptr || target == nullptr || !target->IsFolder()) return false;
  if (node->GetParent() == nullptr || node->Element() == rootElement_ || Contains(node, target))
    return false;
  const int targetDepth = DepthInDocument(target->Element(), rootElement_);
  // The whole subtree must fit before anything is touched: a target at depth 5 and a subtree of
  // height 3 reach down to depth 8.
  if (targetDepth == 0 ||
      targetDepth + ElementHeight(node->Element().Node()) > CXmlDocumentWrapper::kMaxDepth)
    return false;
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  std::string key, name, value, link;
  if (!node->GetKey(key)) return false;
  node->GetName(name);
  node->GetValue(value);
  const int kind = node->GetKind();
  // Must come before the addition, because AddElement treats a key still in the index as already
  // added and would create nothing.
  RemoveNode(node);
  if (kind == NODE_FOLDER) {
    AddNode(target, key, name, value, NODE_FOLDER);
  } else {
    node->GetLink(link);
    AddNodeWithLink(target, key, name, value, link, kind);
  }
  CStashwellNode* moved = nullptr;
  if (!FindNode(key, moved)) return false;
  // Each child still has the old, detached folder as its parent, so it passes the parent check and
  // moves under the new one in its former order.
  for (CStashwellNode* child : children) MoveNode(child, moved);
  return true;
}

bool CCollectionStore::SetNodeAttribute(CStashwellNode* node, const std::string& value,
                                        int attribute) {
  if (node == nullptr) return false;
  std::string key;
  const bool hasKey = node->GetKey(key);
  switch (attribute) {
    case ATTR_KEY: {
      // Worked out before SetKey, since afterwards the new key would be found on this very node.
      // Setting the same key again is no refusal.
      bool refused = hasKey && key != value && index_.Find(value) != nullptr;
      node->SetKey(value);
      // The change carries the new key first and the old one last, so observers can follow the
      // renaming.
      if (!refused) Tell({StoreChange::kAttributeChanged, value, ATTR_KEY, key});
      return !refused;
    }
    case ATTR_NAME:
      node->SetName(value);
      break;
    case ATTR_VALUE:
      node->SetValue(value);
      break;
    case ATTR_LINK:
      node->SetLink(value);
      break;
    default:
      // An unknown attribute is ignored without telling anyone.
      return true;
  }
  Tell({StoreChange::kAttributeChanged, key, attribute, {}});
  return true;
}

int CCollectionStore::AddObserver(StoreObserver observer) {
  observers_.emplace_back(nextObserverId_, std::move(observer));
  return nextObserverId_++;
}

void CCollectionStore::RemoveObserver(int id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void CCollectionStore::Tell(const StoreChange& change) {
  // A copy, so that an observer may remove itself (or add another) while it is told.
  const auto observers = observers_;
  // Because the list is a copy, an observer removed during this round is still called in it.
  for (const auto& entry : observers) entry.second(change);
}

// Keeps the index in step with a node's KEY and refuses a value another node holds. With `create`
// false, a missing KEY is not added.
bool CCollectionStore::ChangeKey(const CStashwellNode& node, const std::string& value,
                                 bool create) {
  CXmlNodeWrapper element = node.Element();
  std::optional<std::string_view> current = element.AttributeView("KEY");
  auto set = [&] {
    return create ? element.SetNamedItem("KEY", value) : element.SetAttribute("KEY", value);
  };
  if (current && *current == value) return set();
  if ((!current && !create) || !IsDocumentText(value)) return false;
  if (index_.Find(value) != nullptr) return false;
  // The index compares through each node's KEY: take the entry out while it still reads the old
  // one (a root without KEY is indexed under ""), and put it back under what the KEY now is.
  std::string old(current.value_or(std::string_view()));
  CStashwellNode* entry = index_.Find(old);
  // The node is not the one indexed, for instance a duplicate that lost at load or one still being
  // built by AddElement, so only its attribute changes.
  if (entry == nullptr || entry->Element() != element) return set();
  index_.Erase(old);
  bool changed = set();
  // Uses the KEY as it now reads rather than `value`: should the setting fail, the entry goes back
  // under the old key.
  index_.Insert(NodeIndex::KeyOf(entry), entry);
  return changed;
}

// The local wrapper refers to the same element, so the root itself changes. A flag that is already
// absent also gives true.
bool CCollectionStore::RemoveFlag(const char* name) {
  CXmlNodeWrapper root = rootElement_;
  root.RemoveNamedItem(name);
  return true;
}

bool CCollectionStore::GetShowToolBar() {
  std::string scratch;
  CStashwellNode* root = GetRootNode();
  return root != nullptr && root->GetAttribute(kShowToolBar, scratch);
}

bool CCollectionStore::SetShowToolBar(bool flag) { return flag ? true : RemoveFlag(kShowToolBar); }

bool CCollectionStore::GetImportFavoriteLinks() {
  std::string scratch;
  CStashwellNode* root = GetRootNode();
  return root != nullptr && root->GetAttribute(kImportFavoriteLinks, scratch);
}

bool CCollectionStore::SetImportFavoriteLinks(bool flag) {
  return flag ? true : RemoveFlag(kImportFavoriteLinks);
}

bool IsProcessStore(const CCollectionStore* store);

namespace {

constexpr const char* kMarkName = "stashwell-journal";

// The search stops at the document element, so a mark counts only when it stands before it.
pugi::xml_node FindMark(pugi::xml_node document) {
  for (pugi::xml_node n = document.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) break;
    if (n.type() == pugi::node_pi && std::string_view(n.name()) == kMarkName) return n;
  }
  return {};
}

}  // namespace

CCollectionStore::JournalMark CCollectionStore::GetJournalMark() const {
  JournalMark mark;
  pugi::xml_node pi = FindMark(rootElement_.Node().root());
  if (!pi) return mark;
  // id="<32 hex>" seq="<decimal>"
  std::string text = pi.value();
  // Each buffer holds the 32 characters the scan allows plus the terminating zero.
  char id[33] = {}, generation[33] = {};
  unsigned long long seq = 0;
  const int n =
      sscanf(text.c_str(), "id=\"%32[0-9a-f]\" seq=\"%llu\" gen=\"%32[0-9a-f]\"", id, &seq,
             generation);
  // Two fields suffice: a mark with gen="" or without gen is accepted with an empty generation.
  // One lacking id or seq gives the default mark.
  if (n >= 2) {
    mark.journalId = id;
    mark.sequence = seq;
    mark.generation = generation;
  }
  return mark;
}

// An empty journal id removes the mark. Otherwise an existing mark is reused, so repeated calls do
// not pile up several.
void CCollectionStore::SetJournalMark(const JournalMark& mark) {
  pugi::xml_node element = rootElement_.Node();
  if (!element) return;
  pugi::xml_node document = element.root();
  pugi::xml_node pi = FindMark(document);
  if (mark.journalId.empty()) {
    if (pi) document.remove_child(pi);
    return;
  }
  if (!pi) pi = document.insert_child_before(pugi::node_pi, element);
  pi.set_name(kMarkName);
  // The order and quoting must match the scan in GetJournalMark; sequence 42 is written as
  // seq="42" between id and gen.
  const std::string text =
      "id=\"" + mark.journalId + "\" seq=\"" + std::to_string(mark.sequence) + "\" gen=\"" +
      mark.generation + "\"";
  pi.set_value(text.c_str());
}

// The loaded store of this process is saved through SaveProcessStore; any other store writes its
// document directly.
bool CCollectionStore::Save() {
  if (loaded_ && IsProcessStore(this)) return SaveProcessStore();
  return SaveDocument();
}

bool CCollectionStore::SaveDocument() {
  if (!loaded_) return false;
  std::string path = DocumentPath();
  if (readOnly_) return false;
  if (saveRefused_) {
    g_warning("not saving the collection: %s is an unreadable file kept for you", path.c_str());
    return false;
  }
  if (!document_.Save(path)) {
    g_warning("cannot save the collection %s: %s", path.c_str(), document_.LastError().c_str());
    return false;
  }
  // Moved on only after a successful write, so a failed save leaves the changes pending and
  // SaveIfChanged tries again.
  savedAtChange_ = document_.ChangeCount();
  return true;
}

bool CCollectionStore::HasUnsavedChanges() const {
  return loaded_ && document_.ChangeCount() != savedAtChange_;
}

// The changes stay in memory; they merely no longer count as unsaved, which keeps the destructor
// from writing.
void CCollectionStore::ForgetChanges() { savedAtChange_ = document_.ChangeCount(); }

bool CCollectionStore::SaveIfChanged() { return HasUnsavedChanges() ? Save() : true; }

namespace {

struct ProcessStore {
  std::unique_ptr<CCollectionStore> store;
  pid_t owner = 0;  // the process that made the store
  std::function<void()> beforeFirstLoad;

  // Process exit is the store's end of life. A forked child that exits must not write its
  // parent's copy of the collection over the file.
  ~ProcessStore() {
    if (store && owner != getpid()) store->ForgetChanges();
    if (store && owner == getpid() && (store->HasUnsavedChanges() || FileBehindJournal()))
      SaveProcessStore();
    // Needed even after a save, which may have failed. reset() clears the pointer before
    // destroying the store, so a save from the destructor would no longer be recognised as the
    // process store's and would write the file directly.
    if (store) store->ForgetChanges();
    store.reset();
  }
};

ProcessStore& Process() {
  static ProcessStore process;
  return process;
}

}  // namespace

// False in a forked child, whose pid differs from the recorded owner although it inherits the
// pointer.
bool IsProcessStore(const CCollectionStore* store) {
  return store == Process().store.get() && Process().owner == getpid();
}

CCollectionStore& GetCollectionStore() {
  ProcessStore& process = Process();
  if (process.store && process.store->IsLoaded()) return *process.store;
  if (!process.store) {
    process.store = std::make_unique<CCollectionStore>(CollectionDirectory());
    process.owner = getpid();
  }
  // Taken out and cleared before it runs, so it runs once, even if it calls GetCollectionStore
  // itself. The store object already exists by then, so such a call loads that one instead of
  // making a second.
  if (auto hook = std::move(process.beforeFirstLoad)) {
    process.beforeFirstLoad = nullptr;
    hook();
  }
  std::string directory;
  process.store->GetModuleDirectory(directory);
  // The file is prepared before it is read, and the follow-up after Load gets a store whose index
  // is complete.
  PrepareCollectionFile(directory);
  process.store->Load();
  AfterProcessStoreLoad(*process.store);
  return *process.store;
}

bool IsCollectionStoreLoaded() {
  const ProcessStore& process = Process();
  return process.store && process.store->IsLoaded();
}

// Takes effect at the next load of the process store; set after that, it waits until the store has
// been released and is asked for again.
void SetBeforeFirstLoad(std::function<void()> hook) { Process().beforeFirstLoad = std::move(hook); }

// Saves if the store has changes or the file lags behind the journal, then destroys the store; the
// next GetCollectionStore makes and loads a new one.
void ReleaseCollectionStore() {
  ProcessStore& process = Process();
  if (process.store && process.owner == getpid() &&
      (process.store->HasUnsavedChanges() || FileBehindJournal()))
    SaveProcessStore();
  if (process.store) process.store->ForgetChanges();
  // Noted before reset, which clears the pointer. A forked child drops its copy but does not close
  // the journal.
  const bool ours = process.store && process.owner == getpid();
  process.store.reset();
  if (ours) CloseCollectionJournal();
}


// The old store outlives afterSwap, so callers can let go of its nodes while those still exist and
// already reach the new store. Its unsaved changes are then dropped, and it is destroyed on
// return, telling its observers kStoreEnding without writing.
void ReplaceCollectionStore(std::unique_ptr<CCollectionStore> fresh,
                            const std::function<void()>& afterSwap) {
  ProcessStore& process = Process();
  std::unique_ptr<CCollectionStore> old = std::move(process.store);
  process.store = std::move(fresh);
  process.owner = getpid();
  if (afterSwap) afterSwap();
  if (old) old->ForgetChanges();
}

}  // namespace stashwell
