#pragma once
// `stashwell --register` and `--unregister`: the registration tool's part, run before any display
// is opened.

#include <optional>
#include <string>
#include <vector>

namespace stashwell::host {

struct RegistrationRequest {
  bool registering = true;
  std::string modulePath;
};

// Reads --register, --unregister and --module PATH (or --module=PATH) from the arguments after
// argv[0]. nullopt when neither command is given; *error is set (and nullopt returned) for a
// malformed command line.
std::optional<RegistrationRequest> ParseRegistrationArguments(const std::vector<std::string>& args,
                                                              const std::string& defaultModule,
                                                              std::string* error);

// Loads the module (its attach check runs) and calls DllRegisterServer or DllUnregisterServer.
// Reports the outcome on stdout or stderr; 0 on success, 1 on failure.
int RunRegistration(const RegistrationRequest& request);

// The add-on module that ships with the browser: lib/stashwell/stashwell.so beside the
// executable's bin/ (the build folder has the same layout as an installed prefix).
std::string DefaultModulePath();

// The prefix an installed browser runs from (<prefix> of <prefix>/bin/stashwell, recognised by its
// data folder <prefix>/share/stashwell/), without trailing '/'; nullopt in a build folder.
std::optional<std::string> InstalledPrefix();

// The first start of an installed browser for this user registers the add-on that ships with it,
// and remembers that it did, so that a later --unregister stays in force. Does nothing in a build
// folder or once done; a failed registration is reported on stderr and tried again next start.
void RegisterOnFirstStart();

}  // namespace stashwell::host
