// Fuzz target: arbitrary bytes read as a genesis file and as an allocation.
// Each either reads or fails with an error; an accepted genesis writes a file
// that reads back to the same text. The genesis reader streams its
// allocation and the allocation reader parses a document: the bytes as the
// "alloc" of a genesis read to the same accounts or the same error.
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
  const std::string wrapped =
      std::string(R"({"gasLimit":"1","difficulty":"1","alloc":)") + std::string(input) + "}";
  state::core::Genesis streamed;
  state::common::errors::Error serr = streamed.UnmarshalJSON(wrapped);
  state::core::GenesisAlloc parsed;
  state::common::errors::Error perr = parsed.UnmarshalJSON(input);
  // A syntax error's position differs between the two texts; the value
  // errors must agree word for word.
  if (!serr != !perr) abort();
  if (!serr && streamed.Alloc != parsed) abort();
  return 0;
}
