// The portable compression function: sixteen words in locals, one G step at
// a time.
#include <bit>

#include "crypto/blake2b/blake2b.h"
#include "crypto/blake2b/implementation.h"

namespace state::crypto::blake2b {

namespace {

// Mixes two message words into four state words in place. Each line uses results of the one
// before, so the order is fixed; the additions wrap modulo 2^64.
inline void G(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d, uint64_t x, uint64_t y) {
  a += b + x;
  d = std::rotr(d ^ a, 32);
  c += d;
  b = std::rotr(b ^ c, 24);
  a += b + y;
  d = std::rotr(d ^ a, 16);
  c += d;
  b = std::rotr(b ^ c, 63);
}

}  // namespace

void fGeneric(std::array<uint64_t, 8>& h, const std::array<uint64_t, 16>& m, uint64_t c0,
              uint64_t c1, uint64_t flag, uint64_t rounds) {
  uint64_t v0 = h[0], v1 = h[1], v2 = h[2], v3 = h[3];
  uint64_t v4 = h[4], v5 = h[5], v6 = h[6], v7 = h[7];
  uint64_t v8 = iv[0], v9 = iv[1], v10 = iv[2], v11 = iv[3];
  // With rounds at 0, h[0] to h[7] come out as exactly v8 to v15, because each old h word cancels
  // itself.
  uint64_t v12 = iv[4] ^ c0, v13 = iv[5] ^ c1, v14 = iv[6] ^ flag, v15 = iv[7];
  size_t row = 0;
  for (uint64_t i = 0; i < rounds; ++i) {
    const auto& s = precomputed[row];
    // Columns first, then diagonals from v5 on. A schedule row groups its indices: 0-3 and 4-7
    // feed the columns, 8-11 and 12-15 the diagonals.
    G(v0, v4, v8, v12, m[s[0]], m[s[4]]);
    G(v1, v5, v9, v13, m[s[1]], m[s[5]]);
    G(v2, v6, v10, v14, m[s[2]], m[s[6]]);
    G(v3, v7, v11, v15, m[s[3]], m[s[7]]);
    G(v0, v5, v10, v15, m[s[8]], m[s[12]]);
    G(v1, v6, v11, v12, m[s[9]], m[s[13]]);
    G(v2, v7, v8, v13, m[s[10]], m[s[14]]);
    G(v3, v4, v9, v14, m[s[11]], m[s[15]]);
    // Twelve rounds use the ten rows once and then rows 0 and 1 again.
    if (++row == precomputed.size()) row = 0;
  }
  h[0] ^= v0 ^ v8;
  h[1] ^= v1 ^ v9;
  h[2] ^= v2 ^ v10;
  h[3] ^= v3 ^ v11;
  h[4] ^= v4 ^ v12;
  h[5] ^= v5 ^ v13;
  h[6] ^= v6 ^ v14;
  h[7] ^= v7 ^ v15;
}

}  // namespace state::crypto::blake2b
