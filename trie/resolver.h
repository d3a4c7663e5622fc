// The queue of resolution requests and its entry points.
//
// A Resolver collects the requests a trie makes for unloaded sub-tries and
// codes, sorts them so that requests for one node sit together, rebuilds the
// sub-tries from the database and hooks them into their tries. With witness
// collection on, each rebuilt sub-trie is recorded as a witness first.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "ethdb/interface.h"
#include "trie/node.h"
#include "trie/resolve_request.h"
#include "trie/witness.h"

namespace state::metrics {
class Timer;
}

namespace state::trie {

// Records the time from its making to its end in a resolver timer.
class ResolveTimerScope {
 public:
  explicit ResolveTimerScope(const std::shared_ptr<metrics::Timer>& t)
      : timer_(t), start_(std::chrono::steady_clock::now()) {}
  ~ResolveTimerScope();
  ResolveTimerScope(const ResolveTimerScope&) = delete;
  ResolveTimerScope& operator=(const ResolveTimerScope&) = delete;

 private:
  const std::shared_ptr<metrics::Timer>& timer_;
  std::chrono::steady_clock::time_point start_;
};

// Takes a rebuilt sub-trie (root and its hash) for the node a request names.
using HookFunction = std::function<Error(ResolveRequest* req, NodePtr root, const common::Hash& hash)>;

// The plain hook: links root in place of the request's hash node, then checks
// the hash. A mismatching sub-trie stays hooked and the error is returned.
// A zero resolveHash stands for an empty one and is not checked.
Error hookSubtrie(ResolveRequest* req, NodePtr root, const common::Hash& hash);

class WitnessStorage;

class Resolver {
 public:
  Resolver(int topLevels, bool forAccounts, uint64_t blockNr);

  void Reset(int topLevels, bool forAccounts, uint64_t blockNr);
  void SetHistorical(bool h) { historical = h; }
  void CollectWitnesses(bool c) { collectWitnesses = c; }
  // The request is kept by reference; it must outlive the resolution.
  void AddRequest(ResolveRequest* req) { requests.push_back(req); }
  void AddCodeRequest(ResolveRequestForCode* req) { codeRequests.push_back(req); }
  std::vector<Witness> PopCollectedWitnesses();

  // The request order: contract bytes, then the first min(resolvePos)
  // nibbles, then the shallower request first.
  size_t Len() const { return requests.size(); }
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j) { std::swap(requests[i], requests[j]); }
  // One line per request in the current order, on standard output.
  void Print() const;

  Error ResolveWithDb(ethdb::Database* db, uint64_t blockNr, bool trace);
  Error ResolveStateful(ethdb::Database* db, uint64_t blockNr);
  Error ResolveStatefulCached(ethdb::Database* db, uint64_t blockNr, bool trace);
  // Serves the requests from the stored witnesses of blockNr, reading from
  // startPos; returns the position for the next phase (0 on failure). Code
  // requests are not served here.
  std::pair<int64_t, Error> ResolveStateless(WitnessStorage& storage, uint64_t blockNr,
                                             uint32_t trieLimit, int64_t startPos);

  // The collecting hook, bound to this resolver.
  Error extractWitnessAndHookSubtrie(ResolveRequest* req, NodePtr root, const common::Hash& hash);

  bool accounts = false;
  bool historical = false;
  bool collectWitnesses = false;
  uint64_t blockNr = 0;
  int topLevels = 0;
  std::vector<ResolveRequest*> requests;
  std::vector<ResolveRequestForCode*> codeRequests;
  std::vector<Witness> witnesses;

 private:
  HookFunction hookFunction();
  void sortRequests();
};

inline Resolver NewResolver(int topLevels, bool forAccounts, uint64_t blockNr) {
  return Resolver(topLevels, forAccounts, blockNr);
}

// Whether request a sorts before request b in the resolver's order.
bool RequestLess(const ResolveRequest& a, const ResolveRequest& b);

}  // namespace state::trie
