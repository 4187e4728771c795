#include "capture/DataEngine.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "browser/PanelNotification.h"
#include "capture/SavedText.h"
#include "capture/SnapshotFile.h"
#include "collection/CollectionStore.h"
#include "panel/ActivePanelBand.h"
#include "platform/ipc/PanelWire.h"
#include "platform/keys/NodeKey.h"
#include "platform/paths/Directories.h"

#if STASHWELL_WITH_GUI
#include <webkit/webkit.h>

#include "capture/SavedTextRequest.h"
#endif

namespace stashwell {
namespace {

constexpr int kNodeHtml = 2;
constexpr int kNodeLink = 3;

SaveOutcome Failure(std::string message) {
  fprintf(stderr, "stashwell: %s\n", message.c_str());
  return {false, {}, std::move(message)};
}

// Titles and addresses go into the store exactly as the notice carries them to every other
// process, so that all copies of the collection hold the same text.
std::string AsNoticeText(const std::string& text) {
  return std::string(CutUtf8(text, kMaxNoticeFieldBytes));
}

// The name of a saved entry: the page's title, or its address when the page has no title (an
// untitled page would otherwise become an entry without a name).
std::string EntryName(const page::SavedText& saved) {
  const bool blank = saved.title.find_first_not_of(" \t\r\n") == std::string::npos;
  return AsNoticeText(blank ? saved.url : saved.title);
}

std::string DisplayTitle(const std::string& title) {
  return title.empty() ? std::string("the page") : "\u201C" + title + "\u201D";
}

std::string StatusText(page::Status status) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", status);
  return text;
}

CStashwellNode* FindNode(CCollectionStore& store, const std::string& key) {
  CStashwellNode* node = nullptr;
  return store.FindNode(key, node) ? node : nullptr;
}

// Adds the entry and tells every panel. Without a panel in this process the store is changed
// here and every panel gets a posted notice; with one, the notice goes to that panel last and
// synchronously, and its handling adds the entry to this process's store. True when the entry is
// in this process's collection afterwards.
bool AnnounceEntry(int kind, const std::string& key, const std::string& name,
                   const std::string& value, const std::string& link, IActivePanel* panel,
                   std::string* error) {
  CCollectionStore& store = GetCollectionStore();
  store.Load();
  if (panel == nullptr) {
    CStashwellNode* root = store.GetRootNode();
    if (root == nullptr || !store.AddNodeWithLink(root, key, name, value, link, kind)) {
      *error = "the collection has no root folder to file it under";
      return false;
    }
    // A root without KEY (an older collection) is known to every store under "".
    std::string rootKey;
    root->GetKey(rootKey);
    SetPanelNotice(0, rootKey, key, name, value, link);
    BroadcastPanelNotice(NOTICE_ADDED, kind, 0);
    return true;
  }
  const std::string parentKey = panel->TargetFolderKey();
  // Checked before anyone is told, so that no process gets an entry this one cannot file.
  CStashwellNode* parent = FindNode(store, parentKey);
  if (parent == nullptr || !parent->IsFolder()) {
    *error = "the folder selected in the panel is no longer in the collection";
    return false;
  }
  SetPanelNotice(panel->TreeWindow(), parentKey, key, name, value, link);
  BroadcastPanelNotice(NOTICE_ADDED, kind, 0);
  // The panel's handling normally put it into the store; a store the notification does not know
  // of yet is given the same entry here (adding a key twice changes nothing).
  if (FindNode(store, key) == nullptr &&
      !store.AddNodeWithLinkUnder(parentKey, key, name, value, link, kind)) {
    *error = "the folder selected in the panel is no longer in the collection";
    return false;
  }
  panel->SelectItemByKey(key);
  return true;
}

// The local file a file: address names, without query or fragment; nothing for other addresses.
std::optional<std::string> LocalPathOf(const std::string& address) {
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  std::optional<std::string> path;
  const char* host = g_uri_get_host(uri);
  if (g_strcmp0(g_uri_get_scheme(uri), "file") == 0 &&
      (host == nullptr || *host == '\0' || g_strcmp0(host, "localhost") == 0)) {
    if (char* unescaped = g_uri_unescape_string(g_uri_get_path(uri), "/")) {
      path = unescaped;
      g_free(unescaped);
    }
  }
  g_uri_unref(uri);
  return path;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::unique_ptr<char, decltype(&free)> ra(realpath(a.c_str(), nullptr), &free);
  std::unique_ptr<char, decltype(&free)> rb(realpath(b.c_str(), nullptr), &free);
  return ra && rb && std::string(ra.get()) == rb.get();
}

// An opened snapshot: its file is replaced only when the panel's selected entry is a saved page
// whose snapshot is the page on display, so that marks never land in another entry's file.
SaveOutcome RefileSnapshot(const page::SavedText& saved, IActivePanel* panel,
                           const std::string& directory) {
  if (panel == nullptr)
    return Failure(
        "Only web pages can be saved. To keep the marks on an opened snapshot, open the "
        "Stashwell panel with its entry selected.");
  const std::string key = panel->SelectedItemKey();
  CCollectionStore& store = GetCollectionStore();
  store.Load();
  CStashwellNode* node = key.empty() ? nullptr : FindNode(store, key);
  std::optional<std::string> path = SnapshotPath(directory, key);
  std::optional<std::string> shown = LocalPathOf(saved.url);
  if (node == nullptr || node->GetKind() != kNodeHtml || !path || !shown ||
      !SameFile(*path, *shown))
    return Failure(
        "This page is not the snapshot of the entry selected in the Stashwell panel, so nothing "
        "was saved.");
  std::string error;
  if (!WriteSavedPage(saved.text, *path, &error))
    return Failure("The snapshot could not be written (" + error + "); it is unchanged.");
  std::string name;
  node->GetName(name);
  return {true, key, "The snapshot of " + DisplayTitle(name) + " was updated."};
}

}  // namespace

CDataEngine::~CDataEngine() { SetBrowser(nullptr); }

SaveOutcome CDataEngine::FilePage(const page::SavedText& saved, IActivePanel* panel) {
  if (page::Failed(saved.status))
    return Failure("The page could not be read (status " + StatusText(saved.status) +
                   "), so nothing was saved.");
  std::string directory;
  GetCollectionStore().GetModuleDirectory(directory);
  if (!capture::IsWebAddress(saved.url)) return RefileSnapshot(saved, panel, directory);

  const std::string folder = directory + "Stashwell/";
  if (!EnsureDirectory(folder, 0700))
    return Failure("The folder " + folder + " cannot be made, so nothing was saved.");
  const std::string key = NewNodeKey();
  const std::string path = *SnapshotPath(directory, key);
  std::string error;
  if (!WriteSavedPage(saved.text, path, &error))
    return Failure("The snapshot could not be written (" + error + "), so nothing was saved.");
  const std::string title = EntryName(saved);
  if (!AnnounceEntry(kNodeHtml, key, title, title, AsNoticeText(saved.url), panel, &error)) {
    g_remove(path.c_str());
    return Failure("The page could not be added to the collection (" + error + ").");
  }
  return {true, key, "Saved " + DisplayTitle(saved.title) + " to the collection."};
}

SaveOutcome CDataEngine::FileLink(const page::SavedText& saved, IActivePanel* panel) {
  if (page::Failed(saved.status))
    return Failure("The page could not be read (status " + StatusText(saved.status) +
                   "), so no link was saved.");
  if (!capture::IsWebAddress(saved.href))
    return Failure("Only the links of web pages can be saved.");
  const std::string key = NewNodeKey();
  std::string error;
  if (!AnnounceEntry(kNodeLink, key, EntryName(saved), "", AsNoticeText(saved.url), panel,
                     &error))
    return Failure("The link could not be added to the collection (" + error + ").");
  return {true, key, "Saved the link of " + DisplayTitle(saved.title) + " to the collection."};
}

#if STASHWELL_WITH_GUI

int CDataEngine::SetBrowser(WebKitWebView* view) {
  if (view == view_) return 0;
  if (view != nullptr) g_object_ref(view);
  if (view_ != nullptr) g_object_unref(view_);
  view_ = view;
  return 0;
}

namespace {

// Asks the page for its text; `file` runs on the reply with the panel of the view's own window
// (else the one shown last), looked up at that moment: the reader may have changed the selection
// or closed a window meanwhile, and the entry follows what they see now.
void RequestAndFile(WebKitWebView* view, CDataEngine::Done done,
                    SaveOutcome (*file)(const page::SavedText&, IActivePanel*)) {
  if (view == nullptr) {
    SaveOutcome outcome = Failure("There is no page to save.");
    if (done) done(outcome);
    return;
  }
  // Only a lookup key for the window's panel; never dereferenced.
  const void* window = view;
  capture::RequestSavedText(view, [done = std::move(done), file, window](page::SavedText saved) {
    SaveOutcome outcome = file(saved, PanelBandForView(window));
    if (done) done(outcome);
  });
}

}  // namespace

void CDataEngine::SavePage(Done done) { RequestAndFile(view_, std::move(done), &FilePage); }
void CDataEngine::SaveLink(Done done) { RequestAndFile(view_, std::move(done), &FileLink); }

#else

int CDataEngine::SetBrowser(WebKitWebView* view) {
  view_ = view;
  return 0;
}

void CDataEngine::SavePage(Done done) {
  SaveOutcome outcome = Failure("There is no page to save.");
  if (done) done(outcome);
}

void CDataEngine::SaveLink(Done done) { SavePage(std::move(done)); }

#endif

}  // namespace stashwell
