// What execution sees of its surroundings: the chain (ChainContext), and the
// machine's block context built from a header and a message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/math/bigint.h"
#include "common/types.h"
#include "consensus/consensus.h"
#include "core/types/block.h"
#include "core/types/transaction.h"
#include "core/vm/evm.h"

namespace state::core {

using common::Address;
using common::Hash;
using common::math::BigInt;

// The chain a block is executed on.
class ChainContext {
 public:
  virtual ~ChainContext() = default;
  // The consensus engine; asked only for a block's author.
  virtual consensus::Engine* Engine() = 0;
  // The header with this hash and number; null when the chain has none.
  virtual std::shared_ptr<const types::Header> GetHeader(const Hash& hash, uint64_t number) = 0;
};

// The execution form of a transaction: a value anyone can build.
using Message = types::Message;

// The block context of one message. Coinbase is author when given, else the
// engine's author of header (the zero address when it fails); without an
// author chain must not be null. chain must outlive the context's GetHash.
vm::Context NewEVMContext(const Message& msg, const types::Header& header, ChainContext* chain,
                          const std::optional<Address>& author);

// The hash of block n as seen from ref: ref's parent hash for the number
// below ref, older ones by walking parent hashes through chain (null: none
// known), cached newest first. Unknown blocks, and numbers at or above
// ref's, give the zero hash.
vm::GetHashFunc GetHashFn(const types::Header& ref, ChainContext* chain);

bool CanTransfer(vm::IntraBlockState& db, const Address& addr, const BigInt& amount);
void Transfer(vm::IntraBlockState& db, const Address& sender, const Address& recipient,
              const BigInt& amount);

}  // namespace state::core
