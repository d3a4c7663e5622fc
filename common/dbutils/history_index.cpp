// History index operations; see history_index.h for the layout.
#include "common/dbutils/history_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "common/errors/panic.h"

namespace state::common::dbutils {
namespace {

constexpr size_t kHeader = 2 * LenBytes;
constexpr size_t kShortItem = 4;
constexpr uint64_t kShortLimit = std::numeric_limits<uint32_t>::max();  // 2^32 - 1 is long

// Items are only sure to be 4-byte aligned relative to the start, so a long item can sit at offset
// 12; memcpy reads it at any alignment. The swap keeps stored bytes little-endian on every host.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

void Store32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

void Store64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// The counts of an index, valid only when they fit its length.
struct Layout {
  // The counts are kept even when ok is false, so that error messages can show them.
  uint32_t n = 0;
  uint32_t n4 = 0;
  bool ok = false;

  // Byte position of item k, found without a walk. With n4 = 1, items 0, 1 and 2 start at 8, 12
  // and 20. k == n gives the end of the index, which Remove relies on when it has no tail to
  // compact.
  size_t Offset(uint32_t k) const {
    return k < n4 ? kHeader + kShortItem * size_t{k}
                  : kHeader + kShortItem * size_t{n4} + ItemLen * size_t{k - n4};
  }
};

Layout ReadLayout(std::span<const uint8_t> b) {
  Layout l;
  if (b.size() < kHeader) return l;
  l.n = Load32(b.data());
  l.n4 = Load32(b.data() + LenBytes);
  // Must come before the size sum, where n - n4 would wrap around.
  if (l.n4 > l.n) return l;
  // Summed in 64 bits, since a count near 2^32 times 8 overflows 32. For N = 2 and N4 = 1 it is 8
  // + 4 + 8 = 20.
  const uint64_t want =
      kHeader + uint64_t{kShortItem} * l.n4 + uint64_t{ItemLen} * (uint64_t{l.n} - l.n4);
  l.ok = want == b.size();
  return l;
}

uint64_t ItemAt(std::span<const uint8_t> b, const Layout& l, uint32_t k) {
  const uint8_t* p = b.data() + l.Offset(k);
  return k < l.n4 ? Load32(p) : Load64(p);
}

Layout MustLayout(std::span<const uint8_t> b, const char* op) {
  Layout l = ReadLayout(b);
  if (!l.ok) {
    errors::Fatalf("history index {}: malformed index of {} bytes (N={}, N4={})", op, b.size(), l.n,
                   l.n4);
  }
  return l;
}

}  // namespace

uint32_t HistoryIndexBytes::Len() const { return b_.size() < LenBytes ? 0 : Load32(b_.data()); }

HistoryIndexBytes& HistoryIndexBytes::Append(uint64_t v) {
  Layout l = MustLayout(b_, "Append");
  // One more item would wrap the 32-bit count to 0.
  if (l.n == std::numeric_limits<uint32_t>::max()) errors::Fatal("history index Append: full");
  if (l.n > 0) {
    // An equal value passes, so duplicates are stored.
    const uint64_t last = ItemAt(b_, l, l.n - 1);
    if (v < last) {
      errors::Fatalf("history index Append: {} is below the last item {}", v, last);
    }
  }
  if (v < kShortLimit && l.n4 < l.n) {
    // Only a damaged index holds a long item below the limit; a short item
    // after it would shift every long item's position.
    errors::Fatalf("history index Append: short item {} after long items", v);
  }
  // The layout check proved that the bytes end right after the last item, so the old size is where
  // the new one goes.
  const size_t at = b_.size();
  if (v < kShortLimit) {
    b_.resize(at + kShortItem);
    Store32(b_.data() + at, static_cast<uint32_t>(v));
    ++l.n4;
  } else {
    b_.resize(at + ItemLen);
    Store64(b_.data() + at, v);
  }
  ++l.n;
  Store32(b_.data(), l.n);
  Store32(b_.data() + LenBytes, l.n4);
  return *this;
}

HistoryIndexBytes& HistoryIndexBytes::Remove(uint64_t v) {
  Layout l = MustLayout(b_, "Remove");
  // Find the tail that the walk from the end visits: everything after the
  // last item smaller than v.
  uint32_t start = l.n;
  while (start > 0 && ItemAt(b_, l, start - 1) >= v) --start;
  // Compact the tail in place, keeping each survivor at the width of its class.
  size_t write = l.Offset(start);
  // Items before start stay where they are and are counted up front. Removing 5 from {3, 5, 5, 9}
  // gives start = 1 and write = 12; 9 moves from offset 20 to 12 and the size drops from 24 to 16.
  uint32_t n = start, n4 = std::min(start, l.n4);
  for (uint32_t k = start; k < l.n; ++k) {
    // Read before any write of this round; write never passes the offset of item k, so no unread
    // item is overwritten.
    const uint64_t item = ItemAt(b_, l, k);
    if (item == v) continue;
    if (k < l.n4) {
      Store32(b_.data() + write, static_cast<uint32_t>(item));
      write += kShortItem;
      ++n4;
    } else {
      Store64(b_.data() + write, item);
      write += ItemLen;
    }
    ++n;
  }
  // Cuts off the stale end, so that the length again matches the counts stored below.
  b_.resize(write);
  Store32(b_.data(), n);
  Store32(b_.data() + LenBytes, n4);
  return *this;
}

std::pair<uint64_t, bool> HistoryIndexBytes::Search(uint64_t v) const {
  const Layout l = ReadLayout(b_);
  if (!l.ok || l.n == 0) return {0, false};
  // Items before lo are below v and items from hi on are at least v, so duplicates yield the
  // first. For {5, 2^32} and v = 6, hi becomes 1, then lo becomes 1, and the answer is 2^32.
  uint32_t lo = 0, hi = l.n;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (ItemAt(b_, l, mid) >= v) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == l.n) return {0, false};
  return {ItemAt(b_, l, lo), true};
}

std::pair<std::vector<uint64_t>, errors::Error> HistoryIndexBytes::Decode() const {
  std::vector<uint64_t> out;
  if (b_.size() <= kHeader) return {std::move(out), errors::Error()};
  const Layout l = ReadLayout(b_);
  if (!l.ok) {
    return {std::move(out), errors::Errorf("history index: counts N={} N4={} do not fit {} bytes",
                                           l.n, l.n4, b_.size())};
  }
  // N has been matched to the real length by now, so a huge count in a short index never reaches
  // this allocation.
  out.reserve(l.n);
  for (uint32_t k = 0; k < l.n; ++k) out.push_back(ItemAt(b_, l, k));
  return {std::move(out), errors::Error()};
}

HistoryIndexBytes WrapHistoryIndex(std::vector<uint8_t> bytes) {
  if (bytes.empty()) {
    // Room for two short items before the first growth.
    std::vector<uint8_t> fresh(kHeader + 2 * 4);
    // Shrinking a vector keeps its capacity, and the eight bytes left are zero.
    fresh.resize(kHeader);
    return HistoryIndexBytes(std::move(fresh));
  }
  return HistoryIndexBytes(std::move(bytes));
}

HistoryIndexBytes WrapHistoryIndex(std::span<const uint8_t> bytes) {
  return WrapHistoryIndex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace state::common::dbutils
