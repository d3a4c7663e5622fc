// The synchronisation mode of the chain downloader and its text forms
// ("full", "fast", "light"). The tool synchronises nothing; the mode is a
// field of the protocol configuration (eth::Config) and its TOML form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::eth::downloader {

using common::errors::Error;

// A signed number; only 0, 1 and 2 name a mode, but any number can be held
// (and is refused when written as text).
class SyncMode {
 public:
  // Implicit: a mode is its number.
  constexpr SyncMode(int32_t v = 0) : v_(v) {}  // NOLINT
  constexpr int32_t value() const { return v_; }

  // True for 0, 1 and 2.
  bool IsValid() const { return v_ >= 0 && v_ <= 2; }
  // "full", "fast", "light", or "unknown" for any other number.
  std::string String() const;
  // The text of a valid mode; for any other number no text and
  // "unknown sync mode <n>".
  std::pair<std::string, Error> MarshalText() const;
  // Exactly "full", "fast" or "light" (case-sensitive, no trimming); anything
  // else leaves the mode unchanged and fails with
  // `unknown sync mode "<text, quoted with escapes>", want "full", "fast" or "light"`.
  Error UnmarshalText(std::string_view text);

  friend constexpr bool operator==(SyncMode, SyncMode) = default;

 private:
  int32_t v_;
};

inline constexpr SyncMode FullSync{0};   // the whole chain, every block executed
inline constexpr SyncMode FastSync{1};   // state downloaded at a recent block
inline constexpr SyncMode LightSync{2};  // headers only

}  // namespace state::eth::downloader
