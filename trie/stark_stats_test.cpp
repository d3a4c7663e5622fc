// Hash-input statistics: the input lengths the builder counts, and the
// histograms of small witnesses.
#include <gtest/gtest.h>

#include <sstream>

#include "trie/encoding.h"
#include "trie/stark_stats.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;
using rlphacks::RlpSerializableBytes;

// 64 nibbles and the terminator: a 33-byte compact key behind its prefix.
const Bytes kAccountKey = [] {
  Bytes k(64, 7);
  k.push_back(16);
  return k;
}();

std::string Histogram(const StarkStatsBuilder& b) {
  std::ostringstream out;
  b.WriteHistogram(out);
  return out.str();
}

TEST(StarkStatsBuilder, InputLengths) {
  struct Case {
    const char* name;
    std::function<Error(StarkStatsBuilder&)> ops;
    std::vector<int> stack;
    std::string histogram;
  } cases[] = {
      // [0x30, 0x01]: 3 bytes, embedded in the branch; a 40-byte value makes
      // a 44-byte leaf, 32 in the branch: 17 + 3 + 32 behind one prefix byte.
      {"short and long leaf under a branch",
       [](StarkStatsBuilder& b) {
         Bytes one{1}, long40(40, 9);
         b.leaf(2, Bytes{0, 16}, RlpSerializableBytes(one));
         b.leafHash(2, Bytes{1, 16}, RlpSerializableBytes(long40));
         return b.branch(0b11);
       },
       {32},
       "1\n53 1\n"},
      // Nonce and balance 0: a 70-byte account encoding, 2 prefix bytes, the
      // 34-byte key: 106 behind two prefix bytes.
      {"field set 3 consumes nothing",
       [](StarkStatsBuilder& b) {
         b.hash({});
         return b.accountLeaf(65, kAccountKey, 0, 0, 0, 0, AccountFieldSetNotContract);
       },
       {32, 32},
       "1\n108 1\n"},
      {"field set 15 consumes two",
       [](StarkStatsBuilder& b) {
         b.hash({});
         b.code(Bytes{0x60});
         b.emptyRoot();
         return b.accountLeafHash(65, kAccountKey, 0, 0, 0, 0, AccountFieldSetContract);
       },
       {32, 32},
       "1\n108 1\n"},
      {"a negative balance is measured by its magnitude",
       [](StarkStatsBuilder& b) {
         b.accountLeaf(65, kAccountKey, 0, -256, 0, 0, AccountFieldSetNotContract);
         return b.accountLeaf(65, kAccountKey, 0, 256, 0, 0, AccountFieldSetNotContract);
       },
       {32, 32},
       "2\n110 2\n"},
      // Key 1 2 3 without terminator: 0x11 0x23 behind 0x82; 3 + 33.
      {"extension, lengths in numeric order",
       [](StarkStatsBuilder& b) {
         b.accountLeaf(65, kAccountKey, 0, 0, 0, 0, AccountFieldSetNotContract);
         b.extension(Bytes{1, 2, 3});
         b.hash({});
         return b.branch(0b11);
       },
       {32},
       "3\n37 1\n83 1\n108 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StarkStatsBuilder b = NewStarkStatsBuilder();
    ASSERT_FALSE(c.ops(b));
    EXPECT_EQ(b.sizeStack, c.stack);
    EXPECT_EQ(Histogram(b), c.histogram);
  }
}

TEST(StarkStatsBuilder, TooFewEntriesAreErrors) {
  StarkStatsBuilder b;
  EXPECT_EQ(b.extension(Bytes{1}).Message(), "extension: 0 entries on the stack, 1 needed");
  b.hash({});
  EXPECT_EQ(b.branch(0b11).Message(), "branch: 1 entries on the stack, 2 needed");
  EXPECT_EQ(b.accountLeaf(1, Bytes{16}, 0, 0, 0, 0, AccountFieldSetContract).Message(),
            "accountLeaf: 1 entries on the stack, 2 needed");
  EXPECT_EQ(b.sizeStack, std::vector<int>{32});
  EXPECT_EQ(Histogram(b), "0\n");
}

std::string Replay(const Witness& w, bool trace = false) {
  std::ostringstream out;
  Error err = StarkStats(w, out, trace);
  EXPECT_FALSE(err) << err.Message();
  return out.str();
}

TEST(StarkStats, Witnesses) {
  OperatorLeafAccount plain;
  plain.Key = {1, 16};
  OperatorLeafAccount contract = plain;
  contract.HasCode = contract.HasStorage = true;
  contract.Nonce = 5;
  struct Case {
    const char* name;
    std::vector<WitnessOperator> ops;
    std::string want;
  } cases[] = {
      {"no operators", {}, "0\n"},
      {"one hash", {OperatorHash{}}, "0\n"},
      {"short and long leaf under a branch",
       {OperatorLeafValue{{0, 16}, Bytes{1}}, OperatorLeafValue{{1, 16}, Bytes(40, 9)},
        OperatorBranch{0b11}},
       "1\n53 1\n"},
      // The account without code and storage leaves one entry, so the branch
      // sums the short leaf and the account: 17 + 3 + 32.
      {"plain account beside a short leaf",
       {OperatorLeafValue{{0, 16}, Bytes{1}}, plain, OperatorBranch{0b11}},
       "2\n53 1\n75 1\n"},
      // Code and storage entries are consumed; nonce 5 is one byte as 0.
      {"contract", {OperatorCode{{0x60}}, OperatorEmptyRoot{}, contract}, "1\n75 1\n"},
      // Only the low 16 bits of a mask count.
      {"absent value and a wide mask",
       {OperatorLeafValue{{0, 16}, std::nullopt}, OperatorHash{}, OperatorBranch{0x10003}},
       "1\n52 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Witness w;
    w.Operators = c.ops;
    EXPECT_EQ(Replay(w), c.want);
  }
}

TEST(StarkStats, TraceAndDamage) {
  OperatorLeafAccount a;
  a.Key = {2, 16};
  a.HasCode = true;
  Witness w;
  w.Operators = {OperatorHash{}, a, OperatorExtension{{1}}, OperatorEmptyRoot{}, OperatorCode{},
                 OperatorBranch{0b111}};
  ::testing::internal::CaptureStdout();
  std::string out = Replay(w, true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "HASH ACCOUNTLEAF(code=true storage=false) EXTENSION EMPTYROOT CODE BRANCH \n");
  EXPECT_EQ(out.substr(0, 2), "3\n");

  // A branch over more children than there are: an error, nothing written.
  Witness damaged;
  damaged.Operators = {OperatorHash{}, OperatorBranch{0b11}};
  std::ostringstream sink;
  EXPECT_EQ(StarkStats(damaged, sink, false).Message(), "branch: 1 entries on the stack, 2 needed");
  EXPECT_EQ(sink.str(), "");
}

}  // namespace
}  // namespace state::trie
