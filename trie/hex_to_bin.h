// Copies of a hexary trie re-keyed into another trie, above all the binary
// form (every nibble as four one-bit steps) that binary block witnesses are
// extracted from.
//
// Only the items travel: values, accounts (with a copy of their loaded code,
// no storage of their own) and hashNodes of unloaded sub-tries; the target's
// branches and extensions come from ordinary insertion, in ascending key
// order, so an account is inserted before its storage and the target fires
// the events of ordinary insertions. The target shares no memory with the
// source, which is only read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "trie/node.h"
#include "trie/resolve_set.h"
#include "trie/trie.h"

namespace state::trie {

// Maps a nibble path of the source to the key it takes in the target.
using keyTransformFunc = std::vector<uint8_t> (*)(std::span<const uint8_t> hex);

// The binary trie holding the items of t. A root hashNode becomes the
// target's root (a copy); a root valueNode has no key to go to and is fatal.
//
// With touched (a hexary set of what a block read and wrote) the copy is the
// one a block witness needs, the same whatever t holds in memory: a branch
// the set does not need goes over as a hashNode of its hash, the storage of
// an account none of whose slots is touched as a hashNode of its root, and an
// account's code only when the set says its code was read.
std::unique_ptr<BinaryTrie> HexToBin(const Trie& t, HashOnlyQuery* touched = nullptr);

// Inserts the items of the sub-trie n, whose path in its source is hex, into
// target at transform(path of each item). A codeNode (never a trie position)
// is fatal.
void transformSubTrie(const node* n, std::span<const uint8_t> hex, Trie& target,
                      keyTransformFunc transform, HashOnlyQuery* touched = nullptr);

}  // namespace state::trie
