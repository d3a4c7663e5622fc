// Fuzz target: arbitrary bytes read as a genesis file and as an allocation.
// Each either reads or fails with an error; an accepted genesis writes a file
// that reads back to the same text. The genesis reader streams its
// allocation and the allocation reader parses a document: the bytes as the
// "alloc" of a genesis read to the same accounts or the same error.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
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
  // Only a text that is one JSON value on its own (and not null, which a
  // genesis reads as an absent alloc) says the same in both places. The
  // JSON reader ends a text at a NUL byte, which would end the wrapping
  // genesis too.
  input = input.substr(0, input.find('\0'));
  if (!nlohmann::json::accept(input) || nlohmann::json::parse(input).is_null()) return 0;
  const std::string wrapped =
      std::string(R"({"gasLimit":"1","difficulty":"1","alloc":)") + std::string(input) + "}";
  state::core::Genesis streamed;
  const state::common::errors::Error serr = streamed.UnmarshalJSON(wrapped);
  state::core::GenesisAlloc parsed;
  const state::common::errors::Error perr = parsed.UnmarshalJSON(input);
  if (serr.Message() != perr.Message()) abort();
  if (!serr && streamed.Alloc != parsed) abort();
  return 0;
}
