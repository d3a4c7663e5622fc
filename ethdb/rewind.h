// Rewinding: the old value of every account and storage slot changed after
// one block up to another, read from the change sets through a reader.
#pragma once

#include <cstdint>

#include "ethdb/interface.h"

namespace state::ethdb {

// Calls walker once per key changed in blocks to+1 .. from with the key's
// value after block `to` (the value before the first of those blocks that
// changed it; empty: the key did not exist then): bucket "hAT" with a 32-byte
// address hash and an account record as the change set holds it, or "hST"
// with a 72-byte storage key (address hash, inverted incarnation, slot-key
// hash) and a slot value. The order of the calls is not defined.
//
// Reads "ACS", then "SCS", each with one Walk of the reader from block to+1,
// so each is one read transaction of its own: a writer committing between
// the two may make them see different versions. Writes nothing; the values
// are copies owned by the call. An error of the reader's walks, of a
// malformed record (shorter than its 4-byte count, an undecodable block-
// number key, a damaged set) or of the walker ends the rewind and is
// returned. from <= to reads and calls nothing.
Error RewindData(Getter& reader, uint64_t from, uint64_t to, const RewindWalker& walker);

}  // namespace state::ethdb
