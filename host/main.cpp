// The stashwell browser: each launch is a browser process of its own.

#include <iostream>
#include <string>
#include <vector>

#include "bookmarks/BookmarkCommand.h"
#include "host/BrowserApplication.h"
#include "host/Registration.h"

int main(int argc, char** argv) {
  // Registration, import and export need no display, so they are handled before GTK starts.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto registration = stashwell::host::ParseRegistrationArguments(
      args, stashwell::host::DefaultModulePath(), &error);
  if (!error.empty()) {
    std::cerr << "stashwell: " << error << "\n";
    return 2;
  }
  if (registration) return stashwell::host::RunRegistration(*registration);
  auto bookmarks = stashwell::bookmarks::ParseBookmarkArguments(args, &error);
  if (!error.empty()) {
    std::cerr << "stashwell: " << error << "\n";
    return 2;
  }
  if (bookmarks) return stashwell::bookmarks::RunBookmarkCommand(*bookmarks);
  stashwell::host::RegisterOnFirstStart();
  auto app = stashwell::host::BrowserApplication::create();
  return app->run(argc, argv);
}
