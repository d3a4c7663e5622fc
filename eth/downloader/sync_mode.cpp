/*
 * Maps a sync mode's number to its text and back through a single table.
 */
#include "eth/downloader/sync_mode.h"

#include <array>

#include "common/errors/quote.h"

namespace state::eth::downloader {

namespace {
// The index is the mode's number, so the order must match FullSync, FastSync and LightSync, and
// the upper bound in IsValid must stay at the last index, 2.
constexpr std::array<std::string_view, 3> kNames{"full", "fast", "light"};
}  // namespace

std::string SyncMode::String() const {
  return IsValid() ? std::string(kNames[v_]) : std::string("unknown");
}

std::pair<std::string, Error> SyncMode::MarshalText() const {
  if (!IsValid()) return {{}, common::errors::Errorf("unknown sync mode {}", v_)};
  return {std::string(kNames[v_]), Error()};
}

Error SyncMode::UnmarshalText(std::string_view text) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (text == kNames[i]) {
      v_ = static_cast<int32_t>(i);
      return Error();
    }
  }
  return common::errors::Errorf(R"(unknown sync mode {}, want "full", "fast" or "light")",
                                common::errors::Quote(text));
}

}  // namespace state::eth::downloader
