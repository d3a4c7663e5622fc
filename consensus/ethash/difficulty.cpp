/*
 * Computes a block's difficulty from its time and its parent. CalcDifficulty takes the new block's
 * number as parent + 1 and picks one rule by fork; the rule scales the parent's difficulty by the
 * time passed, applies the minimum and adds the bomb last. The rules share the constants behind
 * k(), and the Ethash method only supplies the chain's configuration.
 */
#include "consensus/ethash/difficulty.h"

#include "consensus/ethash/ethash.h"
#include "params/difficulty.h"

namespace state::consensus::ethash {

using common::math::BigInt;

namespace {

// The constants of the rules, built once.
struct constants {
  BigInt one = 1;
  BigInt two = 2;
  BigInt nine = 9;
  BigInt ten = 10;
  BigInt minus99 = -99;
  BigInt expDiffPeriod = 100000;
  // One less than the delay, because calcEIP100 subtracts it from the parent's number: (N - 1) -
  // 8999999 equals N - 9000000.
  BigInt muirGlacierDelay = 9000000 - 1;
  BigInt constantinopleDelay = 5000000 - 1;
  BigInt byzantiumDelay = 3000000 - 1;
};

const constants& k() {
  // Built on first use and never freed, so references to the constants stay valid through static
  // destruction.
  static const constants* c = new constants();
  return *c;
}

// Adds the bomb 2^(period - 2) when the period of blockNumber is above 1.
void addBomb(BigInt& diff, const BigInt& blockNumber) {
  const BigInt period = blockNumber.Div(k().expDiffPeriod);
  // Also keeps the unsigned exponent below from wrapping. Block 200000 has period 2 and adds 2^0 =
  // 1; block 400000 has period 4 and adds 4.
  if (period.Cmp(k().one) <= 0) return;
  diff += k().one.Lsh(period.Uint64() - 2);
}

// D + D / 2048 * x, at least the minimum difficulty.
BigInt adjust(const BigInt& parentDiff, const BigInt& x) {
  // The division comes first, so its remainder is lost before the multiplication. With D = 2048000
  // and x = -99 the result is 2048000 - 99000 = 1949000.
  BigInt diff = parentDiff + parentDiff.Div(params::DifficultyBoundDivisor()) * x;
  if (diff < params::MinimumDifficulty()) diff = params::MinimumDifficulty();
  return diff;
}

// Subtracts as big integers, so a time before the parent's gives a negative number instead of
// wrapping.
BigInt timeDelta(uint64_t time, const core::types::Header& parent) {
  return BigInt(time) - BigInt(parent.Time);
}

// The uncle-aware rule with the bomb bombDelay + 1 blocks late.
BigInt calcEIP100(const BigInt& bombDelay, uint64_t time, const core::types::Header& parent) {
  const constants& c = k();
  BigInt x = timeDelta(time, parent).Div(c.nine);
  // Without uncles, 9 to 17 seconds give 1 - 1 = 0 and leave the difficulty steady; with uncles
  // the same times give +1.
  x = (parent.UncleHash == core::types::EmptyUncleHash ? c.one : c.two) - x;
  if (x < c.minus99) x = c.minus99;
  BigInt diff = adjust(parent.Difficulty.value_or(BigInt()), x);

  const BigInt parentNumber = parent.Number.value_or(BigInt());
  BigInt fakeNumber;
  // Stays zero while the parent is below the delay, so no bomb is added. Under Byzantium, parent
  // 3199999 gives 200000 and the first bomb of 1.
  if (parentNumber >= bombDelay) fakeNumber = parentNumber - bombDelay;
  addBomb(diff, fakeNumber);
  return diff;
}

BigInt calcHomestead(uint64_t time, const core::types::Header& parent) {
  const constants& c = k();
  BigInt x = c.one - timeDelta(time, parent).Div(c.ten);
  if (x < c.minus99) x = c.minus99;
  BigInt diff = adjust(parent.Difficulty.value_or(BigInt()), x);
  addBomb(diff, parent.Number.value_or(BigInt()) + c.one);
  return diff;
}

BigInt calcFrontier(uint64_t time, const core::types::Header& parent) {
  // Binding the temporary to a const reference keeps it alive to the end of the function.
  const BigInt& parentDiff = parent.Difficulty.value_or(BigInt());
  const BigInt step = parentDiff.Div(params::DifficultyBoundDivisor());
  // There is no steady band here: a delta below the limit raises the difficulty by one step, and
  // one equal to it already lowers it.
  BigInt diff = timeDelta(time, parent) < params::DurationLimit() ? parentDiff + step
                                                                   : parentDiff - step;
  if (diff < params::MinimumDifficulty()) diff = params::MinimumDifficulty();
  // The bomb only adds: the minimum still holds after it.
  addBomb(diff, parent.Number.value_or(BigInt()) + k().one);
  return diff;
}

}  // namespace

void initDifficulty() { (void)k(); }

BigInt CalcDifficulty(const params::ChainConfig& config, uint64_t time,
                      const core::types::Header& parent) {
  const BigInt next = parent.Number.value_or(BigInt()) + k().one;
  // Newest fork first, because a block past a later fork can also satisfy the checks of earlier
  // ones.
  if (config.IsMuirGlacier(next)) return calcEIP100(k().muirGlacierDelay, time, parent);
  if (config.IsConstantinople(next)) return calcEIP100(k().constantinopleDelay, time, parent);
  if (config.IsByzantium(next)) return calcEIP100(k().byzantiumDelay, time, parent);
  if (config.IsHomestead(next)) return calcHomestead(time, parent);
  return calcFrontier(time, parent);
}

BigInt Ethash::CalcDifficulty(ChainReader& chain, uint64_t time,
                              const core::types::Header& parent) {
  // The qualifier is needed: inside the class the plain name finds this method, which hides the
  // free function.
  return ethash::CalcDifficulty(chain.Config(), time, parent);
}

}  // namespace state::consensus::ethash
