#pragma once
// The fixture of the tests that read a second, real stashwell process through the accessibility
// bus: a private session bus with the accessibility bus behind it, the add-on registered into the
// test's private registry, and the other process's accessible tree.

#include "tests/browser/manager/InBrowserFixture.h"
#include "tests/support/AccessibilityBus.h"
#include "tests/support/StashwellProcess.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace stashwell::test {

class OtherBrowserTest : public InBrowserTest {
 protected:
  void SetUp() override {
    unsetenv("STASHWELL_FAVORITES");
    bus_ = std::make_unique<AccessibilityBus>(temp_.root() + "/bus");
    ASSERT_TRUE(bus_->ok()) << "no private session bus (dbus-daemon)";
    ASSERT_NO_FATAL_FAILURE(RegisterModule(STASHWELL_MODULE_PATH));
  }
  void TearDown() override {
    CloseBrowser();
    other_.reset();
    bus_.reset();
  }

  // Starts the real executable on `address` and waits for it on the accessibility bus.
  void StartOther(const std::string& address) {
    other_ = std::make_unique<StashwellProcess>(STASHWELL_EXECUTABLE,
                                                std::vector<std::string>{address},
                                                temp_.root() + "/other.log");
    accessibility_ = bus_->Accessibility();
    ASSERT_NE(accessibility_, nullptr) << "no accessibility bus";
    // Under a full parallel sanitized run the other process may take long to register.
    WaitUntil([&] {
      app_path_ = FindApplication(accessibility_, other_->pid());
      return !app_path_.first.empty() || !other_->running();
    }, 60000);
    ASSERT_FALSE(app_path_.first.empty())
        << "the other process never showed on the accessibility bus\n" << OtherLog();
  }

  std::vector<AccessibleNode> OtherTree() {
    return ReadTree(accessibility_, app_path_.first, app_path_.second);
  }

  // The first node of `tree` whose role is `role` and one of whose descendants (itself included)
  // is named `name`; null when there is none.
  static const AccessibleNode* Find(const std::vector<AccessibleNode>& tree,
                                    const std::string& role, const std::string& name) {
    for (const AccessibleNode& node : tree) {
      if (node.role == role && Holds(tree, node, name)) return &node;
    }
    return nullptr;
  }
  static bool Holds(const std::vector<AccessibleNode>& tree, const AccessibleNode& node,
                    const std::string& name) {
    if (node.name == name) return true;
    for (size_t child : node.children) {
      if (Holds(tree, tree[child], name)) return true;
    }
    return false;
  }

  // Opens the other process's panel as a screen reader user would: the "Stashwell" button's action.
  void OpenOthersPanel() {
    std::vector<AccessibleNode> tree;
    const AccessibleNode* button = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      tree = OtherTree();
      button = Find(tree, "button", "Stashwell");
      return button != nullptr;
    }, 30000)) << "no Stashwell button in the other process\n" << OtherLog();
    ASSERT_TRUE(DoFirstAction(accessibility_, *button));
    ASSERT_TRUE(WaitUntil([&] {
      tree = OtherTree();
      return Find(tree, "list", "Collection") != nullptr;
    }, 30000)) << "the other process's panel did not open\n" << OtherLog();
  }

  std::string OtherLog() { return ReadFile(temp_.root() + "/other.log"); }

  std::unique_ptr<AccessibilityBus> bus_;
  std::unique_ptr<StashwellProcess> other_;
  GDBusConnection* accessibility_ = nullptr;
  std::pair<std::string, std::string> app_path_;
};

}  // namespace stashwell::test
