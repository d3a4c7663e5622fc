/*
 * Looks up a fixture path in a small constant table by its trailing path parts, and gives back a
 * pointer into that table, which stays valid for the whole run.
 */
#include "conformance/deviations/deviations.h"

#include <array>

namespace state::conformance::deviations {

namespace {

constexpr std::array<Deviation, 2> kAll{{
    {"difficultyMorden.json",
     "the retired test network's rules cannot be reconstructed from its name"},
    {"ttGasLimit/TransactionWithGasLimitxPriceOverflow.json",
     "the gas limit is a 64-bit field by design, so a wider value is refused at decoding, where "
     "the suite expects the bare transaction to be valid; no block can carry such a "
     "transaction"},
}};

}  // namespace

std::span<const Deviation> All() { return kAll; }

const Deviation* Find(std::string_view path) {
  for (const Deviation& d : kAll) {
    if (!path.ends_with(d.pattern)) continue;
    const size_t start = path.size() - d.pattern.size();
    // The match must begin the path or follow a slash, so "x/difficultyMorden.json" matches and
    // "olddifficultyMorden.json" does not.
    if (start == 0 || path[start - 1] == '/') return &d;
  }
  return nullptr;
}

}  // namespace state::conformance::deviations
