/*
 * Checks headers, nonces, blocks and bodies on small hand-built values: limits, sizes, hashes,
 * text form, and what a block copies or shares. SampleHeader and Tx supply the inputs, and many
 * expected numbers follow from their fields. Roots and hashes are mostly compared with a second
 * computation through DeriveSha, rlpHash or the encoder. The sender tests depend on transactions
 * being held by shared pointer, so a sender cached through the test's list is seen through the
 * block as well.
 */
#include "core/types/block.h"

#include <gtest/gtest.h>

#include "core/types/derive_sha.h"
#include "core/types/hashing.h"

namespace state::core::types {
namespace {

std::string Text(const Error& e) { return fmt::format("{}", e); }

// Other tests count on these values: the bit lengths of Difficulty and Number and the two Extra
// bytes enter the expected size, and the accessor test repeats the number, difficulty and nonce.
Header SampleHeader() {
  Header h;
  h.ParentHash = common::HexToHash("0x01");
  h.Coinbase = common::HexToAddress("0x00000000000000000000000000000000000000c0");
  h.Difficulty = BigInt(131072);
  h.Number = BigInt(7);
  h.GasLimit = 3141592;
  h.GasUsed = 21000;
  h.Time = 1500000000;
  h.Extra = {0xde, 0xad};
  h.Bloom[10] = 0x42;
  h.Nonce = EncodeNonce(0x0102030405060708);
  return h;
}

// The same nonce gives a separate object with an equal hash; another nonce changes the hash. R and
// S are plain numbers and not the result of signing, so tests that need a sender cache one by
// hand.
std::shared_ptr<Transaction> Tx(uint64_t nonce) {
  txdata d;
  d.AccountNonce = nonce;
  d.GasLimit = 21000;
  d.Recipient = common::Address(std::array<uint8_t, 20>{0x35});
  d.V = 27;
  d.R = BigInt(nonce + 1);
  d.S = BigInt(nonce + 2);
  return std::make_shared<Transaction>(std::move(d));
}

TEST(Header, SanityLimits) {
  // Each limit is tried on both sides. 2^64 has 65 bits and fails, 2^64 - 1 has 64 and passes;
  // difficulty may have 80 bits and extra data 102400 bytes. The -1 case shows that bit length
  // alone does not decide: one bit would fit, yet a negative number is refused. Absent integers
  // pass.
  struct Case {
    std::optional<BigInt> number, difficulty;
    size_t extra;
    std::string error;
  } cases[] = {
      {BigInt(1).Lsh(64), BigInt(1), 0, "too large block number: bitlen 65"},
      {BigInt(1).Lsh(64) - BigInt(1), BigInt(1), 0, ""},
      {BigInt(-1), BigInt(1), 0, "too large block number: bitlen 1"},
      {BigInt(1), BigInt(1).Lsh(80) - BigInt(1), 0, ""},
      {BigInt(1), BigInt(1).Lsh(80), 0, "too large block difficulty: bitlen 81"},
      {BigInt(1), BigInt(1), 102400, ""},
      {BigInt(1), BigInt(1), 102401, "too large block extradata: size 102401"},
      {std::nullopt, std::nullopt, 0, ""},
      // The first failing check is reported.
      {BigInt(1).Lsh(70), BigInt(1).Lsh(90), 200000, "too large block number: bitlen 71"},
      {BigInt(1), BigInt(1).Lsh(90), 200000, "too large block difficulty: bitlen 91"},
  };
  for (const auto& c : cases) {
    Header h;
    h.Number = c.number;
    h.Difficulty = c.difficulty;
    h.Extra.resize(c.extra);
    // An empty error in the table means success, which formats as "<nil>".
    EXPECT_EQ(Text(h.SanityCheck()), c.error.empty() ? "<nil>" : c.error);
    EXPECT_EQ(Text(NewBlockWithHeader(h)->SanityCheck()), Text(h.SanityCheck()));
  }
}

TEST(Header, SizeCopyAndHash) {
  Header h = SampleHeader();
  // 131072 has 18 bits, 7 has 3: 21 / 8 = 2.
  EXPECT_EQ(h.Size().value, static_cast<double>(headerSize + 2 + 2));

  Header bare;
  Header copy = CopyHeader(bare);
  // Fatal, because the next lines dereference both optionals.
  ASSERT_TRUE(copy.Difficulty && copy.Number);
  EXPECT_TRUE(copy.Difficulty->IsZero());
  EXPECT_TRUE(copy.Number->IsZero());
  // An absent integer encodes as zero, so the hash does not change.
  EXPECT_EQ(copy.Hash(), bare.Hash());

  auto [enc, err] = rlp::EncodeToBytes(h);
  ASSERT_FALSE(err);
  EXPECT_EQ(h.Hash(), common::Hash(crypto::keccak::Keccak256(enc)));
  Header back;
  ASSERT_FALSE(rlp::DecodeBytes(enc, &back));
  EXPECT_EQ(back.Hash(), h.Hash());
  EXPECT_EQ(back.Nonce.Uint64(), 0x0102030405060708u);

  // The empty list has to give the same hash through CalcUncleHash and through the general
  // rlpHash, and both must equal the constant.
  EXPECT_EQ(CalcUncleHash({}), EmptyUncleHash);
  EXPECT_EQ(rlpHash(std::vector<Header>{}), EmptyUncleHash);
  EXPECT_EQ(DeriveSha(Transactions{}), EmptyRootHash);
  std::vector<Header> uncles{h, bare};
  EXPECT_EQ(CalcUncleHash(uncles), rlpHash(uncles));
}

TEST(BlockNonce, TextForm) {
  BlockNonce n = EncodeNonce(0xa13a5a8c8f2bb1c4);
  EXPECT_EQ(n.MarshalText(), "0xa13a5a8c8f2bb1c4");
  BlockNonce back;
  ASSERT_FALSE(back.UnmarshalText("0xa13a5a8c8f2bb1c4"));
  EXPECT_EQ(back, n);
  // Lengths count hex digits without the prefix: one byte is 2, the eight bytes of a nonce are 16.
  EXPECT_EQ(Text(back.UnmarshalText("0x01")), "hex string has length 2, want 16 for BlockNonce");
  EXPECT_EQ(Text(back.UnmarshalText("a13a5a8c8f2bb1c4")), "hex string without 0x prefix");
  // Both failed calls above must have left the earlier value in place.
  EXPECT_EQ(back, n);
}

TEST(Block, NewBlockDefaultsAndCopies) {
  Header h = SampleHeader();
  // A wrong root on purpose: NewBlock has to replace it with the root of the transactions it is
  // given.
  h.TxHash = common::HexToHash("0x99");
  const Header given = h;
  auto empty = NewBlock(h, {}, {}, {});
  EXPECT_EQ(empty->TxHash(), EmptyRootHash);
  EXPECT_EQ(empty->ReceiptHash(), EmptyRootHash);
  EXPECT_EQ(empty->UncleHash(), EmptyUncleHash);
  // With no receipts the header's own bloom is kept. The full block below has a receipt, and there
  // the bloom is computed from it.
  EXPECT_EQ(empty->Bloom(), h.Bloom);
  ASSERT_TRUE(empty->DeprecatedTd());
  EXPECT_TRUE(empty->DeprecatedTd()->IsZero());
  EXPECT_FALSE(NewBlockWithHeader(h)->DeprecatedTd());

  Transactions txs{Tx(0), Tx(1)};
  auto r = NewReceipt(false, 21000);
  auto log = std::make_shared<Log>();
  log->Address[0] = 0x11;
  r->Logs.push_back(log);
  Receipts receipts{r};
  Header uncle = SampleHeader();
  // The missing difficulty makes copying visible. The block's copy has it filled in with zero,
  // while the caller's uncle must still lack it at the end. The uncle hash is the same either way,
  // since absent and zero encode alike.
  uncle.Difficulty.reset();
  std::vector<Header> uncles{uncle};
  auto full = NewBlock(h, txs, uncles, receipts);
  EXPECT_EQ(full->TxHash(), DeriveSha(txs));
  EXPECT_EQ(full->ReceiptHash(), DeriveSha(receipts));
  EXPECT_EQ(full->Bloom(), CreateBloom(receipts));
  EXPECT_EQ(full->UncleHash(), rlpHash(uncles));
  EXPECT_EQ(full->Transactions()[1], txs[1]);  // the same transactions
  ASSERT_EQ(full->Uncles().size(), 1u);
  EXPECT_TRUE(full->Uncles()[0].Difficulty.has_value());  // a copy

  // Nothing the caller gave changed.
  EXPECT_EQ(h.Hash(), given.Hash());
  EXPECT_FALSE(uncles[0].Difficulty.has_value());
  EXPECT_EQ(txs.size(), 2u);
}

TEST(Block, AccessorsAndDerivedBlocks) {
  Header h = SampleHeader();
  // Nonce 3 appears twice, giving two objects with one hash, so the lookup by hash below can show
  // which of them it returns.
  Transactions txs{Tx(3), Tx(4), Tx(3)};
  auto b = NewBlock(h, txs, {}, {});
  EXPECT_EQ(b->NumberU64(), 7u);
  EXPECT_EQ(b->Number(), BigInt(7));
  EXPECT_EQ(b->Difficulty(), BigInt(131072));
  EXPECT_EQ(b->Nonce(), 0x0102030405060708u);
  EXPECT_EQ(b->Extra(), h.Extra);
  EXPECT_EQ(b->Coinbase(), h.Coinbase);
  EXPECT_EQ(b->Hash(), b->Header().Hash());
  EXPECT_EQ(b->Transaction(txs[0]->Hash()), txs[0]);  // the first of two
  EXPECT_EQ(b->Transaction(common::HexToHash("0x5")), nullptr);
  // A built block counts its encoding.
  EXPECT_EQ(b->Size().value, static_cast<double>(rlp::EncodeToBytes(*b).first.size()));

  // Senders: zero where none is cached.
  txs[1]->CacheSender(common::HexToAddress("0x00000000000000000000000000000000000000aa"));
  // The sender was cached after the block was built. It still shows up here because the block
  // holds the same transaction objects as txs.
  Body body = b->Body();
  ASSERT_EQ(body.Senders.size(), 3u);
  EXPECT_EQ(body.Senders[0], common::Address());
  EXPECT_EQ(body.Senders[1], *txs[1]->CachedSender());
  EXPECT_EQ(body.Transactions[2], txs[2]);

  Header seal = h;
  seal.MixDigest = common::HexToHash("0xabc");
  // A new seal changes the header and so the hash, but the transactions are carried over as the
  // same objects. The total difficulty is not carried over.
  auto sealed = b->WithSeal(seal);
  EXPECT_EQ(sealed->MixDigest(), seal.MixDigest);
  EXPECT_EQ(sealed->Transactions()[0], txs[0]);
  EXPECT_NE(sealed->Hash(), b->Hash());
  EXPECT_FALSE(sealed->DeprecatedTd());

  std::vector<Header> uncles{Header()};
  auto rebodied = b->WithBody(Transactions{txs[2]}, uncles);
  // WithBody leaves the header as it was. The hash stays the same although three transactions
  // became one, because the roots are not computed again.
  EXPECT_EQ(rebodied->Hash(), b->Hash());
  ASSERT_EQ(rebodied->Transactions().size(), 1u);
  ASSERT_EQ(rebodied->Uncles().size(), 1u);
  // Header() has no number, so a number here shows that the uncle was copied and filled in.
  EXPECT_TRUE(rebodied->Uncles()[0].Number.has_value());
}

// A zero address in Senders means that no sender is known and must not be cached as if it were
// one. The lists may differ in length; only positions present in both are used.
TEST(Body, SendersToTxs) {
  const common::Address a = common::HexToAddress("0x00000000000000000000000000000000000000a1");
  const common::Address c = common::HexToAddress("0x00000000000000000000000000000000000000c3");
  struct Case {
    std::string name;
    size_t txs;
    std::vector<common::Address> senders;
    std::vector<std::optional<common::Address>> cached;
  } cases[] = {
      {"nothing", 0, {}, {}},
      {"zero entries stay empty", 2, {a, {}}, {a, std::nullopt}},
      {"short list fills what it has", 3, {a}, {a, std::nullopt, std::nullopt}},
      {"extra senders are ignored", 1, {a, c}, {a}},
      {"no list", 2, {}, {std::nullopt, std::nullopt}},
  };
  for (const auto& k : cases) {
    Body body;
    for (size_t i = 0; i < k.txs; ++i) body.Transactions.push_back(Tx(i));
    body.Senders = k.senders;
    body.SendersToTxs();
    for (size_t i = 0; i < k.txs; ++i)
      EXPECT_EQ(body.Transactions[i]->CachedSender(), k.cached[i]) << k.name;
  }
}

TEST(Body, StoredFormRoundTrip) {
  Body body;
  body.Transactions = {Tx(1), Tx(2)};
  body.Transactions[0]->CacheSender(
      common::HexToAddress("0x00000000000000000000000000000000000000a1"));
  body.Uncles = {SampleHeader()};
  // The order matters: senders go from the transactions into the list before encoding, and back
  // from the list after decoding. The second transaction has none, so it travels as a zero entry
  // and comes back uncached.
  body.SendersFromTxs();
  auto [enc, err] = rlp::EncodeToBytes(body);
  ASSERT_FALSE(err);
  Body back;
  ASSERT_FALSE(rlp::DecodeBytes(enc, &back));
  back.SendersToTxs();
  EXPECT_EQ(back.Transactions[0]->CachedSender(), body.Transactions[0]->CachedSender());
  EXPECT_FALSE(back.Transactions[1]->CachedSender());
  EXPECT_EQ(back.Uncles[0].Hash(), body.Uncles[0].Hash());
}

TEST(Block, DecodedSizeComesFromTheListHeader) {
  // A block whose content is 1000 bytes: the extra data fills the header up.
  Header h = SampleHeader();
  // Grows the extra data until the encoding has 1003 bytes: 1000 of content and a 3-byte list
  // header, one marker byte and two length bytes. The fatal check makes sure that 1003 was hit
  // exactly, since one more byte of data can also lengthen a prefix.
  for (size_t extra = 0; extra < 1000; ++extra) {
    h.Extra.assign(extra, 0x11);
    auto [enc, err] = rlp::EncodeToBytes(*NewBlockWithHeader(h));
    ASSERT_FALSE(err);
    if (enc.size() < 1003) continue;
    ASSERT_EQ(enc.size(), 1003u);
    Block b;
    ASSERT_FALSE(rlp::DecodeBytes(enc, &b));
    EXPECT_EQ(b.Size().value, 1003.0);
    EXPECT_EQ(b.Hash(), h.Hash());
    break;
  }
  // No block is as short as 50 bytes of content (the bloom alone is 256);
  // the list header of such a value is one byte.
  EXPECT_EQ(rlp::ListSize(50), 51u);
  // 55 is the longest content with a one-byte header, 55 + 1 = 56. From 56 on a length byte is
  // added, 56 + 2 = 58.
  EXPECT_EQ(rlp::ListSize(55), 56u);
  EXPECT_EQ(rlp::ListSize(56), 58u);
}

TEST(Block, FailedDecodeLeavesTheBlockUnchanged) {
  auto src = NewBlock(SampleHeader(), Transactions{Tx(1)}, {}, {});
  auto [enc, err] = rlp::EncodeToBytes(*src);
  ASSERT_FALSE(err);
  Block b;
  ASSERT_FALSE(rlp::DecodeBytes(enc, &b));
  const common::Hash before = b.Hash();

  // An input cut short, a string in place of a list, a list with nothing in it, and a list with
  // two elements where a block has three.
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  } bad[] = {
      {"truncated", std::vector<uint8_t>(enc.begin(), enc.end() - 1)},
      {"a string", {0x83, 1, 2, 3}},
      {"empty list", {0xc0}},
      {"two elements", {0xc2, 0xc0, 0xc0}},
  };
  for (const auto& c : bad) {
    // All cases decode into the same block, so each starts from what the previous failure left.
    // Hash, size and transaction count together cover header, stored size and body.
    EXPECT_TRUE(rlp::DecodeBytes(c.bytes, &b)) << c.name;
    EXPECT_EQ(b.Hash(), before) << c.name;
    EXPECT_EQ(b.Size().value, static_cast<double>(enc.size())) << c.name;
    EXPECT_EQ(b.Transactions().size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace state::core::types
