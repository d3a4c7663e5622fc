// splitCursor: a store cursor over the keys that share a start key's fixed
// bits, handing each key out in two parts (a storage key's address hash and
// slot-key hash, around the incarnation when there is one).
//
// Keys that cannot be split as asked (shorter than the second part's start,
// or not of the expected length when one is given) are passed over, so no
// part is ever read past its key. The views follow the store's rule: the parts
// live in the cursor's key buffer until its next move, the value until the
// transaction ends.
//
// Not thread-safe; one per walk, inside the walk's read transaction.
#pragma once

#include <cstddef>

#include "ethdb/birch_store.h"
#include "ethdb/interface.h"
#include "ethdb/walk.h"

namespace state::ethdb {

// ok false: no key left in the range (all three parts absent). Plain views
// rather than optionals: the walks copy entries at every step.
struct SplitEntry {
  bool ok = false;
  ByteView part1;
  ByteView part2;
  ByteView value;
};

class splitCursor {
 public:
  // The first part is bytes [0, part1end), the second [part2start, end).
  // keylen 0 takes keys of any length. REQUIRES: startkey holds the bytes its
  // fixed bits cover and outlives the cursor; part1end <= part2start.
  splitCursor(birch::Bucket& b, ByteView startkey, unsigned fixedbits, size_t part1end,
              size_t part2start, size_t keylen);

  // The first key >= startkey.
  SplitEntry Seek();
  SplitEntry Next();
  // Whether k shares startkey's fixed bits (always true for 0 fixed bits).
  bool matchKey(ByteView k) const;

 private:
  // Moves on past keys that cannot be split; ends at the first one outside the range.
  SplitEntry Settle(CursorEntry e);

  store::Cursor c_;
  ByteView startkey_;
  FixedBits fixed_;
  size_t part1end_;
  size_t part2start_;
  size_t keylen_;
};

}  // namespace state::ethdb
