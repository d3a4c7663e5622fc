#include "trie/witness_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "trie/encoding.h"
#include "trie/hasher.h"
#include "trie/trie.h"

namespace state::trie {

namespace {

using common::Bytes2Hex;

// Code and storage of an account that has neither are left out of its
// witness sequence.
bool IsPlain(const accountNode& a) { return a.IsEmptyRoot() && a.IsEmptyCodeHash(); }

std::span<const uint8_t> WithoutTerminator(std::span<const uint8_t> key) {
  return !key.empty() && key.back() == kTerminator ? key.first(key.size() - 1) : key;
}

template <class... A>
void Trace(fmt::format_string<A...> f, A&&... a) {
  std::fputs(fmt::format(f, std::forward<A>(a)...).c_str(), stdout);
}

// The path buffer grown by a fragment for the duration of a child's walk.
class PathExtension {
 public:
  PathExtension(std::vector<uint8_t>& path, std::span<const uint8_t> fragment)
      : path_(path), size_(path.size()) {
    path.insert(path.end(), fragment.begin(), fragment.end());
  }
  PathExtension(std::vector<uint8_t>& path, uint8_t nibble) : path_(path), size_(path.size()) {
    path.push_back(nibble);
  }
  ~PathExtension() { path_.resize(size_); }
  PathExtension(const PathExtension&) = delete;
  PathExtension& operator=(const PathExtension&) = delete;

 private:
  std::vector<uint8_t>& path_;
  size_t size_;
};

// The walk is bound by the latency of the scattered nodes. A branch low in
// the trie holds leaves, whose key and value node are the
// next lines the walk needs: ask for them a level at a time, over all
// children at once, rather than miss on each in turn.
node* Ptr(const NodePtr& p) { return p.get(); }
node* Ptr(node* p) { return p; }

template <class Children>
void PrefetchChildren(const Children& children) {
  for (const auto& c : children) {
    if (Ptr(c) != nullptr) __builtin_prefetch(Ptr(c));
  }
  for (const auto& c : children) {
    if (auto* s = As<shortNode>(Ptr(c))) {
      __builtin_prefetch(s->Val.get());
      __builtin_prefetch(s->Key.data());
    }
  }
  for (const auto& c : children) {
    if (auto* s = As<shortNode>(Ptr(c))) {
      if (auto* a = As<accountNode>(s->Val.get()))
        __builtin_prefetch(a->Balance.mpz().get_mpz_t()->_mp_d);
    }
  }
}

// A new operator of kind Op at the end of ops.
template <class Op>
Op& Emplace(std::vector<WitnessOperator>& ops) {
  return std::get<Op>(ops.emplace_back(std::in_place_type<Op>));
}

}  // namespace

std::pair<Witness, Error> WitnessBuilder::Build(const MerklePathLimiter* limiter) {
  path_.clear();
  Error err = makeBlockWitness(root_, limiter, true);
  Witness w;
  w.Operators = std::move(operands_);
  operands_.clear();
  return {std::move(w), err};
}

Error WitnessBuilder::makeBlockWitness(node* nd, const MerklePathLimiter* limiter, bool force) {
  if (nd == nullptr) return Error();
  switch (nd->kind()) {
    case Kind::Hash: {
      auto* h = static_cast<hashNode*>(nd);
      if (limiter == nullptr || limiter->HashOnly->HashOnly(path_)) {
        addHashOp(h->hash.View());
        return Error();
      }
      // A touched full key ending at the node (an account whose storage the
      // block did not read) needs nothing below it: the node may stand when
      // no marked key continues past the path.
      // A view of the key itself, unchanged by the cursor's moves.
      std::span<const uint8_t> current = limiter->HashOnly->Current();
      if (!MarkedBelow(*limiter->HashOnly, path_)) {
        addHashOp(h->hash.View());
        return Error();
      }
      return common::errors::Errorf("unexpected hashNode: {}, at hex: {}, rs.Current: {} ({})",
                                    h->String(), Bytes2Hex(path_), Bytes2Hex(current),
                                    path_.size());
    }
    case Kind::Short: {
      auto* s = static_cast<shortNode*>(nd);
      __builtin_prefetch(s->Val.get());
      __builtin_prefetch(s->Key.data());
      if (auto* v = As<valueNode>(s->Val.get())) {
        addLeafOp(s->Key, v->value);
        return Error();
      }
      PathExtension ext(path_, WithoutTerminator(s->Key));
      if (auto* a = As<accountNode>(s->Val.get())) return accountSequence(s->Key, *a, limiter);
      if (Error err = makeBlockWitness(s->Val.get(), limiter, false)) return err;
      addExtensionOp(s->Key);
      return Error();
    }
    case Kind::Duo: {
      auto* d = static_cast<duoNode*>(nd);
      bool hashOnly = limiter != nullptr && limiter->HashOnly->HashOnly(path_);
      if (trace_) Trace("b.hashOnly.HashOnly({}) -> {}\n", Bytes2Hex(path_), hashOnly);
      if (hashOnly) {
        auto [h, err] = makeHashNode(nd, force, limiter->HashFunc);
        if (err) return err;
        addHashOp(h.View());
        return Error();
      }
      PrefetchChildren(std::array<node*, 2>{d->child1.get(), d->child2.get()});
      auto [i1, i2] = d->childrenIdx();
      {
        PathExtension ext(path_, i1);
        if (Error err = makeBlockWitness(d->child1.get(), limiter, false)) return err;
      }
      {
        PathExtension ext(path_, i2);
        if (Error err = makeBlockWitness(d->child2.get(), limiter, false)) return err;
      }
      addBranchOp(d->mask);
      return Error();
    }
    case Kind::Full: {
      auto* f = static_cast<fullNode*>(nd);
      if (limiter != nullptr && limiter->HashOnly->HashOnly(path_)) {
        auto [h, err] = makeHashNode(nd, force, limiter->HashFunc);
        if (err) return err;
        addHashOp(h.View());
        return Error();
      }
      // The children are scattered over the heap: ask for all of them at
      // once rather than miss on each in turn.
      PrefetchChildren(f->Children);
      uint32_t mask = 0;
      for (uint8_t i = 0; i < 17; ++i) {
        node* c = f->Children[i].get();
        if (c == nullptr) continue;
        mask |= 1u << i;
        PathExtension ext(path_, i);
        if (Error err = makeBlockWitness(c, limiter, false)) return err;
      }
      addBranchOp(mask);
      return Error();
    }
    case Kind::Account: {
      // The key is the path, which the storage walk extends: keep a copy.
      std::vector<uint8_t> key = path_;
      return accountSequence(key, *static_cast<accountNode*>(nd), limiter);
    }
    case Kind::Value:
      addLeafOp(path_, static_cast<valueNode*>(nd)->value);
      return Error();
    default:
      return common::errors::Errorf("unexpected node type: {}", KindName(nd));
  }
}

Error WitnessBuilder::accountSequence(std::span<const uint8_t> key, accountNode& a,
                                      const MerklePathLimiter* limiter) {
  if (IsPlain(a)) {
    addAccountLeafOp(key, a, false);
    return Error();
  }
  if (Error err = processAccountCode(a, limiter != nullptr ? limiter->HashOnly : nullptr))
    return err;
  if (Error err = processAccountStorage(a, limiter)) return err;
  addAccountLeafOp(key, a, true);
  return Error();
}

Error WitnessBuilder::processAccountCode(const accountNode& a, HashOnlyQuery* hashOnly) {
  // path_ is the account's path here. Whether the trie holds the code says
  // only what earlier blocks loaded; an account whose code this block read
  // always holds it, since resolution loads it.
  if (!a.code || (hashOnly != nullptr && !hashOnly->IsCodeTouched(path_))) {
    addHashOp(a.CodeHash.View());
  } else {
    addCodeOp(a.code->code);
  }
  return Error();
}

Error WitnessBuilder::processAccountStorage(accountNode& a, const MerklePathLimiter* limiter) {
  if (!a.storage) {
    addEmptyRoot();
    return Error();
  }
  // Storage the block did not touch is its root hash, whether earlier
  // blocks left the sub-trie in memory or not. The account's own key ends
  // at this path, so the set's answer for the path itself would be no.
  if (limiter != nullptr && !MarkedBelow(*limiter->HashOnly, path_)) {
    auto [h, err] = makeHashNode(a.storage.get(), true, limiter->HashFunc);
    if (err) return err;
    addHashOp(h.View());
    return Error();
  }
  return makeBlockWitness(a.storage.get(), limiter, true);
}

std::pair<common::Hash, Error> WitnessBuilder::makeHashNode(node* n, bool force,
                                                            const HashNodeFunc& f) {
  if (auto* h = As<hashNode>(n)) return {h->hash, Error()};
  common::Hash out;
  // A hashed reference cached by the last hashing is what f would give.
  if (std::span<const uint8_t> ref = n->reference(); ref.size() == out.size()) {
    std::memcpy(out.data(), ref.data(), ref.size());
    return {out, Error()};
  }
  auto [len, err] = f(n, force, std::span<uint8_t>(out.data(), out.size()));
  if (err) return {common::Hash(), err};
  return {out, Error()};
}

void WitnessBuilder::addLeafOp(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  if (trace_) Trace("LEAF_VALUE: k {} v:{}\n", Bytes2Hex(key), Bytes2Hex(value));
  auto& op = Emplace<OperatorLeafValue>(operands_);
  op.Key.assign(key.begin(), key.end());
  op.Value.emplace(value.begin(), value.end());
}

void WitnessBuilder::addAccountLeafOp(std::span<const uint8_t> key, const accountNode& a,
                                      bool contract) {
  if (trace_) Trace("LEAF_ACCOUNT: k {} acc:{}\n", Bytes2Hex(key), a.String());
  auto& op = Emplace<OperatorLeafAccount>(operands_);
  op.Key.assign(key.begin(), key.end());
  op.Nonce = a.Nonce;
  if (a.Balance.Sign() < 0) {
    op.Balance = a.Balance.Abs();
  } else {
    op.Balance = a.Balance;
  }
  op.HasCode = op.HasStorage = contract;
}

void WitnessBuilder::addExtensionOp(std::span<const uint8_t> key) {
  if (trace_) Trace("EXTENSION: k {}\n", Bytes2Hex(key));
  Emplace<OperatorExtension>(operands_).Key.assign(key.begin(), key.end());
}

void WitnessBuilder::addBranchOp(uint32_t mask) {
  if (trace_) Trace("BRANCH: mask={:b}\n", mask);
  Emplace<OperatorBranch>(operands_).Mask = mask;
}

void WitnessBuilder::addHashOp(std::span<const uint8_t> hash) {
  if (trace_) Trace("HASH: type: []uint8 v {}\n", Bytes2Hex(hash));
  auto& op = Emplace<OperatorHash>(operands_);
  const size_t n = std::min(hash.size(), op.Hash.size());
  std::memcpy(op.Hash.data() + op.Hash.size() - n, hash.data() + hash.size() - n, n);
}

void WitnessBuilder::addCodeOp(std::span<const uint8_t> code) {
  if (trace_) Trace("CODE: len={}\n", code.size());
  Emplace<OperatorCode>(operands_).Code.assign(code.begin(), code.end());
}

void WitnessBuilder::addEmptyRoot() {
  if (trace_) std::fputs("EMPTY ROOT\n", stdout);
  Emplace<OperatorEmptyRoot>(operands_);
}

std::pair<Witness, Error> extractWitnessFromRootNode(node* root, uint64_t blockNr, bool trace,
                                                     HashOnlyQuery* hashOnly) {
  WitnessBuilder b = NewWitnessBuilder(root, blockNr, trace);
  if (hashOnly == nullptr) return b.Build(nullptr);
  HasherPtr h = newHasher(false);
  MerklePathLimiter limiter{hashOnly, [hs = h.get()](node* n, bool force, std::span<uint8_t> to) {
                              return hs->hash(n, force, to);
                            }};
  return b.Build(&limiter);
}

std::pair<Witness, Error> Trie::ExtractWitness(uint64_t blockNr, bool trace, ResolveSet* rs) {
  return extractWitnessFromRootNode(root.get(), blockNr, trace, rs);
}

std::pair<Witness, Error> Trie::ExtractWitnessForPrefix(Path prefix, uint64_t blockNr, bool trace,
                                                        ResolveSet* rs) {
  getNodeResult r = getNode(prefix, false);
  if (!r.found || r.n == nullptr) return {Witness(), ErrNoDataForPrefix};
  return extractWitnessFromRootNode(r.n, blockNr, trace, rs);
}

}  // namespace state::trie
