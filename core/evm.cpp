/*
 * Fills the block context from a header and a message, and supplies its balance check, transfer
 * and ancestor-hash lookup. The lookup keeps its own cache, so a later call resumes where the
 * longest walk ended.
 */
#include "core/evm.h"

#include <utility>
#include <vector>

namespace state::core {

vm::Context NewEVMContext(const Message& msg, const types::Header& header, ChainContext* chain,
                          const std::optional<Address>& author) {
  vm::Context ctx;
  ctx.CanTransfer = CanTransfer;
  ctx.Transfer = Transfer;
  ctx.GetHash = GetHashFn(header, chain);
  ctx.Origin = msg.From();
  if (author) {
    ctx.Coinbase = *author;
  } else if (consensus::Engine* engine = chain->Engine()) {
    auto [coinbase, err] = engine->Author(header);
    if (!err) ctx.Coinbase = coinbase;
  }
  ctx.BlockNumber = header.Number.value_or(BigInt());
  ctx.Time = BigInt(header.Time);
  ctx.Difficulty = header.Difficulty.value_or(BigInt());
  ctx.GasLimit = header.GasLimit;
  ctx.GasPrice = msg.GasPrice();
  return ctx;
}

vm::GetHashFunc GetHashFn(const types::Header& ref, ChainContext* chain) {
  const uint64_t refNumber = ref.Number ? ref.Number->Uint64() : 0;
  // The number and parent hash are copied, so ref may be gone when the lookup runs; mutable lets
  // the cache grow between calls.
  return [cache = std::vector<Hash>(), refNumber, parent = ref.ParentHash,
          chain](uint64_t n) mutable -> Hash {
    if (cache.empty()) cache.push_back(parent);
    // Wraps for n at or above the reference: then the walk runs to the start.
    const uint64_t idx = refNumber - n - 1;
    if (idx < cache.size()) return cache[idx];
    if (chain == nullptr) return Hash();
    Hash lastKnownHash = cache.back();
    // Entry i holds the hash of block refNumber - 1 - i. With ref at 100 and one entry, the last
    // known is 99; asking for 97 then fetches headers 99 and 98 and leaves three entries.
    uint64_t lastKnownNumber = refNumber - cache.size();
    for (;;) {
      auto header = chain->GetHeader(lastKnownHash, lastKnownNumber);
      if (!header) break;
      cache.push_back(header->ParentHash);
      lastKnownHash = header->ParentHash;
      lastKnownNumber = (header->Number ? header->Number->Uint64() : 0) - 1;
      if (n == lastKnownNumber) return lastKnownHash;
    }
    return Hash();
  };
}

bool CanTransfer(vm::IntraBlockState& db, const Address& addr, const BigInt& amount) {
  return db.GetBalance(addr) >= amount;
}

// Makes no balance check itself; CanTransfer is the separate test for that.
void Transfer(vm::IntraBlockState& db, const Address& sender, const Address& recipient,
              const BigInt& amount) {
  db.SubBalance(sender, amount);
  db.AddBalance(recipient, amount);
}

}  // namespace state::core
