// Transaction lookups, the chain configuration and hash preimages.
//
//   bucket              key                 value
//   "l"                 transaction hash    number of its block, minimal big-endian (empty for 0)
//   "ethereum-config-"  genesis hash        chain configuration JSON
//   "secure-key-"       hash                preimage
//
// The same failure rules as accessors_chain.h.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "core/types/block.h"
#include "ethdb/interface.h"
#include "params/config.h"

namespace state::core::rawdb {

void WriteTxLookupEntries(ethdb::Putter& db, const types::Block& block);

// Null when nothing (or an empty value) is stored or the JSON is refused.
std::unique_ptr<params::ChainConfig> ReadChainConfig(ethdb::Getter& db,
                                                     const common::Hash& genesis);
// Writes nothing for a null configuration.
void WriteChainConfig(ethdb::Putter& db, const common::Hash& genesis,
                      const params::ChainConfig* config);

// Puts every preimage, then adds their count to both preimage counters
// ("db/preimage/total" and "db/preimage/hits"). The map must not change
// during the call.
void WritePreimages(ethdb::Putter& db,
                    const std::unordered_map<common::Hash, std::vector<uint8_t>>& preimages);

}  // namespace state::core::rawdb
