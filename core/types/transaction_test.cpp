/*
 * Tests the RLP coding of transactions, their cached hash, size and sender, and the operations on
 * transaction lists. Fields(), List() and WithField() build raw encodings by hand, so malformed
 * ones can be made too, while Content() gives values in memory. Encodings are compared with
 * hand-built ones or with the record coder of txdata. The cache tests depend on order: hash and
 * size are read before a decode to show whether they survive it.
 */
#include "core/types/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "core/types/hashing.h"

namespace state::core::types {
namespace {

using common::Address;

const std::string kTo = "94" + std::string(40, 'a');

// The fields of a valid transaction, each as its hex RLP encoding.
std::vector<std::string> Fields() {
  // In order: nonce 0, price 1, gas 21000, recipient, amount 5, empty payload, V 27, R 1 and S 1.
  // The tests replace fields by index, so the order must stay.
  return {"80", "01", "825208", kTo, "05", "80", "1b", "01", "01"};
}

// The RLP list of the given pre-encoded fields.
std::vector<uint8_t> List(const std::vector<std::string>& fields) {
  // Raw values are copied into the list as they are, so a field may break the coding rules without
  // the encoder refusing or repairing it.
  std::vector<rlp::RawValue> items;
  for (const auto& f : fields) items.emplace_back(common::FromHex(f));
  return rlp::EncodeToBytes(items).first;
}

std::vector<uint8_t> WithField(size_t i, const std::string& hex) {
  auto f = Fields();
  f[i] = hex;
  return List(f);
}

txdata Content(uint64_t nonce) {
  txdata d;
  d.AccountNonce = nonce;
  d.Price = 2;
  d.GasLimit = 21000;
  d.Recipient = Address(std::array<uint8_t, 20>{1, 2, 3});
  d.Amount = 5;
  d.Payload = {0xde, 0xad};
  d.V = 27;
  d.R = 1;
  d.S = 1;
  return d;
}

TEST(Transaction, Decoding) {
  auto tooFew = Fields();
  tooFew.pop_back();
  auto tooMany = Fields();
  tooMany.push_back("80");
  auto trailing = List(Fields());
  trailing.push_back(0x80);
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    bool ok;
    bool creation = false;
  };
  // Each value has exactly one accepted spelling: 820001 is 1 with a needless zero byte, 8101 is 1
  // in two bytes where 01 is enough, and zero is written 80, not 00. 89010000000000000000 is 2^64,
  // one more than a 64-bit field can hold.
  const Case cases[] = {
      {"call", List(Fields()), true},
      {"creation: recipient is the empty string", WithField(3, "80"), true, true},
      {"recipient of 19 bytes", WithField(3, "93" + std::string(38, 'a')), false},
      {"recipient of 21 bytes", WithField(3, "95" + std::string(42, 'a')), false},
      {"recipient of one byte", WithField(3, "01"), false},
      {"recipient as an empty list", WithField(3, "c0"), false},
      {"price with a leading zero byte", WithField(1, "820001"), false},
      {"price as a one-byte string below 128", WithField(1, "8101"), false},
      {"V as the byte zero", WithField(6, "00"), false},
      {"nonce above 64 bits", WithField(0, "89010000000000000000"), false},
      {"gas above 64 bits", WithField(2, "89010000000000000000"), false},
      {"payload as a list", WithField(5, "c0"), false},
      {"too few fields", List(tooFew), false},
      {"too many fields", List(tooMany), false},
      {"not a list", common::FromHex("80"), false},
      {"trailing bytes", trailing, false},
      {"empty input", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transaction tx;
    Error err = rlp::DecodeBytes(c.input, &tx);
    if (!c.ok) {
      EXPECT_TRUE(err);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(tx.To().has_value(), !c.creation);
    auto [again, eerr] = rlp::EncodeToBytes(tx);
    ASSERT_FALSE(eerr);
    EXPECT_EQ(again, c.input);
  }
}

TEST(Transaction, CreationEncodesNoRecipientAsEmptyString) {
  txdata d = Content(0);
  d.Recipient.reset();
  Transaction tx(std::move(d));
  auto f = Fields();
  f[1] = "02";
  f[3] = "80";
  f[5] = "82dead";
  EXPECT_EQ(rlp::EncodeToBytes(tx).first, List(f));
  EXPECT_EQ(tx.Hash(), common::Hash(crypto::keccak::Keccak256(List(f))));
}

TEST(Transaction, EncodingMatchesTheRecordCoder) {
  // The transaction writes its integers from their limbs; the record coder
  // of txdata is the reference, across every byte and limb boundary.
  const BigInt one = 1;
  std::vector<BigInt> values = {0, 1, 127, 128, 255, 256, 65535};
  // Each size gives 2^bits - 1 and 2^bits, the last value of one bit length and the first of the
  // next. From 2^256 on the number needs a fifth limb, and the writer hands it to the general
  // coder.
  for (size_t bits : {63, 64, 65, 127, 128, 129, 191, 192, 255, 256, 257, 320}) {
    values.push_back(one.Lsh(bits) - 1);
    values.push_back(one.Lsh(bits));
  }
  for (const BigInt& v : values) {
    SCOPED_TRACE(v.String());
    txdata d = Content(3);
    d.Price = v;
    // v + 1 and v + 7 can put different lengths into one list: for v = 2^64 - 1 the price takes
    // eight bytes and the amount nine.
    d.Amount = v + 1;
    d.V = v;
    d.R = v;
    d.S = v + 7;
    Transaction tx(d);
    auto [want, werr] = rlp::EncodeToBytes(d);
    ASSERT_FALSE(werr);
    EXPECT_EQ(rlp::EncodeToBytes(tx).first, want);
    EXPECT_EQ(tx.Hash(), common::Hash(crypto::keccak::Keccak256(want)));
    EXPECT_EQ(tx.Size().value, static_cast<double>(want.size()));
  }
  txdata negative = Content(0);
  negative.Amount = -1;
  EXPECT_EQ(rlp::EncodeToBytes(Transaction(std::move(negative))).second, rlp::ErrNegativeBigInt);
}

TEST(Transaction, DecodedSizeComesFromTheListHeader) {
  // Without the payload the fields take 30 bytes; a payload of L bytes adds
  // L + 1 below 56 bytes and L + 2 from there.
  struct Case {
    size_t payload;
    size_t content;
    double size;
  };
  // 24 payload bytes make 30 + 25 = 55 bytes of content, the most a one-byte list header can
  // state; 25 make 56, which needs a two-byte header and so 58 in all. With 68 the payload has a
  // two-byte header as well: 30 + 70 + 2 = 102.
  const Case cases[] = {{24, 55, 56}, {25, 56, 58}, {68, 100, 102}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    txdata d = Content(0);
    d.Payload.assign(c.payload, 0x42);
    auto [enc, err] = rlp::EncodeToBytes(Transaction(std::move(d)));
    ASSERT_FALSE(err);
    ASSERT_EQ(static_cast<double>(enc.size()), c.size);
    Transaction tx;
    ASSERT_FALSE(rlp::DecodeBytes(enc, &tx));
    EXPECT_EQ(tx.Size().value, c.size);
    // A transaction that was not decoded has no list header to take the size from, so its size
    // must equal a count of the bytes written.
    Transaction built(Content(0));
    writeCounter w;
    ASSERT_FALSE(rlp::Encode(w, built));
    EXPECT_EQ(built.Size().value, static_cast<double>(w.Count()));
  }
}

TEST(Transaction, DecodingOverAUsedTransaction) {
  auto a = rlp::EncodeToBytes(Transaction(Content(1))).first;
  auto b = rlp::EncodeToBytes(Transaction(Content(2))).first;
  Transaction tx;
  ASSERT_FALSE(rlp::DecodeBytes(a, &tx));
  common::Hash ha = tx.Hash();
  double sa = tx.Size().value;
  tx.CacheSender(Address(std::array<uint8_t, 20>{9}));

  // A failed decode leaves content and caches as they were.
  std::vector<uint8_t> broken(b.begin(), b.end() - 1);
  // The list header promises one byte more than the input holds.
  EXPECT_TRUE(rlp::DecodeBytes(broken, &tx));
  EXPECT_EQ(tx.Nonce(), 1u);
  EXPECT_EQ(tx.Hash(), ha);
  EXPECT_EQ(tx.Size().value, sa);

  // A successful one drops the caches of the content it replaces.
  ASSERT_FALSE(rlp::DecodeBytes(b, &tx));
  EXPECT_EQ(tx.Nonce(), 2u);
  EXPECT_EQ(tx.Hash(), common::Hash(crypto::keccak::Keccak256(b)));
  EXPECT_FALSE(tx.CachedSender());
}

TEST(Transaction, ProtectedAndChainId) {
  const BigInt two64 = BigInt(1).Lsh(64);
  struct Case {
    BigInt v;
    bool isProtected;
    BigInt chainId;
  };
  // In this table 27 and 28 are the only unprotected values, so V = 0, as in an unsigned
  // transaction, counts as protected. The chain id is (V - 35) / 2, rounded down, which drops the
  // recovery id: 37 and 38 both give 1. Up to 64 bits the subtraction wraps: 29 - 35 becomes 2^64
  // - 6, and half of that is 9223372036854775805.
  const Case cases[] = {
      {27, false, 0},
      {28, false, 0},
      {0, true, BigInt(9223372036854775790ull)},  // (2^64 - 35) / 2
      {29, true, BigInt(9223372036854775805ull)},  // wraps below 35
      {35, true, 0},
      {36, true, 0},
      {37, true, 1},
      {38, true, 1},
      {41, true, 3},
      {255, true, 110},
      {283, true, 124},  // 9 bits whose low byte is 27
      {300, true, 132},
      {two64 - 1, true, BigInt(9223372036854775790ull)},
      {two64 + 35, true, BigInt(1).Lsh(63)},  // above 64 bits: exact
      {two64 + 36, true, BigInt(1).Lsh(63)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.String());
    txdata d = Content(0);
    d.V = c.v;
    Transaction tx(std::move(d));
    EXPECT_EQ(tx.Protected(), c.isProtected);
    EXPECT_EQ(tx.ChainId(), c.chainId);
  }
}

TEST(Transaction, Accessors) {
  Transaction tx(Content(7));
  EXPECT_EQ(tx.Cost(), BigInt(2 * 21000 + 5));
  EXPECT_EQ(tx.Nonce(), 7u);
  EXPECT_EQ(tx.Gas(), 21000u);
  EXPECT_TRUE(tx.CheckNonce());
  BigInt price = tx.GasPrice();
  price += 1;
  BigInt value = tx.Value();
  value += 1;
  EXPECT_EQ(tx.GasPrice(), BigInt(2));
  EXPECT_EQ(tx.Value(), BigInt(5));
  auto [v, r, s] = tx.RawSignatureValues();
  // The addresses are compared because this accessor hands out references into the transaction;
  // they last no longer than it does.
  EXPECT_EQ(&v, &tx.Inner().V);
  EXPECT_EQ(&r, &tx.Inner().R);
  EXPECT_EQ(&s, &tx.Inner().S);
}

TEST(Transactions, Difference) {
  auto t1 = std::make_shared<Transaction>(Content(1));
  auto t2 = std::make_shared<Transaction>(Content(2));
  auto t3 = std::make_shared<Transaction>(Content(3));
  auto t2twin = std::make_shared<Transaction>(Content(2));  // same hash, other object
  const Transactions a{t1, t2, t1, t3};
  struct Case {
    const char* name;
    Transactions b;
    Transactions want;
  };
  const Case cases[] = {
      {"empty b", {}, a},
      {"b is a", a, {}},
      {"duplicates not in b are kept", {t2}, {t1, t1, t3}},
      {"compared by hash", {t2twin, t3}, {t1, t1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lists compare by pointer, so the result must hold the objects of a itself, in a's order,
    // not equal twins.
    EXPECT_EQ(TxDifference(a, c.b), c.want);
  }
}

TEST(Transactions, Coding) {
  Transactions list{std::make_shared<Transaction>(Content(1)),
                    std::make_shared<Transaction>(Content(2))};
  EXPECT_EQ(list.Len(), 2u);
  EXPECT_EQ(list.GetRlp(1), rlp::EncodeToBytes(*list[1]).first);
  auto [enc, err] = rlp::EncodeToBytes(list);
  ASSERT_FALSE(err);

  Transactions back;
  ASSERT_FALSE(rlp::DecodeBytes(enc, &back));
  ASSERT_EQ(back.Len(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(back[i]->Hash(), list[i]->Hash());

  // Decoding never writes into the transactions a list already holds, and a
  // list that fails to decode leaves the target as it was.
  Transactions kept = back;
  std::vector<uint8_t> broken = enc;
  broken.back() ^= 0x80;  // the last S claims a byte that is not there
  // target shares its transaction objects with back and kept, so a decoder that wrote into them
  // would change kept as well.
  Transactions target = back;
  EXPECT_TRUE(rlp::DecodeBytes(broken, &target));
  EXPECT_EQ(target, kept);
  ASSERT_FALSE(rlp::DecodeBytes(rlp::EncodeToBytes(Transactions{list[1]}).first, &target));
  ASSERT_EQ(target.Len(), 1u);
  // A new object must sit in slot 0, although the list already held one there.
  EXPECT_NE(target[0], kept[0]);
  EXPECT_EQ(kept[0]->Nonce(), 1u);

  back.Swap(0, 1);
  EXPECT_EQ(back[0]->Nonce(), 2u);
}

}  // namespace
}  // namespace state::core::types
