// Page, meta and bucket-header layouts; see page.h.
#include "birch/page.h"

#include <fmt/format.h>

#include <algorithm>

#include "birch/fatal.h"

namespace state::birch {

// Bits are tested one at a time, so flags 0x03 gives "branch", while 0x20 matches none and gives
// "unknown<20>".
std::string PageTypeName(uint16_t flags) {
  if (flags & kBranchPageFlag) return "branch";
  if (flags & kLeafPageFlag) return "leaf";
  if (flags & kMetaPageFlag) return "meta";
  if (flags & kFreelistPageFlag) return "freelist";
  return fmt::format("unknown<{:02x}>", flags);
}

void PageView::HeaderOutOfBounds(size_t avail) {
  AssertFailedf("page header out of bounds ({} bytes left)", avail);
}

// Unlike Run, this ignores the overflow field: the view spans exactly the bytes given. Only the
// header's presence is checked here; elements are checked as they are read.
PageView PageView::Inline(ByteView bytes) {
  if (bytes.size() < kPageHeaderSize) {
    AssertFailedf("inline page header out of bounds ({} bytes)", bytes.size());
  }
  return PageView(bytes.data(), bytes.size());
}

void PageView::SpanOutOfBounds(uint64_t off, uint64_t len, const char* what, size_t i) const {
  AssertFailedf("page {}: {} {} out of bounds ({}+{} > {})", id(), what, i, off, len, size_);
}

// Here off counts from the end of the page header, not from the page start as in SpanOutOfBounds,
// so the message leaves those 24 bytes out.
void PageView::DataOutOfBounds(uint64_t off, uint64_t len, const char* what) const {
  AssertFailedf("page {}: {} out of bounds ({}+{} > {})", id(), what, off, len, size_);
}

void PageView::ElementMissing(size_t i) const {
  AssertFailedf("page {}: element {} of {} requested", id(), i, count());
}

void PageView::ElementOutOfBounds(size_t i) const {
  AssertFailedf("page {}: element {} out of bounds ({} bytes)", id(), i, size_);
}

BucketHeader BucketHeader::Load(const uint8_t* p) {
  BucketHeader h;
  h.root = LoadLE<uint64_t>(p);
  h.sequence = LoadLE<uint64_t>(p + 8);
  // Any nonzero byte reads as true, and Store writes it back as 1.
  h.counted = p[16] != 0;
  return h;
}

void BucketHeader::Store(uint8_t* p) const {
  StoreLE<uint64_t>(p, root);
  StoreLE<uint64_t>(p + 8, sequence);
  p[16] = counted ? 1 : 0;
  std::memset(p + 17, 0, 7);
}

Bytes NewBucketValue(bool counted) {
  // The zero fill already gives the inline page id 0, no elements, no overflow and no prefix, so
  // only its leaf flag has to be set.
  Bytes v(kBucketHeaderSize + kPageHeaderSize, 0);
  BucketHeader{0, 0, counted}.Store(v.data());
  SetPageFlags(v.data() + kBucketHeaderSize, kLeafPageFlag);
  return v;
}

uint64_t Fnv1a64(ByteView data) {
  // The hash starts from the FNV offset basis, which is also the result for empty input; the
  // multiplication wraps modulo 2^64.
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : data) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

Meta Meta::Load(const uint8_t* p) {
  Meta m;
  m.magic = LoadLE<uint32_t>(p);
  m.version = LoadLE<uint32_t>(p + 4);
  m.page_size = LoadLE<uint32_t>(p + 8);
  m.flags = LoadLE<uint32_t>(p + 12);
  m.root.root = LoadLE<uint64_t>(p + 16);
  m.root.sequence = LoadLE<uint64_t>(p + 24);
  m.root.counted = p[32] != 0;
  std::memcpy(m.reserved, p + 33, 7);
  m.freelist = LoadLE<uint64_t>(p + 40);
  m.pgid = LoadLE<uint64_t>(p + 48);
  m.txid = LoadLE<uint64_t>(p + 56);
  m.checksum = LoadLE<uint64_t>(p + 64);
  return m;
}

void Meta::Encode(uint8_t* p) const {
  StoreLE<uint32_t>(p, magic);
  StoreLE<uint32_t>(p + 4, version);
  StoreLE<uint32_t>(p + 8, page_size);
  StoreLE<uint32_t>(p + 12, flags);
  StoreLE<uint64_t>(p + 16, root.root);
  StoreLE<uint64_t>(p + 24, root.sequence);
  p[32] = root.counted ? 1 : 0;
  std::memcpy(p + 33, reserved, 7);
  StoreLE<uint64_t>(p + 40, freelist);
  StoreLE<uint64_t>(p + 48, pgid);
  StoreLE<uint64_t>(p + 56, txid);
  StoreLE<uint64_t>(p + 64, checksum);
}

// Encodes into a scratch record and hashes its first 64 bytes. The checksum sits at offset 64,
// outside that range, so its current value does not affect the sum.
uint64_t Meta::Sum64() const {
  uint8_t rec[kMetaSize];
  Encode(rec);
  return Fnv1a64(ByteView(rec, kMetaChecksummed));
}

Error Meta::Validate() const {
  if (magic != kMagic) return ErrInvalid;
  if (version != kVersion) return ErrVersionMismatch;
  if (checksum != 0 && checksum != Sum64()) return ErrChecksum;
  return {};
}

void Meta::Write(uint8_t* page) {
  // The high-water mark is one past the largest usable id: with pgid 4, root may be at most 3.
  // Both tests run before the page is touched.
  if (root.root >= pgid)
    Fatalf("root bucket pgid ({}) above high water mark ({})", root.root, pgid);
  if (freelist >= pgid) Fatalf("freelist pgid ({}) above high water mark ({})", freelist, pgid);
  // Consecutive transactions alternate between the two ids: txid 7 gives 1, txid 8 gives 0.
  SetPageID(page, txid % 2);
  SetPageFlags(page, kMetaPageFlag);
  // Must follow the last field change and precede Encode, which copies the checksum out.
  checksum = Sum64();
  Encode(page + kPageHeaderSize);
}

// An Error tests true on failure, so a negated Validate means the meta is usable. With txids 8 and
// 7 and a bad checksum in m0, first is 0, its check fails, and 1 is returned.
int ChooseMeta(const Meta& m0, const Meta& m1) {
  int first = m1.txid > m0.txid ? 1 : 0;
  const Meta* m[2] = {&m0, &m1};
  if (!m[first]->Validate()) return first;
  if (!m[1 - first]->Validate()) return 1 - first;
  return -1;
}

Bytes NewFileImage(uint32_t page_size) {
  Bytes buf(size_t{4} * page_size, 0);
  for (Txid i = 0; i < 2; ++i) {
    Meta m;
    m.page_size = page_size;
    m.root = BucketHeader{3, 0, false};
    m.freelist = 2;
    // Pages 0 to 3 are taken, so 4 is the next free id, and root 3 and freelist 2 pass the checks
    // in Write.
    m.pgid = 4;
    // Using i as txid makes the page id set by Write match the page's position in the buffer.
    m.txid = i;
    m.Write(buf.data() + i * page_size);
  }
  uint8_t* fl = buf.data() + 2 * size_t{page_size};
  SetPageID(fl, 2);
  SetPageFlags(fl, kFreelistPageFlag);
  uint8_t* leaf = buf.data() + 3 * size_t{page_size};
  SetPageID(leaf, 3);
  SetPageFlags(leaf, kLeafPageFlag);
  return buf;
}

}  // namespace state::birch
