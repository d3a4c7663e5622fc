// Byte layout of the store file: page header, elements with per-page key
// prefix, meta record, bucket header and the pages of a new file.
//
// All integers are little-endian and every field is loaded and stored with
// memcpy, so pages need no alignment. docs/birch-format.md shows the layout.
//
// PageView reads a page without trusting it: every element, prefix, suffix and
// value it hands out is checked to lie inside the bytes the view was given
// (the page run, cut to the mapped region); anything else stops with a store
// assertion instead of a read out of bounds. Views borrow the page memory and
// are valid as long as that memory is (a mapping until the next remap, a dirty
// buffer until the commit writes it).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "birch/errors.h"

namespace state::birch {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Pgid = uint64_t;
using Txid = uint64_t;

inline constexpr size_t kPageHeaderSize = 24;
inline constexpr size_t kElementSize = 16;  // leaf and branch elements alike
inline constexpr size_t kBucketHeaderSize = 24;
inline constexpr size_t kMetaSize = 72;
inline constexpr size_t kMetaChecksummed = 64;  // magic .. txid

inline constexpr uint16_t kBranchPageFlag = 0x01;
inline constexpr uint16_t kLeafPageFlag = 0x02;
inline constexpr uint16_t kMetaPageFlag = 0x04;
inline constexpr uint16_t kFreelistPageFlag = 0x10;
inline constexpr uint32_t kBucketLeafFlag = 0x01;

inline constexpr uint32_t kMagic = 0xED0CDAED;
inline constexpr uint32_t kVersion = 3;
inline constexpr uint16_t kCountEscape = 0xFFFF;

inline constexpr size_t kMaxKeySize = 32768;
inline constexpr size_t kMaxValueSize = 2147483646;
inline constexpr size_t kMaxAllocSize = 0x7FFFFFFF;
inline constexpr uint64_t kMaxMapSize = 0xFFFFFFFFFFFF;
// Buckets nested inside one another below the root bucket (a top-level bucket
// is at depth 1). The writer refuses to create deeper ones and every
// recursive walk over buckets treats a deeper chain as damage, which keeps
// each such walk a small fraction of a thread's stack.
inline constexpr int kMaxBucketNesting = 256;

// --- little-endian field access -------------------------------------------

template <class T>
inline T ByteSwap(T v) {
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(v);
  return v;
}

template <class T>
inline T LoadLE(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}

template <class T>
inline void StoreLE(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof v);
}

// Header fields of the page at p (24 bytes must be readable/writable).
inline Pgid PageID(const uint8_t* p) { return LoadLE<uint64_t>(p); }
inline uint16_t PageFlags(const uint8_t* p) { return LoadLE<uint16_t>(p + 8); }
inline uint16_t PageCount(const uint8_t* p) { return LoadLE<uint16_t>(p + 10); }
inline uint32_t PageOverflow(const uint8_t* p) { return LoadLE<uint32_t>(p + 12); }
inline uint32_t PagePrefixPos(const uint8_t* p) { return LoadLE<uint32_t>(p + 16); }
inline uint32_t PagePrefixSize(const uint8_t* p) { return LoadLE<uint32_t>(p + 20); }
inline void SetPageID(uint8_t* p, Pgid v) { StoreLE<uint64_t>(p, v); }
inline void SetPageFlags(uint8_t* p, uint16_t v) { StoreLE<uint16_t>(p + 8, v); }
inline void SetPageCount(uint8_t* p, uint16_t v) { StoreLE<uint16_t>(p + 10, v); }
inline void SetPageOverflow(uint8_t* p, uint32_t v) { StoreLE<uint32_t>(p + 12, v); }
inline void SetPagePrefix(uint8_t* p, uint32_t pos, uint32_t size) {
  StoreLE<uint32_t>(p + 16, pos);
  StoreLE<uint32_t>(p + 20, size);
}

// "branch", "leaf", "meta" or "freelist" for the first of those flags set
// (tested in that order), else "unknown<%02x>".
std::string PageTypeName(uint16_t flags);

// A checked, read-only view of one page (or page run, or inline page).
class PageView {
 public:
  struct LeafElement {
    uint32_t flags;
    ByteView suffix;  // the stored key bytes, without the page's prefix
    ByteView value;
  };
  struct BranchElement {
    ByteView suffix;
    Pgid pgid;
  };

  PageView() = default;

  // The page at data, of which avail bytes are readable (up to the end of the
  // mapping or buffer). The view is cut to the page's run of (overflow + 1)
  // pages. Fewer than 24 readable bytes is a store assertion.
  static PageView Run(const uint8_t* data, size_t avail, size_t page_size) {
    if (avail < kPageHeaderSize) [[unlikely]]
      HeaderOutOfBounds(avail);
    uint64_t run = (uint64_t{PageOverflow(data)} + 1) * page_size;
    return PageView(data, static_cast<size_t>(run < avail ? run : avail));
  }
  // An inline page: the bytes after a nested bucket's 24-byte header.
  static PageView Inline(ByteView bytes);

  bool valid() const { return data_ != nullptr; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  Pgid id() const { return PageID(data_); }
  uint16_t flags() const { return PageFlags(data_); }
  uint16_t count() const { return PageCount(data_); }
  uint32_t overflow() const { return PageOverflow(data_); }
  bool IsLeaf() const { return (flags() & kLeafPageFlag) != 0; }
  bool IsBranch() const { return (flags() & kBranchPageFlag) != 0; }
  std::string Type() const { return PageTypeName(flags()); }

  // The page's key prefix (empty when it has none).
  ByteView Prefix() const {
    uint32_t size = PagePrefixSize(data_);
    if (size == 0) return {};
    return Data(PagePrefixPos(data_), size, "key prefix");
  }
  LeafElement Leaf(size_t i) const {
    size_t e = ElementAt(i);
    const uint8_t* p = data_ + e;
    uint64_t pos = LoadLE<uint32_t>(p + 4);
    uint64_t ksize = LoadLE<uint32_t>(p + 8);
    uint64_t vsize = LoadLE<uint32_t>(p + 12);
    LeafElement out;
    out.flags = LoadLE<uint32_t>(p);
    out.suffix = Span(e + pos, ksize, "key of element", i);
    out.value = Span(e + pos + ksize, vsize, "value of element", i);
    return out;
  }
  BranchElement Branch(size_t i) const {
    size_t e = ElementAt(i);
    const uint8_t* p = data_ + e;
    uint64_t pos = LoadLE<uint32_t>(p);
    uint64_t ksize = LoadLE<uint32_t>(p + 4);
    BranchElement out;
    out.suffix = Span(e + pos, ksize, "key of element", i);
    out.pgid = LoadLE<uint64_t>(p + 8);
    return out;
  }
  // The bytes of the data area [24 + off, 24 + off + len), checked.
  ByteView Data(uint64_t off, uint64_t len, const char* what) const {
    // Each term is bounded by size_ first, so the sum cannot wrap.
    if (off > size_ || len > size_ || kPageHeaderSize + off + len > size_) [[unlikely]] {
      DataOutOfBounds(off, len, what);
    }
    return ByteView(data_ + kPageHeaderSize + off, static_cast<size_t>(len));
  }

 private:
  PageView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Offset of element i from the page start, checked to lie in the view.
  // The checks are inline because every search step makes them; the
  // failures, which format a message, are kept out of line.
  size_t ElementAt(size_t i) const {
    if (i >= count()) [[unlikely]]
      ElementMissing(i);
    size_t off = kPageHeaderSize + i * kElementSize;
    if (off + kElementSize > size_) [[unlikely]]
      ElementOutOfBounds(i);
    return off;
  }
  ByteView Span(uint64_t off, uint64_t len, const char* what, size_t i) const {
    // off and len come from 32-bit fields, so the sum cannot wrap.
    if (off + len > size_) [[unlikely]]
      SpanOutOfBounds(off, len, what, i);
    return ByteView(data_ + off, static_cast<size_t>(len));
  }
  [[noreturn, gnu::cold, gnu::noinline]] static void HeaderOutOfBounds(size_t avail);
  [[noreturn, gnu::cold, gnu::noinline]] void ElementMissing(size_t i) const;
  [[noreturn, gnu::cold, gnu::noinline]] void ElementOutOfBounds(size_t i) const;
  [[noreturn, gnu::cold, gnu::noinline]] void SpanOutOfBounds(uint64_t off, uint64_t len,
                                                              const char* what, size_t i) const;
  [[noreturn, gnu::cold, gnu::noinline]] void DataOutOfBounds(uint64_t off, uint64_t len,
                                                              const char* what) const;

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// --- bucket header and meta record ------------------------------------------

// The 24-byte header of a bucket: in the meta record for the root bucket, at
// the start of a nested bucket's stored value otherwise.
struct BucketHeader {
  Pgid root = 0;
  uint64_t sequence = 0;
  bool counted = false;

  static BucketHeader Load(const uint8_t* p);
  // Writes 24 bytes: root, sequence, counted flag, 7 zero bytes.
  void Store(uint8_t* p) const;
  bool operator==(const BucketHeader&) const = default;
};

// The stored value of a new, empty nested bucket: the header {0, 0, counted}
// and an empty inline leaf page (48 bytes).
Bytes NewBucketValue(bool counted);

struct Meta {
  uint32_t magic = kMagic;
  uint32_t version = kVersion;
  uint32_t page_size = 0;
  uint32_t flags = 0;
  BucketHeader root;
  uint8_t reserved[7] = {};  // kept as read, so the checksum covers the stored bytes
  Pgid freelist = 0;
  Pgid pgid = 0;  // high-water page id
  Txid txid = 0;
  uint64_t checksum = 0;

  // The record at p (72 bytes, page offset 24).
  static Meta Load(const uint8_t* p);
  // Writes the 72-byte record to p.
  void Encode(uint8_t* p) const;
  // FNV-1a 64 of the 64 bytes magic .. txid as stored.
  uint64_t Sum64() const;
  // ErrInvalid, ErrVersionMismatch or ErrChecksum, tested in that order; a
  // stored checksum of 0 is not tested.
  Error Validate() const;
  // Fills a zeroed page buffer (at least 96 bytes): page id txid % 2, the meta
  // flag, the checksum (also stored into this record) and the record. A root
  // or freelist page id at or above the high-water mark is fatal.
  void Write(uint8_t* page);
};

// Which meta a transaction starts from: the higher txid (meta 0 on ties) when
// it validates, else the other one when that validates; -1 when neither does.
int ChooseMeta(const Meta& m0, const Meta& m1);

// FNV-1a, 64-bit.
uint64_t Fnv1a64(ByteView data);

// The four pages of a new file: metas with txid 0 and 1, an empty freelist at
// page 2 and the empty root leaf at page 3.
Bytes NewFileImage(uint32_t page_size);

}  // namespace state::birch
