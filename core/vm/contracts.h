// Built-in contracts at the fixed addresses 1 to 9, run natively instead of
// as code: signature recovery, SHA-256, RIPEMD-160, identity, modular
// exponentiation, alt_bn128 addition, scalar multiplication and pairing
// check, and the BLAKE2b compression function. The machine picks one set per
// fork: Homestead's (also Frontier's), Byzantium's from Byzantium,
// Istanbul's from Istanbul.
//
// Thread-safety: the contracts are stateless, the sets and constants are
// constant-initialised or made once by Init and only read afterwards, so
// every function here may run on any number of threads at once. Init must
// have run before the first Run (cmd/state start-up does it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "crypto/bn256/bn256.h"

namespace state::core::vm {

using common::errors::Error;
using common::errors::FixedError;
using common::math::BigInt;

// The result of Run: an owned byte string, never a view of the input, so
// return data cannot change when the caller later writes over its memory.
struct PrecompiledOutput {
  std::vector<uint8_t> output;
  Error err;
};

// Stateless; one instance serves every call from any thread.
class PrecompiledContract {
 public:
  // The gas the call costs for this input; never fails. Reads only fixed
  // fields of the input and allocates nothing sized by it.
  virtual uint64_t RequiredGas(std::span<const uint8_t> input) const = 0;
  // An error fails the frame. REQUIRES: RequiredGas(input) was charged, which
  // bounds the work and memory of the call.
  virtual PrecompiledOutput Run(std::span<const uint8_t> input) const = 0;

 protected:
  constexpr PrecompiledContract() = default;
  ~PrecompiledContract() = default;
};

inline constexpr FixedError errBadPairingInput{"bad elliptic curve pairing size"};
inline constexpr FixedError errBlake2FInvalidInputLength{"invalid input length"};
inline constexpr FixedError errBlake2FInvalidFinalFlag{"invalid final flag"};

inline constexpr size_t blake2FInputLength = 213;
inline constexpr uint8_t blake2FFinalBlockBytes = 1;
inline constexpr uint8_t blake2FNonFinalBlockBytes = 0;

// 31 zero bytes and a 1 / 32 zero bytes: the pairing check's answers.
inline constexpr std::array<uint8_t, 32> true32Byte = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr std::array<uint8_t, 32> false32Byte = {};

// The integers of the modular-exponentiation gas rule. Built on first use
// (Init touches them), never written, never destroyed.
const BigInt& big1();
const BigInt& big4();
const BigInt& big8();
const BigInt& big16();
const BigInt& big32();
const BigInt& big64();
const BigInt& big96();
const BigInt& big480();
const BigInt& big1024();
const BigInt& big3072();
const BigInt& big199680();

// A window of a byte string that reads as zero past its end. It views the
// data when the window lies inside it, and otherwise holds its own
// zero-padded copy; either way the view lives as long as the data and the
// Window.
class Window {
 public:
  std::span<const uint8_t> bytes() const {
    return padded_ ? std::span<const uint8_t>(copy_) : view_;
  }
  size_t size() const { return bytes().size(); }

 private:
  friend Window getData(std::span<const uint8_t> data, uint64_t start, uint64_t size);
  std::span<const uint8_t> view_;
  std::vector<uint8_t> copy_;
  bool padded_ = false;
};

// The bytes of data from start to start + size, clipped to the data, then
// right-padded with zeros to exactly size bytes. A start past the end reads
// as the end; start + size may exceed 2^64.
// REQUIRES: size zero-padded bytes fit in memory (callers bound size by the
// gas they charged).
Window getData(std::span<const uint8_t> data, uint64_t start, uint64_t size);

// Address 1: the address whose key signed a hash (empty output for an
// invalid signature, never an error).
class ecrecover final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};

// Address 2: the SHA-256 digest of the input.
class sha256hash final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};

// Address 3: the RIPEMD-160 digest of the input in bytes 12 to 31.
class ripemd160hash final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};

// Address 4: a copy of the input.
class dataCopy final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};

// Address 5: base^exp mod mod of arbitrary sizes.
//   input := baseLen: 32 bytes | expLen: 32 bytes | modLen: 32 bytes |
//            base: baseLen bytes | exp: expLen bytes | mod: modLen bytes
// (big-endian; missing bytes read as zero, extra bytes are ignored).
class bigModExp final : public PrecompiledContract {
 public:
  // Saturates at the largest 64-bit value, which no call can pay.
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};

// Addresses 6 to 8, each with the price before and from Istanbul.
class bn256AddByzantium final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};
class bn256AddIstanbul final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};
class bn256ScalarMulByzantium final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};
class bn256ScalarMulIstanbul final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};
class bn256PairingByzantium final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};
class bn256PairingIstanbul final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};

// Address 9: the BLAKE2b compression function F with a round count.
//   input := rounds: uint32 big-endian | h: 8 x uint64 | m: 16 x uint64 |
//            t0: uint64 | t1: uint64 | final: uint8 (0 or 1)
// (words little-endian, 213 bytes exactly).
class blake2F final : public PrecompiledContract {
 public:
  // The round count; 0 for an input of the wrong length.
  uint64_t RequiredGas(std::span<const uint8_t> input) const override;
  PrecompiledOutput Run(std::span<const uint8_t> input) const override;
};

// The decoded points of the alt_bn128 contracts: the first 64 (G1) or 128
// (G2) bytes of blob; a decoding error is passed on unchanged.
// REQUIRES: blob holds at least that many bytes.
std::pair<crypto::bn256::G1, Error> newCurvePoint(std::span<const uint8_t> blob);
std::pair<crypto::bn256::G2, Error> newTwistPoint(std::span<const uint8_t> blob);

// The Run shared by the two prices of each alt_bn128 contract.
PrecompiledOutput runBn256Add(std::span<const uint8_t> input);
PrecompiledOutput runBn256ScalarMul(std::span<const uint8_t> input);
PrecompiledOutput runBn256Pairing(std::span<const uint8_t> input);

// One fork's contracts: ten slots indexed by the last byte of the address,
// slot 0 always empty. Only an address whose other 19 bytes are zero can
// name a slot.
class PrecompiledContracts {
 public:
  static constexpr size_t kSlots = 10;
  constexpr explicit PrecompiledContracts(
      const std::array<const PrecompiledContract*, kSlots>& slots)
      : slots_(slots) {}

  // The contract at addr, or null.
  const PrecompiledContract* Lookup(const common::Address& addr) const;
  // The contract at the address whose last byte is n (others zero), or null.
  const PrecompiledContract* At(size_t n) const { return n < kSlots ? slots_[n] : nullptr; }

 private:
  std::array<const PrecompiledContract*, kSlots> slots_;
};

// Constant-initialised; any code may read them at any time.
const PrecompiledContracts& PrecompiledContractsHomestead();
const PrecompiledContracts& PrecompiledContractsByzantium();
const PrecompiledContracts& PrecompiledContractsIstanbul();

// Fetches the SHA-256 and RIPEMD-160 digests from OpenSSL (Fatal when the
// library cannot provide one) and builds the gas-rule integers. Idempotent;
// part of the package's start-up.
void InitPrecompiledContracts();

}  // namespace state::core::vm
