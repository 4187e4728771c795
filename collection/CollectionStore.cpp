#include "collection/CollectionStore.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <deque>

#include "platform/keys/NodeKey.h"
#include "platform/paths/Directories.h"

namespace stashwell {
namespace {

constexpr const char* kDocumentName = "stashwell.xml";
constexpr const char* kSnapshotFolder = "Stashwell";
constexpr const char* kShowToolBar = "ShowToolBar";
constexpr const char* kImportFavoriteLinks = "ImportFavoriteLinks";

std::unique_ptr<CStashwellNode> MakeNodeOfKind(const CStashwellNode& provisional, int kind) {
  switch (kind) {
    case NODE_FOLDER: return std::make_unique<CFolderNode>(provisional);
    case NODE_HTML: return std::make_unique<CHtmlNode>(provisional);
    case NODE_LINK: return std::make_unique<CLinkNode>(provisional);
    default: return nullptr;
  }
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
  return top && top == root.Node() ? depth : 0;
}

}  // namespace

CCollectionStore::CCollectionStore(std::string directory) : directory_(std::move(directory)) {
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
}

CCollectionStore::~CCollectionStore() {
  if (loaded_) SaveIfChanged();
}

std::string CCollectionStore::DocumentPath() const { return directory_ + kDocumentName; }

bool CCollectionStore::GetModuleDirectory(std::string& out) const {
  out = directory_;
  return true;
}

bool CCollectionStore::Load() {
  if (loaded_) return true;
  LoadOrStartFresh();
  rootElement_ = document_.GetDocumentElement();
  BuildIndex();
  savedAtChange_ = document_.ChangeCount();
  loaded_ = true;
  return true;
}

void CCollectionStore::LoadOrStartFresh() {
  if (!EnsureDirectory(directory_, 0700) || !EnsureDirectory(directory_ + kSnapshotFolder, 0700))
    fprintf(stderr, "stashwell: cannot create the collection folder %s%s\n", directory_.c_str(),
            kSnapshotFolder);
  std::string path = DocumentPath();
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    StartFresh();
    return;
  }
  if (!document_.Load(path)) {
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

void CCollectionStore::KeepUnreadableAside(const std::string& reason) {
  std::string path = DocumentPath();
  std::string base = path + ".unreadable-" + UtcStamp();
  std::string aside = base;
  bool moved = RenameNoReplace(path, aside);
  for (int n = 2; !moved && errno == EEXIST && n < 1000; ++n) {
    aside = base + "-" + std::to_string(n);
    moved = RenameNoReplace(path, aside);
  }
  if (moved) {
    fprintf(stderr,
            "stashwell: the collection file %s cannot be used (%s). It was kept unchanged as %s; "
            "Stashwell starts with a fresh collection.\n",
            path.c_str(), reason.c_str(), aside.c_str());
    return;
  }
  saveRefused_ = true;
  fprintf(stderr,
          "stashwell: the collection file %s cannot be used (%s), and it could not be moved aside "
          "(%s). Stashwell starts with a fresh collection and will not save over that file.\n",
          path.c_str(), reason.c_str(), g_strerror(errno));
}

CStashwellNode* CCollectionStore::Adopt(std::unique_ptr<CStashwellNode> node) {
  nodes_.push_back(std::move(node));
  return nodes_.back().get();
}

bool CCollectionStore::BuildIndex() {
  CStashwellNode* root = Adopt(std::make_unique<CFolderNode>(rootElement_, nullptr, this));
  std::string key;
  if (!root->GetKey(key)) key.clear();
  index_.try_emplace(key, root);
  std::deque<CStashwellNode*> queue{root};
  while (!queue.empty()) {
    CStashwellNode* folder = queue.front();
    queue.pop_front();
    for (CXmlNodeWrapper child = folder->Element().FirstChild(); !child.IsEmpty();
         child = child.NextSibling()) {
      if (!child.IsElement()) continue;
      CStashwellNode provisional(child, folder, this);
      std::unique_ptr<CStashwellNode> made = MakeNodeOfKind(provisional, provisional.GetKind());
      if (!made) continue;
      CStashwellNode* node = Adopt(std::move(made));
      if (node->IsFolder()) queue.push_back(node);
      if (node->GetKey(key)) index_.try_emplace(key, node);
    }
  }
  return true;
}

CStashwellNode* CCollectionStore::GetRootNode() {
  std::string key;
  rootElement_.GetAttribute("KEY", key);
  CStashwellNode* root = nullptr;
  FindNode(key, root);
  return root;
}

bool CCollectionStore::FindNode(const std::string& key, CStashwellNode*& out) const {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  out = it->second;
  return true;
}

bool CCollectionStore::AddElement(CStashwellNode* parent, const std::string& key,
                                  const std::string& name, const std::string& value,
                                  const std::string* link, int kind) {
  if (parent == nullptr) return false;
  if (index_.count(key) != 0) return true;
  // A parent that has left the document, is no folder, or is nested as deep as a file may go
  // would take a node that no save could keep.
  int depth = DepthInDocument(parent->Element(), rootElement_);
  if (!parent->IsFolder() || depth == 0 || depth >= CXmlDocumentWrapper::kMaxDepth) return false;
  std::string elementName;
  KindName(kind, elementName);
  CXmlNodeWrapper parentElement = parent->Element();
  CXmlNodeWrapper element = parentElement.AppendElement(elementName);
  if (element.IsEmpty()) return false;
  CStashwellNode provisional(element, parent, this);
  CStashwellNode* node = Adopt(MakeNodeOfKind(provisional, kind));
  node->AddAttribute("KEY", key);
  node->AddAttribute("NAME", name);
  node->AddAttribute("VALUE", value);
  if (link != nullptr) node->AddAttribute("LINK", *link);
  index_.try_emplace(key, node);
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

bool CCollectionStore::RemoveNode(CStashwellNode* node) {
  if (node == nullptr || node->GetParent() == nullptr || node->Element() == rootElement_)
    return false;
  std::string key;
  if (!node->GetKey(key)) return true;
  auto it = index_.find(key);
  if (it == index_.end()) return true;
  CXmlNodeWrapper parentElement = node->GetParent()->Element();
  parentElement.RemoveChildElement(node->Element());
  // A stale object (e.g. the one left behind by a move) must not unindex its successor.
  if (it->second->Element() == node->Element()) index_.erase(it);
  return true;
}

bool CCollectionStore::RemoveSubtree(CStashwellNode* node) {
  if (node == nullptr || node->GetParent() == nullptr || node->Element() == rootElement_)
    return false;
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  for (CStashwellNode* child : children) RemoveSubtree(child);
  return RemoveNode(node);
}

bool CCollectionStore::SetNodeAttribute(CStashwellNode* node, const std::string& value,
                                        int attribute) {
  if (node == nullptr) return false;
  switch (attribute) {
    case ATTR_KEY: {
      // Keep the index keyed by KEY: move the entry, and refuse a key that is taken.
      std::string old;
      if (!node->GetKey(old) || old == value) return true;
      if (index_.count(value) != 0) return false;
      auto it = index_.find(old);
      bool indexed = it != index_.end() && it->second == node;
      node->SetKey(value);
      if (indexed) {
        index_.erase(it);
        index_.try_emplace(value, node);
      }
      return true;
    }
    case ATTR_NAME: node->SetName(value); return true;
    case ATTR_VALUE: node->SetValue(value); return true;
    case ATTR_LINK: node->SetLink(value); return true;
    default: return true;
  }
}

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

bool CCollectionStore::Save() {
  if (!loaded_) return false;
  std::string path = DocumentPath();
  if (saveRefused_) {
    fprintf(stderr, "stashwell: not saving the collection: %s is an unreadable file kept for you\n",
            path.c_str());
    return false;
  }
  if (!document_.Save(path)) {
    fprintf(stderr, "stashwell: cannot save the collection %s: %s\n", path.c_str(),
            document_.LastError().c_str());
    return false;
  }
  savedAtChange_ = document_.ChangeCount();
  return true;
}

bool CCollectionStore::HasUnsavedChanges() const {
  return loaded_ && document_.ChangeCount() != savedAtChange_;
}

bool CCollectionStore::SaveIfChanged() { return HasUnsavedChanges() ? Save() : true; }

namespace {

struct ProcessStore {
  std::unique_ptr<CCollectionStore> store;
  std::function<void()> beforeFirstLoad;
  // Process exit is the store's end of life.
  ~ProcessStore() { store.reset(); }
};

ProcessStore& Process() {
  static ProcessStore process;
  return process;
}

}  // namespace

CCollectionStore& GetCollectionStore() {
  ProcessStore& process = Process();
  if (process.store && process.store->IsLoaded()) return *process.store;
  if (!process.store) process.store = std::make_unique<CCollectionStore>(CollectionDirectory());
  if (auto hook = std::move(process.beforeFirstLoad)) {
    process.beforeFirstLoad = nullptr;
    hook();
  }
  process.store->Load();
  return *process.store;
}

void SetBeforeFirstLoad(std::function<void()> hook) { Process().beforeFirstLoad = std::move(hook); }

void ReleaseCollectionStore() { Process().store.reset(); }

}  // namespace stashwell
