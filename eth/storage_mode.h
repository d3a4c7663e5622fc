// Which optional data a node keeps (history, receipts, the transaction index,
// preimages) and its one-letter text form, the default of the tool's
// storage-mode flag.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::eth {

using common::errors::Error;

struct StorageMode {
  bool History = false;
  bool Receipts = false;
  bool TxIndex = false;
  bool Preimages = false;

  // "h", "p", "r", "t" for the flags that are set, always in that order (not
  // the field order); "" when none is.
  std::string ToString() const;

  friend bool operator==(const StorageMode&, const StorageMode&) = default;
};

// History, tx index and preimages: "hpt".
inline constexpr StorageMode DefaultStorageMode{true, false, true, true};

// Reads the letters h, p, r, t in any order, repeated or not, one UTF-8
// character at a time; "" is a mode with nothing set. Any other character
// (upper-case letters included) stops the reading with
// "unexpected flag found: <the character>", beside the flags set before it.
// A byte that is not valid UTF-8 counts as the character U+FFFD.
std::pair<StorageMode, Error> StorageModeFromString(std::string_view flags);

}  // namespace state::eth
