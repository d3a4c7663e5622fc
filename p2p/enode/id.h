// Node IDs: the 32-byte node address an identity scheme derives from a
// record (for "v4", Keccak-256 of the public key), with its text forms.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::p2p::enode {

using common::errors::Error;

class ID : public std::array<uint8_t, 32> {
 public:
  // A 32-byte copy.
  std::vector<uint8_t> Bytes() const { return {begin(), end()}; }
  // 64 lower-case hex digits.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // The first 8 bytes in hex: the short form of terminal lines.
  std::string TerminalString() const;
  // enode.HexID("<64 digits>"): the form of a value printed in full.
  std::string GoString() const;
  // Strips a leading "0x" (lower case only) and decodes 64 hex digits of
  // either case. The hex decoder's error, or "wrong length, want 64 hex
  // chars"; the ID is unchanged on failure.
  Error UnmarshalText(std::string_view text);
};

namespace detail {

// Decodes hex digits of either case, without a prefix: a non-digit gives
// common::hexutil::ErrSyntax, an odd count ErrOddLength.
std::pair<std::vector<uint8_t>, Error> DecodeHex(std::string_view text);

// Strips a leading "0x" (lower case only) and decodes exactly 2 * out.size()
// hex digits of either case into out. The hex decoder's error, or "wrong
// length, want <2 * out.size()> hex chars"; out is unchanged on failure.
Error DecodeFixedHex(std::string_view text, std::span<uint8_t> out);

}  // namespace detail

}  // namespace state::p2p::enode

template <>
struct fmt::formatter<state::p2p::enode::ID> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const state::p2p::enode::ID& id, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(id.String(), ctx);
  }
};
