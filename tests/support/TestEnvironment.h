#pragma once
// A private temporary home for one test: the collection, config and runtime folders all point into
// it, so tests never touch a user's files and can run in parallel.

#include <gtest/gtest.h>

#include <string>

namespace stashwell::test {

class TempHome {
 public:
  // Creates the folder and sets STASHWELL_HOME, STASHWELL_CONFIG, XDG_RUNTIME_DIR and
  // XDG_CACHE_HOME into it.
  TempHome();
  // Removes the folder with everything in it and restores nothing (each test process owns its env).
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& root() const { return root_; }       // no trailing slash
  std::string home() const { return root_ + "/home/"; }   // STASHWELL_HOME
  std::string config() const { return root_ + "/config/"; }
  std::string runtime() const { return root_ + "/run"; }  // XDG_RUNTIME_DIR

 private:
  std::string root_;
};

// A fixture whose tests each get a fresh TempHome.
class TempHomeTest : public ::testing::Test {
 protected:
  TempHome temp_;
};

// Whole file as bytes; empty when unreadable.
std::string ReadFile(const std::string& path);
// Writes bytes to a file, creating parent folders; fails the test on error.
void WriteFile(const std::string& path, const std::string& contents);
// Removes a file or folder tree.
void RemoveTree(const std::string& path);

// Ends a forked child through exit(), running the exit-time destructors as a child that forgot
// _exit would. Under AddressSanitizer the child leaves with _exit instead: a thread of the parent
// (GLib's worker, the journal's flusher) may hold the sanitizer's allocator lock at the fork, and
// the leak check at exit would wait for it for ever. The plain build still runs the destructors.
[[noreturn]] void ExitForkedChild(int code);

}  // namespace stashwell::test
