#pragma once
// For benchmarks that need a display: with none, the benchmark runs itself again under a virtual
// one (xvfb-run), once, so that bench/run needs no display of its own.

namespace stashwell::bench {

// Replaces this process with the same command under xvfb-run (an argument vector, no shell),
// unless it already runs under one. Returns only when that could not be done: it then says so on
// stderr and gives the exit status for main.
int RunUnderVirtualDisplay(int argc, char** argv);

}  // namespace stashwell::bench
