/*
 * Registers or unregisters an add-on module, either on request from the command line or once by
 * itself for an installed copy. Arguments are parsed into a request, which RunRegistration carries
 * out by loading the module and calling into it. The first-start path builds its own request and
 * records success in the current user's registry.
 */
#include "host/Registration.h"

#include <glib.h>

#include <cstdio>
#include <iostream>

#include "host/AddonModule.h"
#include "platform/registry/Registry.h"

namespace stashwell::host {

// An empty result has two meanings: with `error` written the arguments were wrong, with `error`
// untouched no registration was asked for. `error` must not be null. Unknown arguments are
// ignored, and the last --module wins.
std::optional<RegistrationRequest> ParseRegistrationArguments(const std::vector<std::string>& args,
                                                              const std::string& defaultModule,
                                                              std::string* error) {
  bool registering = false;
  bool unregistering = false;
  std::optional<std::string> module;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--register") {
      registering = true;
    } else if (arg == "--unregister") {
      unregistering = true;
    } else if (arg == "--module") {
      if (i + 1 == args.size()) {
        *error = "--module needs a path";
        return std::nullopt;
      }
      // Stepping over the path keeps it from being read as a switch, even if it looks like one.
      module = args[++i];
    } else if (arg.rfind("--module=", 0) == 0) {
      // "--module=" is 9 characters long, so "--module=/a/b.so" gives "/a/b.so".
      module = arg.substr(9);
    }
  }
  if (!registering && !unregistering) return std::nullopt;
  if (registering && unregistering) {
    *error = "--register and --unregister exclude each other";
    return std::nullopt;
  }
  RegistrationRequest request;
  request.registering = registering;
  request.modulePath = module.value_or(defaultModule);
  if (!g_path_is_absolute(request.modulePath.c_str())) {
    // With null as the base, a relative path is resolved against the current directory.
    gchar* absolute = g_canonicalize_filename(request.modulePath.c_str(), nullptr);
    request.modulePath = absolute;
    g_free(absolute);
  }
  return request;
}

int RunRegistration(const RegistrationRequest& request) {
  std::string error;
  auto module = AddonModule::Load(request.modulePath, &error);
  if (!module) {
    std::cerr << "stashwell: " << error << "\n";
    return 1;
  }
  HRESULT hr = request.registering ? module->Register() : module->Unregister();
  const char* what = request.registering ? "registration" : "unregistration";
  if (FAILED(hr)) {
    char status[16];
    // "0x", eight hex digits and the final null take 11 of the 16 bytes.
    snprintf(status, sizeof status, "0x%08X", static_cast<uint32_t>(hr));
    std::cerr << "stashwell: " << what << " of \"" << request.modulePath << "\" failed (status "
              << status << ")\n";
    return 1;
  }
  std::cout << "stashwell: " << what << " of \"" << request.modulePath << "\" done\n";
  return 0;
}

namespace {

// Where the user's first start is remembered.
constexpr const char* kFirstStartKey = "Software\\Stashwell";
constexpr const char* kFirstStartValue = "FirstStartRegistered";

// <folder of the executable>/../<relative>, canonical; nullopt when /proc/self/exe is unreadable.
std::optional<std::string> BesideExecutable(const char* relative) {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return std::nullopt;
  gchar* bin = g_path_get_dirname(exe);
  // For an executable /opt/app/bin/x and "lib/m.so" this gives /opt/app/bin/../lib/m.so, which the
  // next call shortens to /opt/app/lib/m.so.
  gchar* path = g_build_filename(bin, "..", relative, nullptr);
  gchar* canonical = g_canonicalize_filename(path, nullptr);
  std::string result(canonical);
  g_free(canonical);
  g_free(path);
  g_free(bin);
  g_free(exe);
  return result;
}

}  // namespace

std::string DefaultModulePath() {
  return BesideExecutable("lib/stashwell/stashwell.so").value_or("stashwell.so");
}

std::optional<std::string> InstalledPrefix() {
  auto data = BesideExecutable("share/stashwell");
  // The data folder beside the executable is what marks an installed copy; a program run from
  // elsewhere gets no prefix and so skips the first-start registration.
  if (!data || !g_file_test(data->c_str(), G_FILE_TEST_IS_DIR)) return std::nullopt;
  return BesideExecutable(".");
}

void RegisterOnFirstStart() {
  if (!InstalledPrefix()) return;
  auto done = registry::GetValue(registry::Root::CurrentUser, kFirstStartKey, kFirstStartValue);
  // Only a non-zero DWORD counts as done; a missing value, another type or 0 leads to a new
  // attempt.
  if (done && done->type == registry::ValueType::Dword && done->number != 0) return;
  RegistrationRequest request;
  request.modulePath = DefaultModulePath();
  // A failure leaves the mark unset, so the next start tries again.
  if (RunRegistration(request) != 0) return;
  registry::SetValue(registry::Root::CurrentUser, kFirstStartKey, kFirstStartValue,
                     registry::RegistryValue::Dword(1));
}

}  // namespace stashwell::host
