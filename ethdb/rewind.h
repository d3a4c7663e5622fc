// Rewinding: the old value of every account and storage slot changed after
// one block up to another, read from the change sets through a reader.
#pragma once

#include <cstdint>

#include "ethdb/interface.h"

namespace state::ethdb {

// Calls walker with ("hAT" or "hST", key, value before the first change
// after block `to`) for every key changed in blocks to+1 .. from.
// Until change-set rewinding is built: errNotSupported, reading nothing.
Error RewindData(Getter& reader, uint64_t from, uint64_t to, const RewindWalker& walker);

}  // namespace state::ethdb
