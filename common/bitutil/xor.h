// Byte-wise XOR of buffers, a machine word at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace state::common::bitutil {

// Sets dst[i] = a[i] ^ b[i] for every i below n = min(len(a), len(b)) and
// returns n. dst may be a or b (same start) but must not otherwise overlap them.
// REQUIRES: dst holds at least n bytes; a shorter dst is a caller error that
// stops the process (Fatal) instead of writing past its end.
size_t XORBytes(std::span<uint8_t> dst, std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace state::common::bitutil
