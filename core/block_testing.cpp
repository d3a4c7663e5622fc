/*
 * Builds fixtures for block execution tests: a trie-backed state filled with given accounts,
 * signed transactions and repeatable keys. NewTrieState hands errors back to its caller, while
 * SignedTx and TestKey treat a failure as fatal.
 */
#include "core/block_testing.h"

#include "common/context.h"
#include "common/errors/panic.h"
#include "core/state/intra_block_state.h"
#include "core/state/trie_state_writer.h"
#include "core/types/transaction_signing.h"
#include "ethdb/birch_database.h"

namespace state::core::testing {

std::pair<TrieState, common::errors::Error> NewTrieState(const std::vector<GenesisAccount>& accounts) {
  TrieState s;
  s.db = ethdb::NewMemDatabase();
  // The trie state works on the database behind s.db, which stays at its heap address when s is
  // moved out on return.
  s.tds = std::make_unique<core::state::TrieDbState>(common::Hash(), *s.db, 0);
  s.tds->StartNewBuffer();
  {
    core::state::IntraBlockState ibs(*s.tds);
    for (const auto& a : accounts) {
      ibs.SetBalance(a.address, a.balance);
      ibs.SetNonce(a.address, a.nonce);
      ibs.SetCode(a.address, a.code);
      for (const auto& [k, v] : a.storage) ibs.SetState(a.address, k, v);
      // Code or storage marks the account as a contract; a plain account is left without an
      // incarnation.
      if (!a.code.empty() || !a.storage.empty()) {
        ibs.SetIncarnation(a.address, core::state::FirstContractIncarnation);
      }
    }
    core::state::TrieStateWriter writer(*s.tds);
    if (auto err = ibs.CommitBlock(common::Background(), writer)) return {std::move(s), err};
  }
  auto [roots, err] = s.tds->UpdateStateTrie();
  return {std::move(s), err};
}

std::shared_ptr<types::Transaction> SignedTx(const params::ChainConfig& config, uint64_t number,
                                             const crypto::PrivateKey& key, uint64_t nonce,
                                             std::optional<common::Address> to,
                                             const common::math::BigInt& value, uint64_t gas,
                                             const common::math::BigInt& price,
                                             std::vector<uint8_t> data) {
  types::txdata d;
  d.AccountNonce = nonce;
  d.Price = price;
  d.GasLimit = gas;
  d.Recipient = to;
  d.Amount = value;
  d.Payload = std::move(data);
  const common::math::BigInt n(number);
  // The signer depends on the block number, so number should be that of the block meant to execute
  // the transaction.
  auto signer = types::MakeSigner(config, n);
  auto [tx, err] = types::SignTx(types::Transaction(std::move(d)), *signer, key);
  if (err) common::errors::Fatalf("signing a test transaction: {}", err);
  return tx;
}

crypto::PrivateKey TestKey(uint64_t seed) {
  std::array<uint8_t, 32> b{};
  // Writes seed + 1 big-endian into the last eight bytes: seed 0 sets b[31] to 1, seed 255 sets
  // b[30] to 1 and b[31] to 0.
  for (int i = 0; i < 8; ++i) b[31 - i] = static_cast<uint8_t>((seed + 1) >> (8 * i));
  // Keeps the key nonzero even when seed + 1 wraps to zero for the largest seed.
  b[0] = 0x11;
  auto [key, err] = crypto::ToECDSA(b);
  if (err) common::errors::Fatalf("test key: {}", err);
  return key;
}

}  // namespace state::core::testing
