// The chain manager's reads: the trie-backed state and state views, and
// blocks, bodies and receipts through the caches.
#include <string>

#include "common/dbutils/buckets.h"
#include "common/debug/callers.h"
#include "core/blockchain.h"
#include "core/rawdb/accessors_chain.h"
#include "log/logger.h"

namespace state::core {

using common::Hash;
using common::errors::Error;
using types::Block;

namespace {

// Upper bound on the hashes AvailableBlocks returns, however long the stored chain is.
constexpr size_t kMaxAvailableBlocks = 256;

}  // namespace

// Builds the held trie state on first use, at the root and number of the current block, and keeps
// it for later calls. With DownloadOnly set and nothing held, the result is a null pointer with an
// empty error, so callers must test the pointer as well as the error.
std::pair<std::shared_ptr<state::TrieDbState>, Error> BlockChain::GetTrieDbState() {
  if (!trieDbState_.load() && !cacheConfig_.DownloadOnly) {
    auto current = CurrentBlock();
    auto [tds, err] = GetTrieDbStateByBlock(current->Root(), current->NumberU64());
    if (err) return {nullptr, err};
    setTrieDbState(tds);
    log::Info("Creation complete.");
  }
  return {trieDbState_.load(), {}};
}

// Hands back the held state only when both root and number match; otherwise it builds a fresh one
// with the manager's settings. The fresh state is not stored here: GetTrieDbState does that
// through setTrieDbState.
std::pair<std::shared_ptr<state::TrieDbState>, Error> BlockChain::GetTrieDbStateByBlock(
    const Hash& root, uint64_t blockNr) {
  // Loaded once, so the comparison and the returned pointer concern the same object even if
  // another thread swaps the held state meanwhile.
  auto held = trieDbState_.load();
  if (held && held->LastRoot() == root && held->GetBlockNr() == blockNr) return {held, {}};
  log::Info("Creating IntraBlockState from latest state", "block", blockNr, "isNIl", !held,
            "callers", common::debug::CallersList(20));
  std::shared_ptr<state::TrieDbState> tds = state::NewTrieDbState(root, *db_, blockNr);
  tds->SetNoHistory(cacheConfig_.NoHistory);
  tds->SetResolveReads(resolveReads_);
  tds->EnablePreimages(enablePreimages_);
  log::Info("Creation complete.");
  return {tds, {}};
}

// Storing null drops the held state, after which GetTrieDbState builds a new one. The log line
// must come before the store, because the move empties tds.
void BlockChain::setTrieDbState(std::shared_ptr<state::TrieDbState> tds) {
  log::Warn("trieDbState has been changed", "isNil", !tds, "callers",
            common::debug::CallersList(20));
  trieDbState_.store(std::move(tds));
}

std::pair<BlockChain::StateView, Error> BlockChain::State() {
  return StateAt(CurrentBlock()->NumberU64());
}

std::pair<BlockChain::StateView, Error> BlockChain::StateAt(uint64_t number) {
  StateView v;
  // The view carries the database reader together with ibs, which is built over it, so the two
  // travel to the caller as one.
  v.db = state::NewDbState(*db_, number);
  v.ibs = state::New(*v.db);
  return {std::move(v), Error()};
}

std::pair<common::Address, Error> BlockChain::GetAddressFromItsHash(const Hash& hash) {
  // The preimages are read straight from the manager's batch, which the
  // state view would read through anyway.
  auto [value, gerr] = db_->Get(ethdb::AsBytes(common::dbutils::PreimagePrefix), hash.View());
  (void)gerr;  // a failed read is a missing preimage
  // The length test stands for every miss: a failed read, an absent key and a preimage that is not
  // address-sized all end as ErrNotFound.
  if (value.size() != common::Address::kLength) return {common::Address(), ErrNotFound};
  return {common::BytesToAddress(value), {}};
}

// An address without code gives an empty vector and no error. Code that exists is copied out,
// since the view it was read through ends with this call.
std::pair<std::vector<uint8_t>, Error> BlockChain::ByteCode(const common::Address& addr) {
  auto [view, err] = State();
  auto code = view.ibs->GetCode(addr);
  if (!code) return {{}, {}};
  return {std::vector<uint8_t>(code->begin(), code->end()), {}};
}

// ---- readers ----

std::shared_ptr<Block> BlockChain::GetBlock(const Hash& hash, uint64_t number) {
  // The cache is keyed by hash alone, so on a hit the number is not compared; it serves only the
  // database read. A miss is not remembered, so a block written later is found.
  if (auto cached = blockCache_.Get(hash)) return *cached;
  auto block = rawdb::ReadBlock(*db_, hash, number);
  if (!block) return nullptr;
  blockCache_.Add(hash, block);  // the key the block was stored under is its hash
  return block;
}

std::shared_ptr<Block> BlockChain::GetBlockByHash(const Hash& hash) {
  auto number = hc_->GetBlockNumber(*db_, hash);
  if (!number) return nullptr;
  return GetBlock(hash, *number);
}

std::shared_ptr<Block> BlockChain::GetBlockByNumber(uint64_t number) {
  // A zero hash means no canonical block at this height. The mapping is read afresh on each call,
  // so a changed canonical chain is not hidden by the block cache.
  Hash hash = rawdb::ReadCanonicalHash(*db_, number);
  if (hash == Hash()) return nullptr;
  return GetBlock(hash, number);
}

// The cache and all callers share one Body object, so a change made through the returned pointer
// would show up for everyone.
std::shared_ptr<types::Body> BlockChain::GetBody(const Hash& hash) {
  if (auto cached = bodyCache_.Get(hash)) return *cached;
  auto number = hc_->GetBlockNumber(*db_, hash);
  if (!number) return nullptr;
  auto body = rawdb::ReadBody(*db_, hash, *number);
  if (!body) return nullptr;
  auto shared = std::make_shared<types::Body>(std::move(*body));
  bodyCache_.Add(hash, shared);
  return shared;
}

std::vector<uint8_t> BlockChain::GetBodyRLP(const Hash& hash) {
  if (auto cached = bodyRLPCache_.Get(hash)) return *cached;
  auto number = hc_->GetBlockNumber(*db_, hash);
  if (!number) return {};
  auto body = rawdb::ReadBodyRLP(*db_, hash, *number);
  // Empty bytes mean the body is absent, as even an empty RLP list takes one byte. That result is
  // left out of the cache so that a later write is seen.
  if (!body.empty()) bodyRLPCache_.Add(hash, body);
  return body;
}

std::shared_ptr<types::Receipts> BlockChain::GetReceiptsByHash(const Hash& hash) {
  if (auto cached = receiptsCache_.Get(hash)) return *cached;
  auto number = rawdb::ReadHeaderNumber(*db_, hash);
  if (!number) return nullptr;
  auto receipts = rawdb::ReadReceipts(*db_, hash, *number, chainConfig_);
  if (!receipts) return nullptr;
  auto shared = std::make_shared<types::Receipts>(std::move(*receipts));
  receiptsCache_.Add(hash, shared);
  return shared;
}

// A stored header is not enough: without a cached block, the body must be in the database.
// writeLive uses this to decide which blocks to skip.
bool BlockChain::HasBlock(const Hash& hash, uint64_t number) {
  if (blockCache_.Contains(hash)) return true;
  return rawdb::HasBody(*db_, hash, number);
}

bool BlockChain::HasFastBlock(const Hash& hash, uint64_t number) {
  if (!HasBlock(hash, number)) return false;
  if (receiptsCache_.Contains(hash)) return true;
  return rawdb::HasReceipts(*db_, hash, number);
}

bool BlockChain::HasBlockAndState(const Hash& hash, uint64_t number) {
  return GetBlock(hash, number) != nullptr;
}

// Walks the canonical chain down from the current block, newest first, until the limit, a block
// that can't be loaded, or genesis. From head 300 with everything stored it returns 300 down to
// 45, which is 256 hashes.
std::vector<Hash> BlockChain::AvailableBlocks() {
  std::vector<Hash> out;
  uint64_t n = CurrentBlock()->NumberU64();
  for (;;) {
    if (out.size() >= kMaxAvailableBlocks) break;
    Hash hash = rawdb::ReadCanonicalHash(*db_, n);
    if (!GetBlock(hash, n)) break;
    out.push_back(hash);
    // Tested before the decrement, because n is unsigned and would wrap past zero.
    if (n == 0) break;
    --n;
  }
  return out;
}

// Follows parent hashes rather than canonical numbers, so it works on side chains too. Starting at
// block 5 with n = 3 gives 5, 4, 3; a missing block cuts the list short, and an unknown hash gives
// an empty list.
std::vector<std::shared_ptr<Block>> BlockChain::GetBlocksFromHash(const Hash& hash, int n) {
  std::vector<std::shared_ptr<Block>> out;
  auto number = hc_->GetBlockNumber(*db_, hash);
  if (!number) return out;
  Hash h = hash;
  uint64_t nr = *number;
  for (int i = 0; i < n; ++i) {
    auto block = GetBlock(h, nr);
    if (!block) break;
    out.push_back(block);
    h = block->ParentHash();
    --nr;
  }
  return out;
}

// The given block counts towards length: block 10 with length 7 covers blocks 10 down to 4. A
// missing ancestor ends the walk with the uncles found so far.
std::vector<types::Header> BlockChain::GetUnclesInChain(const Block& block, int length) {
  std::vector<types::Header> uncles;
  std::shared_ptr<Block> current;
  const Block* b = &block;
  for (int i = 0; b != nullptr && i < length; ++i) {
    for (const auto& u : b->Uncles()) uncles.push_back(types::CopyHeader(u));
    // b points into the block that current owns, so current has to live outside the loop body. The
    // parent's hash and number are read before the assignment lets the old block go.
    current = GetBlock(b->ParentHash(), b->NumberU64() - 1);
    b = current.get();
  }
  return uncles;
}

Hash BlockChain::GetCanonicalHash(uint64_t number) { return hc_->GetCanonicalHash(number); }

}  // namespace state::core
