/*
 * Pins the JSON text of headers, logs, receipts and transactions and the rules for reading it
 * back. The Sample functions build records with recognisable values; tests write them, compare the
 * text or its key order, then erase or spoil single keys in a parsed copy and read that again. Two
 * outcomes are kept apart: a malformed value must leave the target untouched, while a missing key
 * stops the copy partway. Signature checks and the refreshing of a transaction's hash are tested
 * at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/types.h"
#include "core/types/block.h"
#include "core/types/log.h"
#include "core/types/receipt.h"
#include "core/types/transaction.h"
#include "core/types/transaction_signing.h"

namespace state::core::types {
namespace {

using common::Address;
using common::Hash;
using common::HexToAddress;
using common::HexToHash;

std::string Rep(char c, size_t n) { return std::string(n, c); }
// A 32-byte hash in text form made of one repeated digit, so that a value landing under the wrong
// key is easy to spot.
std::string H(char c) { return "0x" + Rep(c, 64); }

// Keys of a written object in order.
std::vector<std::string> Keys(const std::string& text) {
  std::vector<std::string> out;
  // The ordered type is needed here, because plain nlohmann::json sorts its keys and would hide
  // the written order.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

Header SampleHeader() {
  Header h;
  h.ParentHash = HexToHash(H('1'));
  h.UncleHash = HexToHash(H('2'));
  h.Coinbase = HexToAddress("0x" + Rep('3', 40));
  h.Root = HexToHash(H('4'));
  h.TxHash = HexToHash(H('5'));
  h.ReceiptHash = HexToHash(H('6'));
  // Only the last of the 256 bytes is set, so the expected text has 510 zero digits followed by 01
  // and shows that the bloom is written in full.
  h.Bloom.data()[255] = 0x01;
  h.Difficulty = BigInt(0x20000);
  h.Number = BigInt(7);
  h.GasLimit = 0x1388;
  // Zero must appear as "0x0", not as an empty number.
  h.GasUsed = 0;
  h.Time = 0x5f;
  h.Extra = {0xca, 0xfe};
  h.MixDigest = HexToHash(H('7'));
  h.Nonce = EncodeNonce(0x42);
  return h;
}

TEST(HeaderJSON, GoldenAndRoundTrip) {
  const Header h = SampleHeader();
  const std::string text = h.MarshalJSON();
  const std::string want =
      R"({"parentHash":")" + H('1') + R"(","sha3Uncles":")" + H('2') + R"(","miner":"0x)" +
      Rep('3', 40) + R"(","stateRoot":")" + H('4') + R"(","transactionsRoot":")" + H('5') +
      R"(","receiptsRoot":")" + H('6') + R"(","logsBloom":"0x)" + Rep('0', 510) +
      R"(01","difficulty":"0x20000","number":"0x7","gasLimit":"0x1388","gasUsed":"0x0",)"
      R"("timestamp":"0x5f","extraData":"0xcafe","mixHash":")" + H('7') +
      R"(","nonce":"0x0000000000000042","hash":")" + h.Hash().Hex() + R"("})";
  EXPECT_EQ(text, want);
  Header back;
  ASSERT_FALSE(back.UnmarshalJSON(text));
  // Equal hashes stand for the fields that go into the hash, which saves comparing them one at a
  // time.
  EXPECT_EQ(back.Hash(), h.Hash());
  EXPECT_EQ(back.Extra, h.Extra);
}

TEST(HeaderJSON, OptionalAndMissingKeys) {
  const Header h = SampleHeader();
  nlohmann::json j = nlohmann::json::parse(h.MarshalJSON());
  j.erase("mixHash");
  j.erase("nonce");
  Header t;
  // Filled with values that differ from the sample, so the checks below can tell a kept field from
  // one that was overwritten or reset.
  t.MixDigest = HexToHash(H('e'));
  t.Nonce = EncodeNonce(9);
  ASSERT_FALSE(t.UnmarshalJSON(j.dump()));
  EXPECT_EQ(t.MixDigest, HexToHash(H('e')));
  EXPECT_EQ(t.Nonce, EncodeNonce(9));
  EXPECT_EQ(t.Root, h.Root);

  // Null counts as missing; what comes before the key is already copied,
  // what comes after it is not.
  j["number"] = nullptr;
  Header p;
  const Error err = p.UnmarshalJSON(j.dump());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "missing required field 'number' for Header");
  EXPECT_EQ(p.ParentHash, h.ParentHash);
  EXPECT_EQ(p.Bloom, h.Bloom);
  EXPECT_EQ(p.Difficulty, h.Difficulty);
  // The failing key itself is not assigned, and "gasLimit", which follows it in copy order, is
  // still zero.
  EXPECT_FALSE(p.Number.has_value());
  EXPECT_EQ(p.GasLimit, 0u);

  // "number" is still null at this point, so two required keys are missing; the one copied first
  // is the one reported.
  j.erase("parentHash");
  EXPECT_EQ(Header().UnmarshalJSON(j.dump()).Message(),
            "missing required field 'parentHash' for Header");
}

// Malformed values and documents fail and leave the target as it was.
TEST(HeaderJSON, MalformedLeavesTargetUntouched) {
  const std::string good = SampleHeader().MarshalJSON();
  struct Case {
    const char* key;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"stateRoot", "0x1234"},                // short hash
      {"miner", 5},                           // not a string
      {"logsBloom", "0x00"},                  // short bloom
      {"difficulty", "0x01"},                 // leading zero
      {"gasLimit", "0x10000000000000000"},    // over 64 bits
      {"extraData", "0xabc"},                 // odd length
      {"nonce", "0x42"},                      // short nonce
      {"number", "7"},                        // no prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case starts again from the good document, so exactly one value is wrong.
    nlohmann::json j = nlohmann::json::parse(good);
    j[c.key] = c.value;
    Header t;
    EXPECT_TRUE(t.UnmarshalJSON(j.dump()));
    // The parent hash is the first field to be copied, so finding it still zero shows that copying
    // never began.
    EXPECT_EQ(t.ParentHash, Hash()) << "a malformed value changed the target";
  }
  Header t;
  // First a text cut off in the middle, then valid JSON that is not an object.
  EXPECT_TRUE(t.UnmarshalJSON(R"({"parentHash":)"));
  EXPECT_TRUE(t.UnmarshalJSON("[]"));
}

// Fills the fields with values that differ from one another, so two swapped keys would change the
// golden text.
Log SampleLog() {
  Log l;
  l.Address = HexToAddress("0x" + Rep('a', 40));
  l.Topics = {HexToHash(H('b'))};
  l.Data = {0x01, 0x02};
  l.BlockNumber = 3;
  l.TxHash = HexToHash(H('c'));
  l.TxIndex = 1;
  l.BlockHash = HexToHash(H('d'));
  l.Index = 2;
  l.Removed = true;
  return l;
}

TEST(LogJSON, GoldenRoundTripAndRequired) {
  const Log l = SampleLog();
  const std::string text = l.MarshalJSON();
  EXPECT_EQ(text, R"({"address":"0x)" + Rep('a', 40) + R"(","topics":[")" + H('b') +
                      R"("],"data":"0x0102","blockNumber":"0x3","transactionHash":")" + H('c') +
                      R"(","transactionIndex":"0x1","blockHash":")" + H('d') +
                      R"(","logIndex":"0x2","removed":true})");
  Log back;
  ASSERT_FALSE(back.UnmarshalJSON(text));
  EXPECT_EQ(back, l);

  struct Case {
    const char* drop;
    const char* missing;  // nullptr: optional
  };
  const Case cases[] = {{"address", "address"}, {"topics", "topics"},
                        {"data", "data"},       {"transactionHash", "transactionHash"},
                        {"logIndex", "logIndex"}, {"blockNumber", nullptr},
                        {"blockHash", nullptr},   {"removed", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop);
    nlohmann::json j = nlohmann::json::parse(text);
    // One key is removed per case; the table says whether reading must then fail and which name
    // the message carries.
    j.erase(c.drop);
    Log t;
    const Error err = t.UnmarshalJSON(j.dump());
    if (c.missing) {
      EXPECT_EQ(err.Message(), std::string("missing required field '") + c.missing + "' for Log");
    } else {
      EXPECT_FALSE(err);
    }
  }
  nlohmann::json j = nlohmann::json::parse(text);
  j["removed"] = "yes";
  Log t;
  EXPECT_TRUE(t.UnmarshalJSON(j.dump()));
  // "removed" is the last key to be decoded. The log still equals a default one, so the good
  // values before it were not copied either.
  EXPECT_EQ(t, Log());
}

Receipt SampleReceipt() {
  // The block number is left at zero, which makes the writer leave out "blockNumber".
  Receipt r;
  r.Status = 1;
  r.CumulativeGasUsed = 0x5208;
  r.Logs = {std::make_shared<Log>(SampleLog())};
  r.TxHash = HexToHash(H('c'));
  r.GasUsed = 0x5208;
  return r;
}

TEST(ReceiptJSON, GoldenWithoutBlock) {
  const Receipt r = SampleReceipt();
  const std::string text = r.MarshalJSON();
  // Ten keys in writing order, without "blockNumber".
  EXPECT_EQ(Keys(text),
            (std::vector<std::string>{"root", "status", "cumulativeGasUsed", "logsBloom", "logs",
                                      "transactionHash", "contractAddress", "gasUsed", "blockHash",
                                      "transactionIndex"}));
  const nlohmann::json j = nlohmann::json::parse(text);
  // An empty post state is still written, as a bare prefix.
  EXPECT_EQ(j["root"], "0x");
  EXPECT_EQ(j["status"], "0x1");
  EXPECT_EQ(j["blockHash"], H('0'));
  EXPECT_EQ(j["contractAddress"], "0x" + Rep('0', 40));
  // Parsed with the ordered type so that dump gives the log's keys back in their original order; a
  // nested log must read exactly like a standalone one.
  EXPECT_EQ(nlohmann::ordered_json::parse(text)["logs"][0].dump(), SampleLog().MarshalJSON());

  Receipt back;
  ASSERT_FALSE(back.UnmarshalJSON(text));
  EXPECT_EQ(back.Status, 1u);
  EXPECT_EQ(back.CumulativeGasUsed, r.CumulativeGasUsed);
  ASSERT_EQ(back.Logs.size(), 1u);
  // Compares the logs themselves; comparing the shared pointers would only compare addresses.
  EXPECT_EQ(*back.Logs[0], SampleLog());
  EXPECT_EQ(back.BlockNumber, BigInt(0));
}

TEST(ReceiptJSON, InBlockAndLogs) {
  Receipt r = SampleReceipt();
  r.PostState = std::vector<uint8_t>(32, 0xee);
  r.BlockHash = HexToHash(H('f'));
  r.BlockNumber = BigInt(0x10);
  r.TransactionIndex = 4;
  const std::string text = r.MarshalJSON();
  const nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_EQ(j["blockNumber"], "0x10");
  EXPECT_EQ(j["root"], "0x" + Rep('e', 64));
  // The ten keys of a receipt outside a block plus "blockNumber".
  EXPECT_EQ(Keys(text).size(), 11u);
  Receipt back;
  ASSERT_FALSE(back.UnmarshalJSON(text));
  EXPECT_EQ(back.PostState, r.PostState);
  EXPECT_EQ(back.BlockHash, r.BlockHash);
  EXPECT_EQ(back.BlockNumber, r.BlockNumber);
  EXPECT_EQ(back.TransactionIndex, 4u);

  nlohmann::json empty = j;
  // An empty array is a present value and is accepted, whereas null, tested next, counts as a
  // missing key.
  empty["logs"] = nlohmann::json::array();
  EXPECT_FALSE(Receipt().UnmarshalJSON(empty.dump()));
  nlohmann::json null_logs = j;
  null_logs["logs"] = nullptr;
  EXPECT_EQ(Receipt().UnmarshalJSON(null_logs.dump()).Message(),
            "missing required field 'logs' for Receipt");
  // A log missing one of its own keys fails the receipt with the log's error.
  nlohmann::json bad_log = j;
  bad_log["logs"][0].erase("data");
  Receipt t;
  EXPECT_EQ(t.UnmarshalJSON(bad_log.dump()).Message(), "missing required field 'data' for Log");
  // The logs are checked before the receipt's own fields are copied, so the failure leaves the
  // list empty.
  EXPECT_TRUE(t.Logs.empty());
}

// R = 1; S = N - 1, above half the curve order N.
const char* kHighS = "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";

// Builds the text by hand with nonce 1 and without a "hash" key, so reading also has to cope with
// its absence. Without a recipient "to" is null, the form of a contract creation.
std::string TxText(const char* v, const char* r, const char* s, const char* to = nullptr) {
  nlohmann::ordered_json j;
  j["nonce"] = "0x1";
  j["gasPrice"] = "0x3b9aca00";
  j["gas"] = "0x5208";
  j["to"] = to ? nlohmann::ordered_json(to) : nlohmann::ordered_json(nullptr);
  j["value"] = "0xde0b6b3a7640000";
  j["input"] = "0x";
  j["v"] = v;
  j["r"] = r;
  j["s"] = s;
  return j.dump();
}

TEST(TransactionJSON, SignatureChecks) {
  struct Case {
    const char* name;
    const char *v, *r, *s;
    bool ok;
  };
  // V works out as follows: 0x1b is 27 and gives recovery id 0, 0x1c gives 1; for chain 1, 0x25 is
  // 37 and gives 0, 0x26 gives 1. R and S must lie from 1 to N - 1, so zero, N and N + 1 are
  // refused, while N - 1 passes.
  const Case cases[] = {
      {"high S is not refused", "0x1c", "0x1", kHighS, true},
      {"unsigned", "0x0", "0x0", "0x0", true},
      {"R zero", "0x1b", "0x0", "0x1", false},
      {"S equal to N", "0x1b", "0x1",
       "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", false},
      {"S zero", "0x1b", "0x1", "0x0", false},
      {"protected chain 1", "0x26", "0x1", kHighS, true},
      {"protected, R over N", "0x25",
       "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142", "0x1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transaction tx;
    const Error err = tx.UnmarshalJSON(TxText(c.v, c.r, c.s, "0x0000000000000000000000000000000000000abc"));
    if (c.ok) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(tx.Nonce(), 1u);
    } else {
      EXPECT_EQ(err, ErrInvalidSig);
      // The text carries nonce 1, so a nonce of 0 shows that the data was not taken over.
      EXPECT_EQ(tx.Nonce(), 0u) << "a refused transaction was changed";
    }
  }
}

TEST(TransactionJSON, CreationRoundTrip) {
  Transaction tx;
  ASSERT_FALSE(tx.UnmarshalJSON(TxText("0x1c", "0x1", kHighS)));
  EXPECT_FALSE(tx.To().has_value());
  const std::string text = tx.MarshalJSON();
  // Writing must return the input text with one addition: the closing brace is cut off and the
  // computed hash appended as the last key.
  EXPECT_EQ(text, TxText("0x1c", "0x1", kHighS).substr(0, TxText("0x1c", "0x1", kHighS).size() - 1) +
                      R"(,"hash":")" + tx.Hash().Hex() + R"("})");
  EXPECT_NE(text.find(R"("to":null)"), std::string::npos);
  // Reading replaces the whole transaction, caches included.
  Transaction other;
  ASSERT_FALSE(other.UnmarshalJSON(TxText("0x1c", "0x2", kHighS)));
  // Asking for the hash before the second read gives the cache a chance to fill; a cache that
  // survived the read would fail the next two checks.
  const Hash before = other.Hash();
  ASSERT_FALSE(other.UnmarshalJSON(text));
  EXPECT_NE(other.Hash(), before);
  EXPECT_EQ(other.Hash(), tx.Hash());

  txdata d;
  // Set beforehand to show that txdata, unlike Transaction, reads on top of what it already holds.
  d.Recipient = HexToAddress("0x" + Rep('1', 40));
  EXPECT_EQ(d.UnmarshalJSON(R"({"nonce":"0x0","gasPrice":"0x0","gas":"0x0"})").Message(),
            "missing required field 'value' for txdata");
  EXPECT_TRUE(d.Recipient.has_value()) << "an absent \"to\" keeps the recipient";
  // The address is too short, so this fails while decoding, before the missing keys are looked at.
  EXPECT_TRUE(d.UnmarshalJSON(R"({"nonce":"0x0","to":"0x12"})"));
}

}  // namespace
}  // namespace state::core::types
