// Storage change-set encoding: the stored vectors, width boundaries, limits,
// damaged input and encode -> walk round trips over random sets.
#include "common/changeset/storage_encoding.h"

#include <gtest/gtest.h>

#include <random>

#include "common/changeset/test_bytes.h"
#include "common/dbutils/keys.h"
#include "common/types.h"

namespace state::common::changeset {
namespace {

using testbytes::Cat;
using testbytes::Hex;
using testbytes::Repeat;

// The composite key is 72 bytes: address hash in bytes 0 to 31, incarnation in 32 to 39, slot-key
// hash in 40 to 71. The round-trip test below cuts keys at these same positions.
Bytes Key(const Bytes& addr, uint64_t inc, const Bytes& slot) {
  return dbutils::GenerateCompositeStorageKey(addr, inc, slot);
}

// Writes i big-endian into the last four bytes, so hashes sort in the order of i. Addr(3) is 28
// bytes of a0 followed by 00000003.
Bytes Addr(uint32_t i) {
  Bytes a(32, 0xa0);
  a[28] = uint8_t(i >> 24), a[29] = uint8_t(i >> 16), a[30] = uint8_t(i >> 8), a[31] = uint8_t(i);
  return a;
}

// Owns copies of a change, so it outlives the walk. The defaulted comparison lets a test compare
// whole vectors of rows at once.
struct Seen {
  Bytes key, value;
  bool operator==(const Seen&) const = default;
};

// Returns the rows delivered before a failure together with the error. The callback itself always
// succeeds, so an error can only come from the walk.
std::pair<std::vector<Seen>, errors::Error> WalkAll(ByteView enc) {
  std::vector<Seen> seen;
  errors::Error err = StorageChangeSetBytes(enc).Walk([&](ByteView k, ByteView v) {
    seen.push_back({Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end())});
    return errors::Error();
  });
  return {seen, err};
}

// Keeps the set's current order and does no sorting, so call it after EncodeStorage has sorted s
// in place. An absent value becomes an empty one, because the encoding stores both as zero bytes.
std::vector<Seen> Sorted(const ChangeSet& s) {
  std::vector<Seen> out;
  for (const auto& c : s.Changes) out.push_back({c.Key, c.Value.value_or(Bytes{})});
  return out;
}

// Leaves s sorted as a side effect, which later calls to Sorted rely on. A failed encoding is
// recorded but does not stop the test.
Bytes MustEncode(ChangeSet& s) {
  auto [enc, err] = EncodeStorage(s);
  EXPECT_FALSE(err) << err.Message();
  return enc;
}

TEST(StorageChangeSet, EmptySetIs12Bytes) {
  ChangeSet s = NewStorageChangeSet();
  const Bytes enc = MustEncode(s);
  // n = 0 in 4 bytes, U = 1 in 2 bytes with no address hash after it, then three zero counts of 2
  // bytes: 4 + 2 + 6 = 12.
  EXPECT_EQ(enc, Hex("00000000 0001 000000000000"));
  auto [seen, err] = WalkAll(enc);
  EXPECT_FALSE(err);
  EXPECT_TRUE(seen.empty());
  auto [v, ferr] = StorageChangeSetBytes(enc).Find(Addr(1), Repeat(32, 1));
  EXPECT_FALSE(v);
  EXPECT_FALSE(ferr);
}

TEST(StorageChangeSet, OneChangeAndItsIncarnation) {
  const Bytes a = Repeat(32, 0xaa), k = Repeat(32, 0xbb);
  struct Case {
    uint64_t inc;
    // The incarnation entry expected at the end: dictionary index 0, then the incarnation with all
    // bits inverted. 2 becomes ff..fd and 0 becomes ff..ff, while 1 is the default and adds
    // nothing.
    Bytes tail;
  } cases[] = {
      {1, {}}, {2, Hex("00000000 fffffffffffffffd")}, {0, Hex("00000000 ffffffffffffffff")}};
  for (const auto& c : cases) {
    ChangeSet s = NewStorageChangeSet();
    ASSERT_FALSE(s.Add(Key(a, c.inc, k), Hex("01")));
    const Bytes enc = MustEncode(s);
    EXPECT_EQ(enc, Cat({Hex("00000001 0001"), a, Hex("00"), k, Hex("0001 0000 0000"), Hex("01"),
                        Hex("01"), c.tail}));
    // 6 header bytes + 32 address + 33 row + 6 counts + 1 offset + 1 value = 79; an incarnation
    // entry adds 12.
    EXPECT_EQ(enc.size(), c.tail.empty() ? 79u : 91u);
    auto [seen, err] = WalkAll(enc);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(seen, (std::vector<Seen>{{Key(a, c.inc, k), Hex("01")}})) << c.inc;
  }
}

TEST(StorageChangeSet, DictionaryRowsAndFind) {
  const Bytes a = Addr(1), b = Addr(2), k1 = Repeat(32, 1), k2 = Repeat(32, 2);
  ChangeSet s = NewStorageChangeSet();
  // Added out of key order on purpose: the expected bytes below have the rows as (a, k1), (a, k2),
  // (b, k1).
  ASSERT_FALSE(s.Add(Key(b, 1, k1), Hex("03")));
  ASSERT_FALSE(s.Add(Key(a, 1, k2), Hex("0202")));
  ASSERT_FALSE(s.Add(Key(a, 1, k1), std::nullopt));
  const Bytes enc = MustEncode(s);
  // The absent value of (a, k1) takes no bytes, so the end offsets are 0, 2 and 3 and the values
  // area starts with 0202.
  EXPECT_EQ(enc, Cat({Hex("00000003 0002"), a, b, Hex("00"), k1, Hex("00"), k2, Hex("01"), k1,
                      Hex("0003 0000 0000"), Hex("00 02 03"), Hex("0202 03")}));
  StorageChangeSetBytes sb(enc);
  struct Case {
    // The change added without a value is found as an empty value, not as a missing one. Slot k2
    // exists only under a, so asking for it under b gives "not found", while an address outside
    // the dictionary gives the other message.
    Bytes addr, slot;
    std::optional<Bytes> value;
    std::string error;
  } cases[] = {
      {a, k1, Bytes{}, ""},
      {a, k2, Hex("0202"), ""},
      {b, k1, Hex("03"), ""},
      {b, k2, std::nullopt, "not found"},
      {Addr(3), k1, std::nullopt,
       "did not find addrHash " +
           [] {
             std::string h;
             for (int i = 0; i < 28; ++i) h += "a0";
             return h + "00000003";
           }()},
      {Hex("a0a0"), k1, std::nullopt, "did not find addrHash a0a0"},
  };
  for (const auto& c : cases) {
    auto [v, err] = sb.Find(c.addr, c.slot);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(err.Message(), c.error);
  }
  EXPECT_EQ(sb.Find(b, k2).second, ErrNotFound);
}

TEST(StorageChangeSet, OffsetWidthsFollowTheRunningTotal) {
  // 300 one-byte values: totals 1..255 take one byte, 256..300 two.
  ChangeSet s = NewStorageChangeSet();
  for (uint32_t i = 0; i < 300; ++i) {
    Bytes slot(32, 0);
    // A big-endian slot number keeps key order equal to insertion order, so row i holds the value
    // uint8_t(i).
    slot[30] = uint8_t(i >> 8), slot[31] = uint8_t(i);
    ASSERT_FALSE(s.Add(Key(Addr(0), 1, slot), Bytes{uint8_t(i)}));
  }
  const Bytes enc = MustEncode(s);
  // Skips the 6-byte header, the single address hash and 300 rows of 1 + 32 bytes to reach the
  // three counts.
  const size_t counts_at = 6 + 32 + 300 * 33;
  // 0x00ff is 255 one-byte offsets and 0x002d is 45 two-byte ones, together 300.
  EXPECT_EQ(Bytes(enc.begin() + counts_at, enc.begin() + counts_at + 6), Hex("00ff 002d 0000"));
  auto [seen, err] = WalkAll(enc);
  ASSERT_FALSE(err);
  ASSERT_EQ(seen.size(), 300u);
  // Row 255 starts at 255, the last one-byte offset, and ends at 256, the first two-byte one, so
  // reading it crosses from one width to the other.
  EXPECT_EQ(seen[255].value, Bytes{255});
  EXPECT_EQ(seen[256].value, Bytes{0});
  EXPECT_EQ(seen, Sorted(s));

  // A total past 65535 moves to 4-byte offsets.
  ChangeSet big = NewStorageChangeSet();
  // The running totals are 200, 70200 and 70203. The first fits one byte and the others need four,
  // so the two-byte group in the middle stays empty.
  ASSERT_FALSE(big.Add(Key(Addr(0), 1, Repeat(32, 1)), Repeat(200, 1)));
  ASSERT_FALSE(big.Add(Key(Addr(0), 1, Repeat(32, 2)), Repeat(70000, 2)));
  ASSERT_FALSE(big.Add(Key(Addr(0), 1, Repeat(32, 3)), Repeat(3, 3)));
  const Bytes benc = MustEncode(big);
  EXPECT_EQ(Bytes(benc.begin() + 6 + 32 + 3 * 33, benc.begin() + 6 + 32 + 3 * 33 + 6 + 9),
            Hex("0001 0000 0002 c8 00011238 0001123b"));
  EXPECT_EQ(WalkAll(benc).first, Sorted(big));
}

TEST(StorageChangeSet, IndexWidthByDictionarySize) {
  struct Case {
    uint32_t addresses;
    size_t width;
  } cases[] = {{254, 1}, {255, 2}, {65534, 2}, {65535, 4}};
  for (const auto& c : cases) {
    ChangeSet s = NewStorageChangeSet();
    // A new address for each change makes the dictionary exactly as large as the number of
    // changes.
    for (uint32_t i = 0; i < c.addresses; ++i) ASSERT_FALSE(s.Add(Key(Addr(i), 1, Addr(i)), {}));
    const Bytes enc = MustEncode(s);
    // Header, address hashes, rows, counts, then a one-byte offset of 0 per change, as the values
    // are empty. For 254 addresses: 6 + 8128 + 8382 + 6 + 254 = 16776.
    EXPECT_EQ(enc.size(), 6 + 32 * c.addresses + (c.width + 32) * c.addresses + 6 + c.addresses)
        << c.addresses;
    auto [seen, err] = WalkAll(enc);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(seen, Sorted(s)) << c.addresses;
  }
}

TEST(StorageChangeSet, EncodeRefusesWhatTheCountsCannotHold) {
  ChangeSet many_addresses = NewStorageChangeSet();
  // One address more than the 2-byte U can hold.
  for (uint32_t i = 0; i < 65536; ++i)
    ASSERT_FALSE(many_addresses.Add(Key(Addr(i), 1, Addr(0)), {}));
  auto [enc, err] = EncodeStorage(many_addresses);
  EXPECT_TRUE(err);
  EXPECT_NE(err.Message().find("65536 addresses"), std::string::npos) << err.Message();
  EXPECT_TRUE(enc.empty());

  // 65536 empty values: every offset is the 1-byte total 0.
  ChangeSet many_offsets = NewStorageChangeSet();
  for (uint32_t i = 0; i < 65536; ++i) {
    // A single address keeps the dictionary at one entry, so the refusal comes from the one-byte
    // offset count, which would have to hold 65536 in 2 bytes.
    ASSERT_FALSE(many_offsets.Add(Key(Addr(0), 1, Addr(i)), Bytes{}));
  }
  EXPECT_TRUE(EncodeStorage(many_offsets).second);

  // Add accepts the 40-byte key on this default-constructed set, so the length check being tested
  // is the encoder's own.
  ChangeSet wrong_key;
  ASSERT_FALSE(wrong_key.Add(Repeat(40, 1), Bytes{}));
  EXPECT_EQ(EncodeStorage(wrong_key).second.Message(),
            "wrong key size in AccountChangeSet: expected 72, actual 40");
}

TEST(StorageChangeSet, TwoIncarnationsOfOneAddress) {
  // Self-destructed and re-created in one block: slots of both lives.
  const Bytes a = Addr(7), other = Addr(9);
  ChangeSet s = NewStorageChangeSet();
  ASSERT_FALSE(s.Add(Key(a, 1, Repeat(32, 1)), Hex("11")));
  ASSERT_FALSE(s.Add(Key(a, 1, Repeat(32, 2)), Hex("12")));
  ASSERT_FALSE(s.Add(Key(a, 2, Repeat(32, 1)), Hex("21")));
  ASSERT_FALSE(s.Add(Key(other, 1, Repeat(32, 1)), Hex("91")));
  const Bytes enc = MustEncode(s);
  // Dictionary: (a, 2), (a, 1), (other, 1); one incarnation entry, for index 0.
  EXPECT_EQ(Bytes(enc.begin() + 4, enc.begin() + 6), Hex("0003"));
  EXPECT_EQ(Bytes(enc.end() - 12, enc.end()), Hex("00000000 fffffffffffffffd"));
  auto [seen, err] = WalkAll(enc);
  ASSERT_FALSE(err);
  EXPECT_EQ(seen, Sorted(s));
  // Find answers for the address whatever the incarnation: the first row wins.
  StorageChangeSetBytes sb(enc);
  // Slot 1 exists under both incarnations, and the row of incarnation 2 comes first in key order.
  // Slot 2 exists only under incarnation 1, so the lookup must go on to the address's second
  // dictionary entry.
  EXPECT_EQ(sb.Find(a, Repeat(32, 1)).first, Hex("21"));
  EXPECT_EQ(sb.Find(a, Repeat(32, 2)).first, Hex("12"));
  EXPECT_EQ(sb.Find(other, Repeat(32, 1)).first, Hex("91"));
  // Hash values are taken as they are.
  common::Hash ha, hk;
  std::copy(a.begin(), a.end(), ha.data());
  std::fill(hk.data(), hk.data() + 32, 2);
  EXPECT_EQ(sb.Find(ha, hk).first, Hex("12"));
}

TEST(StorageChangeSet, DamagedInput) {
  const Bytes a = Repeat(32, 0xaa), k = Repeat(32, 0xbb);
  ChangeSet s = NewStorageChangeSet();
  ASSERT_FALSE(s.Add(Key(a, 1, k), Hex("01")));
  // Positions patched below: U at 4, address hash at 6, row index at 38, slot hash at 39, counts
  // at 71, end offset at 77, value at 78.
  const Bytes good = MustEncode(s);  // 79 bytes
  // Overwrites bytes in a copy without changing its length, so the errors for patched inputs still
  // report 79 bytes.
  auto with = [&](size_t at, Bytes patch) {
    Bytes b = good;
    std::copy(patch.begin(), patch.end(), b.begin() + at);
    return b;
  };
  // The expected minimums follow from the layout: 6 + 32 = 38 for one address hash, 78 + 9 = 87
  // for an end offset of 9, and 6 + 65535 * 32 = 2097126 for U = 65535. A 13-byte tail fails
  // because incarnation entries are 12 bytes each.
  struct Case {
    const char* name;
    Bytes enc;
    std::string error;
  } cases[] = {
      {"5 bytes", Hex("0000000100"), "decode: input too short (5 bytes)"},
      {"13-byte tail", Cat({good, Repeat(13, 0)}),
       "decode: incarnatin part is incorrect(13 bytes)"},
      {"dictionary cut", Bytes(good.begin(), good.begin() + 20),
       "decode: input too short (20 bytes, expected at least 38 bytes)"},
      {"counts short of n", with(71, Hex("0000")),
       "decode: offset counts 0 + 0 + 0 do not add up to 1 changes"},
      {"counts past n", with(71, Hex("0002")),
       "decode: offset counts 2 + 0 + 0 do not add up to 1 changes"},
      {"row outside the dictionary", with(38, Hex("01")),
       "decode: row 0 names entry 1 of a 1-entry dictionary"},
      {"value past the end", with(77, Hex("09")),
       "decode: input too short (79 bytes, expected at least 87 bytes)"},
      {"huge U", with(4, Hex("ffff")),
       "decode: input too short (79 bytes, expected at least 2097126 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = c.enc;
    EXPECT_EQ(WalkAll(c.enc).second.Message(), c.error);
    EXPECT_EQ(c.enc, before);
  }
  // Find reads the same bounds.
  EXPECT_EQ(StorageChangeSetBytes(with(77, Hex("09"))).Find(a, k).second.Message(),
            "decode: input too short (79 bytes, expected at least 87 bytes)");
  EXPECT_EQ(
      StorageChangeSetBytes(Bytes(good.begin(), good.begin() + 7)).Find(a, k).second.Message(),
      "decode: input too short (7 bytes)");
  // Every cut of an encoding without incarnation entries fails cleanly.
  for (size_t n = 1; n < good.size(); ++n) {
    EXPECT_TRUE(WalkAll(ByteView(good).first(n)).second) << n;
  }
}

TEST(StorageChangeSet, RandomRoundTrip) {
  // The seed differs on each run, so the assertions print it; put it here to replay a failing
  // round.
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int round = 0; round < 60; ++round) {
    ChangeSet s = NewStorageChangeSet();
    // Every third round draws from up to 300 addresses, which lets the dictionary outgrow one-byte
    // indexes. The other rounds use at most 8, giving many slots per address.
    const int addresses = 1 + rng() % (round % 3 == 0 ? 300 : 8);
    const size_t max_value = round % 4 == 0 ? 3000 : 40;  // totals past 255 and 65535
    // n can be 0, so the empty set takes part as well.
    for (int i = 0, n = rng() % 400; i < n; ++i) {
      const Bytes addr = Addr(rng() % addresses);
      const uint64_t inc = rng() % 3 == 0 ? rng() % 4 : 1;  // 0, 2, 3 and two lives of one address
      Bytes slot(32, 0);
      // With only 16 slots, the same slot often turns up under several incarnations of one
      // address.
      slot[31] = static_cast<uint8_t>(rng() % 16);
      std::optional<Bytes> value;
      if (rng() % 6) value = Bytes(rng() % max_value, static_cast<uint8_t>(rng()));
      ASSERT_FALSE(s.Add(Key(addr, inc, slot), value));
    }
    const Bytes enc = MustEncode(s);
    auto [seen, err] = WalkAll(enc);
    ASSERT_FALSE(err) << err.Message() << " seed " << seed;
    const std::vector<Seen> want = Sorted(s);
    ASSERT_EQ(seen, want) << "seed " << seed;
    StorageChangeSetBytes sb(enc);
    for (const auto& c : want) {
      const Bytes addr(c.key.begin(), c.key.begin() + 32), slot(c.key.begin() + 40, c.key.end());
      // Finds the expected row by a plain scan that compares address and slot but skips the
      // incarnation in bytes 32 to 39, matching the first-row rule of Find.
      const auto first = std::find_if(want.begin(), want.end(), [&](const Seen& x) {
        return std::equal(addr.begin(), addr.end(), x.key.begin()) &&
               std::equal(slot.begin(), slot.end(), x.key.begin() + 40);
      });
      auto [v, ferr] = sb.Find(addr, slot);
      ASSERT_FALSE(ferr) << "seed " << seed;
      ASSERT_EQ(v, first->value) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace state::common::changeset
