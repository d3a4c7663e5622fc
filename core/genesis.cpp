// Building block 0 and its state from a genesis record.
#include "core/genesis.h"

#include <fmt/format.h>

#include "common/context.h"
#include "common/errors/panic.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "core/state/db_state_writer.h"
#include "core/state/trie_state_writer.h"
#include "ethdb/birch_database.h"
#include "log/logger.h"
#include "params/difficulty.h"
#include "params/networks.h"
#include "params/protocol_params.h"
#include "trie/eviction.h"

namespace state::core {

std::string GenesisMismatchError::Message() const {
  return fmt::format("database contains incompatible genesis (have {}, new {})",
                     common::detail::FormatBytes(Stored.View(), 'x'),
                     common::detail::FormatBytes(New.View(), 'x'));
}

namespace {

// Records built in code are not checked by the reader; a negative number
// cannot be stored, so it is refused before anything is built.
Error Refused(const Genesis& g) {
  if (g.Difficulty && g.Difficulty->Sign() < 0)
    return common::errors::New("negative genesis difficulty");
  for (const auto& [address, account] : g.Alloc) {
    if (account.Balance.Sign() < 0)
      return common::errors::Errorf("negative balance of genesis account {}", address.Hex());
  }
  return Error();
}

std::shared_ptr<types::Block> BlockWithRoot(const Genesis& g, const Hash& root) {
  types::Header head;
  head.Number = BigInt(g.Number);
  head.Nonce = types::EncodeNonce(g.Nonce);
  head.Time = g.Timestamp;
  head.ParentHash = g.ParentHash;
  head.Extra = g.ExtraData;
  head.GasLimit = g.GasLimit == 0 ? params::GenesisGasLimit : g.GasLimit;
  head.GasUsed = g.GasUsed;
  head.Difficulty = g.Difficulty ? *g.Difficulty : params::GenesisDifficulty();
  head.MixDigest = g.Mixhash;
  head.Coinbase = g.Coinbase;
  head.Root = root;
  return types::NewBlock(head, {}, {}, {});
}

// The states of the allocation over out.stateDb, and their root.
Error BuildStates(const Genesis& genesis, GenesisBlock& out, Hash& root) {
  out.tds = state::NewTrieDbState(Hash(), *out.stateDb, 0);
  out.tds->StartNewBuffer();
  out.ibs = state::New(*out.tds);
  out.tds->SetNoHistory(!out.history);

  state::IntraBlockState& s = *out.ibs;
  for (const auto& [address, account] : genesis.Alloc) {
    // Even a zero balance is added: the account then exists and is written.
    s.AddBalance(address, account.Balance);
    // A new account already has no code and nonce 0: setting them again
    // would only write an empty code record for each funded account.
    if (!account.Code.empty()) s.SetCode(address, account.Code);
    if (account.Nonce != 0) s.SetNonce(address, account.Nonce);
    for (const auto& [key, value] : account.Storage) s.SetState(address, key, value);
    if (!account.Code.empty() || !account.Storage.empty()) s.SetIncarnation(address, 1);
  }
  state::TrieStateWriter writer(*out.tds);
  if (Error err = s.FinalizeTx(common::Context(), writer)) return err;
  auto [roots, err] = out.tds->ComputeTrieRoots();
  if (err) return err;
  root = roots.empty() ? out.tds->LastRoot() : roots.back();
  return Error();
}

// The configuration a commit stores, once the record is found committable:
// block 0 only, in a valid fork order.
Error Committable(const Genesis& g, const params::ChainConfig*& config) {
  if (g.Number != 0) return common::errors::New("can't commit genesis block with number > 0");
  config = g.Config ? g.Config.get() : &params::AllEthashProtocolChanges();
  return config->CheckConfigForkOrder();
}

// What follows block 0's state into the database, outside its batch.
void WriteChainRecords(ethdb::Database& db, const types::Block& block,
                       const params::ChainConfig& config) {
  const Hash hash = block.Hash();
  // A record built in code may have no difficulty: its block has the default.
  rawdb::WriteTd(db, hash, 0, block.Difficulty());
  rawdb::WriteBlock(common::Context(), db, block);
  rawdb::WriteReceipts(db, hash, 0, types::Receipts{});
  rawdb::WriteCanonicalHash(db, hash, 0);
  rawdb::WriteHeadBlockHash(db, hash);
  rawdb::WriteHeadFastBlockHash(db, hash);
  rawdb::WriteHeadHeaderHash(db, hash);
  rawdb::WriteChainConfig(db, hash, &config);
}

}  // namespace

std::pair<GenesisBlock, Error> Genesis::ToBlock(ethdb::Database* db, bool history) const {
  GenesisBlock out;
  if (Error err = Refused(*this)) return {std::move(out), err};
  auto [root, err] = GenesisStateRoot(Alloc);
  if (err) return {std::move(out), err};
  if (db == nullptr) {
    out.ownDb = ethdb::NewMemDatabase();
    db = out.ownDb.get();
  }
  out.source = this;
  out.stateDb = db;
  out.history = history;
  out.block = BlockWithRoot(*this, root);
  return {std::move(out), Error()};
}

Error GenesisBlock::MakeStates() {
  if (source == nullptr) return Error();
  const Genesis& genesis = *source;
  source = nullptr;
  Hash root;
  if (Error err = BuildStates(genesis, *this, root)) return err;
  // Block 0 carries the root the hash builder gave: a state that disagrees
  // would be committed under a block that does not describe it.
  if (root != block->Root())
    return common::errors::Errorf("genesis state root {} differs from block 0's {}", root.Hex(),
                                  block->Root().Hex());
  return Error();
}

std::pair<GenesisBlock, Error> Genesis::Commit(ethdb::Database& db, bool history) const {
  GenesisBlock g;
  if (Error err = Refused(*this)) return {std::move(g), err};
  // The states read through the batch: it lives as long as they do. They
  // are built here anyway, so block 0 takes their root.
  g.ownDb = db.NewBatch();
  auto& batchDb = static_cast<ethdb::DbWithPendingMutations&>(*g.ownDb);
  g.stateDb = g.ownDb.get();
  g.history = history;
  Hash root;
  if (Error err = BuildStates(*this, g, root)) return {std::move(g), err};
  g.block = BlockWithRoot(*this, root);
  const types::Block& block = *g.block;
  const params::ChainConfig* config = nullptr;
  if (Error cerr = Committable(*this, config)) return {std::move(g), cerr};

  g.tds->SetBlockNr(0);
  std::unique_ptr<state::DbStateWriter> writer = g.tds->DbStateWriter();
  if (Error werr = g.ibs->CommitBlock(common::Context(), *writer))
    return {std::move(g), common::errors::Errorf("cannot write state: {}", werr)};
  if (Error werr = writer->WriteChangeSets())
    return {std::move(g), common::errors::Errorf("cannot write change sets: {}", werr)};
  if (history) {
    if (Error werr = writer->WriteHistory())
      return {std::move(g), common::errors::Errorf("cannot write history: {}", werr)};
  }
  if (Error berr = batchDb.Commit().second) return {std::move(g), berr};
  WriteChainRecords(db, block, *config);
  return {std::move(g), Error()};
}

std::pair<GenesisBlock, Error> Genesis::CommitUnloaded(ethdb::Database& db, bool history) const {
  GenesisBlock g;
  if (Error err = Refused(*this)) return {std::move(g), err};
  const params::ChainConfig* config = nullptr;
  if (Error cerr = Committable(*this, config)) return {std::move(g), cerr};
  auto [root, err] = WriteGenesisState(Alloc, history, db);
  if (err) return {std::move(g), err};
  g.block = BlockWithRoot(*this, root);
  g.history = history;
  WriteChainRecords(db, *g.block, *config);
  return {std::move(g), Error()};
}

void CacheGenesisTrie(GenesisBlock& g) {
  auto* batch = dynamic_cast<ethdb::DbWithPendingMutations*>(g.ownDb.get());
  if (batch == nullptr || g.tds == nullptr) return;
  // A threshold of 0 unloads every generation, deepest nodes first.
  g.tds->Eviction().EvictToFitSize(g.tds->Trie(), 0);
}

std::shared_ptr<types::Block> Genesis::MustCommit(ethdb::Database& db) const {
  auto [g, err] = Commit(db, true);
  if (err) common::errors::Fatal(err.Message());
  return g.block;
}

std::pair<GenesisSetup, Error> SetupGenesisBlock(ethdb::Database& db, const Genesis* genesis,
                                                 bool history, bool unloaded) {
  return SetupGenesisBlockWithOverride(db, genesis, nullptr, nullptr, history, unloaded);
}

std::pair<GenesisSetup, Error> SetupGenesisBlockWithOverride(ethdb::Database& db,
                                                             const Genesis* genesis,
                                                             const BigInt* overrideIstanbul,
                                                             const BigInt* overrideMuirGlacier,
                                                             bool history, bool unloaded) {
  GenesisSetup out;
  if (genesis != nullptr && !genesis->Config) {
    out.config = std::make_shared<params::ChainConfig>(params::AllEthashProtocolChanges());
    return {std::move(out), Error(errGenesisNoConfig)};
  }
  const Hash stored = rawdb::ReadCanonicalHash(db, 0);
  if (stored == Hash()) {
    Genesis fallback;
    if (genesis == nullptr) {
      log::Info("Writing default main-net genesis block");
      fallback = DefaultGenesisBlock();
      genesis = &fallback;
    } else {
      log::Info("Writing custom genesis block");
    }
    auto [g, err] = unloaded ? genesis->CommitUnloaded(db, history) : genesis->Commit(db, history);
    if (err) return {GenesisSetup{}, err};
    out.config = genesis->Config;
    out.hash = g.block->Hash();
    out.genesis = std::move(g);
    return {std::move(out), Error()};
  }

  if (genesis != nullptr) {
    auto [g, err] = genesis->ToBlock(nullptr, history);
    out.config = genesis->Config;
    if (err) return {std::move(out), err};
    const Hash hash = g.block->Hash();
    // The caller's record may not outlive the result: the states that go
    // with a mismatch are made now, and a matching genesis keeps its block
    // alone.
    if (hash == stored) {
      g.source = nullptr;
    } else if (Error serr = g.MakeStates()) {
      return {std::move(out), serr};
    }
    out.genesis = std::move(g);
    if (hash != stored) {
      out.hash = hash;
      return {std::move(out), Error::Make<GenesisMismatchError>(stored, hash)};
    }
  }

  // The configuration to use. A given genesis's own is changed by the
  // overrides; a built-in one is copied first (the built-ins never change).
  std::shared_ptr<params::ChainConfig> newcfg;
  if (genesis != nullptr) {
    newcfg = genesis->Config;
  } else if (stored == params::MainnetGenesisHash()) {
    newcfg = std::make_shared<params::ChainConfig>(params::MainnetChainConfig());
  } else if (stored == params::TestnetGenesisHash()) {
    newcfg = std::make_shared<params::ChainConfig>(params::TestnetChainConfig());
  } else {
    newcfg = std::make_shared<params::ChainConfig>(params::AllEthashProtocolChanges());
  }
  if (overrideIstanbul != nullptr) newcfg->IstanbulBlock = *overrideIstanbul;
  if (overrideMuirGlacier != nullptr) newcfg->MuirGlacierBlock = *overrideMuirGlacier;
  out.config = newcfg;
  out.hash = stored;
  if (Error err = newcfg->CheckConfigForkOrder()) return {std::move(out), err};

  std::unique_ptr<params::ChainConfig> storedcfg = rawdb::ReadChainConfig(db, stored);
  if (!storedcfg) {
    log::Warn("Found genesis block without chain config");
    rawdb::WriteChainConfig(db, stored, newcfg.get());
    return {std::move(out), Error()};
  }
  // A chain other than the main network, opened without its genesis, keeps
  // the configuration it was set up with.
  if (genesis == nullptr && stored != params::MainnetGenesisHash()) {
    out.config = std::shared_ptr<params::ChainConfig>(std::move(storedcfg));
    return {std::move(out), Error()};
  }
  std::optional<uint64_t> height = rawdb::ReadHeaderNumber(db, rawdb::ReadHeadHeaderHash(db));
  if (!height)
    return {std::move(out), common::errors::New("missing block number for head header hash")};
  if (Error compat = storedcfg->CheckCompatible(*newcfg, *height)) {
    const auto* info = compat.As<params::ConfigCompatError>();
    if (*height != 0 && info != nullptr && info->RewindTo != 0) return {std::move(out), compat};
  }
  rawdb::WriteChainConfig(db, stored, newcfg.get());
  return {std::move(out), Error()};
}

}  // namespace state::core
