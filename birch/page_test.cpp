// Byte layout of the store file: new file, meta record, bucket value, page
// type names and the bounds checks of page readers.
#include "birch/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "birch/store_testing.h"
#include "common/errors/panic.h"

namespace state::birch {
namespace {

using common::errors::Panic;
using ::testing::HasSubstr;

// Runs f and returns the Panic text, or "" when nothing was thrown.
using testing::PanicText;

// Writes through a raw pointer with no range check, so at + 4 must stay within b; Put64 likewise
// needs at + 8.
void Put32(Bytes& b, size_t at, uint32_t v) { StoreLE<uint32_t>(b.data() + at, v); }
void Put64(Bytes& b, size_t at, uint64_t v) { StoreLE<uint64_t>(b.data() + at, v); }

TEST(FileImage, NewFileIsFourPagesAndNothingElse) {
  const uint32_t ps = 4096;
  Bytes got = NewFileImage(ps);
  // Built field by field from the layout, independently of the encoder.
  Bytes want(4 * ps, 0);
  // Literals rather than calls to Sum64, so that a change to the checksum function itself fails
  // here. They differ because the two records differ in txid, 0 and 1.
  const uint64_t sums[2] = {0x22a83709d88eeb9full, 0x03ad7000cd9fa17eull};
  for (size_t i = 0; i < 2; ++i) {
    size_t p = i * ps;
    Put64(want, p, i);
    want[p + 8] = 0x04;
    // The meta record starts behind the 24-byte page header. Its page ids follow from the image:
    // root leaf 3, freelist 2, and high-water mark 4 as the first id past the four pages.
    Put32(want, p + 24, 0xED0CDAED);
    Put32(want, p + 28, 3);
    Put32(want, p + 32, ps);
    Put64(want, p + 40, 3);
    Put64(want, p + 64, 2);
    Put64(want, p + 72, 4);
    Put64(want, p + 80, i);
    Put64(want, p + 88, sums[i]);
  }
  // An empty freelist and an empty leaf: only id and flags are nonzero, the counts stay 0.
  Put64(want, 2 * ps, 2);
  want[2 * ps + 8] = 0x10;
  Put64(want, 3 * ps, 3);
  want[3 * ps + 8] = 0x02;
  EXPECT_EQ(got, want);
  for (size_t i = 0; i < 2; ++i) {
    Meta m = Meta::Load(got.data() + i * ps + 24);
    EXPECT_FALSE(m.Validate()) << i;
    EXPECT_EQ(m.Sum64(), sums[i]);
  }
}

TEST(FileImage, NestedBucketValue) {
  Bytes plain = NewBucketValue(false), counted = NewBucketValue(true);
  // A 24-byte bucket header and then a 24-byte page header with no elements. The page's flags sit
  // at its byte 8, so at 32 of the value.
  Bytes want(48, 0);
  want[24 + 8] = 0x02;  // empty inline leaf
  EXPECT_EQ(plain, want);
  want[16] = 1;
  EXPECT_EQ(counted, want);
  EXPECT_TRUE(BucketHeader::Load(counted.data()).counted);
  EXPECT_EQ((BucketHeader{0, 0, true}), BucketHeader::Load(counted.data()));
}

TEST(PageType, Names) {
  // Some rows set two known bits: 0x03 is branch and leaf and reads as branch, 0x14 is meta and
  // freelist and reads as meta.
  struct Case {
    uint16_t flags;
    const char* want;
  } cases[] = {{0x01, "branch"},      {0x02, "leaf"},        {0x04, "meta"},
               {0x10, "freelist"},    {0x03, "branch"},      {0x14, "meta"},
               {0x00, "unknown<00>"}, {0x20, "unknown<20>"}, {0xab08, "unknown<ab08>"}};
  for (const Case& c : cases) EXPECT_EQ(PageTypeName(c.flags), c.want) << c.flags;
}

// Magic and version keep their defaults, which must be valid ones. Root 3 and freelist 2 lie below
// pgid 4, as Write demands.
Meta GoodMeta(Txid txid) {
  Meta m;
  m.page_size = 4096;
  m.root.root = 3;
  m.freelist = 2;
  m.pgid = 4;
  m.txid = txid;
  // Summed last because it covers the fields above; a test that changes one of them afterwards
  // holds a stale checksum.
  m.checksum = m.Sum64();
  return m;
}

TEST(MetaRecord, ValidationOrder) {
  // Each failing row also breaks whatever is checked later, so the error returned shows which
  // check ran first.
  struct Case {
    const char* name;
    uint32_t magic, version;
    bool break_sum;
    Error want;
  } cases[] = {
      {"good", kMagic, kVersion, false, {}},
      {"magic before version and checksum", 1, 2, true, ErrInvalid},
      {"version before checksum", kMagic, 2, true, ErrVersionMismatch},
      {"checksum", kMagic, kVersion, true, ErrChecksum},
  };
  for (const Case& c : cases) {
    Meta m = GoodMeta(7);
    m.magic = c.magic;
    m.version = c.version;
    if (c.break_sum) m.checksum ^= 1;
    EXPECT_EQ(m.Validate(), c.want) << c.name;
  }
  Meta zero = GoodMeta(7);
  zero.pgid = 12345;  // contents no longer match any checksum
  zero.checksum = 0;
  EXPECT_FALSE(zero.Validate()) << "a stored checksum of 0 is not tested";
}

TEST(MetaRecord, ReservedBytesAreChecksummedAsStored) {
  Bytes page(4096, 0);
  Meta m = GoodMeta(5);
  m.Write(page.data());
  // The root bucket header starts at byte 16 of the record and its counted flag at 32, so 33 is
  // the byte after the flag. Load must keep it: a sum over the named fields alone would still
  // match.
  page[24 + 33] = 0x7f;  // a reserved byte changed on disk
  EXPECT_EQ(Meta::Load(page.data() + 24).Validate(), ErrChecksum);
}

TEST(MetaRecord, ChooseMeta) {
  // Its txid 9 beats every valid record below, so comparing txids before validity would pick it.
  Meta bad = GoodMeta(9);
  bad.magic = 0;
  struct Case {
    const char* name;
    Meta m0, m1;
    int want;
  } cases[] = {
      {"higher txid wins", GoodMeta(4), GoodMeta(5), 1},
      {"higher txid wins (meta 0)", GoodMeta(6), GoodMeta(5), 0},
      {"equal txids choose meta 0", GoodMeta(5), GoodMeta(5), 0},
      {"invalid newer falls back", GoodMeta(4), bad, 0},
      {"invalid meta 0 falls back", bad, GoodMeta(2), 1},
      {"neither", bad, bad, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseMeta(c.m0, c.m1), c.want) << c.name;
}

TEST(MetaRecord, WriteSetsPageAndRefusesIdsAboveHighWater) {
  Bytes page(4096, 0);
  Meta m = GoodMeta(3);
  // Cleared to show that Write computes the sum, both in the page and in m itself.
  m.checksum = 0;
  m.Write(page.data());
  // Txid 3 goes to meta page 3 % 2 = 1.
  EXPECT_EQ(PageID(page.data()), 1u);
  EXPECT_EQ(PageFlags(page.data()), kMetaPageFlag);
  EXPECT_EQ(Meta::Load(page.data() + 24).checksum, m.Sum64());
  EXPECT_EQ(m.checksum, m.Sum64());

  Meta r = GoodMeta(3);
  // Equal to pgid 4 is already refused: ids must be strictly below the mark.
  r.root.root = 4;
  EXPECT_EQ(PanicText([&] { r.Write(page.data()); }),
            "root bucket pgid (4) above high water mark (4)");
  Meta f = GoodMeta(3);
  f.freelist = 9;
  EXPECT_EQ(PanicText([&] { f.Write(page.data()); }),
            "freelist pgid (9) above high water mark (4)");
}

TEST(PageReader, RefusesWhatLiesOutsideThePage) {
  // A leaf whose first element is sound; each case breaks one field.
  auto leaf = [] {
    Bytes p(4096, 0);
    SetPageID(p.data(), 7);
    SetPageFlags(p.data(), kLeafPageFlag);
    SetPageCount(p.data(), 1);
    SetPagePrefix(p.data(), 16, 0);
    // Counted from the element at byte 24, so the key starts at 40, the value at 43, and the data
    // ends at 45. With 44 readable bytes the value is one short.
    Put32(p, 24 + 4, 16);  // pos
    Put32(p, 24 + 8, 3);   // ksize
    Put32(p, 24 + 12, 2);  // vsize
    return p;
  };
  struct Case {
    const char* name;
    size_t avail;  // readable bytes
    // The huge values probe 32-bit wraparound: 0xFFFFFFF0 + 24 would come out as 8 and look in
    // range.
    void (*breakit)(Bytes&);
  } cases[] = {
      {"pos past run", 4096, [](Bytes& p) { Put32(p, 28, 5000); }},
      {"ksize past run", 4096, [](Bytes& p) { Put32(p, 32, 0xFFFFFFFF); }},
      {"vsize past run", 4096, [](Bytes& p) { Put32(p, 36, 4096); }},
      {"value past the mapping", 44, [](Bytes&) {}},
      {"count past run", 4096, [](Bytes& p) { SetPageCount(p.data(), 300); }},
      {"prefix past run", 4096, [](Bytes& p) { SetPagePrefix(p.data(), 16, 5000); }},
      {"prefix position past run", 4096, [](Bytes& p) { SetPagePrefix(p.data(), 0xFFFFFFF0, 8); }},
      {"overflow claims pages the mapping lacks", 4096,
       [](Bytes& p) { SetPageOverflow(p.data(), 3), Put32(p, 36, 5000); }},
  };
  for (const Case& c : cases) {
    Bytes p = leaf();
    // The unbroken page must read cleanly, so that the failure below can only come from the case's
    // own change.
    EXPECT_NO_THROW({
      PageView v = PageView::Run(p.data(), p.size(), 4096);
      v.Leaf(0);
    });
    c.breakit(p);
    std::string text = PanicText([&] {
      PageView v = PageView::Run(p.data(), c.avail, 4096);
      // Needed for the prefix cases, whose only fault lies in the prefix fields.
      v.Prefix();
      for (size_t i = 0; i < v.count(); ++i) v.Leaf(i);
    });
    EXPECT_THAT(text, HasSubstr("assertion failed: page 7:")) << c.name;
  }
  // Shorter than the 24-byte header, so there is no id to read and the message names no page.
  Bytes tiny(10, 0);
  EXPECT_THAT(PanicText([&] { PageView::Run(tiny.data(), tiny.size(), 4096); }),
              HasSubstr("assertion failed: page header out of bounds"));
}

}  // namespace
}  // namespace state::birch
