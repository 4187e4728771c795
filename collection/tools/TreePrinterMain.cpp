// stashwell-tree: prints the collection of STASHWELL_HOME (or the default collection directory)
// as an indented tree, one node a line: kind, name, key and, for pages and links, the address.
// With --orphans, lists instead the snapshot files that no entry names, with the title and
// address each file records. Reads only; never writes the collection.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "collection/CollectionJournal.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "collection/tools/OrphanSnapshots.h"
#include "platform/paths/Directories.h"

namespace {

void PrintNode(stashwell::CStashwellNode* node, int depth) {
  std::string kind, name, key, link;
  stashwell::KindName(node->GetKind(), kind);
  node->GetName(name);
  node->GetKey(key);
  std::printf("%*s%s \"%s\" [%s]", depth * 2, "", kind.c_str(), name.c_str(), key.c_str());
  if (!node->IsFolder() && node->GetLink(link)) std::printf(" %s", link.c_str());
  std::printf("\n");
  std::vector<stashwell::CStashwellNode*> children;
  node->GetChildren(children);
  for (stashwell::CStashwellNode* child : children) PrintNode(child, depth + 1);
}

void PrintOrphans(const stashwell::CCollectionStore& store, const std::string& folder) {
  using stashwell::EscapeForLine;
  const std::vector<stashwell::OrphanSnapshot> orphans =
      stashwell::FindOrphanSnapshots(store, folder);
  if (orphans.empty()) {
    std::printf("No snapshot file without an entry in %s\n", folder.c_str());
    return;
  }
  std::printf("Snapshot files no entry names, in %s:\n", folder.c_str());
  for (const stashwell::OrphanSnapshot& orphan : orphans) {
    std::printf("  \"%s\" title \"%s\" address \"%s\"\n", EscapeForLine(orphan.fileName).c_str(),
                EscapeForLine(orphan.title).c_str(), EscapeForLine(orphan.address).c_str());
  }
  std::printf("%zu snapshot file%s without an entry.\n", orphans.size(),
              orphans.size() == 1 ? "" : "s");
}

int Usage() {
  std::fprintf(stderr, "usage: stashwell-tree [--orphans]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool orphans = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--orphans")
      orphans = true;
    else
      return Usage();
  }
  stashwell::CCollectionStore store(stashwell::CollectionDirectory());
  // Only look: a missing collection is not created, and an unreadable one is reported and left
  // where it is (the store itself would move it aside).
  const std::string path = store.DocumentPath();
  if (!std::filesystem::exists(path)) {
    std::printf("No collection yet at %s\n", path.c_str());
    return 0;
  }
  stashwell::CXmlDocumentWrapper probe;
  if (!probe.Load(path)) {
    std::fprintf(stderr, "stashwell-tree: cannot read %s: %s\n", path.c_str(),
                 probe.LastError().c_str());
    return 1;
  }
  store.LoadReadOnly();
  // The changes not yet written into the file are in its journal.
  auto journal = stashwell::CollectionJournal::OpenReadOnly(store.DocumentPath().substr(
      0, store.DocumentPath().size() - std::string("stashwell.xml").size()));
  stashwell::ReplayJournal(store, journal.get());
  if (orphans) {
    std::string directory;
    store.GetModuleDirectory(directory);
    PrintOrphans(store, directory + "Stashwell/");
    return 0;
  }
  std::printf("Collection %s\n", store.DocumentPath().c_str());
  stashwell::CStashwellNode* root = store.GetRootNode();
  if (root == nullptr) {
    std::fprintf(stderr, "stashwell-tree: the collection has no root\n");
    return 1;
  }
  PrintNode(root, 0);
  return 0;
}
