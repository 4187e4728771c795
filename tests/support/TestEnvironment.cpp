#include "tests/support/TestEnvironment.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace stashwell::test {
namespace {

// A setenv that adds a variable reallocates the environment array, which other threads (Pango's
// font loader, GIO's workers) may be reading with getenv at that very moment. The variables a
// TempHome sets are therefore made to exist before main, while no thread runs, so that later only
// their values are replaced. Empty counts as unset for Stashwell and GLib.
const bool kEnvironmentReserved = [] {
  for (const char* name : {"STASHWELL_HOME", "STASHWELL_CONFIG", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
    setenv(name, "", 0);
  return true;
}();

}  // namespace

TempHome::TempHome() {
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("stashwell-test-XXXXXX", &error);
  if (dir == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder: " << error->message;
    g_error_free(error);
    return;
  }
  root_ = dir;
  g_free(dir);
  for (const char* sub : {"/home", "/config", "/run"}) g_mkdir_with_parents((root_ + sub).c_str(), 0700);
  setenv("STASHWELL_HOME", home().c_str(), 1);
  setenv("STASHWELL_CONFIG", config().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
  // The search index lives in the cache folder; a panel opened by a test starts it.
  setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
}

TempHome::~TempHome() {
  if (!root_.empty()) RemoveTree(root_);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void ExitForkedChild(int code) {
#if defined(__SANITIZE_ADDRESS__)
  _exit(code);
#else
  std::exit(code);
#endif
}

}  // namespace stashwell::test
