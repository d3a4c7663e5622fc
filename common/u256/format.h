// {fmt} forms of a word for trace lines and messages: "{}" or "{:d}" prints
// the decimal digits, "{:x}" the lower-case hexadecimal digits without leading
// zeros and without a prefix (zero prints as "0").
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "common/u256/uint256.h"

namespace state::common::u256 {

// 2^256 - 1 has 78 decimal digits and 64 hexadecimal ones.
inline constexpr size_t kMaxDecimalDigits = 78;
inline constexpr size_t kMaxHexDigits = 64;

// Writes the digits of x to the start of out and returns their count.
size_t FormatDecimal(const Uint256& x, char (&out)[kMaxDecimalDigits]);
size_t FormatHex(const Uint256& x, char (&out)[kMaxHexDigits]);

}  // namespace state::common::u256

template <>
struct fmt::formatter<state::common::u256::Uint256> {
  char verb = 'd';

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && (*it == 'd' || *it == 'x')) verb = *it++;
    if (it != ctx.end() && *it != '}') throw fmt::format_error("unsupported format for a word");
    return it;
  }

  template <class Ctx>
  auto format(const state::common::u256::Uint256& x, Ctx& ctx) const {
    namespace u256 = state::common::u256;
    if (verb == 'x') {
      char buf[u256::kMaxHexDigits];
      return std::copy(buf, buf + u256::FormatHex(x, buf), ctx.out());
    }
    char buf[u256::kMaxDecimalDigits];
    return std::copy(buf, buf + u256::FormatDecimal(x, buf), ctx.out());
  }
};
