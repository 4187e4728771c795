// Linked into every test executable of a sanitized build. The shared libraries' own initialisers
// run before any of our code, and some keep memory they later drop by design (GLib's first quark
// block is replaced without being freed once the table outgrows it). Their stacks end inside
// libraries built without frame pointers, so no suppression can name them; instead the leak check
// ignores what is allocated while the libraries initialise, and only that.
#include <sanitizer/lsan_interface.h>

namespace {

// Runs before every shared library's initialiser.
void IgnoreLibraryStartup() { __lsan_disable(); }
// Runs after all of them, before this executable's own static objects and main.
__attribute__((constructor(101))) void WatchFromHereOn() { __lsan_enable(); }

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const kIgnoreLibraryStartup)() =
    IgnoreLibraryStartup;
