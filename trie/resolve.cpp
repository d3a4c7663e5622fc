// Resolution requests and the hooking of resolved sub-tries.
#include <fmt/format.h>

#include "common/bytes.h"
#include "common/dbutils/keys.h"
#include "common/errors/panic.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/trie.h"

namespace state::trie {

using common::errors::Fatalf;

namespace {

// Being noreturn, it lets the default cases below end without a return value.
[[noreturn]] void UnknownNode(const node* n) { Fatalf("Unknown node: {}", KindName(n)); }

}  // namespace

std::string ResolveRequest::String() const {
  return fmt::format("rr{{t:{},resolveHex:{},resolvePos:{},resolveHash:<{}> }}",
                     common::Bytes2Hex(contract), common::Bytes2Hex(resolveHex), resolvePos,
                     common::Bytes2Hex(resolveHash.View()));
}

std::string ResolveRequestForCode::String() const {
  return fmt::format("rr_code{{addrHash:{:x},codeHash:{:x},bytecode:{}}}", addrHash, codeHash,
                     bytecode);
}

// Copies hex and contract into vectors owned by the request, which therefore outlives the caller's
// buffers, such as the local KeyBuf in NeedResolution. Of the trie it keeps a plain pointer, so
// the trie must outlive the request.
ResolveRequest Trie::NewResolveRequest(std::span<const uint8_t> contract,
                                       std::span<const uint8_t> hex, size_t pos,
                                       std::span<const uint8_t> resolveHash) {
  ResolveRequest r;
  r.t = this;
  r.contract.assign(contract.begin(), contract.end());
  r.resolveHex.assign(hex.begin(), hex.end());
  r.resolvePos = pos;
  r.resolveHash.SetBytes(resolveHash);
  return r;
}

ResolveRequestForCode Trie::NewResolveRequestForCode(const common::Hash& addrHash,
                                                     const common::Hash& codeHash, bool bytecode) {
  return ResolveRequestForCode{this, addrHash, codeHash, bytecode};
}

// Walks key down from the root and asks for a load only when a hashNode blocks the way. A null
// child or a diverging path also ends in false: the key is then known to be absent, and loading
// would not help.
std::pair<bool, std::optional<ResolveRequest>> Trie::NeedResolution(
    std::span<const uint8_t> contract, std::span<const uint8_t> key) {
  KeyBuf path;
  convertKey(key, path);
  Path hex = path.view();
  size_t pos = 0;
  uint64_t incarnation = 0;
  node* n = root.get();
  for (;;) {
    if (n == nullptr) return {false, std::nullopt};
    switch (n->kind()) {
      case Kind::Hash: {
        auto hash = static_cast<hashNode*>(n)->hash.View();
        if (contract.empty()) return {true, NewResolveRequest({}, hex, pos, hash)};
        // The storage trie's own coordinates: the account's nibbles dropped.
        size_t skip = 2 * contract.size();
        // With a 32-byte contract, skip is 64: a hashNode met at pos 66 becomes position 2 of the
        // storage path. The incarnation is the one read from the accountNode passed on the way
        // down.
        auto prefix = common::dbutils::GenerateStoragePrefix(contract, incarnation);
        return {true, NewResolveRequest(prefix, hex.subspan(std::min(skip, hex.size())),
                                        pos - std::min(skip, pos), hash)};
      }
      case Kind::Short: {
        auto* s = static_cast<shortNode*>(n);
        size_t m = prefixLen(hex.subspan(pos), s->Key);
        // A mismatch at the terminator is no divergence. A storage path runs on past the account's
        // leaf: for Key {0, 16} and remaining path {0, 3, ...} m is 1, Key[1] is the terminator,
        // and the walk enters the account with 3 as its next element.
        if (m < s->Key.size() && s->Key[m] != kTerminator) return {false, std::nullopt};
        n = s->Val.get();
        pos += m;
        continue;
      }
      case Kind::Duo: {
        auto* d = static_cast<duoNode*>(n);
        auto [i1, i2] = d->childrenIdx();
        // The path ends at a branch that is already in memory, so there is nothing to load. The
        // test also guards the hex[pos] below.
        if (pos >= hex.size()) return {false, std::nullopt};
        if (hex[pos] == i1) {
          n = d->child1.get();
        } else if (hex[pos] == i2) {
          n = d->child2.get();
        } else {
          return {false, std::nullopt};
        }
        ++pos;
        continue;
      }
      case Kind::Full: {
        if (pos >= hex.size()) return {false, std::nullopt};
        n = static_cast<fullNode*>(n)->Children[hex[pos]].get();
        ++pos;
        continue;
      }
      case Kind::Account: {
        auto* a = static_cast<accountNode*>(n);
        // The key names the account itself, which is present. Otherwise the walk goes on into the
        // storage without advancing pos, as the accountNode takes up no path element.
        if (pos == hex.size()) return {false, std::nullopt};
        incarnation = a->Incarnation;
        n = a->storage.get();
        continue;
      }
      case Kind::Value:
        return {false, std::nullopt};
      default:
        UnknownNode(n);
    }
  }
}

std::pair<bool, std::optional<ResolveRequestForCode>> Trie::NeedResolutonForCode(
    const common::Hash& addrHash, const common::Hash& codeHash, bool bytecode) {
  if (codeHash == EmptyCodeHash) return {false, std::nullopt};
  // Either lookup reports in its second result whether the answer is known. For bytecode false a
  // known size is enough, even when the code is not loaded.
  bool gotValue = bytecode ? GetAccountCode(addrHash.View()).second
                           : GetAccountCodeSize(addrHash.View()).second;
  if (gotValue) return {false, std::nullopt};
  return {true, NewResolveRequestForCode(addrHash, codeHash, bytecode)};
}

// Finds the node at hex together with its parent, which hook needs to replace it. A hashNode or
// valueNode ends the walk early and still counts as found, so callers must look at the kind of n.
Trie::getNodeResult Trie::getNode(Path hex, bool doTouch) {
  size_t pos = 0;
  node* n = root.get();
  node* parent = nullptr;
  uint64_t incarnation = 0;
  bool enteredAccountLeaf = false;
  for (;;) {
    // enteredAccountLeaf grants one more step when the path ends at an account. A full account
    // path thus yields the storage root with the accountNode as parent, and n is null with found
    // true if the account has no storage.
    if (pos >= hex.size() && !enteredAccountLeaf) return {n, parent, true, incarnation};
    if (n == nullptr) return {nullptr, nullptr, false, incarnation};
    switch (n->kind()) {
      case Kind::Hash:
      case Kind::Value:
        return {n, parent, true, incarnation};
      case Kind::Short: {
        auto* s = static_cast<shortNode*>(n);
        size_t m = prefixLen(hex.subspan(pos), s->Key);
        if (m < s->Key.size() && s->Key[m] != kTerminator) return {nullptr, nullptr, false, 0};
        parent = n;
        n = s->Val.get();
        pos += m;
        enteredAccountLeaf = As<accountNode>(n) != nullptr;
        continue;
      }
      case Kind::Duo: {
        auto* d = static_cast<duoNode*>(n);
        // Reports the branch under its own path, hence the first pos elements, before the element
        // that selects the child is consumed.
        if (doTouch) observers.BranchNodeTouched(hex.first(pos));
        auto [i1, i2] = d->childrenIdx();
        parent = n;
        if (hex[pos] == i1) {
          n = d->child1.get();
        } else if (hex[pos] == i2) {
          n = d->child2.get();
        } else {
          return {nullptr, nullptr, false, incarnation};
        }
        ++pos;
        continue;
      }
      case Kind::Full: {
        if (doTouch) observers.BranchNodeTouched(hex.first(pos));
        parent = n;
        n = static_cast<fullNode*>(n)->Children[hex[pos]].get();
        if (n == nullptr) return {nullptr, nullptr, false, incarnation};
        ++pos;
        continue;
      }
      case Kind::Account: {
        auto* a = static_cast<accountNode*>(n);
        enteredAccountLeaf = false;
        incarnation = a->Incarnation;
        parent = n;
        n = a->storage.get();
        continue;
      }
      default:
        UnknownNode(n);
    }
  }
}

// Puts n in the place of the hashNode at hex, or into an empty place that getNode reports as
// found. hex must end exactly at that place, because its last element selects the slot in a branch
// parent. On false the trie's links are unchanged and n, taken by value, is given up.
bool Trie::hook(Path hex, NodePtr n) {
  getNodeResult r = getNode(hex, true);
  if (!r.found) return false;
  // A place that already holds a loaded node is never overwritten.
  if (r.n != nullptr && r.n->kind() != Kind::Hash) return false;
  // The hashNode leaves the map with its place (a hooked sub-trie that held
  // it entered it under its hash).
  evictNodeFromHashMap(r.n);
  // Must come before the moves below, after which n is null. The incarnation is that of the
  // account whose storage the path entered, or 0 within the account trie.
  touchAll(n.get(), hex, false, r.incarnation);
  // No parent means that the root itself was the hashNode or was empty.
  if (r.parent == nullptr) {
    root = std::move(n);
    return true;
  }
  switch (r.parent->kind()) {
    case Kind::Short:
      static_cast<shortNode*>(r.parent)->Val = std::move(n);
      return true;
    case Kind::Duo: {
      auto* d = static_cast<duoNode*>(r.parent);
      auto [i1, i2] = d->childrenIdx();
      // For hex {1, 0, 3} the parent is the branch at {1, 0}, and 3 must be one of its two
      // indices.
      if (hex.back() == i1) {
        d->child1 = std::move(n);
      } else if (hex.back() == i2) {
        d->child2 = std::move(n);
      } else {
        return false;
      }
      return true;
    }
    case Kind::Full:
      static_cast<fullNode*>(r.parent)->Children[hex.back()] = std::move(n);
      return true;
    case Kind::Account:
      static_cast<accountNode*>(r.parent)->storage = std::move(n);
      return true;
    default:
      return false;
  }
}

}  // namespace state::trie
