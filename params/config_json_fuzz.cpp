// Chain configuration JSON reader: never crashes; an accepted input writes
// out and reads back to an equal configuration, and a refused one leaves the
// target as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "params/config.h"

using state::params::ChainConfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ChainConfig c;
  c.DAOForkSupport = true;
  c.HomesteadBlock = state::common::math::BigInt(3);
  const ChainConfig before = c;
  if (c.UnmarshalJSON(text)) {
    if (!(c == before)) abort();
    return 0;
  }
  const std::string out = c.MarshalJSON();
  ChainConfig back;
  if (back.UnmarshalJSON(out)) abort();
  if (!(back == c)) abort();
  if (back.MarshalJSON() != out) abort();
  return 0;
}
