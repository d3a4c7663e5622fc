// Both account encodings: the stored vectors, decoder errors with their
// texts, random records through both forms, the trie fixtures' account values
// and the RLP hooks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "core/types/accounts/account.h"
#include "rlp/rlp.h"
#include "testutil/fixture_names.h"
#include "testutil/fixtures.h"

namespace state::core::types::accounts {
namespace {

using Bytes = std::vector<uint8_t>;

// Drops a leading 0x and all spaces, then reads two digits per byte, so "01 02 012c" gives 01 02
// 01 2c. An odd digit at the end is ignored.
Bytes Hex(std::string_view h) {
  if (h.starts_with("0x")) h.remove_prefix(2);
  std::string d;
  for (char c : h)
    if (c != ' ') d += c;
  Bytes out;
  for (size_t i = 0; i + 1 < d.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(d.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length has to be asked for first: the encoder writes into a buffer that must already be long
// enough.
Bytes ForStorage(const Account& a) {
  Bytes b(a.EncodingLengthForStorage());
  a.EncodeForStorage(b);
  return b;
}

Bytes ForHashing(const Account& a) {
  Bytes b(a.EncodingLengthForHashing());
  a.EncodeForHashing(b);
  return b;
}

// The hashing list around the nonce and balance items, the account's hashes
// and the optional storage-size item.
Bytes HashingList(const Bytes& items_before_hashes, const Account& a, const Bytes& after = {}) {
  // 0xa0 is 0x80 + 32, the RLP header of a 32-byte string.
  Bytes payload =
      Cat({items_before_hashes, Hex("a0"), a.Root.Bytes(), Hex("a0"), a.CodeHash.Bytes(), after});
  // 0xf8 starts a list whose length takes one byte. The two hash items alone are 66 bytes, past
  // the 55 a short header can hold; the payload must stay within 255 or the cast would cut its
  // length.
  return Cat({Bytes{0xf8, static_cast<uint8_t>(payload.size())}, payload});
}

Hash Filled(uint8_t b) {
  Hash h;
  for (auto& c : std::span(h.data(), Hash::kLength)) c = b;
  return h;
}

// Each case gives the storage record whole, but for the hashing form only the items around the two
// hashes, which HashingList takes from the record itself. So with a zero root and code hash the
// storage form is just 00, while the hashing form still carries 64 zero bytes.
TEST(AccountEncoding, Table) {
  struct Case {
    const char* name;
    void (*fill)(Account&);
    const char* storage;
    const char* hashing_items;  // nonce and balance items
    const char* hashing_after;  // storage-size item
  } cases[] = {
      {"reset", [](Account&) {}, "00", "80 80", ""},
      {"nonce 1", [](Account& a) { a.Nonce = 1; }, "01 01 01", "01 80", ""},
      {"nonce 300", [](Account& a) { a.Nonce = 300; }, "01 02 01 2c", "82 01 2c 80", ""},
      {"nonce max", [](Account& a) { a.Nonce = ~uint64_t{0}; }, "01 08 ffffffffffffffff",
       "88 ffffffffffffffff 80", ""},
      {"balance 1e18", [](Account& a) { a.Balance = BigInt(1000000000000000000ull); },
       "02 08 0de0b6b3a7640000", "80 88 0de0b6b3a7640000", ""},
      {"balance 127", [](Account& a) { a.Balance = BigInt(127); }, "02 01 7f", "80 7f", ""},
      {"balance 128", [](Account& a) { a.Balance = BigInt(128); }, "02 01 80", "80 81 80", ""},
      {"incarnation 1", [](Account& a) { a.Incarnation = 1; }, "04 01 01", "80 80", ""},
      {"storage size 0", [](Account& a) { a.HasStorageSize = true; }, "20 00", "80 80", "80"},
      {"storage size 5", [](Account& a) { a.HasStorageSize = true, a.StorageSize = 5; }, "20 01 05",
       "80 80", "05"},
      {"zero root and code hash", [](Account& a) { a.Root = Hash(), a.CodeHash = Hash(); }, "00",
       "80 80", ""},
      {"root", [](Account& a) { a.Root = Filled(0x11); },
       "08 20 1111111111111111111111111111111111111111111111111111111111111111", "80 80", ""},
      {"code hash", [](Account& a) { a.CodeHash = Filled(0x22); },
       "10 20 2222222222222222222222222222222222222222222222222222222222222222", "80 80", ""},
      {"everything",
       [](Account& a) {
         // All six fields present make the field set 0x3f. The storage size 0x80 is 01 80 in
         // storage, a length and a byte, but 81 80 in RLP, where only bytes below 0x80 stand for
         // themselves.
         a.Nonce = 2, a.Balance = BigInt(0x0100), a.Incarnation = 0x0203;
         a.Root = Filled(0x11), a.CodeHash = Filled(0x22);
         a.HasStorageSize = true, a.StorageSize = 0x80;
       },
       "3f 01 02 02 0100 02 0203"
       " 20 1111111111111111111111111111111111111111111111111111111111111111"
       " 20 2222222222222222222222222222222222222222222222222222222222222222 01 80",
       "02 82 0100", "81 80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a = NewAccount();
    c.fill(a);
    EXPECT_EQ(ForStorage(a), Hex(c.storage));
    EXPECT_EQ(ForHashing(a), HashingList(Hex(c.hashing_items), a, Hex(c.hashing_after)));

    // Storage round trip: zero hashes come back as the constants.
    Account back = NewAccount();
    // An Error tests true when it holds a failure, so ASSERT_FALSE here means that decoding
    // succeeded.
    ASSERT_FALSE(back.DecodeForStorage(ForStorage(a)));
    Account want = a;
    if (want.IsEmptyRoot()) want.Root = emptyRoot;
    if (want.IsEmptyCodeHash()) want.CodeHash = emptyCodeHash;
    EXPECT_TRUE(back.Equals(want));
    EXPECT_TRUE(back.Initialised);

    // Hashing round trip: the incarnation is not part of it and stays.
    Account hashed = NewAccount();
    hashed.Incarnation = a.Incarnation;
    ASSERT_FALSE(hashed.DecodeForHashing(ForHashing(a)));
    EXPECT_TRUE(hashed.Equals(a));
  }
  Account reset = NewAccount();
  // 2 header bytes, 1 each for the zero nonce and balance, and 33 for each hash.
  EXPECT_EQ(ForHashing(reset).size(), 70u);
}

TEST(AccountEncoding, LongBalances) {
  // 255 bytes is the longest balance the length byte can hold.
  Account a = NewAccount();
  // Bit 2039 is the top bit of the 255th byte, so the number needs exactly 255 bytes. The record
  // adds the field set and the length byte.
  a.Balance = BigInt(1).Lsh(255 * 8 - 1);
  const Bytes enc = ForStorage(a);
  ASSERT_EQ(enc.size(), 2u + 255);
  EXPECT_EQ(enc[1], 255);
  Account back = NewAccount();
  ASSERT_FALSE(back.DecodeForStorage(enc));
  EXPECT_EQ(back.Balance, a.Balance);
  // The hashing form takes a long string header past 55 bytes.
  const Bytes h = ForHashing(a);
  // The payload is 1 + 2 + 255 + 66 = 324 bytes, too many for one length byte, so the list header
  // is f9 with two.
  EXPECT_EQ(h[0], 0xf9);
  // Behind the three header bytes come the zero nonce, 80, and the balance header: b8 for one
  // length byte, then ff for 255.
  EXPECT_EQ(Bytes(h.begin() + 3, h.begin() + 6), Hex("80 b8 ff"));
  Account hb = NewAccount();
  ASSERT_FALSE(hb.DecodeForHashing(h));
  EXPECT_EQ(hb.Balance, a.Balance);

  // One bit more takes 256 bytes. The encoder ends the process in that case, so EXPECT_EXIT runs
  // it in a child process and checks the exit code and the message there.
  a.Balance = BigInt(1).Lsh(255 * 8);
  EXPECT_EXIT(ForStorage(a), ::testing::ExitedWithCode(1), "balance of 256 bytes");
}

// A record fails when a hash has a length other than 32 or a field claims more bytes than are
// left. The hash length is checked first: 08 21 has no data at all, yet the text names the 33.
// When the length byte itself is missing, the text says Length 0.
TEST(AccountEncoding, DecodeForStorageErrors) {
  struct Case {
    Bytes enc;
    std::string error;
  } cases[] = {
      {Cat({Hex("08 1f"), Bytes(31, 1)}), "root should be 32 bytes long, got 31 instead"},
      {Hex("08 21"), "root should be 32 bytes long, got 33 instead"},
      {Hex("10 05 0102030405"), "codehash should be 32 bytes long, got 5 instead"},
      {Hex("01 02 05"), "malformed CBOR for Account.Nonce: \x05, Length 2"},
      {Hex("01"), "malformed CBOR for Account.Nonce: , Length 0"},
      {Hex("02 03 4142"), "malformed CBOR for Account.Balance: AB, Length 3"},
      {Hex("04 09 00"),
       std::string("malformed CBOR for Account.Incarnation: ") + '\0' + ", Length 9"},
      {Cat({Hex("08 20"), Bytes(5, 'r')}), "malformed CBOR for Account.Root: rrrrr, Length 32"},
      {Cat({Hex("10 20"), Bytes(3, 'c')}), "malformed CBOR for Account.CodeHash: ccc, Length 32"},
      {Hex("20 02 7a"), "malformed CBOR for Account.StorageSize: z, Length 2"},
      {Hex("21 01 01"), "malformed CBOR for Account.StorageSize: , Length 0"},
  };
  for (const auto& c : cases) {
    Account a = NewAccount();
    EXPECT_EQ(a.DecodeForStorage(c.enc).Message(), c.error);
  }
  // Fields before the failure are kept, the rest reset.
  Account a = NewAccount();
  a.Incarnation = 9;
  // 07 announces nonce, balance and incarnation. The nonce reads as 7; then the balance claims 2
  // bytes with only ff left, so decoding stops there and the incarnation of 9 set above must be
  // gone.
  ASSERT_TRUE(a.DecodeForStorage(Hex("07 01 07 02 ff")));
  EXPECT_EQ(a.Nonce, 7u);
  EXPECT_TRUE(a.Balance.IsZero());
  EXPECT_EQ(a.Incarnation, 0u);
}

// One record is used for all the inputs, so each decode must also clear what the one before it
// left behind.
TEST(AccountEncoding, DecodeForStorageLeniency) {
  Account a = NewAccount();
  a.Nonce = 3;
  ASSERT_FALSE(a.DecodeForStorage({}));
  EXPECT_TRUE(a.Equals(NewAccount()));
  EXPECT_TRUE(a.Initialised);
  // A 9-byte nonce keeps its first 8 bytes.
  ASSERT_FALSE(a.DecodeForStorage(Hex("01 09 0102030405060708 09")));
  EXPECT_EQ(a.Nonce, 0x0102030405060708u);
  // Unknown bits and trailing bytes are ignored.
  ASSERT_FALSE(a.DecodeForStorage(Hex("c0 ffff")));
  // 0xc0 sets only the bits 0x40 and 0x80, which name no field, so no length byte is read. The
  // long nonce from the step above has to be cleared as well.
  EXPECT_TRUE(a.Equals(NewAccount()));
  ASSERT_FALSE(a.DecodeForStorage(Hex("01 01 05 eeee")));
  EXPECT_EQ(a.Nonce, 5u);
}

// The outer header must span the input exactly, hence the != texts: c0 80 fails over one extra
// byte. An item only has to fit into what is left, hence the >= texts. In f9 01 the header itself
// needs 3 bytes and has 2, so the data length is given as 0. The item 81 00 gets past its
// non-canonical header and fails only for its size of 1.
TEST(AccountEncoding, DecodeForHashingErrors) {
  struct Case {
    const char* hex;
    const char* error;
  } cases[] = {
      {"", "malformed RLP for Account(): empty input"},
      {"c1", "malformed RLP for Account(c1): prefixLength(1) + dataLength(1) != sliceLength(1)"},
      {"c0 80",
       "malformed RLP for Account(c080): prefixLength(1) + dataLength(0) != sliceLength(2)"},
      {"f9 01",
       "malformed RLP for Account(f901): prefixLength(3) + dataLength(0) != sliceLength(2)"},
      {"80", "encoding of Account should be RLP struct, got byte array: 80"},
      {"c1 c0", "encoding of Account.Nonce should be byte array, got RLP struct: c0"},
      {"c3 80 c1 01", "encoding of Account.Balance should be byte array, got RLP struct: c101"},
      {"c2 80 80 05",
       "malformed RLP for Account(c2808005): prefixLength(1) + dataLength(2) != "
       "sliceLength(4)"},
      {"c3 80 80 05", "encoding of Account.Root should have size 32, got 0"},
      {"c4 80 80 81 00", "encoding of Account.Root should have size 32, got 1"},
      {"c3 80 80 c0", "encoding of Account.Root should be byte array, got RLP struct: c0"},
      {"c3 80 80 a0",
       "malformed RLP for Account.Root(a0): prefixLength(1) + dataLength(32) >= sliceLength(1)"},
      {"c2 82 01",
       "malformed RLP for Account.Nonce(8201): prefixLength(1) + dataLength(2) >= sliceLength(2)"},
      {"c3 80 b9 01",
       "malformed RLP for Account.Balance(b9): prefixLength(3) + dataLength(0) >= sliceLength(2)"},
      {"c3 80 83 01",
       "malformed RLP for Account.Balance(83): prefixLength(1) + dataLength(3) >= sliceLength(2)"},
  };
  for (const auto& c : cases) {
    Account a = NewAccount();
    EXPECT_EQ(a.DecodeForHashing(Hex(c.hex)).Message(), c.error) << c.hex;
  }
  // Code hash and storage size name themselves.
  Account a = NewAccount();
  // A well-formed 32-byte item that takes the decoder past the root. It also serves as the code
  // hash, since only the size of that item matters here.
  const Bytes root = Cat({Hex("a0"), emptyRoot.Bytes()});
  // The first two payloads are 36 and 37 bytes, short enough for a one-byte header; the long form
  // works because non-canonical headers are accepted.
  auto list = [](const Bytes& payload) {
    return Cat({Bytes{0xf8, static_cast<uint8_t>(payload.size())}, payload});
  };
  EXPECT_EQ(a.DecodeForHashing(list(Cat({Hex("80 80"), root, Hex("c0")}))).Message(),
            "encoding of Account.CodeHash should be byte array, got RLP struct: c0");
  // 9f claims 31 bytes and only one follows. The wrong size is reported before the missing data.
  EXPECT_EQ(a.DecodeForHashing(list(Cat({Hex("80 80"), root, Hex("9f 00")}))).Message(),
            "encoding of Account.CodeHash should have size 32, got 31");
  EXPECT_EQ(a.DecodeForHashing(list(Cat({Hex("80 80"), root, root, Hex("c1 80")}))).Message(),
            "encoding of Account.StorageSize should be byte array, got RLP struct: c180");
  EXPECT_EQ(a.DecodeForHashing(list(Cat({Hex("80 80"), root, root, Hex("82 01")}))).Message(),
            "malformed RLP for Account.StorageSize(8201): prefixLength(1) + dataLength(2) >= "
            "sliceLength(2)");
}

TEST(AccountEncoding, DecodeForHashingLeniency) {
  Account a = NewAccount();
  a.Incarnation = 4;
  a.Nonce = 9;
  // An empty list is a whole record: each item it lacks takes its reset value, so the nonce of 9
  // is lost.
  ASSERT_FALSE(a.DecodeForHashing(Hex("c0")));
  EXPECT_TRUE(a.Initialised);
  EXPECT_EQ(a.Nonce, 0u);
  EXPECT_EQ(a.Root, emptyRoot);
  EXPECT_EQ(a.Incarnation, 4u);  // untouched
  // A 9-byte nonce keeps its last 8 bytes.
  ASSERT_FALSE(a.DecodeForHashing(Hex("ca 89 010203040506070809")));
  // 89 is 0x80 + 9, and the leading 01 is what gets lost. The storage decoder cuts at the other
  // end, so the two must not share one reader for overlong numbers.
  EXPECT_EQ(a.Nonce, 0x0203040506070809u);
  // Non-canonical headers: a long list header for a short list, a long
  // string header for one byte.
  ASSERT_FALSE(a.DecodeForHashing(Hex("f8 04 b8 01 05 80")));
  // f8 04 opens a list of 4 bytes, b8 01 05 is the one-byte string 05, and 80 is a zero balance.
  EXPECT_EQ(a.Nonce, 5u);
  // Four items leave the storage size unset; a fifth sets it and ends the read.
  Account b = NewAccount();
  b.HasStorageSize = true;
  b.StorageSize = 7;
  Account c = NewAccount();
  ASSERT_FALSE(c.DecodeForHashing(ForHashing(b)));
  EXPECT_TRUE(c.HasStorageSize);
  EXPECT_EQ(c.StorageSize, 7u);
  ASSERT_FALSE(c.DecodeForHashing(ForHashing(NewAccount())));
  // c still held a storage size from the decode before, so a four-item list must clear the flag,
  // not just leave it alone.
  EXPECT_FALSE(c.HasStorageSize);
}

// Each of the six encoded fields keeps its default about half the time, so records with all sorts
// of field sets turn up.
Account RandomAccount(std::mt19937_64& rng) {
  Account a = NewAccount();
  // Draws the bit length first and then the value, so short numbers are as likely as long ones. A
  // plain 64-bit draw would nearly always need 8 bytes and seldom reach the short forms.
  auto pick = [&](uint64_t max_bits) {
    const uint64_t bits = rng() % (max_bits + 1);
    // Zero bits are handled apart because shifting a 64-bit value by 64 is undefined. With bits =
    // 3 the shift by 61 leaves 0 to 7.
    return bits == 0 ? 0 : rng() >> (64 - bits);
  };
  if (rng() % 2) a.Nonce = pick(64);
  if (rng() % 2) {
    // 0 to 39 bytes, so balances longer than a 32-byte word are covered too.
    Bytes b(rng() % 40);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    a.Balance = BigInt::FromBytes(b);
  }
  if (rng() % 2) a.Incarnation = pick(64);
  if (rng() % 2) a.Root = Hash().Generate(rng);
  if (rng() % 2) a.CodeHash = Hash().Generate(rng);
  if (rng() % 2) {
    a.HasStorageSize = true;
    a.StorageSize = pick(64);
  }
  return a;
}

TEST(AccountEncoding, RandomRecordsThroughBothEncodings) {
  // Differs from run to run; each failure prints it, and putting that number here repeats the run.
  const uint64_t seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 5000; ++i) {
    const Account a = RandomAccount(rng);
    Account want = a;
    // Only the storage form loses the difference between zero hashes and the constants; the
    // hashing check below compares with a itself.
    if (want.IsEmptyRoot()) want.Root = emptyRoot;
    if (want.IsEmptyCodeHash()) want.CodeHash = emptyCodeHash;
    const Bytes s = ForStorage(a);
    Account back = NewAccount();
    ASSERT_FALSE(back.DecodeForStorage(s)) << "seed " << seed;
    ASSERT_TRUE(back.Equals(want)) << "seed " << seed;

    const Bytes h = ForHashing(a);
    Account hb = NewAccount();
    hb.Incarnation = a.Incarnation;
    ASSERT_FALSE(hb.DecodeForHashing(h)) << "seed " << seed;
    ASSERT_TRUE(hb.Equals(a)) << "seed " << seed;
    // Encoding the decoded record again must give the same bytes.
    ASSERT_EQ(ForHashing(hb), h) << "seed " << seed;
  }
}

// The same list built by the generic RLP encoder, to check the hand-written one.
struct PlainAccount {
  uint64_t Nonce;
  BigInt Balance;
  std::array<uint8_t, 32> Root;
  std::array<uint8_t, 32> CodeHash;
};
// The order here is the order of the list items, so it must stay that of the hashing encoding.
RLP_FIELDS(PlainAccount, (Nonce), (Balance), (Root), (CodeHash))

TEST(AccountEncoding, HashingMatchesTheGenericEncoderAndHooks) {
  // A fixed seed, so every run checks the same 200 records.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    Account a = RandomAccount(rng);
    // PlainAccount has four items, so the optional fifth must be off. StorageSize is cleared as
    // well because Equals compares it and the list would not carry it.
    a.HasStorageSize = false;
    a.StorageSize = 0;
    auto [plain, err] =
        rlp::EncodeToBytes(PlainAccount{a.Nonce, a.Balance, a.Root.Array(), a.CodeHash.Array()});
    ASSERT_FALSE(err);
    EXPECT_EQ(ForHashing(a), plain);
    // The hooks: encoding an Account goes through EncodeRLP, decoding through DecodeRLP.
    auto [hooked, herr] = rlp::EncodeToBytes(a);
    ASSERT_FALSE(herr);
    EXPECT_EQ(hooked, plain);
    Account back = NewAccount();
    // The list does not hold the incarnation, so it is set by hand for the Equals below.
    back.Incarnation = a.Incarnation;
    ASSERT_FALSE(rlp::DecodeBytes(hooked, &back));
    EXPECT_TRUE(back.Equals(a));
  }
  Account bad = NewAccount();
  // The item 05 stands where a 32-byte root belongs, and the decoder's error must come back out
  // through the stream hook.
  EXPECT_TRUE(rlp::DecodeBytes(Hex("c3 80 80 05"), &bad));
}

TEST(AccountEncoding, SecureTrieFixtureAccountsReencode) {
  size_t seen = 0;
  for (const auto& path : testutil::FixtureFiles("TrieTests")) {
    const auto kind = testutil::TrieFileKindOf(path.filename().string());
    // The test of kind itself has to come first, since the other two read through it.
    if (!kind || !kind->hexEncoded || !kind->secure) continue;
    const auto doc = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, test] : doc.items()) {
      for (const auto& [key, value] : test["in"].items()) {
        SCOPED_TRACE(name + " " + key);
        // get throws when the JSON value is not a string, so an entry of another type fails the
        // test and is not skipped.
        const Bytes enc = Hex(value.get<std::string>());
        Account a = NewAccount();
        ASSERT_FALSE(a.DecodeForHashing(enc));
        // The bytes must match exactly, as they are part of what the state root is computed from.
        EXPECT_EQ(ForHashing(a), enc);
        ++seen;
      }
    }
  }
  // Without this the test would pass with nothing checked if the filter above let no file through.
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace state::core::types::accounts
