// Fuzz target: arbitrary bytes read as a genesis file and as an allocation.
// Each either reads or fails with an error; an accepted genesis writes a file
// that reads back to the same text.
#include <cstdlib>
#include <string_view>

#include "core/genesis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  state::core::Genesis g;
  if (!g.UnmarshalJSON(input)) {
    const std::string out = g.MarshalJSON();
    state::core::Genesis back;
    if (back.UnmarshalJSON(out) || back.MarshalJSON() != out) abort();
  }
  state::core::GenesisAlloc alloc;
  if (!alloc.UnmarshalJSON(input)) {
    state::core::GenesisAlloc back;
    if (back.UnmarshalJSON(alloc.MarshalJSON()) || back != alloc) abort();
  }
  return 0;
}
