#include "common/u256/format.h"

#include "common/u256/division.h"

namespace state::common::u256 {

size_t FormatDecimal(const Uint256& x, char (&out)[kMaxDecimalDigits]) {
  // Peel off 19 digits at a time (10^19 is the largest power of ten in a
  // limb), writing from the end of the buffer.
  constexpr uint64_t kChunk = 10'000'000'000'000'000'000ull;
  char* end = out + kMaxDecimalDigits;
  char* p = end;
  uint64_t u[4] = {x[0], x[1], x[2], x[3]};
  do {
    uint64_t q[4];
    uint64_t rem = detail::DivRem(u, Uint256(kChunk), q)[0];
    for (size_t i = 0; i < 4; ++i) u[i] = q[i];
    const bool last = (u[0] | u[1] | u[2] | u[3]) == 0;
    for (int d = 0; d < 19 && (!last || rem != 0 || d == 0); ++d) {
      *--p = static_cast<char>('0' + rem % 10);
      rem /= 10;
    }
  } while ((u[0] | u[1] | u[2] | u[3]) != 0);
  const size_t n = static_cast<size_t>(end - p);
  std::copy(p, end, out);
  return n;
}

size_t FormatHex(const Uint256& x, char (&out)[kMaxHexDigits]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const unsigned bits = BitLen(x);
  const size_t n = bits == 0 ? 1 : (bits + 3) / 4;
  for (size_t i = 0; i < n; ++i) {
    const size_t nibble = n - 1 - i;  // from the most significant
    out[i] = kDigits[(x[nibble / 16] >> (4 * (nibble % 16))) & 0xf];
  }
  return n;
}

}  // namespace state::common::u256
