// The order-preserving block-number encoding that keys the change-set buckets.
//
// A number n takes the smallest byte count k (1..7) with n < 2^(8k-3); the
// first byte holds k in its top 3 bits and the high bits of n in its low 5,
// the other k-1 bytes the rest of n big-endian. Bytewise order of encodings is
// numeric order, so a change-set bucket walks in block order. Both functions
// are pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::common::dbutils {

// The largest number that has an encoding (2^53 - 1).
inline constexpr uint64_t kMaxTimestamp = (uint64_t{1} << 53) - 1;

// 1 to 7 bytes. Numbers above kMaxTimestamp have no decodable form (the byte
// count would not fit in 3 bits): passing one stops the process with a fatal
// error naming it.
std::vector<uint8_t> EncodeTimestamp(uint64_t number);

struct DecodedTimestamp {
  uint64_t number = 0;
  // The bytes after the encoding; a view into the input, valid while it lives.
  std::span<const uint8_t> rest;
};

// Reads an encoded block number from the front of in. Errors (never a read
// past the end): an empty input, a byte count of 0 in the first byte, or
// fewer bytes than that count.
std::pair<DecodedTimestamp, errors::Error> DecodeTimestamp(std::span<const uint8_t> in);

}  // namespace state::common::dbutils
