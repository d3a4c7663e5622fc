/*
 * Converts the storage flags to letters and back; reading goes one UTF-8 character at a time and
 * stops at the first unknown one.
 */
#include "eth/storage_mode.h"

#include "common/errors/quote.h"

namespace state::eth {

std::string StorageMode::ToString() const {
  std::string s;
  if (History) s += 'h';
  if (Preimages) s += 'p';
  if (Receipts) s += 'r';
  if (TxIndex) s += 't';
  return s;
}

std::pair<StorageMode, Error> StorageModeFromString(std::string_view flags) {
  StorageMode mode;
  while (!flags.empty()) {
    char32_t r;
    size_t n = common::errors::DecodeRune(flags, r);
    // The error shows the whole character, not its first byte.
    std::string_view ch = n == 0 ? std::string_view("\xEF\xBF\xBD") : flags.substr(0, n);
    switch (n == 1 ? r : 0) {
      case 'h':
        mode.History = true;
        break;
      case 'p':
        mode.Preimages = true;
        break;
      case 'r':
        mode.Receipts = true;
        break;
      case 't':
        mode.TxIndex = true;
        break;
      default:
        return {mode, common::errors::Errorf("unexpected flag found: {}", ch)};
    }
    flags.remove_prefix(n == 0 ? 1 : n);
  }
  return {mode, Error()};
}

}  // namespace state::eth
