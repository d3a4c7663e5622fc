// Account and generic change-set encodings; see account_encoding.h.
#include "common/changeset/account_encoding.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "common/changeset/bigendian.h"

namespace state::common::changeset {
namespace {

// Where the parts of a fixed-key-length encoding lie, once checked against
// the input length.
struct FixedLayout {
  // All positions count from the start of the input. Two account changes give keys_at 4,
  // offsets_at 68 and values_at 76.
  uint64_t n = 0;
  uint64_t key_len = 0;
  uint64_t keys_at = 0;
  uint64_t offsets_at = 0;
  uint64_t values_at = 0;

  // Does no check of its own: needs i < n and a layout that ReadLayout accepted.
  ByteView Key(ByteView b, uint64_t i) const { return b.subspan(keys_at + i * key_len, key_len); }
  // The result is relative to values_at, not to the start of the input.
  uint64_t End(ByteView b, uint64_t i) const { return Get32(b.data() + offsets_at + 4 * i); }
};

// Reads and checks the layout. empty_ok is set for an input that holds no
// change (empty, or n = 0), which is no error. label is printed on standard
// output before the "expected at least" error when it is not null.
errors::Error ReadLayout(ByteView b, bool generic, const char* label, FixedLayout& l, bool& empty) {
  empty = false;
  if (b.empty()) {
    empty = true;
    return {};
  }
  const size_t head = generic ? 8 : 4;
  if (b.size() < head) return errors::Errorf("decode: input too short ({} bytes)", b.size());
  l.n = Get32(b.data());
  if (l.n == 0) {
    empty = true;
    return {};
  }
  l.key_len = generic ? Get32(b.data() + 4) : accountKeySize;
  l.keys_at = head;
  // n and K are below 2^32, so this stays below 2^65: keep it in 128 bits.
  const unsigned __int128 values_at = head + static_cast<unsigned __int128>(l.n) * l.key_len +
                                      4 * static_cast<unsigned __int128>(l.n);
  // Comparing before narrowing matters: once this passes, values_at is at most b.size(), so the
  // 64-bit sums below cannot wrap.
  if (values_at > b.size()) {
    if (label) std::printf("%s\n", label);
    return errors::Errorf("decode: input too short ({} bytes, expected at least {} bytes)",
                          b.size(), Uint128Text(values_at));
  }
  l.offsets_at = head + l.n * l.key_len;
  l.values_at = static_cast<uint64_t>(values_at);
  // The last end offset may be read only now that the offset table is known to fit; n is at least
  // 1, so n - 1 does not wrap. Earlier offsets are left to ValueAt.
  const uint64_t total = l.values_at + l.End(b, l.n - 1);
  if (total > b.size()) {
    return errors::Errorf("decode: input too short ({} bytes, expected at least {} bytes)",
                          b.size(), total);
  }
  return {};
}

// Value i, checked against the values region.
errors::Error ValueAt(ByteView b, const FixedLayout& l, uint64_t i, ByteView& out) {
  // Only ends are stored, so a value starts where the previous one ends: ends 1, 1, 3 give 0..1,
  // 1..1 and 1..3.
  const uint64_t start = i == 0 ? 0 : l.End(b, i - 1);
  const uint64_t end = l.End(b, i);
  const uint64_t limit = b.size() - l.values_at;
  if (start > end || end > limit) {
    return errors::Errorf("decode: value {} has offsets {}..{} outside the {} value bytes", i,
                          start, end, limit);
  }
  out = b.subspan(l.values_at + start, end - start);
  return {};
}

// Offsets are checked one change at a time, so f may already have received earlier changes when a
// damaged one ends the walk with an error. An input without changes returns the empty error and f
// is not called.
errors::Error WalkFixed(ByteView b, bool generic, const char* label, const WalkFunc& f) {
  FixedLayout l;
  bool empty;
  if (auto err = ReadLayout(b, generic, label, l, empty); err || empty) return err;
  for (uint64_t i = 0; i < l.n; ++i) {
    ByteView v;
    if (auto err = ValueAt(b, l, i, v)) return err;
    if (auto err = f(l.Key(b, i), v)) return err;
  }
  return {};
}

// Compares keys from the last change backwards, so it needs no key order and the first match is
// the last change. Only the matching value has its offsets checked.
std::pair<std::optional<ByteView>, errors::Error> FindLastFixed(ByteView b, bool generic,
                                                                const char* label, ByteView key) {
  FixedLayout l;
  bool empty;
  if (auto err = ReadLayout(b, generic, label, l, empty); err || empty) return {std::nullopt, err};
  // This keeps memcmp within both keys, which have equal length from here on.
  if (key.size() != l.key_len) return {std::nullopt, ErrNotFound};
  // The test decrements i after comparing it, so index 0 is visited and the unsigned counter ends
  // the loop without being used wrapped.
  for (uint64_t i = l.n; i-- > 0;) {
    ByteView k = l.Key(b, i);
    // Keys of length zero are all equal, so the last change matches without calling memcmp on a
    // view that may have no data.
    if (key.empty() || std::memcmp(k.data(), key.data(), key.size()) == 0) {
      ByteView v;
      if (auto err = ValueAt(b, l, i, v)) return {std::nullopt, err};
      return {v, {}};
    }
  }
  return {std::nullopt, ErrNotFound};
}

}  // namespace

std::pair<Bytes, errors::Error> EncodeAccounts(ChangeSet& s) {
  // The set stays sorted for the caller even when a check below fails.
  s.Sort();
  const size_t n = s.Changes.size();
  uint64_t total = 0;
  for (const Change& c : s.Changes) {
    // The copy loop takes exactly accountKeySize bytes from each key, so every length is checked
    // before anything is written.
    if (c.Key.size() != accountKeySize) {
      return {{},
              errors::Errorf("wrong key size in AccountChangeSet: expected {}, actual {}",
                             accountKeySize, c.Key.size())};
    }
    total += c.Value ? c.Value->size() : 0;
  }
  // The bound on total also keeps the 32-bit running sum end from overflowing in the loop below.
  if (n > std::numeric_limits<uint32_t>::max() || total > std::numeric_limits<uint32_t>::max()) {
    return {{},
            errors::Errorf("encode account change set: {} changes with {} value bytes do "
                           "not fit 32-bit counts",
                           n, total)};
  }
  // One change with a 2-byte value puts the values at 4 + 36 = 40 and makes 42 bytes in all.
  const size_t values_at = 4 + (accountKeySize + 4) * n;
  Bytes out(values_at + total);
  Put32(out.data(), static_cast<uint32_t>(n));
  uint8_t* key = out.data() + 4;
  uint8_t* off = out.data() + 4 + accountKeySize * n;
  uint8_t* val = out.data() + values_at;
  uint32_t end = 0;
  for (const Change& c : s.Changes) {
    std::memcpy(key, c.Key.data(), accountKeySize);
    key += accountKeySize;
    // An absent or empty value adds no bytes but still gets an offset, equal to the previous end,
    // so the two cannot be told apart once encoded.
    if (c.Value && !c.Value->empty()) {
      std::memcpy(val, c.Value->data(), c.Value->size());
      val += c.Value->size();
      end += static_cast<uint32_t>(c.Value->size());
    }
    Put32(off, end);
    off += 4;
  }
  return {std::move(out), errors::Error()};
}

errors::Error AccountChangeSetBytes::Walk(const WalkFunc& f) const {
  return WalkFixed(b_, false, "walkAccounts account", f);
}

std::pair<std::optional<ByteView>, errors::Error> AccountChangeSetBytes::FindLast(
    dbutils::BytesArg key) const {
  return FindLastFixed(b_, false, "FindLastAccounts account", key.view());
}

errors::Error Walk(ByteView enc, const WalkFunc& f) { return WalkFixed(enc, true, nullptr, f); }

std::pair<std::optional<ByteView>, errors::Error> FindLast(ByteView enc, dbutils::BytesArg key) {
  return FindLastFixed(enc, true, nullptr, key.view());
}

std::pair<ChangeSet, errors::Error> DecodeChangeSet(ByteView enc) {
  ChangeSet s;
  // The set gets copies, so it does not depend on enc afterwards. An error from Add ends the walk
  // and is returned with the changes added so far.
  errors::Error err = Walk(enc, [&s](ByteView k, ByteView v) {
    return s.Add(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
  });
  return {std::move(s), err};
}

}  // namespace state::common::changeset
