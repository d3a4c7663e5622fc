// The walk and multi-walk algorithms of the databases, written once over a
// cursor so that every store-backed database and the tests' models share them.
//
// C is a cursor with
//   CursorEntry Seek(ByteView key)    first entry >= key, searched afresh
//   CursorEntry SeekTo(ByteView key)  the same, moving forward from the
//                                     current position (key >= current key)
//   CursorEntry Next()
// whose views stay valid for the walker call they are handed to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ethdb/errors.h"
#include "ethdb/interface.h"

namespace state::ethdb {

// key nullopt: no entry (the end); value nullopt: a nested bucket.
struct CursorEntry {
  std::optional<ByteView> key;
  std::optional<ByteView> value;
};

// The whole bytes and the mask on the last of them that fixedbits cover:
// ceil(bits / 8) bytes, mask 0xFF for a multiple of 8, else 0xFF << (8 - bits % 8).
struct FixedBits {
  explicit FixedBits(unsigned bits);
  size_t bytes;
  uint8_t mask;
};

// Whether k shares the fixed bits of start. REQUIRES: both hold fb.bytes bytes.
bool MatchesFixed(ByteView k, ByteView start, const FixedBits& fb);

// Where k lies against the range of start's fixed bits: < 0 below, 0 inside,
// > 0 above. A k shorter than the fixed bytes compares only the bytes it has
// and counts as below when they are equal. REQUIRES: start holds fb.bytes bytes.
int CompareToRange(ByteView k, ByteView start, const FixedBits& fb);

template <class C>
Error WalkCursor(C& c, ByteView startkey, unsigned fixedbits, const Walker& walker) {
  const FixedBits fb(fixedbits);
  if (startkey.size() < fb.bytes) return ErrShortStartKey;
  for (CursorEntry e = c.Seek(startkey); e.key; e = c.Next()) {
    const ByteView k = *e.key;
    if (k.size() < fb.bytes) break;
    if (fixedbits > 0 && !MatchesFixed(k, startkey, fb)) break;
    auto [more, err] = walker(k, e.value.value_or(ByteView()));
    if (err) return err;
    if (!more) break;
  }
  return Error();
}

// Checks the ranges before the cursor is touched.
Error CheckRanges(std::span<const Bytes> startkeys, std::span<const unsigned> fixedbits);

template <class C>
Error MultiWalkCursor(C& c, std::span<const Bytes> startkeys, std::span<const unsigned> fixedbits,
                      const MultiWalker& walker) {
  if (Error err = CheckRanges(startkeys, fixedbits)) return err;
  size_t r = 0;
  FixedBits fb(fixedbits[0]);
  ByteView start(startkeys[0]);
  for (CursorEntry e = c.Seek(start); e.key; e = c.Next()) {
    if (fb.bytes > 0) {
      for (int cmp = CompareToRange(*e.key, start, fb); cmp != 0;
           cmp = CompareToRange(*e.key, start, fb)) {
        if (cmp < 0) {
          e = c.SeekTo(start);
          if (!e.key) return Error();
        } else {
          if (++r == startkeys.size()) return Error();
          fb = FixedBits(fixedbits[r]);
          start = ByteView(startkeys[r]);  // the cursor stays where it is
        }
      }
    }
    if (e.value && !e.value->empty()) {
      if (Error err = walker(static_cast<int>(r), *e.key, *e.value)) return err;
    }
  }
  return Error();
}

}  // namespace state::ethdb
