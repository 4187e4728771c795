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

// The add-on module that ships with the browser: lib/stashwell.so beside the executable's bin/.
std::string DefaultModulePath();

}  // namespace stashwell::host
