// libFuzzer target for the panel wire decoder: any bytes are either refused with a reason or
// decode to a message that encodes back to exactly those bytes.
// Built only with -DSTASHWELL_FUZZ=ON (clang); run: panel_wire_fuzz -max_total_time=60.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ipc/PanelWire.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "panel_wire_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto message = stashwell::DecodePanelMessage(bytes, &error);
  if (!message) {
    Check(!error.empty(), "refused without a reason");
    return 0;
  }
  Check(stashwell::EncodePanelMessage(*message) == bytes, "accepted bytes do not encode back");
  return 0;
}
