// Fork flags and history flags carried in a context.
//
// The block executor binds the fork flags of a block into the context it
// hands down (ChainConfig::WithEIPsFlags), so that code far below it, the
// intra-block state's flushes, can ask GetForkFlag without a configuration. The chain
// manager binds a no-history predicate (WithNoHistory) and asks it per block
// through a cache kept in the same context (GetNoHistoryByBlock).
//
// Keys: every binding of this file is made under the key family configKey,
// a 64-bit key compared by value:
//
//   0 IsHomesteadEnabled ... 7 IsPetersburgEnabled, 8 IsEWASM   boolean
//   9 BlockNumber                                              optional number
//   10 NoHistory                                               noHistFunc
//   11 WithHistoryHighest                                      optional number
//   block number + 1000                                        cached boolean
//
// A lookup that finds a value of another alternative than the one asked
// reads as "nothing bound".
//
// Contexts are immutable: every call that binds returns a new context and
// leaves its argument unchanged; a caller that drops the returned context
// drops the cache and the mark with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "common/context.h"
#include "params/config.h"

namespace state::params {

// True means: no history is written for that block.
using noHistFunc = std::function<bool(BlockNum)>;

// What a configKey binding holds.
using ConfigValue = std::variant<bool, std::optional<BigInt>, noHistFunc>;

inline constexpr common::ContextKeyFamily<ConfigValue> configKey{"params.configKey"};

inline constexpr int64_t IsHomesteadEnabled = 0;
inline constexpr int64_t IsEIP150Enabled = 1;
inline constexpr int64_t IsEIP155Enabled = 2;
inline constexpr int64_t IsEIP158Enabled = 3;
inline constexpr int64_t IsEIP2027Enabled = 4;
inline constexpr int64_t IsByzantiumEnabled = 5;
inline constexpr int64_t IsConstantinopleEnabled = 6;
inline constexpr int64_t IsPetersburgEnabled = 7;
inline constexpr int64_t IsEWASM = 8;
inline constexpr int64_t BlockNumber = 9;
inline constexpr int64_t NoHistory = 10;
inline constexpr int64_t WithHistoryHighest = 11;

// ChainConfig::WithEIPsFlags (declared in params/config.h, defined with the
// keys here) binds the nine flags and BlockNumber in one link, which answers
// as the ten bindings in key order would.

// The boolean bound under key; false when nothing or a non-boolean is bound.
bool GetForkFlag(const common::Context& ctx, int64_t key);

// ctx extended by NoHistory bound to a predicate answering f(block) when f is
// given, defaultValue otherwise.
common::Context WithNoHistory(const common::Context& ctx, bool defaultValue,
                              noHistFunc f = nullptr);

// Whether no history is written for block n, and the context to continue
// with: it holds the answer cached under n + 1000 (low 64 bits, wrapping,
// read as signed; a negative key is never found again) and, when history is
// written, WithHistoryHighest raised to n (an equal number rebinds it; a
// lower one leaves it). An absent n returns ctx and false without asking
// the predicate. The predicate runs on the caller's thread.
std::pair<common::Context, bool> GetNoHistoryByBlock(const common::Context& ctx, BlockNum n);

}  // namespace state::params
