/*
 * Pays the block and uncle rewards into the state when a block is finalized, and computes the hash
 * that a seal is made for. Both finalizing methods go through accumulateRewards, which picks the
 * amount by fork; FinalizeAndAssemble then also builds the block.
 */
#include "consensus/ethash/rewards.h"

#include "consensus/ethash/ethash.h"
#include "core/types/hashing.h"

namespace state::consensus::ethash {

using common::math::BigInt;

namespace {

// Amounts in wei: 5, 3 and 2 ether.
struct rewards {
  BigInt frontier = BigInt::FromString("5000000000000000000", 10).value();
  BigInt byzantium = BigInt::FromString("3000000000000000000", 10).value();
  BigInt constantinople = BigInt::FromString("2000000000000000000", 10).value();
  BigInt eight = 8;
  BigInt thirtyTwo = 32;
};

// Built once, on first use, and never freed, so the references handed out below stay valid until
// the program ends.
const rewards& get() {
  static const rewards* r = new rewards();
  return *r;
}

// The 13 header fields under the seal, written from the header itself.
struct sealFields {
  // Only a reference: the value must not outlive the header it was made from.
  const core::types::Header& h;

  common::errors::Error EncodeRLP(rlp::Writer& w) const {
    rlp::EncBuffer* b = w.AsEncBuffer();
    if (b == nullptr) return rlp::Encode(w, *this);
    const size_t list = b->List();
    // One statement per field: the fields must be written in this order.
    common::errors::Error err;
    // Keeps the first error but goes on writing, so the list opened above is always closed.
    auto put = [&](const auto& field) {
      if (common::errors::Error e = rlp::Encode(*b, field); e && !err) err = e;
    };
    // Nonce and MixDigest are left out, so the hash is the same before and after sealing. Changing
    // the order or the set of fields changes every seal hash.
    put(h.ParentHash);
    put(h.UncleHash);
    put(h.Coinbase);
    put(h.Root);
    put(h.TxHash);
    put(h.ReceiptHash);
    put(h.Bloom);
    put(h.Difficulty);
    put(h.Number);
    put(h.GasLimit);
    put(h.GasUsed);
    put(h.Time);
    put(h.Extra);
    b->ListEnd(list);
    return err;
  }
};

}  // namespace

const BigInt& FrontierBlockReward() { return get().frontier; }
const BigInt& ByzantiumBlockReward() { return get().byzantium; }
const BigInt& ConstantinopleBlockReward() { return get().constantinople; }

void initRewards() { (void)get(); }

// With a reward of 2 ether, an uncle one block older earns (8 - 1) / 8 of it, 1.75 ether, and the
// block's own coinbase gets 2 + 2/32 = 2.0625 ether. Uncles are expected to be less than eight
// blocks older; their age is not checked here.
void accumulateRewards(const params::ChainConfig& config, core::state::IntraBlockState& state,
                       const core::types::Header& header,
                       std::span<const core::types::Header> uncles) {
  const rewards& r = get();
  const BigInt number = header.Number.value_or(BigInt());
  const BigInt* blockReward = &r.frontier;
  // The later fork is tested last, so it wins when both are active.
  if (config.IsByzantium(number)) blockReward = &r.byzantium;
  if (config.IsConstantinople(number)) blockReward = &r.constantinople;

  BigInt reward = *blockReward;
  const BigInt perUncle = blockReward->Div(r.thirtyTwo);
  for (const auto& uncle : uncles) {
    // Multiplied before dividing, so that rounding down happens only once, at the end.
    const BigInt share =
        ((uncle.Number.value_or(BigInt()) + r.eight - number) * *blockReward).Div(r.eight);
    state.AddBalance(uncle.Coinbase, share);
    reward += perUncle;
  }
  state.AddBalance(header.Coinbase, reward);
}

std::pair<common::Address, common::errors::Error> Ethash::Author(
    const core::types::Header& header) {
  return {header.Coinbase, {}};
}

void Ethash::Finalize(const params::ChainConfig& config, const core::types::Header& header,
                      core::state::IntraBlockState& state, const core::types::Transactions&,
                      std::span<const core::types::Header> uncles) {
  accumulateRewards(config, state, header, uncles);
}

// The header goes into the block as given; no state root is computed here.
std::pair<std::shared_ptr<core::types::Block>, common::errors::Error> Ethash::FinalizeAndAssemble(
    const params::ChainConfig& config, const core::types::Header& header,
    core::state::IntraBlockState& state, const core::types::Transactions& txs,
    std::span<const core::types::Header> uncles, const core::types::Receipts& receipts) {
  accumulateRewards(config, state, header, uncles);
  return {core::types::NewBlock(header, txs, uncles, receipts), {}};
}

common::Hash Ethash::SealHash(const core::types::Header& header) {
  return core::types::rlpHash(sealFields{header});
}

}  // namespace state::consensus::ethash
