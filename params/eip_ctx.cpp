/*
 * Binds fork answers into a context and reads them back by key, and decides per block whether
 * history is skipped. That decision comes from a cached answer or, failing that, from the bound
 * predicate, whose answer is then cached. When history is written, the highest such block is
 * raised as well, so callers must carry the returned context forward.
 */
#include "params/eip_ctx.h"

#include <array>

namespace state::params {

using common::Context;

namespace {

template <class T>
const T* Get(const Context& ctx, int64_t key) {
  const ConfigValue* v = ctx.Value(configKey, key);
  return v != nullptr ? std::get_if<T>(v) : nullptr;
}

// The predicate's answer; false when no predicate is bound.
bool getNoHistory(const Context& ctx, BlockNum n) {
  const noHistFunc* f = Get<noHistFunc>(ctx, NoHistory);
  return f != nullptr && *f && (*f)(n);
}

// n must be present, since it is dereferenced. With 7 recorded, 3 returns ctx as is.
Context updateHighestWithHistory(const Context& ctx, BlockNum n) {
  const std::optional<BigInt>* highest = Get<std::optional<BigInt>>(ctx, WithHistoryHighest);
  if (highest != nullptr && *highest && *n < **highest) return ctx;
  return common::WithValue(ctx, configKey, WithHistoryHighest, ConfigValue(n.Copy()));
}

}  // namespace

Context ChainConfig::WithEIPsFlags(const Context& ctx, BlockNum num) const {
  // Values take consecutive keys from IsHomesteadEnabled, so their order must match the key
  // constants.
  return common::WithValues(
      ctx, configKey, IsHomesteadEnabled,
      std::array<ConfigValue, 10>{IsHomestead(num), IsEIP150(num), IsEIP155(num), IsEIP158(num),
                                  IsEIP2027(num), IsByzantium(num), IsConstantinople(num),
                                  IsPetersburg(num), this->IsEWASM(num), ConfigValue(num.Copy())});
}

bool GetForkFlag(const Context& ctx, int64_t key) {
  const bool* b = Get<bool>(ctx, key);
  return b != nullptr && *b;
}

Context WithNoHistory(const Context& ctx, bool defaultValue, noHistFunc f) {
  noHistFunc pred;
  if (f) {
    pred = std::move(f);
  } else {
    pred = [defaultValue](BlockNum) { return defaultValue; };
  }
  return common::WithValue(ctx, configKey, NoHistory, ConfigValue(std::move(pred)));
}

std::pair<Context, bool> GetNoHistoryByBlock(const Context& ctx, BlockNum n) {
  if (!n) return {ctx, false};
  // Block 5 gets key 1005, clear of the fixed keys 0 to 11.
  const int64_t key = static_cast<int64_t>(n->Uint64() + 1000);
  const bool* cached = key >= 0 ? Get<bool>(ctx, key) : nullptr;
  if (cached != nullptr) {
    if (*cached) return {ctx, true};
    return {updateHighestWithHistory(ctx, n), false};
  }
  bool noHistory = getNoHistory(ctx, n);
  Context next = common::WithValue(ctx, configKey, key, ConfigValue(noHistory));
  if (noHistory) return {next, true};
  return {updateHighestWithHistory(next, n), false};
}

}  // namespace state::params
