// The diff lines of two witnesses as golden text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "trie/witness.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;
using common::math::BigInt;

// Golden-text table for WriteDiff: a case holds two witnesses and the exact text their diff must
// give. Diff calls WriteDiff on its first argument, so that one is w1 and o1 in the text and the
// second is w2 and o2. The whole output is compared at once, so the order of lines and the missing
// break after the mask line count as much as the values.
std::string Diff(const Witness& a, const Witness& b) {
  std::ostringstream out;
  a.WriteDiff(b, out);
  return out.str();
}

// Sets the operators alone; the header keeps its default, whose version the "versions" case
// expects to print as 1.
Witness Of(std::vector<WitnessOperator> ops) {
  Witness w;
  w.Operators = std::move(ops);
  return w;
}

// Only the last byte is set, so HashOf(9) prints as 0x, 62 zeros and 09.
common::Hash HashOf(uint8_t last) {
  common::Hash h;
  h[31] = last;
  return h;
}

TEST(WitnessDiff, Lines) {
  const OperatorLeafAccount acc{{1, 16}, 3, BigInt(10), true, false};
  OperatorLeafAccount richer = acc;
  // 10^21 does not fit in 64 bits, so the balance line has to carry a number wider than one
  // machine word.
  richer.Balance = BigInt::FromString("1000000000000000000000", 10).value();
  // Differs from acc in every field except Balance, so this case and the richer one together reach
  // all five account comparisons.
  OperatorLeafAccount other = acc;
  other.Nonce = 4;
  other.HasCode = false;
  other.HasStorage = true;
  // The diff prints keys one byte per nibble, not packed: {1, 2} reads 0102 and {1, 16} reads
  // 0110.
  other.Key = {1, 2};
  Witness v2 = Of({});
  v2.Header.Version = 2;
  struct Case {
    std::string name;
    Witness w1, w2;
    std::string want;
  } cases[] = {
      {"equal", Of({OperatorBranch{3}, acc, OperatorHash{HashOf(1)}}),
       Of({OperatorBranch{3}, acc, OperatorHash{HashOf(1)}}), ""},
      {"versions", Of({}), v2, "w1 header 1; w2 header 2\n"},
      {"w2 shorter", Of({OperatorEmptyRoot{}, OperatorBranch{1}, OperatorCode{{0xab}}}),
       Of({OperatorEmptyRoot{}, OperatorBranch{1}}),
       "w1 operands: 3; w2 operands: 2\n"
       "unexpected o1[2] = trie.OperatorCode {0xab}; o2[2] = nil\n"},
      {"w1 shorter", Of({}), Of({OperatorExtension{{1, 2}}}),
       "w1 operands: 0; w2 operands: 1\n"
       "unexpected o1[0] = <nil> <nil>; o2[0] = trie.OperatorExtension {Key:[1 2]}\n"},
      {"mask line has no line break",
       Of({OperatorEmptyRoot{}, OperatorEmptyRoot{}, OperatorEmptyRoot{}, OperatorEmptyRoot{},
           OperatorBranch{3}, OperatorHash{HashOf(1)}}),
       Of({OperatorEmptyRoot{}, OperatorEmptyRoot{}, OperatorEmptyRoot{}, OperatorEmptyRoot{},
           OperatorBranch{7}, OperatorHash{HashOf(2)}}),
       "o1[4].Mask = 3; o2[4].Mask = 7"
       "o1[5].Hash = 0x0000000000000000000000000000000000000000000000000000000000000001; "
       "o2[5].Hash = 0x0000000000000000000000000000000000000000000000000000000000000002\n"},
      {"leaf key and value", Of({OperatorLeafValue{{1, 2}, Bytes{0xaa}}}),
       Of({OperatorLeafValue{{1, 16}, Bytes{0xbb, 0xcc}}}),
       "leafVal o1[0].Key = 0102; o2[0].Key = 0110\n"
       "leafVal o1[0].Value = aa; o2[0].Value = bbcc\n"},
      {"absent value equals empty", Of({OperatorLeafValue{{}, std::nullopt}}),
       Of({OperatorLeafValue{{}, Bytes{}}}), ""},
      {"absent value against bytes", Of({OperatorLeafValue{{}, std::nullopt}}),
       Of({OperatorLeafValue{{}, Bytes{1}}}), "leafVal o1[0].Value = ; o2[0].Value = 01\n"},
      {"balance only", Of({acc}), Of({richer}),
       "leafAcc o1[0].Balance = 10; o2[0].Balance = 1000000000000000000000\n"},
      {"every other account field", Of({acc}), Of({other}),
       "leafAcc o1[0].Key = 0110; o2[0].Key = 0102\n"
       "leafAcc o1[0].Nonce = 3; o2[0].Nonce = 4\n"
       "leafAcc o1[0].HasCode = true; o2[0].HasCode = false\n"
       "leafAcc o1[0].HasStorage = false; o2[0].HasStorage = true\n"},
      {"extension key", Of({OperatorExtension{{3}}}), Of({OperatorExtension{{4}}}),
       "extension o1[0].Key = 03; o2[0].Key = 04\n"},
      {"code", Of({OperatorCode{{}}}), Of({OperatorCode{{0x60}}}),
       "o1[0].Code = ; o2[0].Code = 60\n"},
      {"kinds differ", Of({OperatorHash{HashOf(9)}, OperatorBranch{1}}),
       Of({OperatorLeafValue{{1}, Bytes{2}}, OperatorBranch{1}}),
       "o1[0] = trie.OperatorHash "
       "{Hash:0x0000000000000000000000000000000000000000000000000000000000000009}; "
       "o2[0] = trie.OperatorHash <nil>\n"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure; EXPECT_EQ then lets the remaining rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Diff(c.w1, c.w2), c.want);
  }
}

}  // namespace
}  // namespace state::trie
