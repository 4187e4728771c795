// The stashwell browser: each launch is a browser process of its own.

#include <iostream>
#include <string>
#include <vector>

#include "host/BrowserApplication.h"
#include "host/Registration.h"

int main(int argc, char** argv) {
  // Registration needs no display, so it is handled before GTK starts.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto registration = stashwell::host::ParseRegistrationArguments(
      args, stashwell::host::DefaultModulePath(), &error);
  if (!error.empty()) {
    std::cerr << "stashwell: " << error << "\n";
    return 2;
  }
  if (registration) return stashwell::host::RunRegistration(*registration);
  stashwell::host::RegisterOnFirstStart();
  auto app = stashwell::host::BrowserApplication::create();
  return app->run(argc, argv);
}
