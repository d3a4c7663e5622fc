// The stored form of the progress records: golden bytes, round trips with
// every field, and the records that do not decode.
#include "cmd/state/reports/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace state::cmd::state::reports {
namespace {

// A CBOR text item of fewer than 24 bytes, head included.
Bytes T(std::string_view s) {
  Bytes out(1 + s.size());
  // The text kind is 0x60 and a length below 24 sits in the same byte: "AccountKey" has 10
  // characters and gives 6a.
  out[0] = static_cast<uint8_t>(0x60 + s.size());
  std::copy(s.begin(), s.end(), out.begin() + 1);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <class R>
Bytes Encoded(const R& r) {
  Bytes out{0xde, 0xad};  // the buffer is reused, not appended to
  EncodeRecord(r, out);
  return out;
}

// Spells out the stored bytes by hand, because a change made alike in encoder and decoder would
// still pass the round trips.
TEST(ProgressRecord, GoldenBytes) {
  StateGrowth1Record sg1;
  // 1000 is 0x03e8 and takes a two-byte argument, 19 03 e8. The 24 below is the smallest value
  // that no longer fits in the head byte, hence 18 18.
  sg1.StartedWhenBlockNumber = 1000;
  sg1.MaxTimestamp = 24;
  sg1.HistoryKey = {0xab};
  // Listed out of order on purpose of the check: block 3 must be written before block 500, and its
  // count -1 becomes 20.
  sg1.CreationsByBlock = {{500, 2}, {3, -1}};
  EXPECT_EQ(Encoded(sg1), Cat({{0xa5},
                               T("StartedWhenBlockNumber"), {0x19, 0x03, 0xe8},
                               T("MaxTimestamp"), {0x18, 0x18},
                               T("HistoryKey"), {0x41, 0xab},
                               T("AccountKey"), {0x40},
                               T("CreationsByBlock"), {0xa2, 0x03, 0x20, 0x19, 0x01, 0xf4, 0x02}}));

  StateGrowth2Record sg2;
  // 24 bytes is the shortest string whose length needs a byte of its own, 58 18. The untouched
  // fields are still written, as 00 and 40.
  sg2.StorageKey = Bytes(24, 0x11);
  EXPECT_EQ(Encoded(sg2), Cat({{0xa4},
                               T("StartedWhenBlockNumber"), {0x00},
                               T("MaxTimestamp"), {0x00},
                               T("HistoryKey"), {0x40},
                               T("StorageKey"), {0x58, 24}, Bytes(24, 0x11)}));

  GasLimitRecord gl;
  gl.StartedWhenBlockNumber = 5;
  gl.HeaderPrefixKey1 = {0x01};
  EXPECT_EQ(Encoded(gl), Cat({{0xa3},
                              T("StartedWhenBlockNumber"), {0x05},
                              T("HeaderPrefixKey1"), {0x41, 0x01},
                              T("HeaderPrefixKey2"), {0x40}}));
}

TEST(ProgressRecord, RoundTripsEveryField) {
  // The fixed seed gives the same records in each run, so a failing round can be repeated.
  std::mt19937_64 rng(62);
  auto key = [&] {
    // Lengths run from 0 to 79 and so cover the empty key and both sides of the 24-byte limit.
    Bytes k(rng() % 80);
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    return k;
  };
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    StateGrowth1Record sg1;
    sg1.StartedWhenBlockNumber = rng();
    // Shifting by 0 to 63 bits spreads the values over short and long integer forms; unshifted
    // draws would nearly all take eight bytes.
    sg1.MaxTimestamp = rng() >> (rng() % 64);
    sg1.HistoryKey = key();
    sg1.AccountKey = key();
    // Up to 299 draws, so the map head can take its one-, two- and three-byte forms. A block drawn
    // twice just overwrites its count.
    for (int i = rng() % 300; i > 0; --i) sg1.CreationsByBlock[rng() >> (rng() % 64)] = static_cast<int64_t>(rng());
    StateGrowth1Record back1;
    // An Error tests true on failure. The target is a fresh record, so nothing left from an
    // earlier round can hide a field that was not decoded.
    ASSERT_FALSE(DecodeRecord(Encoded(sg1), back1));
    EXPECT_EQ(back1, sg1);

    // Braced initializers are evaluated left to right, which keeps the sequence of random draws
    // fixed.
    StateGrowth2Record sg2{rng(), rng(), key(), key()};
    StateGrowth2Record back2;
    ASSERT_FALSE(DecodeRecord(Encoded(sg2), back2));
    EXPECT_EQ(back2, sg2);

    GasLimitRecord gl{rng(), key(), key()};
    GasLimitRecord back3;
    ASSERT_FALSE(DecodeRecord(Encoded(gl), back3));
    EXPECT_EQ(back3, gl);
  }
}

// Any field order, null for an empty key, and fields left out keep their
// values: a record written by another encoder still reads.
TEST(ProgressRecord, ReadsWhatAnotherEncoderMayWrite) {
  GasLimitRecord r;
  r.StartedWhenBlockNumber = 9;
  r.HeaderPrefixKey1 = {7};
  // The head a2 announces two of the three fields, the second key comes first, and f6 is null: it
  // empties the key that held 7, while the block number stays 9.
  ASSERT_FALSE(DecodeRecord(Cat({{0xa2}, T("HeaderPrefixKey2"), {0x42, 1, 2}, T("HeaderPrefixKey1"), {0xf6}}), r));
  EXPECT_EQ(r, (GasLimitRecord{9, {}, {1, 2}}));
}

// The cases fail at successive stages: map head, field count, name, value, trailing bytes.
// "claimed pairs missing" announces 2^64-1 pairs but holds one, and must end at the missing input.
TEST(ProgressRecord, UndecodableRecordsLeaveTheRecordAlone) {
  struct Case {
    std::string name;
    Bytes in;
    std::string want;
  } cases[] = {
      {"empty", {}, "progress record: cbor: unexpected end of input"},
      {"not a map", {0x80}, "progress record: cbor: cannot decode array into a map"},
      {"indefinite map", {0xbf}, "progress record: cbor: indefinite length is not allowed for map"},
      {"too many fields", {0xa6}, "progress record: 6 fields, at most 5 expected"},
      {"field name not text", {0xa1, 0x01}, "progress record: field name: cbor: cannot decode positive integer into a text string"},
      {"unknown field", Cat({{0xa1}, T("Foo\n"), {0x00}}), "progress record: unknown field \"Foo\\n\""},
      {"field twice", Cat({{0xa2}, T("MaxTimestamp"), {0x01}, T("MaxTimestamp"), {0x02}}),
       "progress record: field MaxTimestamp given twice"},
      {"wrong kind", Cat({{0xa1}, T("MaxTimestamp"), {0x20}}),
       "progress record: field MaxTimestamp: cbor: cannot decode negative integer into an unsigned integer"},
      {"key not bytes", Cat({{0xa1}, T("HistoryKey"), {0x61, 'a'}}),
       "progress record: field HistoryKey: cbor: cannot decode UTF-8 text string into a byte string"},
      {"negative block", Cat({{0xa1}, T("CreationsByBlock"), {0xa1, 0x20, 0x01}}),
       "progress record: field CreationsByBlock: cbor: cannot decode negative integer into an unsigned integer"},
      {"block twice", Cat({{0xa1}, T("CreationsByBlock"), {0xa2, 0x01, 0x01, 0x01, 0x02}}),
       "progress record: field CreationsByBlock: block 1 given twice"},
      {"claimed pairs missing",
       Cat({{0xa1}, T("CreationsByBlock"), {0xbb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x01}}),
       "progress record: field CreationsByBlock: cbor: unexpected end of input"},
      {"cut", Cat({{0xa2}, T("MaxTimestamp"), {0x05}}), "progress record: field name: cbor: unexpected end of input"},
      {"bytes after", {0xa0, 0x00}, "progress record: 1 bytes after the record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateGrowth1Record r;
    // Non-default values make a lost or overwritten field visible. In "field twice" the value 1
    // has been decoded before the failure, yet r must still hold 77.
    r.MaxTimestamp = 77;
    r.CreationsByBlock = {{1, 1}};
    const StateGrowth1Record before = r;
    EXPECT_EQ(DecodeRecord(c.in, r).Message(), c.want);
    EXPECT_EQ(r, before);
  }
}

}  // namespace
}  // namespace state::cmd::state::reports
