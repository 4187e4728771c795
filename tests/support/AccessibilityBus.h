#pragma once
// A private session bus with the real accessibility bus behind it, for one test process, and a
// small client of the accessibility interface (AT-SPI) that reads what GTK tells screen readers.
// The rest of the suite runs without a session bus: one shared by parallel WebKit tests breaks their
// sandbox, so this bus belongs to the test that starts it and goes down with it.

#include <gio/gio.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace stashwell::test {

class AccessibilityBus {
 public:
  // Starts dbus-daemon on a socket in `folder` (the accessibility bus launcher is started by it on
  // first use) and points DBUS_SESSION_BUS_ADDRESS at it; unsets GTK_A11Y so GTK talks to it.
  // Call before GTK starts, after the test's runtime folder is set.
  explicit AccessibilityBus(const std::string& folder);
  // Ends the daemon and everything it started (its process group).
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  bool ok() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }
  // The connection to the accessibility bus itself (asked of the session bus); null on failure.
  GDBusConnection* Accessibility();

 private:
  pid_t pid_ = -1;
  std::string address_;
  GDBusConnection* session_ = nullptr;
  GDBusConnection* accessibility_ = nullptr;
};

// One accessible object as a screen reader sees it.
struct AccessibleNode {
  std::string bus;   // unique name of the application's connection
  std::string path;  // object path
  std::string role;  // GetRoleName: "button", "list item", ...
  std::string name;
  std::string description;
  int depth = 0;
  std::vector<size_t> children;  // indexes into the same list
};

// Calls `method` on the accessibility bus and spins the default main context until the answer
// (GTK in this very process may be the one answering); null on error or after `timeoutMs`.
GVariant* CallAccessible(GDBusConnection* bus, const std::string& name, const std::string& path,
                         const char* interface, const char* method, GVariant* parameters,
                         int timeoutMs = 5000);
// The application object path registered by the process `pid`, as (bus name, path); empty bus
// name when it has not registered yet.
std::pair<std::string, std::string> FindApplication(GDBusConnection* bus, pid_t pid);
// Every object below (and including) `path` of `name`, depth first.
std::vector<AccessibleNode> ReadTree(GDBusConnection* bus, const std::string& name,
                                     const std::string& path);
// Runs the first action (a button's "click") of the object.
bool DoFirstAction(GDBusConnection* bus, const AccessibleNode& node);

}  // namespace stashwell::test
