// Package values of the trie, constant-initialised so that any start-up code
// may use them.
#pragma once

#include "common/types.h"
#include "core/types/accounts/account.h"

namespace state::trie {

// The root hash of the empty trie: Keccak-256 of the RLP empty string.
inline constexpr common::Hash EmptyRoot = core::types::accounts::emptyRoot;
// Keccak-256 of empty input.
inline constexpr common::Hash EmptyCodeHash = core::types::accounts::emptyCodeHash;

}  // namespace state::trie
