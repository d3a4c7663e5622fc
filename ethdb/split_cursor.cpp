// The splitting cursor of the storage walks.
#include "ethdb/split_cursor.h"

namespace state::ethdb {

splitCursor::splitCursor(birch::Bucket& b, ByteView startkey, unsigned fixedbits, size_t part1end,
                         size_t part2start, size_t keylen)
    : c_(b),
      startkey_(startkey),
      fixed_(fixedbits),
      part1end_(part1end),
      part2start_(part2start),
      keylen_(keylen) {}

SplitEntry splitCursor::Seek() { return Settle(c_.Seek(startkey_)); }

SplitEntry splitCursor::Next() { return Settle(c_.Next()); }

bool splitCursor::matchKey(ByteView k) const {
  if (fixed_.bytes == 0) return true;
  // A key shorter than the fixed bytes cannot share them all, so it counts as outside the range.
  if (k.size() < fixed_.bytes) return false;
  return MatchesFixed(k, startkey_, fixed_);
}

SplitEntry splitCursor::Settle(CursorEntry e) {
  for (; e.key; e = c_.Next()) {
    const ByteView k = *e.key;
    // Keys come in order, so those sharing the fixed bits lie together and the first mismatch ends
    // the walk.
    if (!matchKey(k)) break;
    // With parts split at 32 and 40 and keylen 72, a 32-byte key is skipped, while a 72-byte key
    // yields its first and last 32 bytes.
    if (k.size() < part2start_ || (keylen_ != 0 && k.size() != keylen_)) continue;
    return {true, k.first(part1end_), k.subspan(part2start_), e.value.value_or(ByteView())};
  }
  return {};
}

}  // namespace state::ethdb
