#pragma once
// What one snapshot knows of each resource its text names, by index: its address, how the text
// uses it, its bytes once they arrived, what a worker made of them, and whether it is kept
// inside. Main loop only: what a worker makes is handed back there. UI side, GLib only.

#include <glib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/StylesheetText.h"

namespace stashwell::capture {

// Bytes that several threads may hold at once, never copied: the engine's, the site's or the
// file's own buffer.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(GBytes* taken) : bytes_(taken) {}
  Bytes(const Bytes& other) : bytes_(other.bytes_ ? g_bytes_ref(other.bytes_) : nullptr) {}
  Bytes& operator=(Bytes other) {
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~Bytes() {
    if (bytes_ != nullptr) g_bytes_unref(bytes_);
  }
  std::string_view view() const {
    if (bytes_ == nullptr) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
    return {data != nullptr ? data : "", size};
  }
  size_t size() const { return bytes_ != nullptr ? g_bytes_get_size(bytes_) : 0; }

 private:
  GBytes* bytes_ = nullptr;
};

struct Loaded {
  std::string mimeType;
  std::string charset;  // of a text response, when it names one
  Bytes bytes;
};

// A stylesheet's text and what it refers to, found once; at[k] is the index of references[k]'s
// resource (npos when the snapshot takes no more resources).
struct Sheet {
  std::string text;
  std::vector<CssReference> references;
  std::vector<size_t> at;
};

using Units = std::shared_ptr<const std::string>;

// A resource's data: address as units, made by a worker as the resource arrives. Whoever needs it
// before the worker is done makes it again rather than wait: a worker held up must not hold up
// the snapshot. Any thread.
class UnitsSlot {
 public:
  void Fill(Units units) {
    units_ = std::move(units);
    made_.store(true, std::memory_order_release);
  }
  // The units the worker made, null while it has not.
  Units Made() const { return made_.load(std::memory_order_acquire) ? units_ : nullptr; }

 private:
  std::atomic<bool> made_{false};
  Units units_;
};

struct Resource {
  enum class Fate { kOpen, kInlined, kMissing, kOverLimit };
  std::string address;
  bool data = false;   // used as a data: address (images, fonts, sheets kept as links)
  bool sheet = false;  // used as the text of a style element, or of an import written in
  bool asked = false;  // its bytes have been asked for
  bool settled = false;  // its bytes are in, or known not to come
  std::optional<Loaded> loaded;
  bool preparing = false;  // a worker is making its data: address or reading it as a sheet
  std::shared_ptr<UnitsSlot> slot;  // where the worker puts its data: address
  std::shared_ptr<const Sheet> read;
  Fate fate = Fate::kOpen;
};

struct ResourceTable {
  std::vector<Resource> resources;
  std::unordered_map<std::string, size_t> indexOf;

  // The index of `address`, added when new; npos once the snapshot takes no more resources.
  size_t IndexOf(const std::string& address, size_t limit) {
    auto found = indexOf.find(address);
    if (found != indexOf.end()) return found->second;
    if (resources.size() >= limit) return std::string::npos;
    indexOf.emplace(address, resources.size());
    resources.push_back({});
    resources.back().address = address;
    return resources.size() - 1;
  }
};

}  // namespace stashwell::capture
