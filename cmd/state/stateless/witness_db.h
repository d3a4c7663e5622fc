// The witness database: the witnesses gathered while resolving a block's
// tries, stored so that a later run can resolve from them instead of the
// state. One bucket, "witnesses"; the key is the block number (8 bytes) and
// the trie-size limit (4 bytes), both little-endian; the value is the
// block's serialised witnesses joined by 0xBB.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "cmd/state/stateless/csv.h"
#include "ethdb/interface.h"
#include "trie/stateless_resolver.h"
#include "trie/witness.h"

namespace state::cmd::state::stateless {

inline constexpr std::string_view kWitnessesBucket = "witnesses";

std::array<uint8_t, 12> deriveDbKey(uint64_t blockNumber, uint32_t maxTrieSize);

class WitnessDBWriter {
 public:
  // Writes the statistics header ("blockNum", "maxTrieSize",
  // "witnessesSize"); its failure is returned. storage and statsWriter must
  // outlive the writer.
  static std::pair<std::unique_ptr<WitnessDBWriter>, Error> New(ethdb::Database& storage,
                                                                CsvWriter& statsWriter);

  // Stores the block's witnesses through one committed batch, then a
  // statistics row (block number, limit, value length), flushed; the first
  // failure is returned.
  Error Upsert(uint64_t blockNumber, uint32_t maxTrieSize,
               std::span<const trie::Witness> witnesses);
  // Upsert, where any failure is fatal.
  void MustUpsert(uint64_t blockNumber, uint32_t maxTrieSize,
                  std::span<const trie::Witness> witnesses);

 private:
  WitnessDBWriter(ethdb::Database& storage, CsvWriter& statsWriter)
      : storage_(storage), statsWriter_(statsWriter) {}
  ethdb::Database& storage_;
  CsvWriter& statsWriter_;
};

class WitnessDBReader final : public trie::WitnessStorage {
 public:
  // REQUIRES: getter outlives the reader.
  explicit WitnessDBReader(ethdb::Getter& getter) : getter_(getter) {}
  // The stored value; the database's error as it is (ethdb::ErrKeyNotFound
  // for a block or limit never stored).
  std::pair<std::vector<uint8_t>, Error> GetWitnessesForBlock(uint64_t blockNumber,
                                                              uint32_t maxTrieSize) override;

 private:
  ethdb::Getter& getter_;
};

}  // namespace state::cmd::state::stateless
