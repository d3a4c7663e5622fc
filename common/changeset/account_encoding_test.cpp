// Account and generic change-set encodings: the stored vectors, damaged
// input, and encode -> walk round trips over random sets.
#include "common/changeset/account_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/changeset/test_bytes.h"

namespace state::common::changeset {
namespace {

using testbytes::Cat;
using testbytes::Hex;
using testbytes::Repeat;

// Holds copies of the views a walk hands out, so results stay comparable after the encoded bytes
// are gone.
struct Seen {
  Bytes key, value;
  bool operator==(const Seen&) const = default;
};

// Without err, a walk error fails the calling test; with err it is passed out for the caller to
// compare. The changes seen before an error are returned in both cases.
std::vector<Seen> WalkAll(const AccountChangeSetBytes& b, errors::Error* err = nullptr) {
  std::vector<Seen> seen;
  errors::Error e = b.Walk([&](ByteView k, ByteView v) {
    seen.push_back({Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end())});
    return errors::Error();
  });
  if (err) {
    *err = e;
  } else {
    EXPECT_FALSE(e) << e.Message();
  }
  return seen;
}

// The generic encoding, which nothing in the system writes any more.
Bytes EncodeGeneric(const std::vector<Seen>& changes, uint32_t key_len) {
  // Builds the bytes by shifts rather than with the Put32 that the encoder uses, so the expected
  // layout does not lean on the code under test.
  auto be32 = [](uint32_t v) {
    return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  Bytes out = Cat({be32(static_cast<uint32_t>(changes.size())), be32(key_len)});
  for (const auto& c : changes) out.insert(out.end(), c.key.begin(), c.key.end());
  // Offsets are running totals: values of 1, 0 and 2 bytes give 1, 1, 3.
  uint32_t end = 0;
  for (const auto& c : changes) {
    end += static_cast<uint32_t>(c.value.size());
    Bytes o = be32(end);
    out.insert(out.end(), o.begin(), o.end());
  }
  for (const auto& c : changes) out.insert(out.end(), c.value.begin(), c.value.end());
  return out;
}

// An empty set encodes as the count alone. With n = 0 the reader stops before it looks for keys or
// offsets, so a lookup gives neither a value nor an error.
TEST(AccountChangeSet, EmptySet) {
  ChangeSet s = NewAccountChangeSet();
  auto [enc, err] = EncodeAccounts(s);
  ASSERT_FALSE(err);
  EXPECT_EQ(enc, Hex("00000000"));
  AccountChangeSetBytes b(enc);
  EXPECT_TRUE(WalkAll(b).empty());
  auto [v, ferr] = b.FindLast(Repeat(32, 1));
  EXPECT_FALSE(v);
  EXPECT_FALSE(ferr);
  // An empty byte string reads the same way.
  EXPECT_TRUE(WalkAll(AccountChangeSetBytes({})).empty());
  EXPECT_FALSE(AccountChangeSetBytes({}).FindLast(Repeat(32, 1)).second);
}

// The size is 4 for n, 32 for the key, 4 for the end offset and 2 for the value.
TEST(AccountChangeSet, OneChangeIs42Bytes) {
  ChangeSet s = NewAccountChangeSet();
  const Bytes key = Repeat(32, 0xaa);
  ASSERT_FALSE(s.Add(key, Hex("0203")));
  auto [enc, err] = EncodeAccounts(s);
  ASSERT_FALSE(err);
  EXPECT_EQ(enc, Cat({Hex("00000001"), key, Hex("00000002"), Hex("0203")}));
  EXPECT_EQ(enc.size(), 42u);
  EXPECT_EQ(Len(enc), 1u);
}

// Keys go in as 2, 1, 0 and must come out ascending with their own values. The absent value in the
// middle repeats the offset before it, which gives 1, 1, 3.
TEST(AccountChangeSet, SortsAndKeepsValuesWithTheirKeys) {
  ChangeSet s = NewAccountChangeSet();
  ASSERT_FALSE(s.Add(Repeat(32, 2), Hex("bbbb")));
  ASSERT_FALSE(s.Add(Repeat(32, 1), std::nullopt));  // did not exist: empty value
  ASSERT_FALSE(s.Add(Repeat(32, 0), Hex("aa")));
  auto [enc, err] = EncodeAccounts(s);
  ASSERT_FALSE(err);
  EXPECT_EQ(enc, Cat({Hex("00000003"), Repeat(32, 0), Repeat(32, 1), Repeat(32, 2),
                      Hex("00000001 00000001 00000003"), Hex("aa bbbb")}));
  AccountChangeSetBytes b(enc);
  EXPECT_EQ(WalkAll(b), (std::vector<Seen>{
                            {Repeat(32, 0), Hex("aa")},
                            {Repeat(32, 1), {}},
                            {Repeat(32, 2), Hex("bbbb")},
                        }));
  auto [v, ferr] = b.FindLast(Repeat(32, 2));
  ASSERT_FALSE(ferr);
  ASSERT_TRUE(v);
  EXPECT_EQ(Bytes(v->begin(), v->end()), Hex("bbbb"));
  // The returned value is a view into the encoding.
  EXPECT_EQ(v->data(), enc.data() + enc.size() - 2);
  EXPECT_EQ(b.FindLast(Repeat(32, 9)).second, ErrNotFound);
  // A 31-byte key fails on its length before any bytes are compared, though it is a prefix of a
  // stored key.
  EXPECT_EQ(b.FindLast(Repeat(31, 2)).second, ErrNotFound);
}

TEST(AccountChangeSet, FindLastTakesTheLastOfEqualKeys) {
  // Two changes of one key: FindLast scans from the end.
  Bytes enc =
      Cat({Hex("00000002"), Repeat(32, 5), Repeat(32, 5), Hex("00000001 00000002"), Hex("0102")});
  // The second value spans 1..2 of the value bytes, hence 02 and not 01.
  auto [v, err] = AccountChangeSetBytes(enc).FindLast(Repeat(32, 5));
  ASSERT_FALSE(err);
  EXPECT_EQ(Bytes(v->begin(), v->end()), Hex("02"));
}

TEST(AccountChangeSet, FindLastAgreesWithAScanOnSortedAndUnsortedSets) {
  // Sorted sets are searched by halving; every key and its neighbours must
  // still answer as a scan from the end would. An unsorted (damaged) set
  // must still find every key it holds.
  std::mt19937_64 rng(7);
  for (size_t n : {1, 2, 3, 31, 200}) {
    ChangeSet s;
    std::vector<Bytes> keys;
    for (size_t i = 0; i < n; ++i) {
      Bytes k(32);
      for (auto& c : k) c = static_cast<uint8_t>(rng() % 4);  // near keys share prefixes
      // Repeated keys are skipped so that each key has one possible answer.
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
      keys.push_back(k);
      // The value is the key's insertion number, at most 200, so it fits one byte and differs for
      // every key. A value paired with the wrong key would show.
      ASSERT_FALSE(s.Add(k, Bytes{static_cast<uint8_t>(keys.size())}));
    }
    auto [enc, err] = EncodeAccounts(s);
    ASSERT_FALSE(err);
    AccountChangeSetBytes b(enc);
    std::vector<Seen> all = WalkAll(b);
    for (const Seen& e : all) {
      auto [v, ferr] = b.FindLast(e.key);
      ASSERT_FALSE(ferr);
      EXPECT_EQ(Bytes(v->begin(), v->end()), e.value);
      Bytes miss = e.key;
      miss[31] = 9;  // above every generated byte
      EXPECT_EQ(b.FindLast(miss).second, ErrNotFound);
    }
  }
  Bytes unsorted = Cat({Hex("00000003"), Repeat(32, 7), Repeat(32, 1), Repeat(32, 4),
                        Hex("00000001 00000002 00000003"), Hex("070104")});
  // In the set above each value byte equals the byte its key is made of, so k is also the expected
  // value.
  for (uint8_t k : {7, 1, 4}) {
    auto [v, err] = AccountChangeSetBytes(unsorted).FindLast(Repeat(32, k));
    ASSERT_FALSE(err);
    EXPECT_EQ(Bytes(v->begin(), v->end()), Bytes{k});
  }
}

TEST(AccountChangeSet, EncodeRejectsKeysOfAnotherLength) {
  ChangeSet s;  // unfixed: accepts a 20-byte key, which the layout cannot hold
  ASSERT_FALSE(s.Add(Repeat(20, 1), Bytes{}));
  auto [enc, err] = EncodeAccounts(s);
  EXPECT_EQ(err.Message(), "wrong key size in AccountChangeSet: expected 32, actual 20");
  // The key check comes before the output is allocated, so a failure carries no partial bytes.
  EXPECT_TRUE(enc.empty());
}

// Each row stops at a different check. Cut keys need 4 + 32 + 4 = 40 bytes; cut values need 40 + 5
// = 45. In the two offset rows the last offset fits the input, so the layout passes and only the
// check of a single value finds the damage. The huge n needs 4 + 4294967295 * 36 bytes, which does
// not fit in 32 bits.
TEST(AccountChangeSet, DamagedInput) {
  const Bytes key = Repeat(32, 7);
  struct Case {
    const char* name;
    Bytes enc;
    const char* error;
    // The label is expected only where the keys and offsets themselves do not fit; an input too
    // short for its head or its values prints nothing.
    const char* printed;
  } cases[] = {
      {"3 bytes", Hex("000001"), "decode: input too short (3 bytes)", ""},
      {"keys cut", Cat({Hex("00000001"), Repeat(10, 0)}),
       "decode: input too short (14 bytes, expected at least 40 bytes)", "walkAccounts account\n"},
      {"values cut", Cat({Hex("00000001"), key, Hex("00000005"), Hex("01")}),
       "decode: input too short (41 bytes, expected at least 45 bytes)", ""},
      {"offsets go back", Cat({Hex("00000002"), key, key, Hex("00000002 00000001"), Hex("0102")}),
       "decode: value 1 has offsets 2..1 outside the 2 value bytes", ""},
      {"offset past the last",
       Cat({Hex("00000002"), key, key, Hex("00000009 00000001"), Hex("01")}),
       "decode: value 0 has offsets 0..9 outside the 1 value bytes", ""},
      {"huge n", Hex("ffffffff 00"),
       "decode: input too short (5 bytes, expected at least 154618822624 bytes)",
       "walkAccounts account\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy taken before the walk shows afterwards that reading left the input unchanged.
    const Bytes before = c.enc;
    ::testing::internal::CaptureStdout();
    errors::Error err;
    WalkAll(AccountChangeSetBytes(c.enc), &err);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(c.enc, before);
  }
  // FindLast prints its own label before the same error.
  ::testing::internal::CaptureStdout();
  // Row 1 is the one with cut keys, a row that prints a label; reordering the table would change
  // what this checks.
  auto [v, err] = AccountChangeSetBytes(cases[1].enc).FindLast(key);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "FindLastAccounts account\n");
  EXPECT_EQ(err.Message(), cases[1].error);
  EXPECT_FALSE(v);
}

// The set holds two changes, so a call count of 1 shows that the walk stopped at the first error,
// and that error must come back as it was given.
TEST(AccountChangeSet, CallbackErrorEndsTheWalk) {
  ChangeSet s = NewAccountChangeSet();
  ASSERT_FALSE(s.Add(Repeat(32, 1), Bytes{1}));
  ASSERT_FALSE(s.Add(Repeat(32, 2), Bytes{2}));
  auto [enc, err] = EncodeAccounts(s);
  static constexpr errors::FixedError kStop{"stop"};
  int calls = 0;
  errors::Error werr = AccountChangeSetBytes(enc).Walk([&](ByteView, ByteView) {
    ++calls;
    return errors::Error(kStop);
  });
  EXPECT_EQ(werr, kStop);
  EXPECT_EQ(calls, 1);
}

TEST(AccountChangeSet, RandomRoundTrip) {
  // The seed differs on every run and is printed with the comparison failures, so that a failing
  // set can be generated again.
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int round = 0; round < 100; ++round) {
    ChangeSet s = NewAccountChangeSet();
    for (int i = 0, n = rng() % 50; i < n; ++i) {
      Bytes key(32);
      for (auto& b : key) b = static_cast<uint8_t>(rng() % 4);  // repeats now and then
      std::optional<Bytes> value;
      // About one change in five keeps an absent value; the others have 0 to 89 bytes, so present
      // but empty values occur too.
      if (rng() % 5) value = Bytes(rng() % 90, static_cast<uint8_t>(rng()));
      ASSERT_FALSE(s.Add(key, value));
    }
    auto [enc, err] = EncodeAccounts(s);
    ASSERT_FALSE(err);
    std::vector<Seen> want;
    // The expected list must be built after EncodeAccounts, which sorts s in place; it then has
    // the stored order. Absent values become empty ones, as a walk reports them.
    for (const auto& c : s.Changes) want.push_back({c.Key, c.Value.value_or(Bytes{})});
    ASSERT_TRUE(std::is_sorted(want.begin(), want.end(),
                               [](const Seen& a, const Seen& b) { return a.key < b.key; }))
        << "seed " << seed;
    ASSERT_EQ(WalkAll(AccountChangeSetBytes(enc)), want) << "seed " << seed;
    for (const auto& c : want) {
      auto [v, ferr] = AccountChangeSetBytes(enc).FindLast(c.key);
      ASSERT_FALSE(ferr);
      // Searching from the back picks the last change of a key, the same rule FindLast follows, so
      // the check would also hold for equal keys.
      auto last =
          std::find_if(want.rbegin(), want.rend(), [&](const Seen& x) { return x.key == c.key; });
      ASSERT_EQ(Bytes(v->begin(), v->end()), last->value) << "seed " << seed;
    }
  }
}

// The key 010101 stands first and last with another key between, so the changes are not sorted.
// The walk must keep that order and the lookup must return the later value, bbcc.
TEST(GenericChangeSet, WalkFindDecode) {
  const std::vector<Seen> changes = {
      {Hex("010101"), Hex("aa")}, {Hex("020202"), {}}, {Hex("010101"), Hex("bbcc")}};
  const Bytes enc = EncodeGeneric(changes, 3);
  std::vector<Seen> seen;
  ASSERT_FALSE(Walk(enc, [&](ByteView k, ByteView v) {
    seen.push_back({Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end())});
    return errors::Error();
  }));
  EXPECT_EQ(seen, changes);

  auto [v, err] = FindLast(enc, Hex("010101"));
  ASSERT_FALSE(err);
  EXPECT_EQ(Bytes(v->begin(), v->end()), Hex("bbcc"));
  EXPECT_EQ(FindLast(enc, Hex("030303")).second, ErrNotFound);
  // The stored keys have 3 bytes, so a 2-byte key is not found, even as a prefix of one.
  EXPECT_EQ(FindLast(enc, Hex("0101")).second, ErrNotFound);

  auto [set, derr] = DecodeChangeSet(enc);
  ASSERT_FALSE(derr);
  ChangeSet want;
  for (const auto& c : changes) ASSERT_FALSE(want.Add(c.key, c.value));
  EXPECT_TRUE(set.Equals(want));
  // The decoder sets no key length itself; the 3 comes from the keys that were added.
  EXPECT_EQ(set.KeySize(), 3u);
}

TEST(GenericChangeSet, EmptyAndDamaged) {
  // The second input has a full 8-byte head with n = 0 and K = 32: the count alone makes it empty,
  // whatever K says.
  for (const Bytes& empty : {Bytes{}, Hex("00000000 00000020")}) {
    auto [set, err] = DecodeChangeSet(empty);
    EXPECT_FALSE(err);
    EXPECT_EQ(set.Len(), 0u);
    EXPECT_FALSE(FindLast(empty, Repeat(32, 0)).first);
  }
  // The head takes 8 bytes, so 5 are too few even for that. The second row needs 8 + 4 + 4 = 16
  // bytes. In the third the sum is 2^64 + 2^33 + 5, which only the 128-bit arithmetic can hold.
  struct Case {
    Bytes enc;
    const char* error;
  } cases[] = {
      {Hex("0000000100"), "decode: input too short (5 bytes)"},
      {Hex("00000001 00000004 0102"),
       "decode: input too short (10 bytes, expected at least 16 bytes)"},
      // n * K passes 2^64: the size is reported, not wrapped.
      {Hex("ffffffff ffffffff"),
       "decode: input too short (8 bytes, expected at least 18446744082299486213 bytes)"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    errors::Error err = Walk(c.enc, [](ByteView, ByteView) { return errors::Error(); });
    // The generic functions pass a null label, so even the rows whose keys do not fit print
    // nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // nothing printed
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(DecodeChangeSet(c.enc).second.Message(), c.error);
    // The layout is checked before the key length, so the last row reports the short input and not
    // ErrNotFound, although its K is not 4.
    EXPECT_EQ(FindLast(c.enc, Hex("01020304")).second.Message(), c.error);
  }
}

}  // namespace
}  // namespace state::common::changeset
