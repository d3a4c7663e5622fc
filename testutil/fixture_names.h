// The suite's naming conventions for fixture files whose name, not their
// content, says how to read them (library testutil_fixtures).
#pragma once

#include <optional>
#include <string_view>

namespace state::testutil {

// What the name of a TrieTests file says about its cases, part by part as
// the suite names its files:
//   "trietest"                  pairs applied in the given order
//   "anyorder"                  any insertion order gives the same root
//   "secureTrie" (in any case)  keys hashed with Keccak-256
//   "hex_encoded"               keys and values written in hex
//   "nextprev"                  next/previous-key lookups instead of roots
struct TrieFileKind {
  bool anyOrder = false;
  bool secure = false;
  bool hexEncoded = false;
  bool nextPrev = false;
};

// The kind of a file name (no folder); nullopt when it has none of the parts.
std::optional<TrieFileKind> TrieFileKindOf(std::string_view fileName);

}  // namespace state::testutil
