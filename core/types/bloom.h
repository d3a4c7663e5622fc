// The 2048-bit log bloom filter of receipts and headers.
//
// A bloom is read as a 2048-bit big-endian number: bit k is the value
// 2^(k mod 8) in byte 255 - k/8. An item (an address or a topic) sets three
// bits, each chosen by a pair of the first six bytes of its Keccak-256:
// (b[i] * 256 + b[i+1]) AND 2047 for i = 0, 2, 4.
//
// More than 256 bytes handed to BytesToBloom, SetBytes or Add stop the
// process ("bloom bytes too big 256 %d"): every bit index is below 2048, so
// only a broken caller gets there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/types/log.h"
#include "crypto/keccak/keccak.h"

namespace state::core::types {

using common::errors::Error;
using common::math::BigInt;

inline constexpr size_t BloomByteLength = 256;
inline constexpr size_t BloomBitLength = 8 * BloomByteLength;

struct Receipt;

class Bloom : public common::detail::FixedBytes<Bloom, BloomByteLength> {
 public:
  using FixedBytes::FixedBytes;

  // Copies b into the last len(b) bytes; the bytes before them stay.
  void SetBytes(std::span<const uint8_t> b);
  // Sets the three bits of Bloom9 of d's minimal big-endian bytes.
  void Add(const BigInt& d);
  // Sets the three bits of the item whose bytes are b, as given.
  void AddBytes(std::span<const uint8_t> b);

  // The bloom as a non-negative integer.
  BigInt Big() const { return BigInt::FromBytes(View()); }

  // Whether every bit of Bloom9 of test's minimal big-endian bytes is set.
  bool Test(const BigInt& test) const;
  // Whether every bit of the item whose bytes are b (as given, leading zero
  // bytes included) is set.
  bool TestBytes(std::span<const uint8_t> b) const;

  // "0x" and 512 lower-case digits.
  std::string MarshalText() const;
  // Only "0x" and exactly 512 digits; on failure the bloom is unchanged.
  Error UnmarshalText(std::string_view input);

  // Whether bit k (0 = least significant) is set. REQUIRES: k < 2048.
  bool Bit(unsigned k) const { return ((*this)[255 - k / 8] >> (k % 8)) & 1; }
};

// A zero bloom with b copied into its last positions.
Bloom BytesToBloom(std::span<const uint8_t> b);

// The three bit indexes chosen by the first six bytes of an item's hash.
std::array<unsigned, 3> bloomBits(std::span<const uint8_t, 6> out);
// The three bit indexes of an item, from the first six bytes of its hash.
// state is reset first and left squeezed.
std::array<unsigned, 3> bloomIndexes(std::span<const uint8_t> b, crypto::keccak::Sponge& state);

// The three bits of b (one to three set) as an integer; buf is scratch.
BigInt bloom9(std::span<const uint8_t> b, std::span<uint8_t, 6> buf, crypto::keccak::Sponge& state);
// bloom9 with a state of its own.
BigInt Bloom9(std::span<const uint8_t> b);

// The OR of bloom9 of every log's address and topics.
BigInt logsBloom(const std::vector<std::shared_ptr<Log>>& logs, std::span<uint8_t, 6> buf,
                 crypto::keccak::Sponge& state);

// The bloom of every log of the receipts; one Keccak state for the call.
Bloom CreateBloom(std::span<const std::shared_ptr<Receipt>> receipts);

// Whether every bit of Bloom9 of item's minimal big-endian bytes is in bin.
bool BloomLookup(const Bloom& bin, const BigInt& item);

}  // namespace state::core::types
