// A Stashwell process for the notification tests: it runs a GLib main loop and obeys one command
// per line on stdin (fields separated by tabs), answering one line on stdout. Its panels record
// every message they receive and apply change notices to the store as a tree binding would.

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browser/PanelNotification.h"
#include "browser/StoreNoticeApplier.h"
#include "capture/FavoritesImport.h"
#include "collection/CollectionStore.h"
#include "platform/ipc/SharedPanelBlock.h"

namespace stashwell {
namespace {

bool g_storeLoaded = false;

struct Received {
  uint32_t message;
  int32_t wParam;
  int32_t lParam;
  PanelNotice notice;
  bool readersAgree;
};

// The block's windowCount as it stands, read straight from the shared object.
int WindowCountNow() {
  const int fd = shm_open(SharedPanelBlock::NameForCollection().c_str(), O_RDONLY, 0);
  int32_t count = -1;
  if (fd >= 0 && pread(fd, &count, sizeof(count), kWindowCountOffset) != sizeof(count)) count = -1;
  if (fd >= 0) close(fd);
  return count;
}

class RecordingPanel : public IPanelNoticeReceiver {
 public:
  int32_t OnPanelMessage(uint32_t message, int32_t wParam, int32_t lParam,
                         const PanelNotice& n) override {
    if (message == WM_PANEL_SAVE) tableAtSave.push_back(WindowCountNow());
    const bool agree = GetNoticeParentKey() == n.parentKey && GetNoticeNodeKey() == n.nodeKey &&
                       GetNoticeName() == n.name && GetNoticeValue() == n.value &&
                       GetNoticeLink() == n.link;
    log.push_back({message, wParam, lParam, n, agree});
    if (!g_storeLoaded) return 0;
    if (message == WM_PANEL_SAVE)
      GetCollectionStore().Save();
    else
      ApplyNoticeToStore(GetCollectionStore(), message, wParam, lParam, n);
    return 0;
  }
  std::vector<Received> log;
  std::vector<int> tableAtSave;  // windowCount while each save request was handled
};

std::map<PanelWindow, std::unique_ptr<RecordingPanel>> g_panels;

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.push_back("");
  return fields;
}

RecordingPanel* Panel(const std::string& handle) {
  auto found = g_panels.find(static_cast<PanelWindow>(std::stoul(handle)));
  return found == g_panels.end() ? nullptr : found->second.get();
}

void DumpNode(CStashwellNode* node, std::string& out) {
  std::string key, name, value, link;
  node->GetKey(key);
  node->GetName(name);
  node->GetValue(value);
  node->GetLink(link);
  out += std::to_string(node->GetKind()) + ":" + key + ":" + name + ":" + value + ":" + link;
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  if (children.empty()) return;
  out += "[";
  for (size_t i = 0; i < children.size(); ++i) {
    if (i > 0) out += ",";
    DumpNode(children[i], out);
  }
  out += "]";
}

// Each of `tags` must have sent notices "<tag>:0" .. "<tag>:<n-1>" in order, exactly once, with
// the payload intact.
std::string CheckBurst(RecordingPanel* panel, const std::vector<std::string>& tags, int n,
                       const std::string& payload) {
  std::map<std::string, int> next;
  for (const Received& r : panel->log) {
    if (r.message != WM_PANEL_LABEL_CHANGED) continue;
    const std::string& tag = r.notice.nodeKey;
    if (r.notice.name != tag + ":" + std::to_string(next[tag]))
      return "out of order at " + r.notice.name;
    if (r.notice.link != payload || !r.readersAgree) return "payload differs at " + r.notice.name;
    ++next[tag];
  }
  for (const std::string& tag : tags)
    if (next[tag] != n) return tag + " delivered " + std::to_string(next[tag]) + " times";
  return "";
}

std::string Payload() {
  std::string payload;
  for (int i = 0; i < 40; ++i) payload += "payload-\xC3\xA9-";
  return payload;
}

std::string Run(const std::vector<std::string>& f) {
  const std::string& cmd = f[0];
  if (cmd == "start") {
    std::string error;
    return StartPanelNotification(&error) ? "ok " + std::to_string(getpid()) : "err " + error;
  }
  if (cmd == "timeout") return SetPanelSendTimeout(std::stoi(f[1])), "ok";
  if (cmd == "panel") {
    auto panel = std::make_unique<RecordingPanel>();
    const PanelWindow window = CreatePanelWindow(panel.get());
    g_panels[window] = std::move(panel);
    return "ok " + std::to_string(window);
  }
  if (cmd == "register") return "ok " + std::to_string(RegisterPanelWindow(std::stoul(f[1])));
  if (cmd == "unregister") return "ok " + std::to_string(UnregisterPanelWindow(std::stoul(f[1])));
  if (cmd == "load") {
    g_storeLoaded = true;
    return "ok " + std::to_string(GetCollectionStore().IndexSize());
  }
  if (cmd == "notice" && f.size() == 10) {
    const PanelWindow current = std::stoul(f[1]);
    SetPanelNotice(current, f[5], f[6], f[7], f[8], f[9]);
    const int rc = BroadcastPanelNotice(std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]));
    // How often the sender's own window had the notice when the broadcast returned.
    RecordingPanel* own = current != 0 ? Panel(f[1]) : nullptr;
    return "ok " + std::to_string(rc) + " " + std::to_string(own != nullptr ? own->log.size() : 0);
  }
  if (cmd == "burst") {
    const int n = std::stoi(f[1]);
    for (int i = 0; i < n; ++i) {
      SetPanelNotice(std::stoul(f[2]), "", f[3], f[3] + ":" + std::to_string(i), "", Payload());
      BroadcastPanelNotice(NOTICE_LABEL_CHANGED, 1, 2);
    }
    return "ok";
  }
  if (cmd == "batch") {  // n folders KEY tag0.. under the folder f[2], made as one batch
    std::vector<CollectionChange> changes;
    for (int i = 0; i < std::stoi(f[1]); ++i) {
      const std::string key = f[3] + std::to_string(i);
      changes.push_back({ChangeType::kAdded, NODE_FOLDER, f[2], key, key, key, ""});
    }
    return "ok " + std::to_string(BroadcastPanelNoticeBatch(changes));
  }
  if (cmd == "count") {
    RecordingPanel* panel = Panel(f[1]);
    return panel ? "ok " + std::to_string(panel->log.size()) : "err no panel";
  }
  if (cmd == "savecounts") {
    RecordingPanel* panel = Panel(f[1]);
    if (panel == nullptr) return "err no panel";
    std::string out = "ok";
    for (int count : panel->tableAtSave) out += " " + std::to_string(count);
    return out;
  }
  if (cmd == "log") {
    RecordingPanel* panel = Panel(f[1]);
    if (panel == nullptr) return "err no panel";
    std::string out = "ok";
    for (const Received& r : panel->log)
      out += " " + std::to_string(r.message) + "/" + std::to_string(r.wParam) + "/" +
             std::to_string(r.lParam) + "/" + r.notice.nodeKey + "/" + r.notice.name + "/" +
             (r.readersAgree ? "agree" : "differ");
    return out;
  }
  if (cmd == "full") {  // the full strings of the last message of a panel
    RecordingPanel* panel = Panel(f[1]);
    if (panel == nullptr || panel->log.empty()) return "err nothing";
    const PanelNotice& n = panel->log.back().notice;
    return "ok\t" + n.parentKey + "\t" + n.nodeKey + "\t" + n.name + "\t" + n.value + "\t" + n.link;
  }
  if (cmd == "check") {
    std::vector<std::string> tags = Split(f[2]);
    std::istringstream in(f[2]);
    tags.clear();
    for (std::string tag; std::getline(in, tag, ',');) tags.push_back(tag);
    const std::string problem = CheckBurst(Panel(f[1]), tags, std::stoi(f[3]), Payload());
    return problem.empty() ? "ok" : "err " + problem;
  }
  if (cmd == "favorites") {
    return std::string("ok ") + (ImportFavoritesOnFirstRun(GetCollectionStore()) ? "1" : "0");
  }
  if (cmd == "save") return std::string("ok ") + (GetCollectionStore().Save() ? "1" : "0");
  if (cmd == "release") {  // the store's end of life, as a process may do before it quits
    g_storeLoaded = false;
    ReleaseCollectionStore();
    return "ok";
  }
  if (cmd == "loaded") return std::string("ok ") + (IsCollectionStoreLoaded() ? "1" : "0");
  if (cmd == "dump") {
    std::string out;
    DumpNode(GetCollectionStore().GetRootNode(), out);
    return "ok " + out;
  }
  if (cmd == "forkexit") {  // a forked child that exits after `ms`; this process waits for it
    const pid_t child = fork();
    if (child == 0) {
      usleep(std::stoi(f[1]) * 1000);
#if defined(__SANITIZE_ADDRESS__)
      // A parent thread may hold the sanitizer's allocator lock at the fork; its leak check at
      // exit would wait for ever. The plain build runs the exit-time destructors.
      _exit(0);
#else
      exit(0);  // runs the exit-time destructors, as a child that forgot _exit would
#endif
    }
    waitpid(child, nullptr, 0);
    return "ok";
  }
  if (cmd == "exit") {  // a plain exit: the notification and the store end with the process
    std::cout << "ok" << std::endl;
    exit(0);
  }
  if (cmd == "quit") {
    StopPanelNotification();
    ReleaseCollectionStore();
    std::cout << "ok" << std::endl;
    _exit(0);
  }
  return "err unknown command " + cmd;
}

gboolean OnInput(gint fd, GIOCondition, gpointer) {
  static std::string pending;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n <= 0) {
    StopPanelNotification();
    _exit(0);
  }
  pending.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    std::cout << Run(Split(line)) << std::endl;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace
}  // namespace stashwell

int main(int argc, char** argv) {
  if (argc > 1) freopen(argv[1], "w", stderr);
  setvbuf(stderr, nullptr, _IONBF, 0);
  g_unix_fd_add(STDIN_FILENO, G_IO_IN, stashwell::OnInput, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
