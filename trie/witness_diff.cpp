// The text diff of two witnesses, operator by operator.
//
// Lines (every one takes index, w1's value, index, w2's value):
//   w1 header %d; w2 header %d                  versions differ
//   w1 operands: %d; w2 operands: %d            counts differ
//   unexpected o1[i] = <type> <fields>; o2[i] = nil        w2 is shorter
//   unexpected o1[i] = <nil> <nil>; o2[i] = <type> <fields>  w1 is shorter
//   o1[i] = <type> <fields>; o2[i] = <o1's type> <nil>    kinds differ
// and one line per differing field of operators of the same kind. The mask
// line has no line break, so whatever follows continues it. Byte strings
// compare by their bytes (absent equals empty), balances by decimal text.
#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>

#include "common/bytes.h"
#include "trie/witness.h"

namespace state::trie {

namespace {

std::span<const uint8_t> View(const std::optional<std::vector<uint8_t>>& b) {
  return b ? std::span<const uint8_t>(*b) : std::span<const uint8_t>();
}

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

class Differ {
 public:
  explicit Differ(std::ostream& out) : out_(out) {}

  template <class... A>
  void Line(fmt::format_string<A...> f, A&&... a) {
    out_ << fmt::format(f, std::forward<A>(a)...);
  }

  void Bytes(const char* pattern, size_t i, std::span<const uint8_t> a,
             std::span<const uint8_t> b) {
    if (!SameBytes(a, b)) {
      out_ << fmt::format(fmt::runtime(pattern), i, common::Bytes2Hex(a), i, common::Bytes2Hex(b));
    }
  }

  void Same(size_t i, const OperatorHash& a, const OperatorHash& b) {
    if (a.Hash != b.Hash) {
      Line("o1[{}].Hash = {}; o2[{}].Hash = {}\n", i, a.Hash.Hex(), i, b.Hash.Hex());
    }
  }
  void Same(size_t i, const OperatorLeafValue& a, const OperatorLeafValue& b) {
    Bytes("leafVal o1[{}].Key = {}; o2[{}].Key = {}\n", i, a.Key, b.Key);
    Bytes("leafVal o1[{}].Value = {}; o2[{}].Value = {}\n", i, View(a.Value), View(b.Value));
  }
  void Same(size_t i, const OperatorExtension& a, const OperatorExtension& b) {
    Bytes("extension o1[{}].Key = {}; o2[{}].Key = {}\n", i, a.Key, b.Key);
  }
  void Same(size_t i, const OperatorLeafAccount& a, const OperatorLeafAccount& b) {
    Bytes("leafAcc o1[{}].Key = {}; o2[{}].Key = {}\n", i, a.Key, b.Key);
    if (a.Nonce != b.Nonce) {
      Line("leafAcc o1[{}].Nonce = {}; o2[{}].Nonce = {}\n", i, a.Nonce, i, b.Nonce);
    }
    const std::string ba = a.Balance.String(), bb = b.Balance.String();
    if (ba != bb) Line("leafAcc o1[{}].Balance = {}; o2[{}].Balance = {}\n", i, ba, i, bb);
    if (a.HasCode != b.HasCode) {
      Line("leafAcc o1[{}].HasCode = {}; o2[{}].HasCode = {}\n", i, a.HasCode, i, b.HasCode);
    }
    if (a.HasStorage != b.HasStorage) {
      Line("leafAcc o1[{}].HasStorage = {}; o2[{}].HasStorage = {}\n", i, a.HasStorage, i,
           b.HasStorage);
    }
  }
  void Same(size_t i, const OperatorBranch& a, const OperatorBranch& b) {
    if (a.Mask != b.Mask) Line("o1[{}].Mask = {}; o2[{}].Mask = {}", i, a.Mask, i, b.Mask);
  }
  void Same(size_t i, const OperatorCode& a, const OperatorCode& b) {
    Bytes("o1[{}].Code = {}; o2[{}].Code = {}\n", i, a.Code, b.Code);
  }
  void Same(size_t, const OperatorEmptyRoot&, const OperatorEmptyRoot&) {}

 private:
  std::ostream& out_;
};

}  // namespace

void Witness::WriteDiff(const Witness& w2, std::ostream& out) const {
  const Witness& w1 = *this;
  Differ d(out);
  if (w1.Header.Version != w2.Header.Version) {
    d.Line("w1 header {}; w2 header {}\n", w1.Header.Version, w2.Header.Version);
  }
  const size_t n1 = w1.Operators.size(), n2 = w2.Operators.size();
  if (n1 != n2) d.Line("w1 operands: {}; w2 operands: {}\n", n1, n2);
  for (size_t i = 0; i < std::max(n1, n2); ++i) {
    if (i >= n2) {
      const WitnessOperator& o1 = w1.Operators[i];
      d.Line("unexpected o1[{}] = {} {}; o2[{}] = nil\n", i, OperatorTypeName(o1),
             OperatorFields(o1, false), i);
      continue;
    }
    const WitnessOperator& o2 = w2.Operators[i];
    if (i >= n1) {
      d.Line("unexpected o1[{}] = {} {}; o2[{}] = {} {}\n", i, "<nil>", "<nil>", i,
             OperatorTypeName(o2), OperatorFields(o2, true));
      continue;
    }
    const WitnessOperator& o1 = w1.Operators[i];
    if (o1.index() != o2.index()) {
      d.Line("o1[{}] = {} {}; o2[{}] = {} {}\n", i, OperatorTypeName(o1),
             OperatorFields(o1, true), i, OperatorTypeName(o1), "<nil>");
      continue;
    }
    std::visit(
        [&](const auto& a) {
          d.Same(i, a, std::get<std::decay_t<decltype(a)>>(o2));
        },
        o1);
  }
}

}  // namespace state::trie
