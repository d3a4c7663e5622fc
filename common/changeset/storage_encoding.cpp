// Storage change-set encoding; see storage_encoding.h for the layout.
#include "common/changeset/storage_encoding.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "common/changeset/bigendian.h"
#include "common/dbutils/keys.h"

namespace state::common::changeset {
namespace {

// Packs a storage change set into one buffer and reads it back in place. The buffer holds in turn
// a head with the change count and dictionary size, the address hashes, one row per change, three
// offset counts, the end offsets, the values and the non-default incarnations. EncodeStorage sizes
// the parts in a first pass and fills them in a second. Walk and Find share the readers, whose
// order is fixed: ReadHead must report a non-empty set before ReadBody runs, and ReadBody must
// succeed before ValueAt, since each step uses positions that the one before stored in Layout.
constexpr size_t kHash = 32;
constexpr size_t kInc = dbutils::kIncarnationLength;
constexpr size_t kEntry = storageEnodingIndexSize + kInc;
constexpr size_t kCounts = 3 * storageEnodingLengthOfNumTypeOfElements;
constexpr uint64_t kMax16 = std::numeric_limits<uint16_t>::max();

// Writes the index big-endian in w bytes, last byte first: index 0x0102 with w = 2 puts 02 at
// p[1], then 01 at p[0]. Bits that do not fit in w bytes are dropped, so w must come from the
// dictionary size.
void writeKeyRow(uint8_t* p, size_t w, uint64_t index) {
  for (size_t i = w; i-- > 0;) {
    p[i] = static_cast<uint8_t>(index);
    index >>= 8;
  }
}

// An index read back from a row; an 8-byte index gives its low 32 bits.
uint32_t getUint32(const uint8_t* p, size_t w) {
  switch (w) {
    case 1:
      return p[0];
    case 2:
      return Get16(p);
    case 4:
      return Get32(p);
    default:
      return Get32(p + 4);
  }
}

errors::Error TooShort(size_t have, uint64_t need) {
  return errors::Errorf("decode: input too short ({} bytes, expected at least {} bytes)", have,
                        need);
}

// The positions of the parts of an encoding, checked against its length up
// to the start of the incarnation entries.
struct Layout {
  uint64_t n = 0, u = 0, w = 0;
  uint64_t dict_at = 0, rows_at = 0, offsets_at = 0, values_at = 0, inc_at = 0;
  uint64_t c1 = 0, c2 = 0, c4 = 0;

  ByteView DictEntry(ByteView b, uint64_t i) const { return b.subspan(dict_at + i * kHash, kHash); }
  // A row is a w-byte dictionary index followed by the 32-byte slot-key hash, so with w = 1 row 2
  // starts 66 bytes after rows_at.
  const uint8_t* Row(ByteView b, uint64_t j) const { return b.data() + rows_at + j * (w + kHash); }
  // Gives where value j ends, counted from values_at. The offsets lie in three runs of 1, 2 and 4
  // bytes each: with c1 = 3 and c2 = 2, offset 4 is the two bytes at 3 + 2 * (4 - 3) = 5.
  uint64_t End(ByteView b, uint64_t j) const {
    const uint8_t* o = b.data() + offsets_at;
    if (j < c1) return o[j];
    if (j < c1 + c2) return Get16(o + c1 + 2 * (j - c1));
    return Get32(o + c1 + 2 * c2 + 4 * (j - c1 - c2));
  }
};

// Reads the head. Sets empty (no error) for an empty input or n = 0. With
// full, the offsets and values are checked too; else only the dictionary.
errors::Error ReadHead(ByteView b, Layout& l, bool& empty) {
  empty = false;
  if (b.empty()) {
    empty = true;
    return {};
  }
  // Only an input of no bytes at all is an empty set here; one that is merely too short is an
  // error, even if its count would be 0.
  if (b.size() < storageEnodingLengthOfNumOfElements + storageEnodingLengthOfDict + 2) {
    return errors::Errorf("decode: input too short ({} bytes)", b.size());
  }
  l.n = Get32(b.data());
  if (l.n == 0) {
    empty = true;
    return {};
  }
  l.u = Get16(b.data() + storageEnodingLengthOfNumOfElements);
  // The width is not stored but derived from u. As u is read from 16 bits, w is 1, 2 or 4 here.
  l.w = getNumOfBytesByLen(l.u);
  l.dict_at = storageEnodingLengthOfNumOfElements + storageEnodingLengthOfDict;
  l.rows_at = l.dict_at + kHash * l.u;
  if (l.rows_at > b.size()) return TooShort(b.size(), l.rows_at);
  return {};
}

// Needs n > 0, because the end of the values is taken from offset n - 1. The products cannot wrap:
// n is below 2^32 and a row has at most 36 bytes.
errors::Error ReadBody(ByteView b, Layout& l) {
  const uint64_t counts_at = l.rows_at + l.n * (l.w + kHash);
  if (counts_at + kCounts > b.size()) return TooShort(b.size(), counts_at + kCounts);
  const uint8_t* c = b.data() + counts_at;
  l.c1 = Get16(c);
  l.c2 = Get16(c + 2);
  l.c4 = Get16(c + 4);
  // End picks the width of an offset from these counts, so they must cover exactly n offsets.
  if (l.c1 + l.c2 + l.c4 != l.n) {
    return errors::Errorf("decode: offset counts {} + {} + {} do not add up to {} changes", l.c1,
                          l.c2, l.c4, l.n);
  }
  l.offsets_at = counts_at + kCounts;
  l.values_at = l.offsets_at + l.c1 + 2 * l.c2 + 4 * l.c4;
  if (l.values_at > b.size()) return TooShort(b.size(), l.values_at);
  l.inc_at = l.values_at + l.End(b, l.n - 1);
  if (l.inc_at > b.size()) return TooShort(b.size(), l.inc_at);
  return {};
}

// Checks the index against u, so that the caller can pass it to DictEntry without leaving the
// dictionary.
errors::Error RowIndex(ByteView b, const Layout& l, uint64_t j, uint32_t& index) {
  index = getUint32(l.Row(b, j), l.w);
  if (index >= l.u) {
    return errors::Errorf("decode: row {} names entry {} of a {}-entry dictionary", j, index, l.u);
  }
  return {};
}

// ReadBody bounds only the last offset. The others are checked here, as a start beyond its end
// would make the unsigned length wrap.
errors::Error ValueAt(ByteView b, const Layout& l, uint64_t j, ByteView& out) {
  const uint64_t start = j == 0 ? 0 : l.End(b, j - 1);
  const uint64_t end = l.End(b, j);
  const uint64_t limit = l.inc_at - l.values_at;
  if (start > end || end > limit) {
    return errors::Errorf("decode: value {} has offsets {}..{} outside the {} value bytes", j,
                          start, end, limit);
  }
  out = b.subspan(l.values_at + start, end - start);
  return {};
}

}  // namespace

// The writer and the readers both derive the index width from this, so the limits are part of the
// format: 254 entries give 1 byte, 255 give 2 and 65535 give 4.
size_t getNumOfBytesByLen(uint64_t u) {
  if (u <= 254) return 1;
  if (u <= 65534) return 2;
  if (u <= 0xfffffffeULL) return 4;
  return 8;
}

// Sorts the caller's set in place, and it stays sorted even when an error is returned.
std::pair<Bytes, errors::Error> EncodeStorage(ChangeSet& s) {
  s.Sort();
  const auto& changes = s.Changes;
  const uint64_t n = changes.size();
  // One dictionary entry per run of keys with the same address hash and
  // incarnation (the sort keeps such runs together).
  std::vector<uint32_t> index(n);
  std::vector<size_t> first_of_entry;
  std::vector<size_t> inc_entries;  // dictionary entries with a non-default incarnation
  uint64_t total = 0, c1 = 0, c2 = 0, c4 = 0;
  for (size_t i = 0; i < n; ++i) {
    const Bytes& k = changes[i].Key;
    // Must come before the comparison below, which reads the first bytes of this key and of the
    // previous one, already checked in the last round.
    if (k.size() != storageKeySize) {
      return {{},
              errors::Errorf("wrong key size in AccountChangeSet: expected {}, actual {}",
                             storageKeySize, k.size())};
    }
    if (i == 0 || std::memcmp(k.data(), changes[i - 1].Key.data(), kHash + kInc) != 0) {
      if (dbutils::ReadInvertedIncarnation(ByteView(k).subspan(kHash)) != DefaultIncarnation) {
        // The entry is added just below, so the current size is the index it will get.
        inc_entries.push_back(first_of_entry.size());
      }
      first_of_entry.push_back(i);
    }
    index[i] = static_cast<uint32_t>(first_of_entry.size() - 1);
    total += changes[i].Value ? changes[i].Value->size() : 0;
    // The width follows the running total, not the size of the value: values of 200 and 100 bytes
    // end at 200 and 300, which takes one 1-byte and one 2-byte offset.
    if (total <= 0xff) {
      ++c1;
    } else if (total <= 0xffff) {
      ++c2;
    } else {
      ++c4;
    }
  }
  const uint64_t entries = first_of_entry.size();
  // Each count is stored in 16 bits, so a set can fail on one of them alone: 70000 empty values
  // all end at 0 and would need c1 = 70000.
  if (entries > kMax16 || c1 > kMax16 || c2 > kMax16 || c4 > kMax16 ||
      total > std::numeric_limits<uint32_t>::max() || n > std::numeric_limits<uint32_t>::max()) {
    return {{},
            errors::Errorf("encode storage change set: {} changes, {} addresses, offsets "
                           "{}/{}/{} of 1/2/4 bytes, {} value bytes do not fit the layout",
                           n, entries, c1, c2, c4, total)};
  }
  const uint64_t u = std::max<uint64_t>(entries, 1);
  const size_t w = getNumOfBytesByLen(u);
  const size_t rows_at =
      storageEnodingLengthOfNumOfElements + storageEnodingLengthOfDict + kHash * entries;
  const size_t counts_at = rows_at + n * (w + kHash);
  const size_t offsets_at = counts_at + kCounts;
  const size_t values_at = offsets_at + c1 + 2 * c2 + 4 * c4;
  const size_t inc_at = values_at + total;
  Bytes out(inc_at + kEntry * inc_entries.size());

  uint8_t* p = out.data();
  Put32(p, static_cast<uint32_t>(n));
  Put16(p + storageEnodingLengthOfNumOfElements, static_cast<uint16_t>(u));
  p += storageEnodingLengthOfNumOfElements + storageEnodingLengthOfDict;
  for (size_t i : first_of_entry) {
    std::memcpy(p, changes[i].Key.data(), kHash);
    p += kHash;
  }
  for (size_t i = 0; i < n; ++i) {
    writeKeyRow(p, w, index[i]);
    std::memcpy(p + w, changes[i].Key.data() + kHash + kInc, kHash);
    p += w + kHash;
  }
  Put16(p, static_cast<uint16_t>(c1));
  Put16(p + 2, static_cast<uint16_t>(c2));
  Put16(p + 4, static_cast<uint16_t>(c4));
  p += kCounts;
  uint8_t* val = out.data() + values_at;
  uint64_t end = 0;
  for (const Change& c : changes) {
    if (c.Value && !c.Value->empty()) {
      std::memcpy(val, c.Value->data(), c.Value->size());
      val += c.Value->size();
      end += c.Value->size();
    }
    // These limits must match those of the first pass, which fixed the room for the offsets;
    // otherwise p would run into the values or stop short of them.
    if (end <= 0xff) {
      *p++ = static_cast<uint8_t>(end);
    } else if (end <= 0xffff) {
      Put16(p, static_cast<uint16_t>(end));
      p += 2;
    } else {
      Put32(p, static_cast<uint32_t>(end));
      p += 4;
    }
  }
  // After the loop p stands at the start of the values, so it is set anew to the incarnation
  // entries behind them.
  p = out.data() + inc_at;
  for (size_t e : inc_entries) {
    Put32(p, static_cast<uint32_t>(e));
    std::memcpy(p + storageEnodingIndexSize, changes[first_of_entry[e]].Key.data() + kHash, kInc);
    p += kEntry;
  }
  return {std::move(out), errors::Error()};
}

// Rebuilds the full 72-byte key of each change and hands it to f with its value, in stored order.
// Rows are checked as they are reached, so f may have seen earlier changes when an error comes
// back.
errors::Error StorageChangeSetBytes::Walk(const WalkFunc& f) const {
  Layout l;
  bool empty;
  if (auto err = ReadHead(b_, l, empty); err || empty) return err;
  if (auto err = ReadBody(b_, l)) return err;
  const uint64_t tail = b_.size() - l.inc_at;
  if (tail % kEntry != 0) {
    return errors::Errorf("decode: incarnatin part is incorrect({} bytes)", tail);
  }
  // Entries are written in index order; keep the stored order for lookups
  // and sort only when a damaged set has them out of order.
  struct Inc {
    uint32_t index;
    const uint8_t* inverted;
  };
  std::vector<Inc> incs;
  incs.reserve(tail / kEntry);
  for (uint64_t at = l.inc_at; at < b_.size(); at += kEntry) {
    incs.push_back({Get32(b_.data() + at), b_.data() + at + storageEnodingIndexSize});
  }
  const auto by_index = [](const Inc& a, const Inc& b) { return a.index < b.index; };
  if (!std::is_sorted(incs.begin(), incs.end(), by_index)) {
    // Stability keeps entries of the same index in stored order, which the lookup below needs to
    // let the last one win.
    std::stable_sort(incs.begin(), incs.end(), by_index);
  }
  std::array<uint8_t, storageKeySize> key;
  std::array<uint8_t, kInc> default_inc;
  dbutils::PutInvertedIncarnation(default_inc, DefaultIncarnation);
  for (uint64_t j = 0; j < l.n; ++j) {
    uint32_t index;
    if (auto err = RowIndex(b_, l, j, index)) return err;
    ByteView value;
    if (auto err = ValueAt(b_, l, j, value)) return err;
    std::memcpy(key.data(), l.DictEntry(b_, index).data(), kHash);
    // The last entry of an index wins, as a later write over an earlier one.
    auto it = std::upper_bound(incs.begin(), incs.end(), Inc{index, nullptr}, by_index);
    const uint8_t* inc =
        (it != incs.begin() && (it - 1)->index == index) ? (it - 1)->inverted : default_inc.data();
    std::memcpy(key.data() + kHash, inc, kInc);
    std::memcpy(key.data() + kHash + kInc, l.Row(b_, j) + l.w, kHash);
    // The key buffer is reused for the next change, so f must copy a key it wants to keep. An
    // error from f ends the walk and is returned.
    if (auto err = f(key, value)) return err;
  }
  return {};
}

// Looks a slot up by address and slot-key hash without an incarnation. If several incarnations of
// the address hold the slot, the first matching row in stored order gives the value.
std::pair<std::optional<Bytes>, errors::Error> StorageChangeSetBytes::Find(
    dbutils::BytesArg addr_arg, dbutils::BytesArg seckey_arg) const {
  const ByteView addr_hash = addr_arg.view();
  const ByteView seckey = seckey_arg.view();
  Layout l;
  bool empty;
  if (auto err = ReadHead(b_, l, empty); err || empty) return {std::nullopt, err};
  // Every entry of this address: one per incarnation the set holds for it.
  std::vector<uint32_t> entries;
  if (addr_hash.size() == kHash) {
    for (uint64_t i = 0; i < l.u; ++i) {
      if (std::memcmp(l.DictEntry(b_, i).data(), addr_hash.data(), kHash) == 0) {
        entries.push_back(static_cast<uint32_t>(i));
      }
    }
  }
  // An address hash of the wrong length ends here too. This error differs from ErrNotFound, which
  // means that the address is in the set but the slot is not.
  if (entries.empty()) {
    std::string hex;
    hex.reserve(2 * addr_hash.size());
    for (uint8_t c : addr_hash) fmt::format_to(std::back_inserter(hex), "{:02x}", c);
    return {std::nullopt, errors::Errorf("did not find addrHash {}", hex)};
  }
  // Read only now, so an absent address is reported as such even when the parts after the
  // dictionary are cut short.
  if (auto err = ReadBody(b_, l)) return {std::nullopt, err};
  if (seckey.size() != kHash) return {std::nullopt, ErrNotFound};
  for (uint64_t j = 0; j < l.n; ++j) {
    const uint8_t* row = l.Row(b_, j);
    const uint32_t index = getUint32(row, l.w);
    // Every collected entry is below u, so a row with an index outside the dictionary matches none
    // and is passed over, where Walk returns an error.
    if (std::find(entries.begin(), entries.end(), index) == entries.end()) continue;
    if (std::memcmp(row + l.w, seckey.data(), kHash) != 0) continue;
    ByteView value;
    if (auto err = ValueAt(b_, l, j, value)) return {std::nullopt, err};
    return {Bytes(value.begin(), value.end()), {}};
  }
  return {std::nullopt, ErrNotFound};
}

}  // namespace state::common::changeset
