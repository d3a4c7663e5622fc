/*
 * Exercises the context bindings for fork flags and for the no-history decision. The flag tests
 * bind a configuration at a block and read each key back, including under overriding and wrongly
 * typed bindings. The history tests count how often the predicate is asked, which reveals whether
 * an answer came from the cache, and look at the highest-with-history mark directly. Passing the
 * returned context on, or deliberately not, is what separates the cases.
 */
#include "params/eip_ctx.h"

#include <gtest/gtest.h>

#include <map>

#include "params/networks.h"

namespace state::params {
namespace {

using common::Background;
using common::Context;

// The boolean fork keys only; BlockNumber is left out because it holds a number.
constexpr int64_t kFlagKeys[] = {IsHomesteadEnabled,      IsEIP150Enabled,     IsEIP155Enabled,
                                 IsEIP158Enabled,         IsEIP2027Enabled,    IsByzantiumEnabled,
                                 IsConstantinopleEnabled, IsPetersburgEnabled, IsEWASM};

// A null result means no number is bound, which differs from a pointer to an empty optional. The
// pointer leads into the binding itself, so comparing addresses tells whether a new binding was
// made.
const std::optional<BigInt>* BoundNumber(const Context& ctx, int64_t key) {
  const ConfigValue* v = ctx.Value(configKey, key);
  return v ? std::get_if<std::optional<BigInt>>(v) : nullptr;
}

TEST(EIPsFlags, FlagsFollowTheConfiguration) {
  // EIP150, EIP155 and Byzantium are left unset, so their flags must stay false at every block
  // tried.
  ChainConfig c;
  c.HomesteadBlock = BigInt(0);
  c.EIP158Block = BigInt(3);
  c.EIP2027Block = BigInt(3);
  c.ConstantinopleBlock = BigInt(0);  // no Petersburg block: Petersburg from 0
  c.EWASMBlock = BigInt(4);
  struct Case {
    long block;
    std::map<int64_t, bool> want;  // unlisted flags false
  };
  // Blocks 0, 3 and 4 are the points where the answers change: EIP158 and EIP2027 join at 3, EWASM
  // at 4.
  const Case cases[] = {
      {0,
       {{IsHomesteadEnabled, true}, {IsConstantinopleEnabled, true}, {IsPetersburgEnabled, true}}},
      {3,
       {{IsHomesteadEnabled, true},
        {IsEIP158Enabled, true},
        {IsEIP2027Enabled, true},
        {IsConstantinopleEnabled, true},
        {IsPetersburgEnabled, true}}},
      {4,
       {{IsHomesteadEnabled, true},
        {IsEIP158Enabled, true},
        {IsEIP2027Enabled, true},
        {IsConstantinopleEnabled, true},
        {IsPetersburgEnabled, true},
        {IsEWASM, true}}},
  };
  for (const Case& tc : cases) {
    BigInt n(tc.block);
    Context ctx = c.WithEIPsFlags(Background(), n);
    for (int64_t key : kFlagKeys) {
      bool want = tc.want.count(key) ? tc.want.at(key) : false;
      EXPECT_EQ(GetForkFlag(ctx, key), want) << "block " << tc.block << " key " << key;
    }
    const std::optional<BigInt>* bound = BoundNumber(ctx, BlockNumber);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(*bound, n);
    EXPECT_FALSE(GetForkFlag(ctx, BlockNumber));  // a number, not a boolean
    EXPECT_FALSE(GetForkFlag(ctx, NoHistory));
  }

  // An absent number turns every flag off, yet BlockNumber is still bound, to an empty optional.
  Context absent = TestChainConfig().WithEIPsFlags(Background(), std::nullopt);
  for (int64_t key : kFlagKeys) EXPECT_FALSE(GetForkFlag(absent, key)) << key;
  const std::optional<BigInt>* bound = BoundNumber(absent, BlockNumber);
  ASSERT_NE(bound, nullptr);
  EXPECT_FALSE(bound->has_value());
}

TEST(EIPsFlags, LookupRules) {
  EXPECT_FALSE(GetForkFlag(Background(), IsEIP158Enabled));
  Context flags = TestChainConfig().WithEIPsFlags(Background(), BigInt(1));
  EXPECT_TRUE(GetForkFlag(flags, IsEIP158Enabled));
  // A value of another alternative under a fork key reads false.
  Context wrong = common::WithValue(flags, configKey, IsEIP158Enabled,
                                    ConfigValue(std::optional<BigInt>(BigInt(1))));
  // The wrongly typed binding hides the true flag beneath it; the lookup does not search further
  // back.
  EXPECT_FALSE(GetForkFlag(wrong, IsEIP158Enabled));
  // The newest binding wins over the earlier flags.
  Context off = common::WithValue(flags, configKey, IsEIP158Enabled, ConfigValue(false));
  EXPECT_FALSE(GetForkFlag(off, IsEIP158Enabled));
  EXPECT_TRUE(GetForkFlag(off, IsEIP155Enabled));
  // The parent is unchanged.
  EXPECT_TRUE(GetForkFlag(flags, IsEIP158Enabled));
}

// Counts the questions per block number. The function it hands out holds a pointer to this object,
// so the object must stay in place and outlive every context that may still ask it.
struct Counting {
  std::map<std::string, int> asked;
  bool answer = false;
  noHistFunc Func() {
    return [this](BlockNum n) {
      // Dereferences the number, so the predicate may only be asked about a present block.
      ++asked[n->String()];
      return answer;
    };
  }
};

TEST(NoHistory, AnswersAreCachedInTheReturnedContext) {
  for (bool answer : {false, true}) {
    Counting pred;
    pred.answer = answer;
    // The default is the opposite of the predicate's answer, so a result taken from the default
    // would show up as wrong.
    Context ctx = WithNoHistory(Background(), !answer, pred.Func());
    auto [c1, first] = GetNoHistoryByBlock(ctx, BigInt(5));
    // Continues from c1, where the first answer is cached, so the count stays at one.
    auto [c2, second] = GetNoHistoryByBlock(c1, BigInt(5));
    EXPECT_EQ(first, answer);
    EXPECT_EQ(second, answer);
    EXPECT_EQ(pred.asked["5"], 1) << answer;
    // The original context holds no cache: asking it again asks the predicate.
    GetNoHistoryByBlock(ctx, BigInt(5));
    EXPECT_EQ(pred.asked["5"], 2) << answer;
    // A true answer records no highest-with-history block.
    EXPECT_EQ(BoundNumber(c2, WithHistoryHighest) != nullptr, !answer);
  }
}

TEST(NoHistory, AbsentBlockAndMissingPredicate) {
  Counting pred;
  Context ctx = WithNoHistory(Background(), false, pred.Func());
  auto [same, noHist] = GetNoHistoryByBlock(ctx, std::nullopt);
  EXPECT_TRUE(same == ctx);
  EXPECT_FALSE(noHist);
  EXPECT_TRUE(pred.asked.empty());

  // No predicate bound at all: history is written.
  auto [c, bare] = GetNoHistoryByBlock(Background(), BigInt(3));
  EXPECT_FALSE(bare);
  EXPECT_EQ(*BoundNumber(c, WithHistoryHighest), BigInt(3));

  // A default without a predicate answers for every block and never marks.
  Context always = WithNoHistory(Background(), true);
  for (long n : {0L, 1L, 1000000L}) {
    auto [next, yes] = GetNoHistoryByBlock(always, BigInt(n));
    EXPECT_TRUE(yes) << n;
    EXPECT_EQ(BoundNumber(next, WithHistoryHighest), nullptr);
    // Each round builds on the last, so a mark left by an earlier block would still be seen.
    always = next;
  }
}

TEST(NoHistory, HighestWithHistoryOnlyMovesUp) {
  Counting pred;
  Context ctx = WithNoHistory(Background(), true, pred.Func());
  // Replaces ctx with the returned context, so cached answers and the mark build up from step to
  // step.
  auto step = [&](long n) {
    auto [next, noHist] = GetNoHistoryByBlock(ctx, BigInt(n));
    EXPECT_FALSE(noHist);
    ctx = next;
    return BoundNumber(ctx, WithHistoryHighest);
  };
  const std::optional<BigInt>* at7 = step(7);
  ASSERT_NE(at7, nullptr);
  EXPECT_EQ(*at7, BigInt(7));
  const std::optional<BigInt>* after3 = step(3);
  // 3 is below the recorded 7, so its answer is cached but the mark keeps the very same binding.
  EXPECT_EQ(after3, at7);  // not rebound
  EXPECT_EQ(*after3, BigInt(7));
  const std::optional<BigInt>* again7 = step(7);  // cached now; an equal number rebinds
  // The value stays 7 but the address changes, which shows that a cached answer also goes through
  // the mark update.
  EXPECT_NE(again7, at7);
  EXPECT_EQ(*again7, BigInt(7));
  EXPECT_EQ(pred.asked["7"], 1);
  EXPECT_EQ(*step(9), BigInt(9));
}

TEST(NoHistory, NegativeCacheKeysAreNeverFound) {
  const BigInt two63 = BigInt(1).Lsh(63);
  const BigInt two64 = BigInt(1).Lsh(64);
  struct Case {
    BigInt n;
    bool cached;
  };
  // The key is the low 64 bits of n + 1000 read as signed. For 2^63 - 1000 the sum is 2^63, which
  // turns negative, while 2^64 + 5 comes down to 1005.
  const Case cases[] = {
      {two63 - BigInt(1001), true},  // key 2^63 - 1, the largest
      {two63 - BigInt(1000), false}, {two63, false}, {two64 - BigInt(1001), false},  // key -1
      {two64 + BigInt(5), true},  // only the low 64 bits count
  };
  for (const Case& tc : cases) {
    Counting pred;
    Context ctx = WithNoHistory(Background(), false, pred.Func());
    // Each round passes its context on, so a findable key needs one question for three rounds and
    // a negative key needs three.
    for (int i = 0; i < 3; ++i) ctx = GetNoHistoryByBlock(ctx, tc.n).first;
    EXPECT_EQ(pred.asked[tc.n.String()], tc.cached ? 1 : 3) << tc.n.String();
  }
}

}  // namespace
}  // namespace state::params
