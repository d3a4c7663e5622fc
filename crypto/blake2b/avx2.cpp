// The compression function in AVX2: the four rows of the working vector in
// four 256-bit registers, so that the four column steps (then the four
// diagonal steps) of a round run as one G on four lanes. Compiled for AVX2
// through function attributes only; Init calls it only on a processor that
// has the instructions.
#include <immintrin.h>

#include "crypto/blake2b/blake2b.h"
#include "crypto/blake2b/implementation.h"

#define STATE_BLAKE2B_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace state::crypto::blake2b {

namespace {

alignas(32) constexpr uint64_t kIV[8] = {iv[0], iv[1], iv[2], iv[3], iv[4], iv[5], iv[6], iv[7]};

// Byte shuffles that rotate every 64-bit lane right by 24 and by 16 bits.
alignas(32) constexpr uint8_t kRor24[32] = {3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,
                                            3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10};
alignas(32) constexpr uint8_t kRor16[32] = {2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,
                                            2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9};

struct Masks {
  __m256i ror24, ror16;
};

STATE_BLAKE2B_INLINE __m256i Load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

STATE_BLAKE2B_INLINE void G(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x, __m256i y,
                            const Masks& k) {
  a = _mm256_add_epi64(_mm256_add_epi64(a, b), x);
  d = _mm256_xor_si256(d, a);
  d = _mm256_shuffle_epi32(d, _MM_SHUFFLE(2, 3, 0, 1));
  c = _mm256_add_epi64(c, d);
  b = _mm256_shuffle_epi8(_mm256_xor_si256(b, c), k.ror24);
  a = _mm256_add_epi64(_mm256_add_epi64(a, b), y);
  d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), k.ror16);
  c = _mm256_add_epi64(c, d);
  b = _mm256_xor_si256(b, c);
  b = _mm256_or_si256(_mm256_srli_epi64(b, 63), _mm256_add_epi64(b, b));
}

#include "crypto/blake2b/message.inc"

// Four message words of row R, entries I to I+3, as four lanes.
template <int R, int I>
STATE_BLAKE2B_INLINE __m256i Words(const Message& m) {
  constexpr auto& s = precomputed[R];
  const __m128i lo = Pair<s[I], s[I + 1]>(m), hi = Pair<s[I + 2], s[I + 3]>(m);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The diagonal steps' message words, entries I to I+3 of row R, with the
// lanes turned one place: lane i holds diagonal i - 1 (see Round).
template <int R, int I>
STATE_BLAKE2B_INLINE __m256i DiagonalWords(const Message& m) {
  constexpr auto& s = precomputed[R];
  const __m128i lo = Pair<s[I + 3], s[I]>(m), hi = Pair<s[I + 1], s[I + 2]>(m);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

template <int R>
STATE_BLAKE2B_INLINE void Round(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const Message& m,
                                const Masks& k) {
  G(a, b, c, d, Words<R, 0>(m), Words<R, 4>(m), k);
  // Turn the diagonals into columns. Lane i keeps b, and a, c, d move so
  // that it holds diagonal i - 1: a[i-1], b[i], c[i+1], d[i+2]. Leaving b
  // in place keeps the lane crossings off the longest dependency chain (b is
  // the last row a G step finishes and the first the next one needs).
  a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(0, 3, 2, 1));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
  G(a, b, c, d, DiagonalWords<R, 8>(m), DiagonalWords<R, 12>(m), k);
  a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(2, 1, 0, 3));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
}

}  // namespace

__attribute__((target("avx2"))) void fAVX2(std::array<uint64_t, 8>& h,
                                           const std::array<uint64_t, 16>& m, uint64_t c0,
                                           uint64_t c1, uint64_t flag, uint64_t rounds) {
  const Masks k{Load(kRor24), Load(kRor16)};
  const Message msg = LoadMessage(m);
  const __m256i h0 = Load(h.data()), h1 = Load(h.data() + 4);
  __m256i a = h0, b = h1, c = Load(kIV);
  __m256i d = _mm256_xor_si256(
      Load(kIV + 4), _mm256_set_epi64x(0, static_cast<int64_t>(flag), static_cast<int64_t>(c1),
                                       static_cast<int64_t>(c0)));
  // Ten rounds written out, one per schedule row; the count is checked
  // before each so that any number of rounds stops at the right one.
  for (;;) {
    if (rounds-- == 0) break;
    Round<0>(a, b, c, d, msg, k);
    if (rounds-- == 0) break;
    Round<1>(a, b, c, d, msg, k);
    if (rounds-- == 0) break;
    Round<2>(a, b, c, d, msg, k);
    if (rounds-- == 0) break;
    Round<3>(a, b, c, d, msg, k);
    if (rounds-- == 0) break;
    Round<4>(a, b, c, d, msg, k);
    if (rounds-- == 0) break;
    Round<5>(a, b, c, d, msg, k);
    if (rounds-- == 0) break;
    Round<6>(a, b, c, d, msg, k);
    if (rounds-- == 0) break;
    Round<7>(a, b, c, d, msg, k);
    if (rounds-- == 0) break;
    Round<8>(a, b, c, d, msg, k);
    if (rounds-- == 0) break;
    Round<9>(a, b, c, d, msg, k);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(h.data()),
                      _mm256_xor_si256(h0, _mm256_xor_si256(a, c)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(h.data() + 4),
                      _mm256_xor_si256(h1, _mm256_xor_si256(b, d)));
}

}  // namespace state::crypto::blake2b
