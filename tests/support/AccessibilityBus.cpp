/*
 * Starts a private dbus-daemon and reads trees of accessible objects through it. The constructor
 * publishes the daemon's address in the environment; Accessibility() then connects to that session
 * bus, asks it for the accessibility bus address and connects there. Callers hand this connection
 * to FindApplication, whose bus name and path are what ReadTree starts from, and the resulting
 * nodes can go to DoFirstAction. Requests pass through CallAccessible, which keeps the default
 * main context turning while it waits, so the answer may come from this same thread.
 */
#include "tests/support/AccessibilityBus.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace stashwell::test {
namespace {

constexpr char kAccessibleInterface[] = "org.a11y.atspi.Accessible";

// Spins the default main context until `done` or the deadline.
bool Spin(const std::function<bool()>& done, int timeoutMs) {
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // The iteration must not block, since with no event pending it could sleep past the deadline.
    // The 1 ms pause keeps the idle loop from using a whole core.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

std::string StringProperty(GDBusConnection* bus, const std::string& name, const std::string& path,
                           const char* property) {
  GVariant* reply = CallAccessible(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", kAccessibleInterface, property));
  if (reply == nullptr) return "";
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  // A value of another type reads as empty text, the same result as a failed call.
  std::string text = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(boxed, nullptr)
                         : "";
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return text;
}

void ReadNode(GDBusConnection* bus, const std::string& name, const std::string& path, int depth,
              std::vector<AccessibleNode>& into) {
  // An index, not a reference: the recursion below appends to the same vector, which may move its
  // elements.
  const size_t index = into.size();
  into.push_back({name, path, "", "", "", depth, {}});
  if (GVariant* role = CallAccessible(bus, name, path, kAccessibleInterface, "GetRoleName",
                                      nullptr)) {
    const char* text = nullptr;
    g_variant_get(role, "(&s)", &text);
    into[index].role = text;
    g_variant_unref(role);
  }
  into[index].name = StringProperty(bus, name, path, "Name");
  into[index].description = StringProperty(bus, name, path, "Description");
  GVariant* children = CallAccessible(bus, name, path, kAccessibleInterface, "GetChildren", nullptr);
  // The limit ends the walk even if objects name each other as children in a circle. A node at
  // depth 61 is still recorded, but without children.
  if (children == nullptr || depth > 60) {
    if (children != nullptr) g_variant_unref(children);
    return;
  }
  GVariantIter* iter = nullptr;
  g_variant_get(children, "(a(so))", &iter);
  const char* childName = nullptr;
  const char* childPath = nullptr;
  // The strings are copied because "&s" and "&o" point into the reply, which is released before
  // the recursion.
  std::vector<std::pair<std::string, std::string>> list;
  while (g_variant_iter_next(iter, "(&s&o)", &childName, &childPath))
    list.emplace_back(childName, childPath);
  g_variant_iter_free(iter);
  g_variant_unref(children);
  for (const auto& [childBus, child] : list) {
    // The child is appended next, so the current size is its index. If the root has children A and
    // B, and A has one child of its own, the root ends with {1, 3}.
    into[index].children.push_back(into.size());
    ReadNode(bus, childBus, child, depth + 1, into);
  }
}

}  // namespace

AccessibilityBus::AccessibilityBus(const std::string& folder) {
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string listen = "--address=unix:dir=" + folder;
  // --nofork keeps the spawned pid the daemon's own, which the destructor signals and waits for.
  // --print-address=1 writes the address to stdout, the pipe read below.
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                        listen.c_str(), nullptr};
  int out = -1;
  GError* error = nullptr;
  GPid pid = 0;
  // Its own process group, so that the bus launcher and the accessibility bus it starts go too.
  bool started = g_spawn_async_with_pipes(
      nullptr, const_cast<char**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
      [](gpointer) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
      },
      nullptr, &pid, nullptr, &out, nullptr, &error);
  if (!started) {
    g_printerr("cannot start dbus-daemon: %s\n", error->message);
    g_error_free(error);
    return;
  }
  pid_ = pid;
  // The read blocks until the daemon has printed its address line. If the pipe closes without one,
  // the address stays empty, ok() is false and the environment is left as it was.
  std::string line;
  char c = 0;
  while (read(out, &c, 1) == 1 && c != '\n') line += c;
  close(out);
  address_ = line;
  if (address_.empty()) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  unsetenv("GTK_A11Y");
  unsetenv("NO_AT_BRIDGE");
}

AccessibilityBus::~AccessibilityBus() {
  if (accessibility_ != nullptr) {
    g_dbus_connection_close_sync(accessibility_, nullptr, nullptr);
    g_object_unref(accessibility_);
  }
  if (session_ != nullptr) {
    g_dbus_connection_close_sync(session_, nullptr, nullptr);
    g_object_unref(session_);
  }
  if (pid_ > 0) {
    // The negative pid signals the whole process group set up at spawn. The daemon must then be
    // reaped here, because G_SPAWN_DO_NOT_REAP_CHILD leaves that to us.
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // The daemon's socket is no longer served, so later code in this process must not be pointed at
  // it.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

GDBusConnection* AccessibilityBus::Accessibility() {
  // Once made, the connection is kept and handed out again; it still belongs to this object, so
  // callers must not unref it.
  if (accessibility_ != nullptr || !ok()) return accessibility_;
  GError* error = nullptr;
  session_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (session_ == nullptr) {
    g_printerr("cannot reach the private session bus: %s\n", error->message);
    g_error_free(error);
    return nullptr;
  }
  // The first request also waits for the launcher to start, hence 15 s instead of the default 5.
  GVariant* reply = CallAccessible(session_, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                   "GetAddress", nullptr, 15000);
  if (reply == nullptr) return nullptr;
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  accessibility_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // `address` points into the reply, so the reply has to outlive the connection attempt.
  g_variant_unref(reply);
  if (accessibility_ == nullptr) {
    g_printerr("cannot reach the accessibility bus: %s\n", error->message);
    g_error_free(error);
  }
  return accessibility_;
}

// A floating `parameters` is consumed by the call, and a non-null reply is the caller's to unref.
// The wait runs 5 s beyond the call's own timeout: up to about 10 s by default.
GVariant* CallAccessible(GDBusConnection* bus, const std::string& name, const std::string& path,
                         const char* interface, const char* method, GVariant* parameters,
                         int timeoutMs) {
  struct Answer {
    bool done = false;
    GVariant* reply = nullptr;
  };
  // On the heap because the callback may run after this function has returned.
  auto* answer = new Answer;
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        a->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        a->done = true;
      },
      answer);
  // The call ends with an answer or its own timeout, so the callback always comes.
  Spin([&] { return answer->done; }, timeoutMs + 5000);
  GVariant* reply = answer->done ? answer->reply : nullptr;
  if (answer->done) delete answer;  // else the late callback still needs it: left to the process
  return reply;
}

// The registry lists applications by bus name, not by process, so the bus daemon is asked for the
// pid behind each name until one matches.
std::pair<std::string, std::string> FindApplication(GDBusConnection* bus, pid_t pid) {
  GVariant* apps = CallAccessible(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                  kAccessibleInterface, "GetChildren", nullptr);
  if (apps == nullptr) return {};
  std::pair<std::string, std::string> found;
  GVariantIter* iter = nullptr;
  g_variant_get(apps, "(a(so))", &iter);
  const char* name = nullptr;
  const char* path = nullptr;
  while (found.first.empty() && g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
    GVariant* owner = CallAccessible(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                     g_variant_new("(s)", name));
    // An application may have left the bus since the list was made; the remaining ones are still
    // tried.
    if (owner == nullptr) continue;
    guint32 ownerPid = 0;
    g_variant_get(owner, "(u)", &ownerPid);
    g_variant_unref(owner);
    if (static_cast<pid_t>(ownerPid) == pid) found = {name, path};
  }
  g_variant_iter_free(iter);
  g_variant_unref(apps);
  return found;
}

// The starting object is at index 0 even when it answers nothing; its role, name and description
// are then empty.
std::vector<AccessibleNode> ReadTree(GDBusConnection* bus, const std::string& name,
                                     const std::string& path) {
  std::vector<AccessibleNode> nodes;
  ReadNode(bus, name, path, 0, nodes);
  return nodes;
}

bool DoFirstAction(GDBusConnection* bus, const AccessibleNode& node) {
  GVariant* reply = CallAccessible(bus, node.bus, node.path, "org.a11y.atspi.Action", "DoAction",
                                   g_variant_new("(i)", 0));
  if (reply == nullptr) return false;
  // A reply alone is not success: the object's own boolean decides.
  gboolean done = FALSE;
  g_variant_get(reply, "(b)", &done);
  g_variant_unref(reply);
  return done;
}

}  // namespace stashwell::test
