// Hierarchical-deterministic derivation paths in BIP-32 notation.
//
//   path      := "m" ("/" component)+     absolute
//              | component ("/" component)*   relative to DefaultRootDerivationPath
//   component := integer [ "'" ]          "'" marks a hardened index
//   integer   := [sign] (decimal | "0x" hex | "0b" binary | "0o" octal | "0" octal),
//                with "_" allowed between digits and after a prefix
//
// White space around a component and before its "'" is ignored. A plain
// index is 0..4294967295; a hardened one 0..2147483647, stored with
// 0x80000000 added.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::accounts {

using common::errors::Error;

// Indices at or above this are hardened.
inline constexpr uint32_t kHardenedOffset = 0x80000000u;

class DerivationPath : public std::vector<uint32_t> {
 public:
  DerivationPath() = default;
  DerivationPath(std::initializer_list<uint32_t> indices) : std::vector<uint32_t>(indices) {}

  // "m", then "/" and each index in decimal, without the hardened offset and
  // followed by "'" when hardened. An empty path prints "m", which
  // ParseDerivationPath refuses.
  std::string String() const;

  // String() as a JSON string.
  std::string MarshalJSON() const;
  // Reads a JSON string and parses it. A JSON error leaves the path as it
  // was; a parse error empties it. Either error is returned.
  Error UnmarshalJSON(std::string_view input);
};

// m/44'/60'/0'/0: the BIP-44 root of Ethereum accounts (coin type 60), to
// which relative paths are appended. Built once, never changed.
const DerivationPath& DefaultRootDerivationPath();

// The path of text (grammar above). Errors:
//   "ambiguous path: use 'm/' prefix for absolute paths, or no leading '/' for relative ones"
//   "empty derivation path"          ("m" alone)
//   "invalid component: %s"          the component as trimmed, without its "'"
//   "component %v out of allowed range [0, %d]" (and "hardened range") with the
//                                    value in full decimal and the limit
std::pair<DerivationPath, Error> ParseDerivationPath(std::string_view path);

}  // namespace state::accounts
