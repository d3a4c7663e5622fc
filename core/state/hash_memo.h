// Keccak-256 of addresses and storage keys, remembered.
//
// Execution asks for the same few hashes many times per block: every read,
// every write, and every end-of-transaction flush, which writes each slot
// written so far in the block again. Both functions are pure, so a memo
// changes no result; it only skips the sponge.
//
// Memory stays bounded: a map that reaches kMaxEntries is emptied and filled
// again from what is asked next.
//
// Thread-safety: none; one thread uses a memo at a time.
#pragma once

#include <cstddef>
#include <utility>

#include "common/errors/error.h"
#include "common/hasher.h"
#include "common/types.h"
#include "core/state/maps.h"

namespace state::core::state {

class HashMemo {
 public:
  static constexpr size_t kMaxEntries = size_t{1} << 16;

  std::pair<common::Hash, common::errors::Error> Address(const common::Address& a) {
    return lookup(addresses_, a);
  }
  std::pair<common::Hash, common::errors::Error> Key(const common::Hash& k) {
    return lookup(keys_, k);
  }

 private:
  template <class K>
  static std::pair<common::Hash, common::errors::Error> lookup(FlatMap<K, common::Hash>& m,
                                                               const K& in) {
    if (auto it = m.find(in); it != m.end()) return {it->second, common::errors::Error()};
    auto [h, err] = common::HashData(in.View());
    if (err) return {h, err};
    if (m.size() >= kMaxEntries) m.clear();
    m.emplace(in, h);
    return {h, err};
  }

  FlatMap<common::Address, common::Hash> addresses_;
  FlatMap<common::Hash, common::Hash> keys_;
};

}  // namespace state::core::state
