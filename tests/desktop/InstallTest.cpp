// `cmake --install` of this build folder into a temporary prefix: the files land in their places,
// the desktop entry and the metainfo validate, the icons load, and the installed browser, started
// from the prefix under the test display, registers its own add-on on first start and loads it
// and its page-side module from the prefix.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "module/StashwellIds.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

namespace fs = std::filesystem;
using registry::Root;

// Installs the build once for the whole suite, then checks the result from outside, through the
// file system, external tools and the registry. SetUpTestSuite keeps the outcome of the install in
// a static RunResult, and SetUp ends a test early when that status is not 0. The browser test
// starts the installed program as a child process, polls the runtime folder for its traces and
// stops it before reading on. A status of -1 means that a command could not be started or was
// ended by a signal.
struct RunResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Blocks until the command ends and tells failures apart by status: 0 for success, the exit code
// for a normal failure such as 3, and -1 for a death by signal. A program that cannot be started
// also gives -1, with GLib's error text as the output.
RunResult RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  RunResult result;
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  gint wait = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    &err, &wait, &error)) {
    result.output = error->message;
    g_error_free(error);
    return result;
  }
  result.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : (WIFEXITED(wait) ? WEXITSTATUS(wait) : -1);
  result.output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  return result;
}

// Polls every 50 ms and checks once more after the last sleep, so 4000 ms gives up to 80 sleeps
// and 81 checks, and 0 ms still gives one. Time spent inside `done` does not count towards the
// limit.
bool WaitFor(const std::function<bool()>& done, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 50) {
    if (done()) return true;
    g_usleep(50 * 1000);
  }
  return done();
}

class InstallTest : public test::TempHomeTest {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's prefix.
    prefix_ = new std::string(fs::temp_directory_path() / ("stashwell-prefix-" + std::to_string(getpid())));
    installed_ = RunTool({STASHWELL_CMAKE, "--install", STASHWELL_BUILD_DIR, "--prefix", *prefix_});
  }
  static void TearDownTestSuite() {
    test::RemoveTree(*prefix_);
    delete prefix_;
  }
  void SetUp() override {
    ASSERT_EQ(installed_.status, 0) << installed_.output;
  }
  static std::string Installed(const std::string& relative) { return *prefix_ + "/" + relative; }

  // The installed browser, started on a blank page and stopped once its add-on has attached to
  // the panel notification (its socket is there) and WebKit has its page-side module folder, or
  // after `waitMs`.
  struct Started {
    bool attached = false;
    std::string pageModuleLink;  // where the page-side module link points
  };
  Started StartInstalledBrowser(int waitMs) {
    Started started;
    const std::string exe = Installed("bin/stashwell");
    const char* argv[] = {exe.c_str(), "about:blank", nullptr};
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
    EXPECT_NE(process, nullptr) << (error ? error->message : "");
    if (process == nullptr) return started;
    const std::string pid = g_subprocess_get_identifier(process);
    const std::string sockets = temp_.runtime() + "/stashwell";
    // Runs on each poll. With the error_code form, a folder that does not exist yet reads as empty
    // instead of throwing, so scanning can begin before the browser has made it.
    auto scan = [&] {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(sockets, ec)) {
        const std::string name = entry.path().filename();
        // The dot before the id matters: process 321 looks for ".321.sock", which does not occur
        // in a name ending in ".4321.sock".
        if (name.find("." + pid + ".sock") != std::string::npos) started.attached = true;
        if (name.rfind("web-extensions-", 0) == 0) {
          for (const auto& link : fs::directory_iterator(entry.path(), ec))
            started.pageModuleLink = fs::read_symlink(link.path(), ec);
        }
      }
      return started.attached && !started.pageModuleLink.empty();
    };
    WaitFor(scan, waitMs);
    g_subprocess_send_signal(process, SIGTERM);
    // Waiting for the exit means the caller reads the registry only after the browser has gone,
    // and the next start does not overlap this one.
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
    return started;
  }

  // A missing value and an empty one both come back as "", which the tests read as not registered.
  static std::string RegisteredModule() {
    return registry::GetString(Root::ClassesRoot,
                               "CLSID\\" + GuidToString(CLSID_StashwellManager) + "\\InprocServer32",
                               "")
        .value_or("");
  }

  static std::string* prefix_;
  static RunResult installed_;
};

std::string* InstallTest::prefix_ = nullptr;
RunResult InstallTest::installed_;

TEST_F(InstallTest, PutsEveryFileInItsPlace) {
  for (const char* relative :
       {"bin/stashwell", "bin/stashwell-tree", "lib/stashwell/stashwell.so",
        "lib/stashwell/stashwell-page.so", "share/applications/org.stashwell.Browser.desktop",
        "share/metainfo/org.stashwell.Browser.metainfo.xml",
        "share/icons/hicolor/scalable/apps/org.stashwell.Browser.svg",
        "share/icons/hicolor/symbolic/apps/org.stashwell.Browser-symbolic.svg"}) {
    // is_regular_file follows symbolic links, so a link to a build file would pass here; the walk
    // below catches that.
    EXPECT_TRUE(fs::is_regular_file(Installed(relative))) << relative;
  }
  EXPECT_TRUE(fs::is_directory(Installed("share/stashwell")));
  // Nothing the installed program needs stays behind in the build folder.
  for (const auto& entry : fs::recursive_directory_iterator(*prefix_))
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
}

TEST_F(InstallTest, DesktopEntryAndMetainfoValidateAndIconsLoad) {
  struct Row {
    std::vector<std::string> command;
  } rows[] = {
      {{"desktop-file-validate", Installed("share/applications/org.stashwell.Browser.desktop")}},
      {{"appstreamcli", "validate", "--no-net",
        Installed("share/metainfo/org.stashwell.Browser.metainfo.xml")}},
  };
  for (const Row& row : rows) {
    RunResult result = RunTool(row.command);
    EXPECT_EQ(result.status, 0) << row.command[0] << ": " << result.output;
  }
  std::string entry = test::ReadFile(Installed("share/applications/org.stashwell.Browser.desktop"));
  EXPECT_NE(entry.find("Exec=stashwell %U"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=text/html;"), std::string::npos);
  for (const char* icon : {"share/icons/hicolor/scalable/apps/org.stashwell.Browser.svg",
                           "share/icons/hicolor/symbolic/apps/org.stashwell.Browser-symbolic.svg"}) {
    GError* error = nullptr;
    // The load returns null and sets the error when no installed loader can read the SVG, so this
    // also depends on the machine's gdk-pixbuf loaders.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(Installed(icon).c_str(), 64, 64, &error);
    EXPECT_NE(pixbuf, nullptr) << icon << ": " << (error ? error->message : "");
    if (pixbuf) g_object_unref(pixbuf);
    if (error) g_error_free(error);
  }
}

TEST_F(InstallTest, FirstStartRegistersTheAddonFromThePrefixOnce) {
  ASSERT_EQ(RegisteredModule(), "");
  Started first = StartInstalledBrowser(30000);
  EXPECT_EQ(RegisteredModule(), Installed("lib/stashwell/stashwell.so"));
  EXPECT_TRUE(first.attached) << "the add-on did not load";
  EXPECT_EQ(first.pageModuleLink, Installed("lib/stashwell/stashwell-page.so"));

  // A reader who removed the add-on keeps it removed.
  RunResult removed = RunTool({Installed("bin/stashwell"), "--unregister"});
  ASSERT_EQ(removed.status, 0) << removed.output;
  // The add-on is expected not to attach, so a passing run uses up the whole 4000 ms, while the
  // 30000 ms above is an upper limit that ends as soon as both signs are seen.
  Started second = StartInstalledBrowser(4000);
  EXPECT_EQ(RegisteredModule(), "");
  EXPECT_FALSE(second.attached);
}

}  // namespace
}  // namespace stashwell
