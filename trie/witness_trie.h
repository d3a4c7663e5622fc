// Tries rebuilt from block witnesses, without a database: the operators run,
// in order, on a hash builder, and the node left on its stacks is the new
// trie's root. Hash operators become hashNodes, so the trie holds exactly
// what the witness proves and hashes to the root it was extracted from
// (given accounts without a storage size: a witness carries neither storage
// sizes nor incarnations).
#pragma once

#include <memory>
#include <utility>

#include "common/errors/error.h"
#include "trie/trie.h"
#include "trie/witness.h"

namespace state::trie {

// A new trie (its binary flag isBinary) that shares no memory with w.
// Operators map onto the hash builder as: leaf -> leaf, extension ->
// extension, branch -> branch of the mask's low 16 bits, hash -> hash, code
// -> code, account leaf -> accountLeaf with storage size and incarnation 0
// and field set 15 when it has both code and storage, else 3 (15 takes the
// storage entry on top and the code entry below it), empty root ->
// emptyRoot.
//
// No operators give an empty trie; a witness that leaves one bare hash gives
// the trie of that hash (a hashNode root; the empty trie for EmptyRoot).
// Errors, with no trie: the hash builder's (too few entries for a branch,
// extension or account leaf, an extension over anything but a branch, a
// code entry that holds no code), "witness leaves %d entries on the stack"
// when more than the root remains, and "code entry in place of a trie node:
// %s" (branch, account storage, root) for code anywhere but an account's
// code, where the trie's reads would meet it as an invalid node.
//
// With trace set, prints one word per operator on one line of standard
// output, then a line break.
std::pair<std::unique_ptr<Trie>, Error> BuildTrieFromWitness(const Witness& w, bool isBinary,
                                                             bool trace);

}  // namespace state::trie
