/*
 * Replaces the benchmark process with xvfb-run running the same command, using an environment
 * variable that survives the exec as the mark that a second attempt must not be made.
 */
#include "bench/support/VirtualDisplay.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace stashwell::bench {

int RunUnderVirtualDisplay(int argc, char** argv) {
  if (g_getenv("STASHWELL_BENCH_XVFB") == nullptr) {
    g_setenv("STASHWELL_BENCH_XVFB", "1", TRUE);
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1280x1024x24")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // Returns only on failure, which falls through to the message below.
    execvp("xvfb-run", args.data());
  }
  g_autofree char* name = g_path_get_basename(argc > 0 ? argv[0] : "benchmark");
  std::fprintf(stderr, "%s needs a display: run it under xvfb-run -a\n", name);
  return 1;
}

}  // namespace stashwell::bench
