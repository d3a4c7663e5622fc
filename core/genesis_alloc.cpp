// The built-in main-network genesis and the decoder of allocation data.
//
// allocation data := [entry, ...]          one RLP list
//   entry := [address, balance]            unsigned integers, minimal big-endian
#include <string>

#include "common/errors/panic.h"
#include "common/hexutil/hexutil.h"
#include "core/genesis.h"
#include "params/networks.h"
#include "rlp/rlp.h"

namespace state::core {

// Defined by the source the build generates from genesis_mainnet_alloc.rlp.
extern const unsigned char kMainnetAlloc[];
extern const std::size_t kMainnetAllocSize;

namespace {

struct preallocEntry {
  BigInt Addr;
  BigInt Balance;
};
RLP_FIELDS(preallocEntry, (Addr), (Balance))

}  // namespace

std::span<const uint8_t> MainnetAllocData() {
  return {reinterpret_cast<const uint8_t*>(kMainnetAlloc), kMainnetAllocSize};
}

GenesisAlloc decodePrealloc(std::span<const uint8_t> data) {
  rlp::BytesReader src(data);
  rlp::Stream s(src, 0);
  std::vector<preallocEntry> entries;
  if (Error err = s.Decode(&entries)) common::errors::Fatal(err.Message());
  GenesisAlloc ga;
  for (preallocEntry& e : entries) {
    GenesisAccount account;
    account.Balance = std::move(e.Balance);
    ga[common::BigToAddress(e.Addr)] = std::move(account);
  }
  return ga;
}

Genesis DefaultGenesisBlock() {
  Genesis g;
  g.Config = std::make_shared<params::ChainConfig>(params::MainnetChainConfig());
  g.Nonce = 66;
  g.ExtraData = common::hexutil::MustDecode(
      "0x11bbe8db4e347b4e8c937c1c8370e4b5ed33adb3db69cbdb7a38e1e50b1b82fa");
  g.GasLimit = 5000;
  g.Difficulty = BigInt(17179869184ull);
  g.Alloc = decodePrealloc(MainnetAllocData());
  return g;
}

}  // namespace state::core
