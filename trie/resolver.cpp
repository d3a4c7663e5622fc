/*
 * Resolves queued requests by sorting them, having a rebuilder produce the sub-tries and linking
 * each into the trie that asked for it. A resolve call first picks the hook, with or without
 * witness collection, then sorts, and hands both to the rebuilder. Requested code is attached
 * last, and not at all if the rebuild fails. Requests are held as plain pointers, and the hook may
 * write a node's encoding back into them.
 */
#include "trie/resolver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "common/bytes.h"
#include "metrics/timer.h"
#include "trie/encoding.h"
#include "trie/hasher.h"
#include "trie/resolver_stateful.h"
#include "trie/resolver_stateful_cached.h"
#include "trie/trie.h"
#include "trie/witness_builder.h"

namespace state::trie {

using common::errors::Errorf;

namespace {

// Orders bytes lexicographically, a proper prefix first. memcmp is skipped for length zero because
// an empty vector's data() may be null.
int compareBytes(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  const size_t n = std::min(na, nb);
  const int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c;
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

}  // namespace

bool RequestLess(const ResolveRequest& a, const ResolveRequest& b) {
  const int c = compareBytes(a.contract.data(), a.contract.size(), b.contract.data(),
                             b.contract.size());
  if (c != 0) return c < 0;
  // Nibbles from resolvePos on are ignored, so this orders the paths of the requested nodes. With
  // equal contracts, {1, 2} and {1, 5} both at position 1 compare equal; at position 2 either one
  // sorts after them. resolveHex must hold at least resolvePos nibbles.
  const size_t m = std::min(a.resolvePos, b.resolvePos);
  const int d = compareBytes(a.resolveHex.data(), m, b.resolveHex.data(), m);
  if (d != 0) return d < 0;
  return a.resolvePos < b.resolvePos;
}

Error hookSubtrie(ResolveRequest* req, NodePtr root, const common::Hash& hash) {
  // The encoding is taken while root is still owned here; the hook call below moves it away. An
  // error returns before anything is linked.
  if (req->RequiresRLP) {
    HasherPtr h = newHasher(false);
    auto [enc, err] = h->hashChildren(root.get(), 0);
    if (err) return err;
    req->NodeRLP.assign(enc.begin(), enc.end());
  }
  std::vector<uint8_t> hookHex;
  if (!req->contract.empty()) {
    hookHex = keybytesToHex(req->contract);
    // Drops the terminator and the 16 nibbles of the 8-byte incarnation, which are not part of the
    // trie path: a 40-byte contract gives 81 nibbles, of which the account's 64 remain. A
    // non-empty contract must have at least those 8 bytes.
    hookHex.resize(hookHex.size() - 17);
  }
  hookHex.insert(hookHex.end(), req->resolveHex.begin(), req->resolveHex.begin() + req->resolvePos);
  req->t->hook(hookHex, std::move(root));
  if (req->resolveHash != common::Hash() && req->resolveHash != hash) {
    return Errorf("mismatching hash: <{}>  {} for prefix {}, resolveHex {}, resolvePos {}",
                  common::Bytes2Hex(req->resolveHash.View()), common::Bytes2Hex(hash.View()),
                  common::Bytes2Hex(req->contract), common::Bytes2Hex(req->resolveHex),
                  req->resolvePos);
  }
  return Error();
}

ResolveTimerScope::~ResolveTimerScope() { timer_->UpdateSince(start_); }

Resolver::Resolver(int tl, bool forAccounts, uint64_t bn)
    : accounts(forAccounts), blockNr(bn), topLevels(tl) {}

// Also switches historical and witness collection off, so both must be set again after a Reset.
// The requests themselves are not freed.
void Resolver::Reset(int tl, bool forAccounts, uint64_t bn) {
  topLevels = tl;
  accounts = forAccounts;
  blockNr = bn;
  requests.clear();
  codeRequests.clear();
  witnesses.clear();
  historical = false;
  collectWitnesses = false;
}

std::vector<Witness> Resolver::PopCollectedWitnesses() { return std::exchange(witnesses, {}); }

bool Resolver::Less(size_t i, size_t j) const { return RequestLess(*requests[i], *requests[j]); }

void Resolver::Print() const {
  for (const ResolveRequest* r : requests) std::printf("%s\n", r->String().c_str());
}

void Resolver::sortRequests() {
  // Stable, so requests for the same node keep the order in which they were added.
  std::stable_sort(requests.begin(), requests.end(),
                   [](const ResolveRequest* a, const ResolveRequest* b) { return RequestLess(*a, *b); });
}

HookFunction Resolver::hookFunction() {
  if (collectWitnesses) {
    // Captures this, so the resolver must stay alive and in place while the hook is in use.
    return [this](ResolveRequest* req, NodePtr root, const common::Hash& hash) {
      return extractWitnessAndHookSubtrie(req, std::move(root), hash);
    };
  }
  return hookSubtrie;
}

Error Resolver::extractWitnessAndHookSubtrie(ResolveRequest* req, NodePtr root,
                                             const common::Hash& hash) {
  // Must run before root is moved into the trie. If it fails, the sub-trie is not hooked; a hash
  // mismatch found afterwards leaves the witness recorded. The witness gets the resolver's own
  // blockNr, not the bn of the resolve call.
  auto [w, err] = extractWitnessFromRootNode(root.get(), blockNr, false, nullptr);
  if (err) return Errorf("error while extracting witness for resolver: {}", err);
  witnesses.push_back(std::move(w));
  return hookSubtrie(req, std::move(root), hash);
}

Error Resolver::ResolveWithDb(ethdb::Database* db, uint64_t bn, bool trace) {
  // The historical path takes no trace flag, so trace has no effect there.
  if (historical) return ResolveStateful(db, bn);
  return ResolveStatefulCached(db, bn, trace);
}

Error Resolver::ResolveStatefulCached(ethdb::Database* db, uint64_t bn, bool trace) {
  HookFunction hook = hookFunction();
  sortRequests();
  auto r = NewResolverStatefulCached(topLevels, requests, std::move(hook));
  if (Error err = r->RebuildTrie(db, bn, accounts, historical, trace)) return err;
  return AttachRequestedCode(db, codeRequests);
}

Error Resolver::ResolveStateful(ethdb::Database* db, uint64_t bn) {
  HookFunction hook = hookFunction();
  sortRequests();
  auto r = NewResolverStateful(topLevels, requests, std::move(hook));
  if (Error err = r->RebuildTrie(db, bn, accounts, historical)) return err;
  return AttachRequestedCode(db, codeRequests);
}

}  // namespace state::trie
