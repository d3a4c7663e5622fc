/*
 * Collects state writes in buffers and replays them, oldest first, onto a shared in-memory trie
 * when roots are asked for. StartNewBuffer folds the finished buffer into an aggregate and opens
 * the next; UpdateStateTrie applies them all under the trie mutex and then drops them.
 * StartNewBuffer must therefore run again before CurrentBuffer can take writes.
 */
#include "core/state/trie_db_state.h"

#include "trie/constants.h"

namespace state::core::state {

TrieDbState::TrieDbState(const Hash& root, ethdb::Database& db, uint64_t blockNr)
    : t_(trie::Trie::New(root)),
      tMu_(std::make_shared<std::mutex>()),
      db_(&db),
      blockNr_(blockNr),
      resolveSetBuilder_(std::make_shared<trie::ResolveSetBuilder>()),
      tp_(std::make_shared<trie::Eviction>()),
      ih_(std::make_shared<IntermediateHashes>(&db, &db)) {
  tp_->SetBlockNumber(blockNr);
  // The trie gets raw pointers, so a state sharing it must also share ownership of both observers,
  // as WithNewBuffer does.
  t_->AddObserver(tp_.get());
  t_->AddObserver(ih_.get());
}

void TrieDbState::SetBlockNr(uint64_t n) {
  blockNr_.store(n, std::memory_order_relaxed);
  tp_->SetBlockNumber(n);
}

void TrieDbState::mergeCurrentIntoAggregate() {
  if (aggregateBuffer_ == nullptr) aggregateBuffer_ = std::make_shared<Buffer>();
  if (currentBuffer_ != nullptr) aggregateBuffer_->merge(*currentBuffer_);
}

void TrieDbState::StartNewBuffer() {
  if (currentBuffer_ != nullptr) {
    mergeCurrentIntoAggregate();
    currentBuffer_->detachAccounts();
  }
  // The list and currentBuffer_ point at the same object, so later writes are seen by the replay.
  currentBuffer_ = std::make_shared<Buffer>();
  buffers_.push_back(currentBuffer_);
}

std::unique_ptr<TrieDbState> TrieDbState::WithNewBuffer() {
  std::unique_ptr<TrieDbState> s(new TrieDbState());
  std::lock_guard<std::mutex> lock(*tMu_);
  s->t_ = t_;
  s->tMu_ = tMu_;
  s->db_ = db_;
  s->blockNr_.store(GetBlockNr(), std::memory_order_relaxed);
  s->historical = historical;
  s->noHistory = noHistory;
  s->resolveReads = resolveReads;
  s->resolveSetBuilder_ = resolveSetBuilder_;
  s->tp_ = tp_;
  s->ih_ = ih_;
  s->savePreimages = false;
  // Buffers are its own while the trie is shared: writes stay private until this state updates its
  // roots.
  s->aggregateBuffer_ = std::make_shared<Buffer>();
  s->currentBuffer_ = std::make_shared<Buffer>();
  s->buffers_.push_back(s->currentBuffer_);
  return s;
}

Hash TrieDbState::LastRoot() {
  // The private default constructor leaves the mutex null until WithNewBuffer fills it in.
  if (tMu_ == nullptr) return Hash();
  std::lock_guard<std::mutex> lock(*tMu_);
  return t_->Hash();
}

void TrieDbState::clearUpdates() {
  buffers_.clear();
  aggregateBuffer_.reset();
  currentBuffer_.reset();
}

std::pair<std::vector<Hash>, Error> TrieDbState::UpdateStateTrie() {
  std::lock_guard<std::mutex> lock(*tMu_);
  auto result = updateTrieRoots(true);
  // Runs on failure too, and leaves currentBuffer_ null.
  clearUpdates();
  return result;
}

std::pair<std::vector<Hash>, Error> TrieDbState::updateTrieRoots(bool forward) {
  // A single buffer with no resolution since the last update has no
  // aggregate yet; without one the storage roots of the live records would
  // be left stale.
  if (aggregateBuffer_ == nullptr) mergeCurrentIntoAggregate();
  auto& aggregate = aggregateBuffer_->accountUpdates;
  std::vector<Hash> roots(buffers_.size());
  // Limits the creation wipe to once per address in a run: if buffers 0 and 2 both list it, the
  // wipe at 2 is skipped and slots from buffer 0 stay.
  FlatSet<Hash> createdHere;
  auto refreshRoot = [&](Buffer& b, const Hash& addrHash, const Hash& root) {
    if (auto it = b.accountUpdates.find(addrHash); it != b.accountUpdates.end() && it->second)
      it->second->Root = root;
    if (auto it = aggregate.find(addrHash); it != aggregate.end() && it->second)
      it->second->Root = root;
  };
  uint8_t key[64];
  for (size_t i = 0; i < buffers_.size(); ++i) {
    Buffer& b = *buffers_[i];
    // Wiping comes before the storage loop, which would otherwise lose the slots it writes.
    for (const Hash& addrHash : b.created)
      if (createdHere.insert(addrHash).second) t_->DeleteSubtree(addrHash.View());
    for (const auto& [addrHash, account] : b.accountUpdates) {
      if (account != nullptr) {
        t_->UpdateAccount(addrHash.View(), *account);
      } else {
        t_->Delete(addrHash.View());
        b.codeUpdates.erase(addrHash);
      }
    }
    for (const auto& [addrHash, code] : b.codeUpdates)
      if (Error err = t_->UpdateAccountCode(addrHash.View(), *code)) return {{}, err};
    for (const auto& [addrHash, slots] : b.storageUpdates) {
      std::memcpy(key, addrHash.data(), 32);
      for (const auto& [keyHash, value] : slots) {
        std::memcpy(key + 32, keyHash.data(), 32);
        if (!forward && !t_->Get(key).second) continue;
        if (!value->empty())
          t_->Update(key, *value);
        else
          t_->Delete(key);
      }
      // Hashed only after all of the account's slots are in, so the record gets the finished
      // storage root.
      auto [found, root] = t_->DeepHash(addrHash.View());
      refreshRoot(b, addrHash, found ? root : trie::EmptyRoot);
    }
    // Comes after the storage loop, so slots written in this buffer for a deleted address go too.
    // An address also in created is skipped, keeping its new slots.
    for (const Hash& addrHash : b.deleted) {
      if (b.created.contains(addrHash)) continue;
      refreshRoot(b, addrHash, trie::EmptyRoot);
      t_->DeleteSubtree(addrHash.View());
    }
    // Cumulative: with three buffers, roots[1] covers buffers 0 and 1.
    roots[i] = t_->Hash();
  }
  return {std::move(roots), Error()};
}

void TrieDbState::PrintTrie(common::io::Writer& w) {
  std::lock_guard<std::mutex> lock(*tMu_);
  t_->Print(w);
  static constexpr uint8_t kNewline[] = {'\n'};
  w.Write(kNewline);
}

}  // namespace state::core::state
