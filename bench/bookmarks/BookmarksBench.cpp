// Importing a Netscape bookmark file of 100,000 bookmarks (1,000 folders of 100) into a fresh
// collection, as `stashwell --import` does (read, checked, announced, saved), against parsing the
// same file with the HTML parser alone, in one run each.
//   goal import_netscape_100k_vs_parse  import time / parse time  <= 2

#include <glib.h>
#include <gumbo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bookmarks/BookmarkFile.h"
#include "bookmarks/BookmarkImport.h"
#include "browser/PanelNotification.h"
#include "collection/CollectionStore.h"

namespace {

// Builds the bookmark file as text, with one level of folders that each hold linksPerFolder links.
// The DT elements are left unclosed, as this format does, so the parser has to work out where each
// ends.
std::string MakeFile(int folders, int linksPerFolder) {
  std::string html =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" "
      "CONTENT=\"text/html; charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n"
      "<DL><p>\n";
  for (int f = 0; f < folders; ++f) {
    html += "    <DT><H3 ADD_DATE=\"1700000000\">Folder " + std::to_string(f) + "</H3>\n    <DL><p>\n";
    for (int l = 0; l < linksPerFolder; ++l) {
      // Numbers run on across folders so that no two links share an address: with 100 links per
      // folder, link 7 of folder 3 is 3 * 100 + 7 = 307.
      std::string n = std::to_string(f * linksPerFolder + l);
      html += "        <DT><A HREF=\"https://site" + n + ".example/page?id=" + n +
              "\" ADD_DATE=\"1700000000\">Page " + n + " &amp; more</A>\n";
    }
    html += "    </DL><p>\n";
  }
  html += "</DL><p>\n";
  return html;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  gchar* dir = g_dir_make_tmp("stashwell-bookmarks-bench-XXXXXX", nullptr);
  const std::string root = dir;
  g_free(dir);
  // TRUE replaces values inherited from the shell, so the variables point below the temporary root
  // before the store is first asked for.
  g_setenv("STASHWELL_HOME", (root + "/home/").c_str(), TRUE);
  g_setenv("STASHWELL_CONFIG", (root + "/config/").c_str(), TRUE);
  g_setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), TRUE);
  g_mkdir_with_parents((root + "/run").c_str(), 0700);
  const std::string path = root + "/bookmarks.html";
  const std::string html = MakeFile(1000, 100);
  g_file_set_contents(path.c_str(), html.data(), static_cast<gssize>(html.size()), nullptr);

  auto start = std::chrono::steady_clock::now();
  // Parses from memory, so this figure has no file read in it, but it does include freeing the
  // tree.
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  const double parse = Seconds(start);

  std::string error;
  stashwell::StartPanelNotification(&error);
  // The clock restarts only after the notification is running, which keeps its start-up out of the
  // import time.
  start = std::chrono::steady_clock::now();
  auto parsed = stashwell::bookmarks::ReadBookmarkFile(path, "2024-05-01");
  const double read = Seconds(start);
  auto outcome = stashwell::bookmarks::ImportIntoCollection(stashwell::GetCollectionStore(), parsed);
  // The clock was not restarted after reading, so import contains read: 0.5 s against a read of
  // 0.3 s leaves 0.2 s for filling the collection.
  const double import = Seconds(start);
  stashwell::StopPanelNotification();
  stashwell::ReleaseCollectionStore();

  std::printf("netscape file: %zu bytes, %zu folders, %zu links imported%s%s\n", html.size(),
              outcome.folders, outcome.links, outcome.ok() ? "" : ", failed: ", outcome.error.c_str());
  std::printf("parse alone %.3f s, import %.3f s (reading and checking the file %.3f s)\n", parse,
              import, read);
  // A failed import reports 99, far above the limit of 2, so it cannot pass for a fast one.
  std::printf("goal import_netscape_100k_vs_parse %.2f 2\n", outcome.ok() ? import / parse : 99.0);
  std::string command = "rm -rf '" + root + "'";
  // The folder is removed even after a failed import, because the command is the left operand. A
  // missed goal does not change the exit code.
  return std::system(command.c_str()) == 0 && outcome.ok() ? 0 : 1;
}
