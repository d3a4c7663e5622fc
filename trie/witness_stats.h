// Byte counts of a serialised block witness, per column.
//
// Every byte the witness writer passes on is counted in the column current at
// that moment: "structure" (the version byte, opcodes, branch masks),
// "leaf_keys" (keys), "leaf_values" (leaf values, account flags, nonces,
// balances), "codes" (contract code) and "hashes" (hash operators' bytes). A
// CBOR item counts whole (head and content) in its column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace state::trie {

enum class StatsColumn : uint8_t { kStructure, kLeafKeys, kLeafValues, kCodes, kHashes };
inline constexpr size_t kStatsColumns = 5;

// "structure", "leaf_keys", "leaf_values", "codes", "hashes".
std::string_view ColumnName(StatsColumn c);

class BlockWitnessStats {
 public:
  BlockWitnessStats() = default;
  BlockWitnessStats(uint64_t witnessSize, const std::array<uint64_t, kStatsColumns>& stats)
      : witnessSize_(witnessSize), stats_(stats) {}

  // All bytes written: the sum of the columns.
  uint64_t BlockWitnessSize() const { return witnessSize_; }
  uint64_t CodesSize() const { return Column(StatsColumn::kCodes); }
  uint64_t LeafKeysSize() const { return Column(StatsColumn::kLeafKeys); }
  uint64_t LeafValuesSize() const { return Column(StatsColumn::kLeafValues); }
  uint64_t StructureSize() const { return Column(StatsColumn::kStructure); }
  uint64_t HashesSize() const { return Column(StatsColumn::kHashes); }
  // A column never written reads as 0.
  uint64_t Column(StatsColumn c) const { return stats_[static_cast<size_t>(c)]; }

 private:
  uint64_t witnessSize_ = 0;
  std::array<uint64_t, kStatsColumns> stats_{};
};

}  // namespace state::trie
