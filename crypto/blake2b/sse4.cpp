// The compression function in SSE4.1, compiled for it through function
// attributes only; Init calls it only on a processor that has the
// instructions.
#define STATE_BLAKE2B_TARGET "sse4.1"
#include "crypto/blake2b/implementation.h"
#include "crypto/blake2b/vec128.inc"

namespace state::crypto::blake2b {

__attribute__((target(STATE_BLAKE2B_TARGET))) void fSSE4(std::array<uint64_t, 8>& h,
                                                         const std::array<uint64_t, 16>& m,
                                                         uint64_t c0, uint64_t c1, uint64_t flag,
                                                         uint64_t rounds) {
  Compress128(h, m, c0, c1, flag, rounds);
}

}  // namespace state::crypto::blake2b
