/*
 * Exercises receipts from status element to derived block fields. Small builders make receipts and
 * logs whose content depends on their position, so a mix-up shows in the comparison. Older stored
 * shapes have no writer in the code under test, so local records with the same field order produce
 * their bytes. The error cases check both the message and which fields stayed unchanged, since
 * readers promise an order in which fields are set.
 */
#include "core/types/receipt.h"

#include <gtest/gtest.h>

#include "common/hexutil/hexutil.h"
#include "core/types/transaction_signing.h"
#include "crypto/crypto.h"

namespace state::core::types {
namespace {

std::string Text(const Error& e) { return fmt::format("{}", e); }

// Topics are numbered from the tag, so they differ between logs: tag 3 with two topics gives 0x31
// and 0x32.
std::shared_ptr<Log> MakeLog(uint8_t tag, size_t topics) {
  auto l = std::make_shared<Log>();
  l->Address[19] = tag;
  for (size_t i = 0; i < topics; ++i)
    l->Topics.push_back(common::HexToHash(fmt::format("{:x}", tag * 16 + i + 1)));
  l->Data = {tag, 0, tag};
  // Set to non-zero values so that a zero after decoding shows they did not travel with the log,
  // and an unchanged 5 shows that nothing overwrote it.
  l->BlockNumber = 99;  // derived fields are never coded
  l->Index = 5;
  return l;
}

std::shared_ptr<Receipt> MakeReceipt(uint64_t status, std::vector<uint8_t> post, uint64_t cum,
                                     size_t logs) {
  auto r = std::make_shared<Receipt>();
  r->Status = status;
  r->PostState = std::move(post);
  r->CumulativeGasUsed = cum;
  // Log i carries tag i + 1 and i topics, so the first log has none and the third has two.
  for (size_t i = 0; i < logs; ++i) r->Logs.push_back(MakeLog(static_cast<uint8_t>(i + 1), i));
  return r;
}

}  // namespace

// A list read as its first string and the rest.
struct firstOf {
  std::vector<uint8_t> First;
  // The tail option collects all remaining elements, so one record reads the three-element stored
  // form and the four-element consensus form alike.
  std::vector<rlp::RawValue> Rest;
};
RLP_FIELDS(firstOf, (First), (Rest, "tail"))

namespace {

std::vector<uint8_t> FirstElement(std::span<const uint8_t> enc) {
  firstOf f;
  EXPECT_FALSE(rlp::DecodeBytes(enc, &f));
  return f.First;
}

TEST(Receipt, StatusEncoding) {
  std::vector<uint8_t> root(32, 0xab);
  struct Case {
    uint64_t status;
    std::vector<uint8_t> post;
    std::vector<uint8_t> first;
  } cases[] = {
      {0, {}, {}}, {1, {}, {0x01}}, {7, {}, {0x01}}, {0, root, root}, {1, root, root},
  };
  // A status of 7 is written as 0x01 like a success, and a root is written whether Status is 0 or
  // 1.
  for (const auto& c : cases) {
    auto r = MakeReceipt(c.status, c.post, 21000, 1);
    for (bool stored : {false, true}) {
      auto [enc, err] = stored ? rlp::EncodeToBytes(ReceiptForStorage(r)) : rlp::EncodeToBytes(*r);
      ASSERT_FALSE(err);
      EXPECT_EQ(FirstElement(enc), c.first) << c.status << " stored " << stored;
    }
  }
}

TEST(Receipt, ConsensusRoundTripAndStatusErrors) {
  auto r = MakeReceipt(1, {}, 50000, 3);
  // Set by hand rather than computed from the logs, so the later comparison shows that the
  // consensus form carries the bloom itself.
  r->Bloom[3] = 0x10;
  auto [enc, err] = rlp::EncodeToBytes(*r);
  ASSERT_FALSE(err);
  Receipts list{r};
  EXPECT_EQ(list.GetRlp(0), enc);

  Receipt back;
  ASSERT_FALSE(rlp::DecodeBytes(enc, &back));
  EXPECT_EQ(back.Status, 1u);
  EXPECT_EQ(back.CumulativeGasUsed, 50000u);
  EXPECT_EQ(back.Bloom, r->Bloom);
  ASSERT_EQ(back.Logs.size(), 3u);
  EXPECT_EQ(back.Logs[2]->Topics, r->Logs[2]->Topics);
  EXPECT_EQ(back.Logs[2]->Index, 0u);

  // A root as status: PostState set, Status untouched.
  Receipt rooted;
  // A value no status element can produce, so finding it again proves that reading a root does not
  // write Status.
  rooted.Status = 9;
  auto [renc, rerr] = rlp::EncodeToBytes(*MakeReceipt(0, std::vector<uint8_t>(32, 1), 1, 0));
  ASSERT_FALSE(rerr);
  ASSERT_FALSE(rlp::DecodeBytes(renc, &rooted));
  EXPECT_EQ(rooted.PostState, std::vector<uint8_t>(32, 1));
  EXPECT_EQ(rooted.Status, 9u);

  struct Case {
    std::vector<uint8_t> status;
    std::string error;
  } bad[] = {
      {{0x01, 0x02}, "invalid receipt status 0102"},
      {{0x00}, "invalid receipt status 00"},
      {std::vector<uint8_t>(31, 0xff), "invalid receipt status " + std::string(62, 'f')},
  };
  for (const auto& c : bad) {
    // The bad status goes in as PostState, because the writer copies any non-empty PostState
    // without checking its length; the reader is the one that rejects it.
    auto src = MakeReceipt(0, c.status, 77, 1);
    auto [benc, berr] = rlp::EncodeToBytes(*src);
    ASSERT_FALSE(berr);
    Receipt target;
    EXPECT_EQ(Text(rlp::DecodeBytes(benc, &target)), c.error);
    // The error comes before the other fields are set.
    EXPECT_EQ(target.CumulativeGasUsed, 0u);
    EXPECT_TRUE(target.Logs.empty());
  }
}

}  // namespace

// The older stored shapes, written field by field.
struct formA {
  std::vector<uint8_t> Status;
  uint64_t Cum;
  common::Address Contract;
  std::vector<Log> Logs;
  uint64_t Gas;
};
RLP_FIELDS(formA, (Status), (Cum), (Contract), (Logs), (Gas))
struct formB {
  std::vector<uint8_t> Status;
  uint64_t Cum;
  common::Hash TxHash;
  common::Address Contract;
  std::vector<Log> Logs;
  uint64_t Gas;
};
RLP_FIELDS(formB, (Status), (Cum), (TxHash), (Contract), (Logs), (Gas))
struct fourElements {
  std::vector<uint8_t> Status;
  uint64_t Cum;
  common::Address Contract;
  std::vector<Log> Logs;
};
RLP_FIELDS(fourElements, (Status), (Cum), (Contract), (Logs))

namespace {

template <class T>
std::vector<uint8_t> Enc(const T& v) {
  auto [b, err] = rlp::EncodeToBytes(v);
  EXPECT_FALSE(err);
  return b;
}

TEST(ReceiptForStorage, ReadsEveryStoredForm) {
  auto src = MakeReceipt(1, {}, 90000, 2);
  std::vector<Log> logs{*src->Logs[0], *src->Logs[1]};
  common::Address contract = common::HexToAddress("0xc0ffee0000000000000000000000000000000001");
  common::Hash txHash = common::HexToHash("0x7777");
  // Computed separately, since src never has its own Bloom set. The check that it is not empty
  // keeps the comparisons below from passing on two blank blooms.
  const Bloom want = CreateBloom(Receipts{src});
  ASSERT_NE(want, Bloom());

  struct Case {
    std::string name;
    std::vector<uint8_t> enc;
    common::Address contract;
    common::Hash txHash;
    uint64_t gasUsed;
  } cases[] = {
      {"stored", Enc(ReceiptForStorage(src)), {}, {}, 0},
      {"form A", Enc(formA{{0x01}, 90000, contract, logs, 21000}), contract, {}, 21000},
      {"form B", Enc(formB{{0x01}, 90000, txHash, contract, logs, 21000}), contract, txHash, 21000},
  };
  for (const auto& c : cases) {
    // A fresh view for each case matters: a form without a hash, address or gas leaves those
    // fields alone, so a reused receipt would show values from the case before.
    ReceiptForStorage back;
    ASSERT_FALSE(rlp::DecodeBytes(c.enc, &back)) << c.name;
    const Receipt& r = *back.receipt();
    EXPECT_EQ(r.Status, 1u) << c.name;
    EXPECT_EQ(r.CumulativeGasUsed, 90000u) << c.name;
    EXPECT_EQ(r.ContractAddress, c.contract) << c.name;
    EXPECT_EQ(r.TxHash, c.txHash) << c.name;
    EXPECT_EQ(r.GasUsed, c.gasUsed) << c.name;
    EXPECT_EQ(r.Bloom, want) << c.name;
    ASSERT_EQ(r.Logs.size(), 2u) << c.name;
    EXPECT_EQ(r.Logs[1]->Data, src->Logs[1]->Data) << c.name;
    EXPECT_EQ(r.Logs[1]->BlockNumber, 0u) << c.name;
    EXPECT_EQ(r.Logs[1]->Index, 0u) << c.name;
  }

  // Four elements match no form; the error is the one of the last form.
  ReceiptForStorage four;
  // Four elements are too many for the first shape and too few for form A. Form B then meets the
  // 20-byte address where it wants a 32-byte hash, so the error names TxHash.
  Error err = rlp::DecodeBytes(Enc(fourElements{{0x01}, 1, contract, logs}), &four);
  EXPECT_NE(Text(err).find("(v3StoredReceiptRLP).TxHash"), std::string::npos) << Text(err);

  // A bad status in the stored shape falls through to form B as well.
  ReceiptForStorage bad;
  // The three-element shape decodes, but its two-byte status is refused, so the later shapes are
  // tried and the status message is replaced by form B's decoding error.
  Error serr = rlp::DecodeBytes(Enc(ReceiptForStorage(MakeReceipt(0, {1, 2}, 1, 0))), &bad);
  EXPECT_NE(Text(serr).find("(v3StoredReceiptRLP)"), std::string::npos) << Text(serr);
  // Form B's own status check.
  Error berr = rlp::DecodeBytes(Enc(formB{{1, 2}, 1, txHash, contract, logs, 0}), &bad);
  // Here the last shape fits and only its status fails; nothing is left to try, so the status
  // message reaches the caller unchanged.
  EXPECT_EQ(Text(berr), "invalid receipt status 0102");
}

TEST(Receipt, SizeCountsLogsTopicsAndData) {
  auto r = MakeReceipt(1, std::vector<uint8_t>(32), 1, 3);  // topics 0, 1, 2; data 3 each
  // Topics total 0 + 1 + 2 = 3 hashes of 32 bytes, and each of the three logs has 3 data bytes.
  EXPECT_EQ(r->Size().value, 432.0 + 32 + 3 * 168 + 3 * 32 + 3 * 3);
  EXPECT_EQ(NewReceipt(true, 5)->Status, ReceiptStatusFailed);
  EXPECT_EQ(NewReceipt(false, 5)->Status, ReceiptStatusSuccessful);
  EXPECT_EQ(NewReceipt(false, 5)->CumulativeGasUsed, 5u);
}

std::shared_ptr<Transaction> Tx(uint64_t nonce, bool create) {
  txdata d;
  d.AccountNonce = nonce;
  d.GasLimit = 21000;
  // Leaving Recipient unset is what makes the transaction a contract creation.
  if (!create) d.Recipient = common::Address(std::array<uint8_t, 20>{0x35});
  d.V = 27;  // R = S = 0: no sender can be recovered
  return std::make_shared<Transaction>(std::move(d));
}

TEST(Receipts, DeriveFields) {
  params::ChainConfig config;
  // Puts block 300 under the Homestead rules, matching the signer used below, so the sender can be
  // recovered.
  config.HomesteadBlock = BigInt(0);
  const common::Hash hash = common::HexToHash("0xb10c");

  auto key = crypto::HexToECDSA("4646464646464646464646464646464646464646464646464646464646464646");
  ASSERT_FALSE(key.second);
  auto [signedCreate, serr] = SignTx(*Tx(4, true), HomesteadSigner(), key.first);
  ASSERT_FALSE(serr);
  const common::Address sender = crypto::PubkeyToAddress(key.first.Public);

  // One call and two creations, covering the three paths for the contract address: not set, from a
  // recovered sender, and from the zero address.
  Transactions txs{Tx(0, false), signedCreate, Tx(12, true)};  // the last cannot be recovered
  Receipts rs{MakeReceipt(1, {}, 21000, 2), MakeReceipt(1, {}, 74000, 0),
              MakeReceipt(0, {}, 100000, 1)};
  ASSERT_FALSE(rs.DeriveFields(config, hash, 300, txs));

  // Differences of the cumulative values: 74000 - 21000 = 53000 and 100000 - 74000 = 26000; the
  // first receipt keeps its own total.
  const uint64_t gas[] = {21000, 53000, 26000};
  const common::Address contracts[] = {
      {}, crypto::CreateAddress(sender, 4), crypto::CreateAddress(common::Address(), 12)};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rs[i]->TxHash, txs[i]->Hash());
    EXPECT_EQ(rs[i]->BlockHash, hash);
    EXPECT_EQ(rs[i]->BlockNumber, BigInt(300));
    EXPECT_EQ(rs[i]->TransactionIndex, i);
    EXPECT_EQ(rs[i]->GasUsed, gas[i]);
    EXPECT_EQ(rs[i]->ContractAddress, contracts[i]);
  }
  // The second receipt has no logs, so the third receipt's only log follows directly with block
  // index 2; its transaction index is also 2, but counts transactions.
  struct Want {
    size_t receipt, log;
    uint64_t index, txIndex;
  } logs[] = {{0, 0, 0, 0}, {0, 1, 1, 0}, {2, 0, 2, 2}};
  for (const auto& w : logs) {
    const Log& l = *rs[w.receipt]->Logs[w.log];
    EXPECT_EQ(l.Index, w.index);
    EXPECT_EQ(l.TxIndex, w.txIndex);
    EXPECT_EQ(l.TxHash, txs[w.receipt]->Hash());
    EXPECT_EQ(l.BlockHash, hash);
    EXPECT_EQ(l.BlockNumber, 300u);
  }

  // One receipt against three transactions: the hash stays zero and the log keeps the index 5 from
  // MakeLog, so the call failed before writing.
  Receipts fresh{MakeReceipt(1, {}, 5, 1)};
  EXPECT_EQ(fresh.DeriveFields(config, hash, 1, txs), ErrReceiptCountMismatch);
  EXPECT_EQ(fresh[0]->TxHash, common::Hash());
  EXPECT_EQ(fresh[0]->Logs[0]->Index, 5u);
}

}  // namespace
}  // namespace state::core::types
