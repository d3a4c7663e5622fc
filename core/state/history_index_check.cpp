/*
 * Judges a stored history index by its size alone: two little-endian counts at the front must
 * account for exactly the bytes that follow.
 */
#include "core/state/history_index_check.h"

#include <cstdint>

#include "common/dbutils/history_index.h"

namespace state::core::state {

namespace {

uint32_t Load32LE(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

common::errors::Error checkHistoryIndex(std::string_view bucket, std::span<const uint8_t> index) {
  if (index.empty()) return {};
  constexpr size_t kHeader = 2 * common::dbutils::LenBytes;
  bool ok = index.size() >= kHeader;
  if (ok) {
    const uint64_t n = Load32LE(index.data()), n4 = Load32LE(index.data() + 4);
    // n4 <= n is tested first so that n - n4 cannot wrap; the counts are 64-bit so the sum is not
    // cut to 32 bits.
    ok = n4 <= n && kHeader + 4 * n4 + common::dbutils::ItemLen * (n - n4) == index.size();
  }
  if (ok) return {};
  const common::errors::Error cause = ErrMalformedHistoryIndex;
  return common::errors::Errorf("{} in {} ({} bytes)", cause, bucket, index.size());
}

}  // namespace state::core::state
