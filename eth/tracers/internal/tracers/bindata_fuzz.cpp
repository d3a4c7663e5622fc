// libFuzzer target for the gzip reading beneath the assets: any bytes give
// either their content or an error "read \"fuzz.js\": ...", never a crash.
#include <cstdlib>

#include "eth/tracers/internal/tracers/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace state::eth::tracers::internal::tracers;
  auto [bytes, err] = bindataRead(std::span<const uint8_t>(data, size), "fuzz.js");
  if (err && (!bytes.empty() || !err.Message().starts_with("read \"fuzz.js\": "))) abort();
  return 0;
}
