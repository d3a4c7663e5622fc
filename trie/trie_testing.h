// Test helpers of the trie, shared by the trie's tests and by later tests
// that build on it:
//
//   RecordingObserver  every event as one line of text, in order.
//   ShapeDiff          the first difference between two sub-tries.
//   BranchRuleViolation  a branch that breaks the two-children rule.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "trie/node.h"
#include "trie/observer.h"

namespace state::trie::testing {

// Records events as "Kind path[ number]", the path as two hex digits per
// nibble ("Touched 0a01", "Created " for the root, "CodeSize 0a 5").
class RecordingObserver : public Observer {
 public:
  std::vector<std::string> events;

  // Returns the events so far and forgets them.
  std::vector<std::string> Take() { return std::exchange(events, {}); }

  void BranchNodeCreated(Path hex) override { Add("Created", hex); }
  void BranchNodeDeleted(Path hex) override { Add("Deleted", hex); }
  void BranchNodeLoaded(Path hex, uint64_t inc) override { Add("Loaded", hex, inc); }
  void BranchNodeTouched(Path hex) override { Add("Touched", hex); }
  void CodeNodeCreated(Path hex, uint64_t size) override { Add("CodeCreated", hex, size); }
  void CodeNodeDeleted(Path hex) override { Add("CodeDeleted", hex); }
  void CodeNodeSizeChanged(Path hex, uint64_t size) override { Add("CodeSize", hex, size); }
  void CodeNodeTouched(Path hex) override { Add("CodeTouched", hex); }
  void WillUnloadBranchNode(Path key, const common::Hash& h, uint64_t inc) override {
    events.push_back(fmt::format("WillUnload {} {:x} {}", common::Bytes2Hex(key), h, inc));
  }

 private:
  void Add(const char* what, Path hex) {
    events.push_back(fmt::format("{} {}", what, common::Bytes2Hex(hex)));
  }
  void Add(const char* what, Path hex, uint64_t n) {
    events.push_back(fmt::format("{} {} {}", what, common::Bytes2Hex(hex), n));
  }
};

namespace detail {

inline std::string Here(const std::string& path) { return path.empty() ? "root" : path; }

inline std::string ShapeDiffAt(const node* a, const node* b, const std::string& at) {
  if (a == nullptr || b == nullptr || a->kind() != b->kind()) {
    if (a == nullptr && b == nullptr) return "";
    return fmt::format("{}: {} vs {}", Here(at), KindName(a), KindName(b));
  }
  switch (a->kind()) {
    case Kind::Full: {
      auto* x = static_cast<const fullNode*>(a);
      auto* y = static_cast<const fullNode*>(b);
      for (int i = 0; i < 17; ++i) {
        std::string d =
            ShapeDiffAt(x->Children[i].get(), y->Children[i].get(), fmt::format("{}{:02x}", at, i));
        if (!d.empty()) return d;
      }
      return "";
    }
    case Kind::Duo: {
      auto* x = static_cast<const duoNode*>(a);
      auto* y = static_cast<const duoNode*>(b);
      if (x->mask != y->mask)
        return fmt::format("{}: mask {:x} vs {:x}", Here(at), x->mask, y->mask);
      auto [i1, i2] = x->childrenIdx();
      std::string d =
          ShapeDiffAt(x->child1.get(), y->child1.get(), fmt::format("{}{:02x}", at, i1));
      if (!d.empty()) return d;
      return ShapeDiffAt(x->child2.get(), y->child2.get(), fmt::format("{}{:02x}", at, i2));
    }
    case Kind::Short: {
      auto* x = static_cast<const shortNode*>(a);
      auto* y = static_cast<const shortNode*>(b);
      if (x->Key != y->Key) {
        return fmt::format("{}: key {} vs {}", Here(at), common::Bytes2Hex(x->Key),
                           common::Bytes2Hex(y->Key));
      }
      return ShapeDiffAt(x->Val.get(), y->Val.get(), at + common::Bytes2Hex(x->Key));
    }
    case Kind::Hash:
      if (static_cast<const hashNode*>(a)->hash == static_cast<const hashNode*>(b)->hash) return "";
      return fmt::format("{}: hashes differ", Here(at));
    case Kind::Value:
      if (static_cast<const valueNode*>(a)->value == static_cast<const valueNode*>(b)->value)
        return "";
      return fmt::format("{}: values differ", Here(at));
    case Kind::Code:
      if (static_cast<const codeNode*>(a)->code == static_cast<const codeNode*>(b)->code) return "";
      return fmt::format("{}: codes differ", Here(at));
    case Kind::Account: {
      auto* x = static_cast<const accountNode*>(a);
      auto* y = static_cast<const accountNode*>(b);
      if (!x->Equals(*y)) return fmt::format("{}: account records differ", Here(at));
      if ((x->code == nullptr) != (y->code == nullptr) ||
          (x->code && x->code->code != y->code->code)) {
        return fmt::format("{}: loaded code differs", Here(at));
      }
      return ShapeDiffAt(x->storage.get(), y->storage.get(), at + "/");
    }
  }
  return "";
}

}  // namespace detail

// Empty when a and b have the same shape: the same kinds at the same places,
// the same short keys and duo masks, equal values, hashes, account records,
// loaded code and storage sub-tries. Cached references, rootCorrect and
// codeSize are history, not content, and are not compared. Otherwise the
// path of the first difference (hex digits per nibble, "/" entering storage)
// and what differs.
inline std::string ShapeDiff(const node* a, const node* b) { return detail::ShapeDiffAt(a, b, ""); }

// Empty when every duoNode below n has two children at the two indexes of
// its mask and, with strict set, every fullNode has at least three children
// (as in tries made only by insertions and deletions); else the first
// offending branch.
inline std::string BranchRuleViolation(const node* n, bool strict, const std::string& at = "") {
  if (n == nullptr) return "";
  switch (n->kind()) {
    case Kind::Duo: {
      auto* d = static_cast<const duoNode*>(n);
      if (__builtin_popcount(d->mask) != 2 || !d->child1 || !d->child2) {
        return fmt::format("{}: duoNode with mask {:x}", detail::Here(at), d->mask);
      }
      auto [i1, i2] = d->childrenIdx();
      std::string v = BranchRuleViolation(d->child1.get(), strict, fmt::format("{}{:02x}", at, i1));
      if (!v.empty()) return v;
      return BranchRuleViolation(d->child2.get(), strict, fmt::format("{}{:02x}", at, i2));
    }
    case Kind::Full: {
      auto* f = static_cast<const fullNode*>(n);
      int count = 0;
      for (int i = 0; i < 17; ++i) {
        if (!f->Children[i]) continue;
        ++count;
        std::string v =
            BranchRuleViolation(f->Children[i].get(), strict, fmt::format("{}{:02x}", at, i));
        if (!v.empty()) return v;
      }
      if (strict && count < 3)
        return fmt::format("{}: fullNode with {} children", detail::Here(at), count);
      return "";
    }
    case Kind::Short: {
      auto* s = static_cast<const shortNode*>(n);
      return BranchRuleViolation(s->Val.get(), strict, at + common::Bytes2Hex(s->Key));
    }
    case Kind::Account:
      return BranchRuleViolation(static_cast<const accountNode*>(n)->storage.get(), strict,
                                 at + "/");
    default:
      return "";
  }
}

}  // namespace state::trie::testing
