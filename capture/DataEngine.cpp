#include "capture/DataEngine.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "browser/PanelNotification.h"
#include "capture/SavedText.h"
#include "capture/SnapshotFile.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "collection/DurableOrder.h"
#include "browser/ActivePanel.h"
#include "platform/ipc/PanelWire.h"
#include "platform/keys/NodeKey.h"
#include "platform/paths/Directories.h"

#if STASHWELL_WITH_GUI
#include <webkit/webkit.h>

#include "capture/BackgroundWork.h"
#include "capture/SavedTextRequest.h"
#include "capture/ViewResources.h"
#endif

namespace stashwell {
namespace {

constexpr int kNodeHtml = 2;
constexpr int kNodeLink = 3;

SaveOutcome Failure(std::string message) {
  g_message("%s", message.c_str());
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

// Adds the entry and tells every panel: the notice is recorded on disk, applied to this process's
// store by the notification, and handled by this process's panel last and synchronously. True
// when the entry is in this process's collection afterwards; a change the disk refuses is made
// nowhere and reported.
bool AnnounceEntry(int kind, const std::string& key, const std::string& name,
                   const std::string& value, const std::string& link, IActivePanel* panel,
                   std::string* error) {
  CCollectionStore& store = GetCollectionStore();
  store.Load();
  std::string parentKey;
  if (panel != nullptr) {
    parentKey = panel->TargetFolderKey();
  } else if (CStashwellNode* root = store.GetRootNode()) {
    // A root without KEY (an older collection) is known to every store under "".
    root->GetKey(parentKey);
  } else {
    *error = "the collection has no root folder to file it under";
    return false;
  }
  // Checked before anyone is told, so that no process gets an entry this one cannot file.
  CStashwellNode* parent = FindNode(store, parentKey);
  if (parent == nullptr || !parent->IsFolder()) {
    *error = panel != nullptr ? "the folder selected in the panel is no longer in the collection"
                              : "the collection has no root folder to file it under";
    return false;
  }
  SetPanelNotice(panel != nullptr ? panel->TreeWindow() : 0, parentKey, key, name, value, link);
  if (BroadcastPanelNotice(NOTICE_ADDED, kind, 0) == 0 ||
      FindNode(GetCollectionStore(), key) == nullptr) {
    const std::string& problem = CollectionWriteProblem();
    *error = problem.empty() ? "the collection did not take it" : problem;
    return false;
  }
  if (panel != nullptr) panel->SelectItemByKey(key);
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

// The saved-page entry whose snapshot file the page on display is: the panel's selected entry
// when it is that, else the entry named by the file, when the collection has it. Marks added to
// an opened snapshot go back into its own file, never into another entry's.
CStashwellNode* SnapshotEntryShown(const std::string& address, IActivePanel* panel,
                                   const std::string& directory, std::string* key) {
  std::optional<std::string> shown = LocalPathOf(address);
  if (!shown) return nullptr;
  CCollectionStore& store = GetCollectionStore();
  store.Load();
  std::vector<std::string> candidates;
  if (panel != nullptr) candidates.push_back(panel->SelectedItemKey());
  gchar* base = g_path_get_basename(shown->c_str());
  std::string name = base;
  g_free(base);
  if (g_str_has_suffix(name.c_str(), ".html")) candidates.push_back(name.substr(0, name.size() - 5));
  for (const std::string& candidate : candidates) {
    CStashwellNode* node = candidate.empty() ? nullptr : FindNode(store, candidate);
    std::optional<std::string> path = SnapshotPath(directory, candidate);
    if (node != nullptr && node->GetKind() == kNodeHtml && path && SameFile(*path, *shown)) {
      *key = candidate;
      return node;
    }
  }
  return nullptr;
}

// What a finished save tells the reader beside where it went.
std::string ResourceNote(const capture::ResourceCounts& counts) {
  std::string note;
  if (counts.missing > 0)
    note += " " + std::to_string(counts.missing) +
            (counts.missing == 1 ? " resource" : " resources") +
            " could not be read and will be loaded from the web when it is opened.";
  if (counts.overLimit > 0)
    note += " " + std::to_string(counts.overLimit) +
            (counts.overLimit == 1 ? " resource was" : " resources were") +
            " left out: the snapshot reached its size limit of 256 MiB.";
  return note;
}

std::string FolderName(const std::string& key) {
  CStashwellNode* node = FindNode(GetCollectionStore(), key);
  std::string name;
  if (node != nullptr) node->GetName(name);
  return name.empty() ? std::string("the collection") : name;
}

// The steps of a page save: decided on the main loop, written anywhere, filed on the main loop.
struct PagePlan {
  std::string key;
  std::string path;
  bool refile = false;  // an opened snapshot's own file is replaced; no entry is added
  std::string entryName;
};

std::optional<PagePlan> PlanPage(const page::SavedText& saved, IActivePanel* panel,
                                 SaveOutcome* failure) {
  if (saved.status == page::kAbort) {
    *failure = Failure(
        "The page is not responding, so it was not saved. Try again when it has finished what "
        "it is doing.");
    return std::nullopt;
  }
  if (page::Failed(saved.status)) {
    *failure = Failure("The page could not be read (status " + StatusText(saved.status) +
                       "), so nothing was saved.");
    return std::nullopt;
  }
  std::string directory;
  GetCollectionStore().GetModuleDirectory(directory);
  PagePlan plan;
  if (!capture::IsWebAddress(saved.url)) {
    if (CStashwellNode* node = SnapshotEntryShown(saved.url, panel, directory, &plan.key)) {
      plan.refile = true;
      plan.path = *SnapshotPath(directory, plan.key);
      node->GetName(plan.entryName);
      return plan;
    }
  }
  // A web page, or a local page that is no entry's snapshot: a new entry.
  const std::string folder = directory + "Stashwell/";
  if (!EnsureDirectory(folder, 0700)) {
    *failure = Failure("The folder " + folder + " cannot be made, so nothing was saved.");
    return std::nullopt;
  }
  plan.key = NewNodeKey();
  plan.path = *SnapshotPath(directory, plan.key);
  return plan;
}

SaveOutcome FilePlanned(const page::SavedText& saved, const PagePlan& plan, bool written,
                        const std::string& writeError, const capture::ResourceCounts& counts,
                        IActivePanel* panel) {
  if (plan.refile) {
    if (!written)
      return Failure("The snapshot could not be written (" + writeError + "); it is unchanged.");
    return {true, plan.key,
            "The snapshot of " + DisplayTitle(plan.entryName) + " was updated." +
                ResourceNote(counts)};
  }
  if (!written)
    return Failure("The snapshot could not be written (" + writeError +
                   "), so nothing was saved.");
  const std::string title = EntryName(saved);
  std::string error;
  if (!AnnounceEntry(kNodeHtml, plan.key, title, title, AsNoticeText(saved.url), panel, &error)) {
    g_remove(plan.path.c_str());
    return Failure("The page could not be added to the collection (" + error + ").");
  }
  CStashwellNode* entry = FindNode(GetCollectionStore(), plan.key);
  std::string parentKey;
  if (entry != nullptr && entry->GetParent() != nullptr) entry->GetParent()->GetKey(parentKey);
  return {true, plan.key, "Saved to " + FolderName(parentKey) + "." + ResourceNote(counts)};
}

}  // namespace

CDataEngine::~CDataEngine() { SetBrowser(nullptr); }

SaveOutcome CDataEngine::FilePage(const page::SavedText& saved, IActivePanel* panel,
                                  const capture::ResourceCounts& counts) {
  SaveOutcome failure;
  std::optional<PagePlan> plan = PlanPage(saved, panel, &failure);
  if (!plan) return failure;
  std::string error;
  const bool written = WriteSavedPage(saved.text, plan->path, &error);
  return FilePlanned(saved, *plan, written, error, counts, panel);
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
  // From now on the bytes of what the view loads can go into its snapshots without a new fetch.
  capture::TrackViewResources(view_);
  return 0;
}

namespace {

void Report(const CDataEngine::Done& done, const SaveOutcome& outcome) {
  if (done) done(outcome);
}

// Why the page on display cannot be saved at all, before the page is asked: "" when it can.
std::string Unsavable(WebKitWebView* view) {
  // A failed load may leave the view on the page it came from, or on the engine's error page.
  std::string failure = capture::ViewLoadFailure(view);
  if (!failure.empty())
    return "The page did not load (" + failure + "), so there is nothing to save.";
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || *uri == '\0' || g_str_has_prefix(uri, "about:"))
    return "This is an empty page (" + std::string(uri != nullptr && *uri ? uri : "no address") +
           "), so there is nothing to save.";
  return {};
}

// Asks the page for its text; `file` runs on the reply with the panel of the view's own window
// (else the one shown last), looked up at that moment: the reader may have changed the selection
// or closed a window meanwhile, and the entry follows what they see now.
void RequestAndFile(WebKitWebView* view, CDataEngine::Done done,
                    SaveOutcome (*file)(const page::SavedText&, IActivePanel*)) {
  if (view == nullptr) return Report(done, Failure("There is no page to save."));
  // Only a lookup key for the window's panel; never dereferenced.
  const void* window = view;
  capture::CaptureSnapshot(view, capture::kNoResources,
                           [done = std::move(done), file, window](page::SavedText saved,
                                                                  capture::ResourceCounts) {
                             Report(done, file(saved, PanelBandForView(window)));
                           });
}

// One page save: the file is written on a thread of its own from the body as it is made, and
// the entry is announced once both are done, the file complete in place. A new entry's file is
// not waited for on its way to the disk: the journal's flush takes it there before the entry
// (collection/DurableOrder.h). An opened snapshot's own file, which no record follows, is
// flushed before it replaces the old one.
struct PageSave {
  const void* window = nullptr;  // only a lookup key for the window's panel
  CDataEngine::Done done;
  PagePlan plan;
  bool planned = false, written = false, captured = false;
  bool ok = false;
  int flushFd = -1;
  std::string error;
  page::SavedText saved;
  capture::ResourceCounts counts;
};

void FileWhenDone(const std::shared_ptr<PageSave>& save) {
  if (!save->captured || !save->written) return;
  if (save->flushFd >= 0) {
    gchar* folder = g_path_get_dirname(save->plan.path.c_str());
    FlushBeforeNextRecord(save->flushFd, folder);
    g_free(folder);
    save->flushFd = -1;
  }
  Report(save->done, FilePlanned(save->saved, save->plan, save->ok, save->error, save->counts,
                                 PanelBandForView(save->window)));
}

bool StartWriting(const std::shared_ptr<PageSave>& save, const page::SavedText& saved,
                  std::shared_ptr<BodyStream> stream) {
  SaveOutcome failure;
  std::optional<PagePlan> plan = PlanPage(saved, PanelBandForView(save->window), &failure);
  if (!plan) {
    Report(save->done, failure);
    return false;
  }
  save->plan = std::move(*plan);
  save->planned = true;
  capture::RunOnOwnThread(
      [save, stream] {
        save->ok = WriteSnapshotStream(*stream, save->plan.path,
                                       save->plan.refile ? nullptr : &save->flushFd, &save->error);
      },
      [save] {
        save->written = true;
        FileWhenDone(save);
      });
  return true;
}

void Captured(const std::shared_ptr<PageSave>& save, page::SavedText saved,
              const capture::ResourceCounts& counts) {
  if (!save->planned) {
    // The page did not answer, or failed: what PlanPage makes of its status is the outcome.
    SaveOutcome failure;
    PlanPage(saved, PanelBandForView(save->window), &failure);
    return Report(save->done, failure);
  }
  save->saved = std::move(saved);
  save->counts = counts;
  save->captured = true;
  FileWhenDone(save);
}

}  // namespace

void CDataEngine::SavePage(Done done) {
  if (view_ == nullptr) return Report(done, Failure("There is no page to save."));
  if (std::string reason = Unsavable(view_); !reason.empty())
    return Report(done, Failure(reason));
  const void* window = view_;
  auto save = std::make_shared<PageSave>();
  save->window = window;
  save->done = std::move(done);
  capture::CaptureSnapshotStream(
      view_, capture::ResourceLimits{},
      [save](const page::SavedText& saved, std::shared_ptr<BodyStream> stream) {
        return StartWriting(save, saved, std::move(stream));
      },
      [save](page::SavedText saved, capture::ResourceCounts counts) {
        Captured(save, std::move(saved), counts);
      });
}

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
