/*
 * Rebuilds subtries from a stored block record to satisfy a resolver's pending requests.
 * ResolveStateless sorts the requests; RebuildTrie then walks them once, reads one witness per
 * group, builds its trie and hands root and hash to the hook. The returned offset lets a later
 * call continue in the same record.
 */
#include "trie/stateless_resolver.h"

#include <chrono>

#include "common/io/io.h"
#include "metrics/timer.h"
#include "trie/init.h"
#include "trie/trie.h"
#include "trie/witness.h"
#include "trie/witness_trie.h"

namespace state::trie {

using common::errors::Errorf;

namespace {

// Both paths must hold at least resolvePos nibbles. With resolvePos 2, paths 3,10,1 and 3,10,7
// share a group, while 3,11,1 opens a new one.
bool opensGroup(const ResolveRequest* prev, const ResolveRequest& req) {
  if (prev == nullptr) return true;
  if (req.contract != prev->contract || req.resolvePos != prev->resolvePos) return true;
  return !std::equal(req.resolveHex.begin(), req.resolveHex.begin() + req.resolvePos,
                     prev->resolveHex.begin());
}

}  // namespace

std::pair<int64_t, Error> ResolverStateless::RebuildTrie(WitnessStorage& storage, uint64_t blockNr,
                                                         uint32_t trieLimit, int64_t startPos) {
  ResolveTimerScope timing(ResolveStatelessTimer());
  auto [record, err] = storage.GetWitnessesForBlock(blockNr, trieLimit);
  if (err) return {0, err};
  if (startPos < 0) return {0, Errorf("negative witness position {}", startPos)};
  // A start past the end is clamped: with no requests, position 305 in a 300-byte record comes
  // back as 300.
  const size_t from = std::min(record.size(), static_cast<size_t>(startPos));
  common::io::SpanReader reader(std::span<const uint8_t>(record).subspan(from));
  const ResolveRequest* prev = nullptr;
  size_t i = 0;
  for (; i < requests.size(); ++i) {
    ResolveRequest* req = requests[i];
    if (!opensGroup(prev, *req)) continue;
    if (reader.Remaining() == 0) break;
    auto [w, rerr] = NewWitnessFromReader(reader, false);
    if (rerr) return {0, rerr};
    auto [t, berr] = BuildTrieFromWitness(w, false, false);
    if (berr) return {0, berr};
    const common::Hash hash = t->Hash();
    if (Error herr = hookFunction(req, std::move(t->root), hash)) return {0, herr};
    prev = req;
  }
  // Only the break above leaves i short of the end, so requests[i] opens the first unserved group.
  if (i < requests.size()) {
    return {0, Errorf("no witness left for request {} of block {}, trie limit {}",
                      requests[i]->String(), blockNr, trieLimit)};
  }
  return {static_cast<int64_t>(record.size() - reader.Remaining()), Error()};
}

std::pair<int64_t, Error> Resolver::ResolveStateless(WitnessStorage& storage, uint64_t blockNr,
                                                     uint32_t trieLimit, int64_t startPos) {
  // Groups are found by comparing neighbours, so requests for one node must be adjacent.
  sortRequests();
  return NewResolverStateless(requests, hookSubtrie).RebuildTrie(storage, blockNr, trieLimit,
                                                                 startPos);
}

}  // namespace state::trie
