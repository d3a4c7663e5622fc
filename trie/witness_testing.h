// Random witnesses for the round-trip tests, the fuzz target's seeds and the
// benchmarks.
#pragma once

#include <random>
#include <vector>

#include "trie/witness.h"

namespace state::trie::testing {

// Upper limits, all inclusive, for the lengths drawn below. The key limit does not count the
// terminator, so a key may hold one element more.
struct RandomShape {
  size_t maxKeyNibbles = 130;
  size_t maxValue = 40;
  size_t maxCode = 300;
};

inline std::vector<uint8_t> RandomBytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Half of the keys end in the terminator 16; the nibbles before it stay in 0 to 15, so 16 occurs
// only at the end.
inline std::vector<uint8_t> RandomKey(std::mt19937_64& rng, size_t maxNibbles) {
  std::vector<uint8_t> k(rng() % (maxNibbles + 1));
  for (auto& n : k) n = static_cast<uint8_t>(rng() % 16);
  if (rng() % 2) k.push_back(16);
  return k;
}

// One operator of a random kind; values are absent, empty or filled, balances
// up to 300 bits.
inline WitnessOperator RandomOperator(std::mt19937_64& rng, const RandomShape& s = {}) {
  switch (rng() % 7) {
    case 0: {
      OperatorLeafValue op{RandomKey(rng, s.maxKeyNibbles), std::nullopt};
      // A quarter of the values stay absent. Of the others a third are forced empty, since a
      // length draw alone would seldom give 0.
      if (rng() % 4) op.Value = RandomBytes(rng, rng() % 3 == 0 ? 0 : rng() % (s.maxValue + 1));
      return op;
    }
    case 1: return OperatorExtension{RandomKey(rng, s.maxKeyNibbles)};
    // The random shift spreads the magnitudes, so short and long CBOR integers both occur.
    case 2: return OperatorBranch{static_cast<uint32_t>(rng() >> (rng() % 64))};
    case 3: {
      OperatorHash op;
      op.Hash.SetBytes(RandomBytes(rng, 32));
      return op;
    }
    case 4: return OperatorCode{RandomBytes(rng, rng() % (s.maxCode + 1))};
    case 5: {
      OperatorLeafAccount op;
      op.Key = RandomKey(rng, s.maxKeyNibbles);
      op.Nonce = rng() % 3 ? rng() >> (rng() % 64) : 0;
      // At most 37 bytes, 296 bits, so balances beyond 64 bits are covered.
      if (rng() % 3) op.Balance = common::math::BigInt::FromBytes(RandomBytes(rng, rng() % 38));
      op.HasCode = rng() % 2;
      op.HasStorage = rng() % 2;
      return op;
    }
    default: return OperatorEmptyRoot{};
  }
}

// Operators are drawn independently and need not form a trie; this input suits serialisation, not
// rebuilding.
inline Witness RandomWitness(std::mt19937_64& rng, size_t ops, const RandomShape& s = {}) {
  Witness w;
  w.Operators.reserve(ops);
  for (size_t i = 0; i < ops; ++i) w.Operators.push_back(RandomOperator(rng, s));
  return w;
}

}  // namespace state::trie::testing
