// Building block 0 and its state from a genesis record.
#include "core/genesis.h"

#include <fmt/format.h>

#include "common/context.h"
#include "core/state/trie_state_writer.h"
#include "ethdb/birch_database.h"
#include "params/difficulty.h"
#include "params/protocol_params.h"

namespace state::core {

std::string GenesisMismatchError::Message() const {
  return fmt::format("database contains incompatible genesis (have {}, new {})",
                     common::detail::FormatBytes(Stored.View(), 'x'),
                     common::detail::FormatBytes(New.View(), 'x'));
}

std::pair<GenesisBlock, Error> Genesis::ToBlock(ethdb::Database* db, bool history) const {
  GenesisBlock out;
  if (db == nullptr) {
    out.ownDb = ethdb::NewMemDatabase();
    db = out.ownDb.get();
  }
  out.tds = state::NewTrieDbState(Hash(), *db, 0);
  out.tds->StartNewBuffer();
  out.ibs = state::New(*out.tds);
  out.tds->SetNoHistory(!history);

  state::IntraBlockState& ibs = *out.ibs;
  for (const auto& [address, account] : Alloc) {
    // Even a zero balance is added: the account then exists and is written.
    ibs.AddBalance(address, account.Balance);
    ibs.SetCode(address, account.Code);
    ibs.SetNonce(address, account.Nonce);
    for (const auto& [key, value] : account.Storage) ibs.SetState(address, key, value);
    if (!account.Code.empty() || !account.Storage.empty()) ibs.SetIncarnation(address, 1);
  }
  state::TrieStateWriter writer(*out.tds);
  if (Error err = ibs.FinalizeTx(common::Context(), writer)) return {std::move(out), err};
  auto [roots, err] = out.tds->UpdateStateTrie();
  if (err) return {std::move(out), err};

  types::Header head;
  head.Number = BigInt(Number);
  head.Nonce = types::EncodeNonce(Nonce);
  head.Time = Timestamp;
  head.ParentHash = ParentHash;
  head.Extra = ExtraData;
  head.GasLimit = GasLimit == 0 ? params::GenesisGasLimit : GasLimit;
  head.GasUsed = GasUsed;
  head.Difficulty = Difficulty ? *Difficulty : params::GenesisDifficulty();
  head.MixDigest = Mixhash;
  head.Coinbase = Coinbase;
  head.Root = roots.empty() ? out.tds->LastRoot() : roots.back();
  out.block = types::NewBlock(head, {}, {}, {});
  return {std::move(out), Error()};
}

}  // namespace state::core
