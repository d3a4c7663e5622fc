/*
 * Builds chains of valid blocks in memory by really executing their transactions, and writes them
 * to a file or a database. Generate re-executes the parent's ancestors from the genesis to regain
 * its state, then has makeBlock build each new block on that same trie state, with a block
 * function adding transactions through BlockGen. Finished blocks are kept by hash, and ancestor
 * walks, header lookups and both writers work from that store. The workloads at the end are such
 * block functions, driven by a seed and the block number.
 */
#include "core/testing/chain_maker.h"

#include <zlib.h>

#include <cstdio>
#include <random>

#include "common/context.h"
#include "common/errors/panic.h"
#include "consensus/ethash/difficulty.h"
#include "core/gaspool.h"
#include "consensus/ethash/ethash.h"
#include "consensus/misc/dao.h"
#include "core/evm.h"
#include "params/networks.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "core/state/db_state_writer.h"
#include "core/state/trie_state_writer.h"
#include "core/state_processor.h"
#include "core/types/derive_sha.h"
#include "core/types/transaction_signing.h"
#include "crypto/crypto.h"
#include "crypto/keccak/keccak.h"
#include "params/dao.h"
#include "rlp/rlp.h"

namespace state::core::testing {

namespace errors = common::errors;

// Keeps a plain pointer to its maker, which must therefore stay at its address while the view is
// in use.
ChainView::ChainView(const ChainMaker& maker)
    : maker_(&maker), engine_(consensus::ethash::NewFaker()) {}

// A block found by hash but under another number counts as unknown.
std::shared_ptr<const types::Header> ChainView::GetHeader(const Hash& hash, uint64_t number) {
  auto b = maker_->BlockByHash(hash);
  if (!b || b->NumberU64() != number) return nullptr;
  return std::make_shared<const types::Header>(b->Header());
}

const std::vector<TestKey>& TestKeys() {
  // Allocated once and not freed, so references to the keys stay valid until the process ends. The
  // seeds are fixed strings, so the addresses are the same in each run.
  static const std::vector<TestKey>* keys = [] {
    auto* out = new std::vector<TestKey>();
    for (int i = 0; i < 8; ++i) {
      const std::string seed = "chain maker key " + std::to_string(i);
      const auto d = crypto::keccak::Keccak256(
          std::span(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()));
      auto [key, err] = crypto::ToECDSA(d);
      if (err) errors::Fatal(err.Message());
      out->push_back(TestKey{key, crypto::PubkeyToAddress(key.Public)});
    }
    return out;
  }();
  return *keys;
}

std::shared_ptr<params::ChainConfig> WitnessReplayConfig() {
  // A copy of the shared test configuration, so that unsetting a fork here does not reach other
  // users of it.
  auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
  config->EIP2027Block.reset();
  return config;
}

core::Genesis FundedGenesis(std::shared_ptr<params::ChainConfig> config, const BigInt& balance) {
  core::Genesis g;
  g.Config = std::move(config);
  // Blocks take over their parent's gas limit in makeBlock, so this value holds for the whole
  // chain.
  g.GasLimit = 8000000;
  g.Difficulty = BigInt(131072);
  for (const TestKey& k : TestKeys()) g.Alloc[k.address].Balance = balance;
  return g;
}

// Walks back from the parent, not from the block being built. A number above the parent's ends the
// loop at once and gives null.
std::shared_ptr<types::Block> BlockGen::Ancestor(uint64_t number) const {
  std::shared_ptr<types::Block> b = parent_;
  while (b && b->NumberU64() > number) b = maker_->BlockByHash(b->ParentHash());
  return b && b->NumberU64() == number ? b : nullptr;
}

Error BlockGen::AddTx(types::txdata tx, size_t keyIndex) {
  const TestKey& k = TestKeys().at(keyIndex);
  // Read from the running state, which includes the block's earlier transactions, so one key can
  // send several in a row. The caller's own AccountNonce is overwritten.
  tx.AccountNonce = ibs_->GetNonce(k.address);
  const types::Transaction unsigned_(std::move(tx));
  // The signing rules depend on the block's number, since forks change them.
  auto signer = types::MakeSigner(*config_, header_.Number);
  auto [signedTx, err] = types::SignTx(unsigned_, *signer, k.key);
  if (err) return err;
  return AddSignedTx(std::move(signedTx));
}

Error BlockGen::AddSignedTx(std::shared_ptr<types::Transaction> tx) {
  // The block hash is still unknown and passed as zero; the count of accepted transactions is this
  // one's index.
  ibs_->Prepare(tx->Hash(), Hash(), static_cast<int>(txs_.size()));
  core::state::TrieStateWriter writer(*trieState_);
  // The gas pool and the used gas run on across the block's transactions. A refused transaction is
  // recorded in neither list, and FullBlocks relies on the gas limit error to find the end of a
  // block.
  auto [receipt, err] = core::ApplyTransaction(*config_, maker_->view_.get(), std::nullopt, gp_,
                                               *ibs_, writer, header_, *tx, &usedGas_, {});
  if (err) return err;
  txs_.push_back(std::move(tx));
  receipts_.push_back(std::move(receipt));
  // Each transaction's changes in a buffer of their own, for the
  // intermediate roots of the receipts.
  if (!config_->IsByzantium(header_.Number)) trieState_->StartNewBuffer();
  return {};
}

ChainMaker::ChainMaker(core::Genesis genesis) : genesis_(std::move(genesis)) {
  // Checked first, because makeBlock dereferences the configuration without asking.
  if (!genesis_.Config) errors::Fatal("chain maker: the genesis has no configuration");
  view_ = std::make_unique<ChainView>(*this);
  auto [g, err] = genesis_.ToBlock(nullptr, false);
  if (err) errors::Fatal(err.Message());
  genesisBlock_ = g.block;
  // The genesis is stored like any other block, so that walks back from a head can end at it.
  blocks_[genesisBlock_->Hash()] = genesisBlock_;
  // The default rule for new blocks; replayed ones keep the difficulty they were made with.
  difficulty_ = [](const params::ChainConfig& config, uint64_t time, const types::Header& parent) {
    return consensus::ethash::CalcDifficulty(config, time, parent);
  };
}

ChainMaker::~ChainMaker() = default;

std::shared_ptr<types::Block> ChainMaker::BlockByHash(const Hash& hash) const {
  auto it = blocks_.find(hash);
  return it == blocks_.end() ? nullptr : it->second;
}

// Null for the genesis, as receipts are stored only for generated blocks.
const types::Receipts* ChainMaker::ReceiptsOf(const Hash& hash) const {
  auto it = receipts_.find(hash);
  return it == receipts_.end() ? nullptr : &it->second;
}

// Collects from the head back to the genesis, then reverses, so the result starts with block 0. It
// is empty when the head is unknown or the walk does not end at this maker's genesis.
types::Blocks ChainMaker::Chain(const Hash& head) const {
  types::Blocks out;
  for (auto b = BlockByHash(head); b;
       b = b->NumberU64() == 0 ? nullptr : BlockByHash(b->ParentHash()))
    out.push_back(b);
  if (out.empty() || out.back()->Hash() != genesisBlock_->Hash()) return {};
  std::reverse(out.begin(), out.end());
  return out;
}

// Builds the block after parent in one of two ways: replay repeats an existing block's header
// choices, transactions and uncles, while gen fills a new one. On entry tds must hold the state
// after parent, and on success it holds the state after the new block. out and receipts are set
// only at the end, so an error leaves them untouched, but tds may have moved on by then.
Error ChainMaker::makeBlock(const std::shared_ptr<types::Block>& parent,
                            core::state::TrieDbState& tds, size_t index, const BlockFunc* gen,
                            const types::Block* replay, std::shared_ptr<types::Block>& out,
                            types::Receipts& receipts) {
  const params::ChainConfig& config = *genesis_.Config;
  const uint64_t number = parent->NumberU64() + 1;
  BlockGen bg;
  bg.maker_ = this;
  bg.config_ = &config;
  bg.index_ = index;
  bg.parent_ = parent;
  types::Header& h = bg.header_;
  h.ParentHash = parent->Hash();
  h.Number = BigInt(number);
  h.GasLimit = parent->GasLimit();
  h.Time = replay ? replay->Time() : parent->Time() + 10;
  // The difficulty rule uses the block's time, so the time has to be set first.
  h.Difficulty = replay ? replay->Difficulty() : difficulty_(config, h.Time, parent->HeaderRef());
  if (replay) {
    h.Coinbase = replay->Coinbase();
    h.Extra = replay->Extra();
  }
  const bool daoBlocks =
      config.DAOForkSupport && consensus::misc::InDAOExtraRange(config, BigInt(number));
  // Blocks in the fork's extra range must carry its fixed extra data; a replayed block brought its
  // own along above.
  if (daoBlocks && !replay) h.Extra = params::DAOForkBlockExtra();
  bg.gp_ = core::GasPool(h.GasLimit);

  tds.SetBlockNr(number);
  // The block's first changes need a buffer of their own, so that the roots computed below belong
  // to this block.
  tds.StartNewBuffer();
  std::unique_ptr<core::state::IntraBlockState> ibs = core::state::New(tds);
  bg.ibs_ = ibs.get();
  bg.trieState_ = &tds;
  // Must come before the transactions, which have to see the moved balances.
  if (consensus::misc::IsDAOForkBlock(config, BigInt(number))) consensus::misc::ApplyDAOHardFork(*ibs);
  // With neither a block to replay nor a callable gen, the block simply stays empty.
  if (replay) {
    for (const auto& tx : replay->Transactions())
      if (Error err = bg.AddSignedTx(tx)) return err;
    for (const auto& u : replay->Uncles()) bg.AddUncle(u);
  } else if (gen && *gen) {
    (*gen)(bg);
  }
  // Known only after the transactions ran, and needed before the header is assembled.
  h.GasUsed = bg.usedGas_;

  // The engine credits the block rewards to the state here. FinalizeTx must follow, or the rewards
  // would be missing from the state root.
  auto [assembled, aerr] =
      view_->Ethash().FinalizeAndAssemble(config, h, *ibs, bg.txs_, bg.uncles_, bg.receipts_);
  if (aerr) return aerr;
  core::state::TrieStateWriter writer(tds);
  if (Error err = ibs->FinalizeTx(config.WithEIPsFlags(common::Background(), h.Number), writer))
    return err;
  // The last root is the block's. Before Byzantium two transactions leave three buffers: roots 0
  // and 1 belong to their receipts, root 2, with the rewards, to the header.
  auto [roots, rerr] = tds.ComputeTrieRoots();
  if (rerr) return rerr;
  if (roots.empty()) return errors::New("chain maker: no state root");
  // Block insertion writes each block's state into the database; reads of
  // later blocks may go there (code the trie does not hold, for one).
  {
    std::unique_ptr<core::state::DbStateWriter> dbw = tds.DbStateWriter();
    if (Error err = ibs->CommitBlock(config.WithEIPsFlags(common::Background(), h.Number), *dbw))
      return err;
  }
  // The block was assembled before its root was known, so a copy of the header is completed and
  // put in its place.
  types::Header sealed = assembled->Header();
  sealed.Root = roots.back();
  if (!config.IsByzantium(h.Number)) {
    for (size_t i = 0; i < bg.receipts_.size() && i < roots.size(); ++i)
      bg.receipts_[i]->PostState.assign(roots[i].begin(), roots[i].end());
    // The receipts have just gained their intermediate roots, which are part of their encoding, so
    // the hash must be derived again.
    sealed.ReceiptHash = types::DeriveSha(bg.receipts_);
  }
  out = assembled->WithSeal(sealed);
  receipts = std::move(bg.receipts_);
  return {};
}

// The parent must be the genesis or a block this maker generated. Re-execution makes a call's cost
// grow with the parent's height. On a failure among the new blocks, those finished before it are
// returned with the error and stay stored.
std::pair<types::Blocks, Error> ChainMaker::Generate(const types::Block& parent, size_t n,
                                                     const BlockFunc& gen) {
  const types::Blocks ancestors = Chain(parent.Hash());
  if (ancestors.empty()) return {{}, errors::New("chain maker: the parent is not a block it made")};
  // The parent's state: the genesis, then every ancestor executed again.
  auto [g, err] = genesis_.ToBlock(nullptr, false);
  if (err) return {{}, err};
  if (Error serr = g.MakeStates()) return {{}, serr};
  // Starts at 1, as block 0 is the genesis whose state was just made.
  for (size_t i = 1; i < ancestors.size(); ++i) {
    std::shared_ptr<types::Block> again;
    types::Receipts receipts;
    if (Error rerr =
            makeBlock(ancestors[i - 1], *g.tds, i, nullptr, ancestors[i].get(), again, receipts))
      return {{}, rerr};
    // An equal hash covers the state root too, so the new blocks start from the very state the
    // parent was built with.
    if (again->Hash() != ancestors[i]->Hash())
      return {{},
              errors::Errorf("chain maker: block {} came out differently when executed again",
                             ancestors[i]->NumberU64())};
  }
  types::Blocks out;
  std::shared_ptr<types::Block> at = ancestors.back();
  for (size_t i = 0; i < n; ++i) {
    std::shared_ptr<types::Block> block;
    types::Receipts receipts;
    // The index counts from 0 within this call and is not the block number.
    if (Error berr = makeBlock(at, *g.tds, i, &gen, nullptr, block, receipts)) return {out, berr};
    // Stored before the next block is built, whose header lookups and Ancestor calls search this
    // map.
    blocks_[block->Hash()] = block;
    receipts_[block->Hash()] = std::move(receipts);
    out.push_back(block);
    at = block;
  }
  return {out, Error()};
}

// The file holds the blocks' RLP encodings back to back, genesis first, with nothing between them.
// All of it is gathered in memory before the file is opened.
Error ChainMaker::WriteExport(const std::string& path, const Hash& head, bool gzip) const {
  const types::Blocks chain = Chain(head);
  if (chain.empty()) return errors::New("chain maker: unknown head block");
  std::vector<uint8_t> bytes;
  for (const auto& b : chain) {
    auto [enc, err] = rlp::EncodeToBytes(*b);
    if (err) return err;
    bytes.insert(bytes.end(), enc.begin(), enc.end());
  }
  if (gzip) {
    gzFile f = gzopen(path.c_str(), "wb");
    if (f == nullptr) return errors::Errorf("open {}: cannot create", path);
    const int n = gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
    // Closing flushes the compressor and can fail where the write did not, so both results count.
    const int closed = gzclose(f);
    if (n != static_cast<int>(bytes.size()) || closed != Z_OK)
      return errors::Errorf("write {}: compression failed", path);
    return {};
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return errors::Errorf("open {}: cannot create", path);
  const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // The close stands first in the condition so that the file is closed after a short write too;
  // buffered data may also fail to reach the disk only at this point.
  if (std::fclose(f) != 0 || n != bytes.size())
    return errors::Errorf("write {}: short write", path);
  return {};
}

Error ChainMaker::WriteToDatabase(ethdb::Database& db, const Hash& head) const {
  const types::Blocks chain = Chain(head);
  if (chain.empty()) return errors::New("chain maker: unknown head block");
  auto [g, err] = genesis_.Commit(db, false);
  if (err) return err;
  // Total difficulty includes the genesis; block 1 is stored with the sum of both difficulties.
  BigInt td = chain.front()->Difficulty();
  for (size_t i = 1; i < chain.size(); ++i) {
    const types::Block& b = *chain[i];
    const Hash hash = b.Hash();
    td += b.Difficulty();
    rawdb::WriteBlock(common::Background(), db, b);
    // Not null here: blocks after the genesis enter the store together with their receipts.
    rawdb::WriteReceipts(db, hash, b.NumberU64(), *ReceiptsOf(hash));
    rawdb::WriteTd(db, hash, b.NumberU64(), td);
    rawdb::WriteCanonicalHash(db, hash, b.NumberU64());
    rawdb::WriteTxLookupEntries(db, b);
  }
  // The head markers come last, when the blocks they lead to have been written.
  rawdb::WriteHeadBlockHash(db, head);
  rawdb::WriteHeadFastBlockHash(db, head);
  rawdb::WriteHeadHeaderHash(db, head);
  return {};
}

namespace {

// Deploys "store word 2 of the input under word 1":
//   PUSH1 0x20 CALLDATALOAD PUSH1 0x00 CALLDATALOAD SSTORE STOP
// behind an initialiser that copies those 8 bytes out and returns them.
const std::vector<uint8_t> kStoreInit = {0x60, 0x08, 0x60, 0x0c, 0x60, 0x00, 0x39,
                                         0x60, 0x08, 0x60, 0x00, 0xf3, 0x60, 0x20,
                                         0x35, 0x60, 0x00, 0x35, 0x55, 0x00};

// A 32-byte big-endian word as the contract's input expects it; the number fills the last 8 bytes.
std::vector<uint8_t> Word(uint64_t v) {
  std::vector<uint8_t> w(32);
  for (int i = 0; i < 8; ++i) w[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return w;
}

// The workload's transactions are valid by construction: a refusal is a
// fault of the state or of execution, never of the test.
void MustAdd(BlockGen& b, types::txdata tx, size_t key) {
  if (Error err = b.AddTx(std::move(tx), key))
    common::errors::Fatalf("chain maker: block {}: transaction refused: {}", b.Number(),
                           err.Message());
}

}  // namespace

// About half the transfers go to a test key and the rest to a random address, which is in practice
// new, so the state keeps gaining accounts.
Address RandomRecipient(std::mt19937_64& rng) {
  if (rng() % 2 == 0) return TestKeys()[rng() % TestKeys().size()].address;
  uint8_t fresh[20];
  for (uint8_t& byte : fresh) byte = static_cast<uint8_t>(rng());
  return common::BytesToAddress(fresh);
}

BlockFunc FullBlocks(uint64_t seed) {
  // Shared by the function's copies and kept from block to block: the first block it fills deploys
  // one contract per key, later ones call them. It therefore belongs to a single chain.
  auto contracts = std::make_shared<std::vector<Address>>();
  return [seed, contracts](BlockGen& b) {
    std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ull + b.Number());
    const auto& keys = TestKeys();
    if (contracts->empty()) {
      for (size_t k = 0; k < keys.size(); ++k) {
        types::txdata tx;
        tx.Price = BigInt(1);
        tx.GasLimit = 200000;
        tx.Payload = kStoreInit;
        // The address follows from the sender's nonce, so it has to be worked out before MustAdd
        // raises that nonce.
        contracts->push_back(crypto::CreateAddress(keys[k].address, b.TxNonce(keys[k].address)));
        MustAdd(b, std::move(tx), k);
      }
    }
    for (;;) {
      types::txdata tx;
      tx.Price = BigInt(1 + rng() % 3);
      if (rng() % 2 == 0) {
        tx.GasLimit = 21000;
        tx.Amount = BigInt(1 + rng() % 1000000);
        tx.Recipient = RandomRecipient(rng);
      } else {
        tx.GasLimit = 60000;
        tx.Recipient = (*contracts)[rng() % contracts->size()];
        // Keys come from 4096 values, so stores hit both new and already used slots.
        tx.Payload = Word(rng() % 4096);
        const std::vector<uint8_t> value = Word(rng());
        tx.Payload.insert(tx.Payload.end(), value.begin(), value.end());
      }
      Error err = b.AddTx(std::move(tx), rng() % keys.size());
      // The first transaction that does not fit ends the block, even if a smaller one would: with
      // 50000 gas left a store asking for 60000 stops it, though a transfer needs 21000.
      if (common::errors::Is(err, core::ErrGasLimitReached)) return;  // the block is full
      if (err) common::errors::Fatalf("chain maker: block {}: transaction refused: {}", b.Number(), err);
    }
  };
}

BlockFunc RandomWorkload(uint64_t seed, bool uncles) {
  // Remembers deployments over all blocks the function fills, whichever branch they are on.
  auto contracts = std::make_shared<std::vector<Address>>();
  return [seed, uncles, contracts](BlockGen& b) {
    std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ull + b.Number());
    const auto& keys = TestKeys();
    const size_t txs = 1 + rng() % 4;
    for (size_t i = 0; i < txs; ++i) {
      const size_t k = rng() % keys.size();
      // A remembered contract may not exist in this block's state, for instance when it was
      // deployed on another branch, so only addresses that have code here are called.
      std::vector<Address> live;
      for (const Address& c : *contracts)
        if (b.State().GetCodeSize(c) > 0) live.push_back(c);
      types::txdata tx;
      tx.Price = BigInt(1 + rng() % 3);
      // Kind 1 deploys, kind 2 calls a contract, kind 0 transfers. With no live contract kind 2
      // becomes a transfer too.
      const uint64_t kind = rng() % 3;
      if (kind == 1) {
        tx.GasLimit = 200000;
        tx.Payload = kStoreInit;
        const Address created = crypto::CreateAddress(keys[k].address, b.TxNonce(keys[k].address));
        MustAdd(b, std::move(tx), k);
        contracts->push_back(created);
      } else if (kind == 2 && !live.empty()) {
        tx.GasLimit = 100000;
        tx.Recipient = live[rng() % live.size()];
        tx.Payload = Word(rng() % 8);
        // About a third of the stores write zero, so slots are also deleted. With just 8 keys,
        // such a store often meets a filled slot.
        const std::vector<uint8_t> value = Word(rng() % 3 == 0 ? 0 : rng());
        tx.Payload.insert(tx.Payload.end(), value.begin(), value.end());
        MustAdd(b, std::move(tx), k);
      } else {
        tx.GasLimit = 21000;
        tx.Amount = BigInt(1 + rng() % 1000000);
        tx.Recipient = RandomRecipient(rng);
        MustAdd(b, std::move(tx), k);
      }
    }
    // Blocks 3, 6, 9 and so on get an uncle. For block 6 its parent is block 4 and its number 5,
    // making it a sibling of the block's own parent.
    if (uncles && b.Number() >= 2 && b.Number() % 3 == 0) {
      std::shared_ptr<types::Block> grand = b.Ancestor(b.Number() - 2);
      if (grand) {
        types::Header u;
        u.ParentHash = grand->Hash();
        u.UncleHash = types::EmptyUncleHash;
        u.Coinbase = keys[rng() % keys.size()].address;
        u.Root = grand->Root();
        u.TxHash = types::EmptyRootHash;
        u.ReceiptHash = types::EmptyRootHash;
        u.Number = BigInt(b.Number() - 1);
        u.GasLimit = grand->GasLimit();
        // Generated blocks come 10 seconds after their parent; 5 gives the uncle a different
        // header from its sibling on the chain.
        u.Time = grand->Time() + 5;
        // The header check of block insertion holds an uncle to the same
        // difficulty rule as a block of the chain.
        u.Difficulty = consensus::ethash::CalcDifficulty(b.Config(), u.Time, grand->HeaderRef());
        // The seed's low byte sets apart the uncles of workloads with different seeds.
        u.Extra = {'u', static_cast<uint8_t>(seed)};
        b.AddUncle(u);
      }
    }
  };
}

}  // namespace state::core::testing
