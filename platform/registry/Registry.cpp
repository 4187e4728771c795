#include "platform/registry/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/paths/Directories.h"
#include "platform/paths/LeftoverFiles.h"
#include "platform/registry/HiveFile.h"

namespace stashwell::registry {
namespace {

// What a cached tree was read from; a rename gives a new inode, so any write changes it.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  off_t size = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct CachedHive {
  bool valid = false;
  FileIdentity identity;
  std::shared_ptr<const RegistryKey> tree;
};

std::mutex g_cacheMutex;
CachedHive g_cache[3];

std::string RegistryDirectory() { return ConfigDirectory() + "registry/"; }

FileIdentity Identify(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
          st.st_size};
}

// Holds the exclusive lock of one hive for its lifetime.
class HiveLock {
 public:
  explicit HiveLock(Root root) {
    if (!EnsureDirectory(RegistryDirectory(), 0700)) return;
    std::string path = RegistryDirectory() + RootName(root) + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::unique_ptr<RegistryKey> EmptyHive(Root root) {
  return std::make_unique<RegistryKey>(RootName(root));
}

// Hives hold a few settings; a file far larger than any real one is damaged, and is never read whole.
constexpr off_t kMaxHiveBytes = 16 << 20;

enum class HiveText { Missing, Read, Damaged };

// Reads the hive file into *text. Opened without blocking, so that a FIFO (or a device) in its place
// is found damaged rather than waited on for ever; only a regular file of a sane size is read.
HiveText ReadHiveText(const std::string& path, std::string* text, std::string* damage) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return HiveText::Missing;
    *damage = std::string("cannot open it: ") + std::strerror(errno);
    return HiveText::Damaged;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    *damage = std::string("cannot stat it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *damage = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
  } else if (st.st_size > kMaxHiveBytes) {
    *damage = "it is larger than " + std::to_string(kMaxHiveBytes >> 20) + " MB";
  } else {
    // Read to the end, which may be later than st_size when a writer appends, but never past the
    // limit.
    text->clear();
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *damage = std::string("cannot read it: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text->append(buffer, static_cast<size_t>(n));
      if (text->size() > static_cast<size_t>(kMaxHiveBytes)) {
        *damage = "it is larger than " + std::to_string(kMaxHiveBytes >> 20) + " MB";
        break;
      }
    }
  }
  close(fd);
  return damage->empty() ? HiveText::Read : HiveText::Damaged;
}

// Parses the hive file; an absent file is an empty hive. On damage, *damage says why.
std::unique_ptr<RegistryKey> LoadFile(Root root, const std::string& path, std::string* damage) {
  std::string text;
  if (ReadHiveText(path, &text, damage) != HiveText::Read) return EmptyHive(root);
  auto tree = ParseHive(text, damage);
  return tree ? std::move(tree) : EmptyHive(root);
}

// A name beside the damaged file that does not exist yet.
std::string AsideName(const std::string& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  std::string base = path + ".damaged-" + stamp;
  std::string candidate = base;
  for (int n = 1; g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS); ++n) {
    candidate = base + "-" + std::to_string(n);
  }
  return candidate;
}

void Store(Root root, const FileIdentity& identity, std::shared_ptr<const RegistryKey> tree) {
  std::lock_guard lock(g_cacheMutex);
  g_cache[static_cast<int>(root)] = {true, identity, std::move(tree)};
}

// With the hive's lock held, nobody writes it: a temporary file of its writes (as
// g_file_set_contents names them) is a killed writer's.
std::atomic<pid_t> g_tidiedBy[3] = {};  // the process that last looked, per hive

void RemoveWriteLeftovers(Root root) {
  g_tidiedBy[static_cast<int>(root)] = getpid();
  const std::string base = RootName(root) + std::string(".xml");
  const int dirFd = open(RegistryDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  if (DIR* dir = fdopendir(dup(dirFd))) {
    while (const dirent* entry = readdir(dir)) {
      if (IsTemporaryNameOf(entry->d_name, base)) RemoveAbandonedFile(dirFd, entry->d_name);
    }
    closedir(dir);
  }
  close(dirFd);
}

// The same from a reader, once per process: under the hive's lock, and only when the registry
// folder exists (a reader makes no folder).
void RemoveWriteLeftoversOnce(Root root) {
  if (g_tidiedBy[static_cast<int>(root)].exchange(getpid()) == getpid()) return;
  if (!g_file_test(RegistryDirectory().c_str(), G_FILE_TEST_IS_DIR)) return;
  HiveLock lock(root);
  if (lock.held()) RemoveWriteLeftovers(root);
}

bool WriteHive(Root root, const RegistryKey& tree) {
  std::string path = HiveFilePath(root);
  std::string text = SerializeHive(tree);
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    g_printerr("stashwell: cannot write the registry file %s: %s\n", path.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

// Runs `edit` on the key at `path` (created first when `create`) inside UpdateHive.
Status EditKey(Root root, std::string_view path, bool create,
               const std::function<Status(RegistryKey& key)>& edit) {
  if (!SplitKeyPath(path)) return Status::BadPath;
  Status result = Status::Ok;
  Status io = UpdateHive(root, [&](RegistryKey& hive) {
    RegistryKey* key = create ? hive.Create(path) : hive.Find(path);
    if (key == nullptr) {
      result = Status::NotFound;
      return false;
    }
    result = edit(*key);
    return result == Status::Ok;
  });
  return io == Status::Ok ? result : io;
}

}  // namespace

const char* RootName(Root root) {
  switch (root) {
    case Root::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case Root::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case Root::CurrentUser: return "HKEY_CURRENT_USER";
  }
  return "HKEY_CLASSES_ROOT";
}

std::string HiveFilePath(Root root) { return RegistryDirectory() + RootName(root) + ".xml"; }

const char* StatusText(Status status) {
  switch (status) {
    case Status::Ok: return "done";
    case Status::NotFound: return "not found";
    case Status::HasSubkeys: return "the key has subkeys";
    case Status::BadPath: return "malformed key path";
    case Status::IoError: return "the registry file could not be written";
  }
  return "unknown";
}

std::shared_ptr<const RegistryKey> ReadHive(Root root) {
  RemoveWriteLeftoversOnce(root);
  std::string path = HiveFilePath(root);
  FileIdentity identity = Identify(path);
  {
    std::lock_guard lock(g_cacheMutex);
    const CachedHive& cached = g_cache[static_cast<int>(root)];
    if (cached.valid && cached.identity == identity && identity.exists) return cached.tree;
  }
  std::string damage;
  std::shared_ptr<const RegistryKey> tree = LoadFile(root, path, &damage);
  if (!damage.empty()) {
    // Reported on every reread; the file stays where it is until a change moves it aside.
    g_printerr("stashwell: the registry file %s is damaged (%s); reading it as empty\n",
               path.c_str(), damage.c_str());
  }
  Store(root, identity, tree);
  return tree;
}

Status UpdateHive(Root root, const std::function<bool(RegistryKey& hive)>& edit) {
  HiveLock lock(root);
  if (!lock.held()) {
    g_printerr("stashwell: cannot lock the registry in %s: %s\n", RegistryDirectory().c_str(),
               std::strerror(errno));
    return Status::IoError;
  }
  RemoveWriteLeftovers(root);  // cheap: one look at a small folder per change
  std::string path = HiveFilePath(root);
  std::string damage;
  std::unique_ptr<RegistryKey> tree = LoadFile(root, path, &damage);
  if (!edit(*tree)) return Status::Ok;
  if (!damage.empty()) {
    std::string aside = AsideName(path);
    if (rename(path.c_str(), aside.c_str()) != 0) {
      g_printerr("stashwell: the registry file %s is damaged (%s) and cannot be moved aside: %s\n",
                 path.c_str(), damage.c_str(), std::strerror(errno));
      return Status::IoError;
    }
    g_printerr("stashwell: the registry file %s was damaged (%s); it is kept as %s and a new one "
               "is started\n", path.c_str(), damage.c_str(), aside.c_str());
  }
  if (!WriteHive(root, *tree)) return Status::IoError;
  Store(root, Identify(path), std::shared_ptr<const RegistryKey>(std::move(tree)));
  return Status::Ok;
}

bool KeyExists(Root root, std::string_view path) { return ReadHive(root)->Find(path) != nullptr; }

Status CreateKey(Root root, std::string_view path) {
  if (KeyExists(root, path)) return Status::Ok;
  return EditKey(root, path, true, [](RegistryKey&) { return Status::Ok; });
}

// Removes the key named by `names` from its parent; with `recursive` false only when it has no
// subkeys.
static Status RemoveKey(Root root, std::string_view path, bool recursive) {
  auto names = SplitKeyPath(path);
  if (!names || names->empty()) return Status::BadPath;
  Status result = Status::Ok;
  Status io = UpdateHive(root, [&](RegistryKey& hive) {
    RegistryKey* parent = &hive;
    for (size_t i = 0; i + 1 < names->size() && parent != nullptr; ++i) {
      parent = parent->FindChild((*names)[i]);
    }
    RegistryKey* key = parent ? parent->FindChild(names->back()) : nullptr;
    if (key == nullptr) {
      result = Status::NotFound;
    } else if (!recursive && !key->subkeys().empty()) {
      result = Status::HasSubkeys;
    } else {
      parent->RemoveChild(names->back());
      return true;
    }
    return false;
  });
  return io == Status::Ok ? result : io;
}

Status DeleteKey(Root root, std::string_view path) { return RemoveKey(root, path, false); }

Status DeleteTree(Root root, std::string_view path) { return RemoveKey(root, path, true); }

std::vector<std::string> EnumKeys(Root root, std::string_view path) {
  auto hive = ReadHive(root);
  std::vector<std::string> names;
  if (const RegistryKey* key = hive->Find(path)) {
    for (const auto& child : key->subkeys()) names.push_back(child->name());
  }
  return names;
}

std::vector<std::pair<std::string, RegistryValue>> EnumValues(Root root, std::string_view path) {
  auto hive = ReadHive(root);
  const RegistryKey* key = hive->Find(path);
  return key ? key->values() : std::vector<std::pair<std::string, RegistryValue>>{};
}

std::optional<RegistryValue> GetValue(Root root, std::string_view path, std::string_view name) {
  auto hive = ReadHive(root);
  const RegistryKey* key = hive->Find(path);
  if (key == nullptr) return std::nullopt;
  const RegistryValue* value = key->GetValue(name);
  return value ? std::optional<RegistryValue>(*value) : std::nullopt;
}

std::optional<std::string> GetString(Root root, std::string_view path, std::string_view name) {
  auto value = GetValue(root, path, name);
  if (!value) return std::nullopt;
  if (value->type == ValueType::String) return value->data;
  if (value->type == ValueType::ExpandString) return ExpandEnvironmentStrings(value->data);
  return std::nullopt;
}

Status SetValue(Root root, std::string_view path, std::string_view name, RegistryValue value) {
  return EditKey(root, path, true, [&](RegistryKey& key) {
    key.SetValue(name, std::move(value));
    return Status::Ok;
  });
}

Status DeleteValue(Root root, std::string_view path, std::string_view name) {
  return EditKey(root, path, false, [&](RegistryKey& key) {
    return key.DeleteValue(name) ? Status::Ok : Status::NotFound;
  });
}

std::string ExpandEnvironmentStrings(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += value;
      i = close + 1;
    } else {
      out += '%';
      i = open + 1;  // the closing % may open the next reference
    }
  }
  return out;
}

}  // namespace stashwell::registry
