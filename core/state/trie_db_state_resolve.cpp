/*
 * Loads into the trie the parts that buffered changes and reads touch, and extracts witnesses from
 * it. One pass merges the current buffer into the aggregate, lists the touches and resolves three
 * groups in turn: accounts, code, storage. A callback decides the source: ResolveStateTrie uses
 * the database and can collect witnesses, ResolveStateTrieStateless uses stored witnesses. With
 * resolveReads set, the pass also fills the resolve set builder, which witness extraction later
 * draws on and empties. The trie is used under tMu_.
 */
#include <iterator>
#include <optional>

#include "core/state/trie_db_state.h"
#include "trie/hex_to_bin.h"

namespace state::core::state {

// One resolver is created at first need and reused for later groups, so its requests belong to a
// single group at a time.
trie::Resolver& TrieDbState::groupResolver(bool accounts) {
  if (resolver_ == nullptr) {
    resolver_ = std::make_unique<trie::Resolver>(0, accounts, GetBlockNr());
    resolver_->SetHistorical(historical);
  } else {
    // Empties both request lists and the collected witnesses and clears the
    // historical and collecting flags.
    resolver_->Reset(0, accounts, GetBlockNr());
  }
  return *resolver_;
}

// With nothing to request, fn is not called. The resolver gets pointers into requests_ and
// codeRequests_, so neither vector may change until fn returns.
Error TrieDbState::resolveGroup(bool accounts, const ResolveFunc& fn) {
  if (requests_.empty() && codeRequests_.empty()) return Error();
  trie::Resolver& r = groupResolver(accounts);
  for (trie::ResolveRequest& req : requests_) r.AddRequest(&req);
  for (trie::ResolveRequestForCode& req : codeRequests_) r.AddCodeRequest(&req);
  return fn(r);
}

// tMu_ is held while fn runs, so fn must not call methods that lock it, such as GetAccount. The
// requests of each group are computed on the trie as the earlier groups left it, which is why
// their order counts.
Error TrieDbState::resolveStateTrieWithFunc(const ResolveFunc& fn) {
  if (currentBuffer_ != nullptr) mergeCurrentIntoAggregate();
  if (aggregateBuffer_ == nullptr) return Error();
  const Buffer& agg = *aggregateBuffer_;
  std::lock_guard<std::mutex> lock(*tMu_);
  buildStorageTouches(agg, resolveReads, false);
  buildAccountTouches(agg, resolveReads, false);

  requests_.clear();
  codeRequests_.clear();
  for (const Hash& addrHash : touches_.accounts) {
    auto [need, req] = t_->NeedResolution({}, addrHash.View());
    if (need) requests_.push_back(std::move(*req));
  }
  if (Error err = resolveGroup(true, fn)) return err;

  requests_.clear();
  // Code plus size of one account is one code request.
  for (const auto& [addrHash, codeHash] : agg.codeReads) {
    auto [need, req] = t_->NeedResolutonForCode(addrHash, codeHash, true);
    if (need) codeRequests_.push_back(*req);
  }
  for (const auto& [addrHash, codeHash] : agg.codeSizeReads) {
    if (agg.codeReads.contains(addrHash)) continue;
    // A witness carries code, never a size alone, and the witness-backed
    // state takes a size from the code: with reads tracked for a witness, a
    // size read loads the code itself.
    auto [need, req] = t_->NeedResolutonForCode(addrHash, codeHash, resolveReads);
    if (need) codeRequests_.push_back(*req);
  }
  if (Error err = resolveGroup(true, fn)) return err;
  // Otherwise the storage group would send the code requests again.
  codeRequests_.clear();
  if (resolveReads) {
    // Account touches reach the builder only after the account and code groups have loaded.
    for (const Hash& addrHash : touches_.accounts) resolveSetBuilder_->AddTouch(addrHash.View());
  }

  for (const common::StorageKey& key : touches_.storage) {
    auto [need, req] = t_->NeedResolution(key.View().first(32), key.View());
    if (need) requests_.push_back(std::move(*req));
  }
  if (Error err = resolveGroup(false, fn)) return err;
  requests_.clear();
  if (resolveReads) {
    for (const common::StorageKey& key : touches_.storage)
      resolveSetBuilder_->AddStorageTouch(key.View());
  }
  return Error();
}

std::pair<std::vector<trie::Witness>, Error> TrieDbState::ResolveStateTrie(bool extractWitnesses,
                                                                           bool trace) {
  std::vector<trie::Witness> witnesses;
  Error err = resolveStateTrieWithFunc([&](trie::Resolver& r) -> Error {
    // Set on each call, since reusing the resolver clears the flag. The callback can run up to
    // three times in a pass, and each group's witnesses are appended in that order.
    r.CollectWitnesses(extractWitnesses);
    if (Error rerr = r.ResolveWithDb(db_, GetBlockNr(), trace)) return rerr;
    if (extractWitnesses) {
      std::vector<trie::Witness> got = r.PopCollectedWitnesses();
      witnesses.insert(witnesses.end(), std::make_move_iterator(got.begin()),
                       std::make_move_iterator(got.end()));
    }
    return Error();
  });
  if (err) return {{}, err};
  return {std::move(witnesses), Error()};
}

Error TrieDbState::ResolveStateTrieStateless(trie::WitnessStorage& database) {
  // Carries the read position from one group to the next, so each continues in the block's
  // witnesses where the one before stopped.
  int64_t pos = 0;
  return resolveStateTrieWithFunc([&](trie::Resolver& r) -> Error {
    auto [next, err] = r.ResolveStateless(
        database, GetBlockNr(), static_cast<uint32_t>(MaxTrieCacheSize.load()), pos);
    if (err) return err;
    pos = next;
    return Error();
  });
}

// Reads the trie without locking; both callers hold tMu_.
std::unique_ptr<trie::BinaryTrie> TrieDbState::binaryCopy(trie::ResolveSetBuilder touches) {
  // The copy is limited by the hexary set, so that what the trie holds in
  // memory beyond the block's needs does not shape the binary witness.
  trie::ResolveSet hex = touches.Build(false);
  return trie::HexToBin(*t_, &hex);
}

std::pair<trie::Witness, Error> TrieDbState::ExtractWitness(bool trace, bool isBinary) {
  std::optional<trie::ResolveSetBuilder> touches;
  // Copied before Build, which empties the builder: the binary copy of the trie needs the same
  // touches for its hexary set.
  if (isBinary) touches = *resolveSetBuilder_;
  trie::ResolveSet rs = resolveSetBuilder_->Build(isBinary);
  std::lock_guard<std::mutex> lock(*tMu_);
  if (isBinary) return binaryCopy(std::move(*touches))->ExtractWitness(GetBlockNr(), trace, &rs);
  return t_->ExtractWitness(GetBlockNr(), trace, &rs);
}

std::pair<trie::Witness, Error> TrieDbState::ExtractWitnessForPrefix(std::span<const uint8_t> prefix,
                                                                     bool trace, bool isBinary) {
  std::optional<trie::ResolveSetBuilder> touches;
  if (isBinary) touches = *resolveSetBuilder_;
  trie::ResolveSet rs = resolveSetBuilder_->Build(isBinary);
  std::lock_guard<std::mutex> lock(*tMu_);
  if (isBinary) {
    return binaryCopy(std::move(*touches))
        ->ExtractWitnessForPrefix(prefix, GetBlockNr(), trace, &rs);
  }
  return t_->ExtractWitnessForPrefix(prefix, GetBlockNr(), trace, &rs);
}

std::pair<std::vector<Bytes>, std::vector<Bytes>> TrieDbState::ExtractTouches() {
  return resolveSetBuilder_->ExtractTouches();
}

std::pair<std::vector<Hash>, Error> TrieDbState::ComputeTrieRoots() {
  // A failed resolution returns before UpdateStateTrie, so the buffers are kept.
  if (auto [witnesses, err] = ResolveStateTrie(false, false); err) return {{}, err};
  return UpdateStateTrie();
}

}  // namespace state::core::state
