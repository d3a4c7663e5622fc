// The compression function in AVX: the 128-bit code of the SSE4.1 form in the
// three-operand VEX encoding, compiled for AVX through function attributes
// only; Init calls it only on a processor that has the instructions.
#define STATE_BLAKE2B_TARGET "avx"
#include "crypto/blake2b/implementation.h"
#include "crypto/blake2b/vec128.inc"

namespace state::crypto::blake2b {

__attribute__((target(STATE_BLAKE2B_TARGET))) void fAVX(std::array<uint64_t, 8>& h,
                                                        const std::array<uint64_t, 16>& m,
                                                        uint64_t c0, uint64_t c1, uint64_t flag,
                                                        uint64_t rounds) {
  Compress128(h, m, c0, c1, flag, rounds);
}

}  // namespace state::crypto::blake2b
