/*
 * Computes a list's trie root in one pass over its items. deriveSha lets traverseInLexOrder call
 * back with the current and the next index; encodeUint turns the next index into nibbles, and the
 * key written on one visit becomes the current key of the following one. GenStructStep thus sees a
 * leaf together with its successor, and the root is read after the last visit.
 */
#include "core/types/derive_sha.h"

#include "common/errors/panic.h"
#include "trie/constants.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"
#include "trie/rlphacks/bytes.h"

namespace state::core::types {

int64_t adjustIndex(int64_t i, int64_t n) {
  // With n = 3 the positions 0, 1, 2 map to 1, 2, 0; with n = 129, 126 maps to 127, 127 to 0 and
  // 128 to itself.
  if (i >= 0 && i < 127 && i < n - 1) return i + 1;
  if (i == 127 || (i >= 0 && i < 127 && i >= n - 1)) return 0;
  return i;
}

void traverseInLexOrder(int64_t n, const std::function<void(int64_t, int64_t)>& visit) {
  for (int64_t i = -1; i < n; ++i) {
    int64_t next = i + 1 < n ? i + 1 : -1;
    visit(adjustIndex(i, n), adjustIndex(next, n));
  }
}

unsigned intsize(uint64_t i) {
  unsigned size = 1;
  while (i >>= 8) ++size;
  return size;
}

Error encodeUint(uint64_t i, hexWriter& w) {
  if (i == 0) return w.WriteByte(0x80);
  if (i < 128) return w.WriteByte(static_cast<uint8_t>(i));
  unsigned n = intsize(i);
  if (Error err = w.WriteByte(static_cast<uint8_t>(0x80 + n))) return err;
  for (unsigned k = n; k-- > 0;) {
    if (Error err = w.WriteByte(static_cast<uint8_t>(i >> (8 * k)))) return err;
  }
  return Error();
}

common::Hash deriveSha(int64_t n,
                       const std::function<void(size_t, std::vector<uint8_t>&)>& getRlp) {
  if (n <= 0) return trie::EmptyRoot;
  std::vector<uint8_t> curr, succ, value;
  hexWriter hw(succ);
  trie::HashBuilder hb(false);
  hb.Reset();
  trie::GenStructStepLeafData leaf;
  std::vector<uint16_t> groups;
  const trie::HashOnlyFunc onlyHashes = hashOnly;
  traverseInLexOrder(n, [&](int64_t i, int64_t next) {
    // hw points at the succ object, so swapping the contents keeps it writing to the upcoming key.
    curr.swap(succ);
    succ.clear();
    if (next >= 0) {
      if (Error err = encodeUint(static_cast<uint64_t>(next), hw)) {
        common::errors::Fatal(fmt::format("fatal in DeriveSha: {}", err));
      }
      hw.Commit();
    }
    value.clear();
    // The first visit has no current key and only primes succ.
    if (curr.empty()) return;
    getRlp(static_cast<size_t>(i), value);
    trie::rlphacks::RlpEncodedBytes item(value);
    leaf.Value = &item;
    // Keys arrive strictly ascending and none is a prefix of another, so
    // the step cannot fail.
    (void)trie::GenStructStep(onlyHashes, curr, succ, hb, leaf, groups, false);
  });
  return hb.RootHash().first;
}

}  // namespace state::core::types
