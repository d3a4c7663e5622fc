// Sorted trie streams: the item kinds that the trie iterator yields and the
// root calculation merges, and the column-wise list of items that carries a
// batch of modifications.
//
// Paths are nibbles; an account item's path is its 64 key nibbles and the
// terminator (65), a storage item's path the account's 65 followed by the
// slot's 64 and a terminator (130). (Resolve sets and witnesses spell
// storage paths with 129 nibbles, dropping the account's terminator.)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/types/accounts/account.h"

namespace state::trie {

enum class StreamItem : uint8_t {
  NoItem = 0,             // exhausted
  AccountStreamItem = 1,  // an account leaf
  StorageStreamItem = 2,  // a value of an account's storage
  AHashStreamItem = 3,    // the hash of a sub-trie of the account trie
  SHashStreamItem = 4,    // the hash of a sub-trie of a storage trie
};
using enum StreamItem;

// One item as a walk hands it out. Every part is a view (into the trie, the
// walker's buffers or a stream) valid until the walker's next step; only the
// parts of the item's kind are set. A real item always has its path, even an
// empty one (an unloaded root).
struct StreamEntry {
  StreamItem itemType = NoItem;
  std::span<const uint8_t> hex;
  const core::types::accounts::Account* aValue = nullptr;  // account items
  std::span<const uint8_t> hash;                           // hash items
  std::span<const uint8_t> value;                          // storage items
};

// Items column-wise. Paths are concatenated in keyBytes, their lengths in
// keySizes (at most 255 nibbles each); aValues and sValues hold one entry
// per account and per storage item, in item order. A null account deletes
// the account, an empty value the slot. The accounts and values are the
// caller's: it keeps them alive while the stream is in use.
struct Stream {
  std::vector<uint8_t> keyBytes;
  std::vector<uint8_t> keySizes;
  std::vector<StreamItem> itemTypes;
  std::vector<const core::types::accounts::Account*> aValues;
  std::vector<std::span<const uint8_t>> sValues;
  // Reserved for hash items; nothing fills it.
  std::vector<uint8_t> hashes;

  // Empties every list, keeping its storage.
  void Reset() {
    keyBytes.clear();
    keySizes.clear();
    itemTypes.clear();
    aValues.clear();
    sValues.clear();
    hashes.clear();
  }
};

}  // namespace state::trie
