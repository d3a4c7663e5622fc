/*
 * Stores three kinds of side record next to the chain data: transaction lookups, the chain
 * configuration of a genesis block and hash preimages. The functions do not call each other and
 * talk to the database directly, each ending the process through Crit when a put fails. Only the
 * configuration has a reader here.
 */
#include "core/rawdb/accessors_metadata.h"

#include "common/dbutils/buckets.h"
#include "common/dbutils/preimage_metrics.h"
#include "log/log.h"

namespace state::core::rawdb {

namespace dbutils = common::dbutils;
using common::errors::Error;
using common::math::BigInt;
using ethdb::AsBytes;

void WriteTxLookupEntries(ethdb::Putter& db, const types::Block& block) {
  // Converted once, since all transactions of the block share it. Block 256 gives 01 00; block 0
  // gives no bytes, so a reader must tell that entry from a miss by the error of Get, not by the
  // value.
  const std::vector<uint8_t> number = BigInt(block.NumberU64()).Bytes();
  for (const auto& tx : block.Transactions()) {
    if (Error err = db.Put(AsBytes(dbutils::TxLookupPrefix), tx->Hash().View(), number)) {
      log::Crit("Failed to store transaction lookup entry", "err", err);
    }
  }
}

std::unique_ptr<params::ChainConfig> ReadChainConfig(ethdb::Getter& db,
                                                     const common::Hash& genesis) {
  auto [data, gerr] = db.Get(AsBytes(dbutils::ConfigPrefix), genesis.View());
  (void)gerr;
  // The dropped error needs no check of its own: a failed read is expected to show up here as
  // empty data.
  if (data.empty()) return nullptr;
  auto config = std::make_unique<params::ChainConfig>();
  if (Error err = config->UnmarshalJSON(ethdb::AsText(data))) {
    log::Error("Invalid chain config JSON", "hash", genesis, "err", err);
    return nullptr;
  }
  return config;
}

// Writing JSON cannot fail here, so the encoding failure has no path.
void WriteChainConfig(ethdb::Putter& db, const common::Hash& genesis,
                      const params::ChainConfig* config) {
  if (config == nullptr) return;
  const std::string data = config->MarshalJSON();
  if (Error err = db.Put(AsBytes(dbutils::ConfigPrefix), genesis.View(), AsBytes(data))) {
    log::Crit("Failed to store chain config", "err", err);
  }
}

void WritePreimages(ethdb::Putter& db,
                    const std::unordered_map<common::Hash, std::vector<uint8_t>>& preimages) {
  for (const auto& [hash, preimage] : preimages) {
    if (Error err = db.Put(AsBytes(dbutils::PreimagePrefix), hash.View(), preimage)) {
      log::Crit("Failed to store trie preimage", "err", err);
    }
  }
  // Counted after the loop, when every put has succeeded. The count is the size of the map, so
  // preimages that were already stored are counted again.
  const auto n = static_cast<int64_t>(preimages.size());
  dbutils::PreimageCounter()->Inc(n);
  dbutils::PreimageHitCounter()->Inc(n);
}

}  // namespace state::core::rawdb
