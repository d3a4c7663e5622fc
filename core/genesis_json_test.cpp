/*
 * Pins down how a genesis is read from and written to JSON: the exact error texts, the accepted
 * spellings, and what the destination holds after a failure. A missing required field stops the
 * copy where it stands, so earlier fields are already set, while a malformed value is found before
 * the copy begins and changes nothing. The allocation can be read as a document of its own or
 * streamed inside a genesis, and both ways must agree. An Error is true on failure, so
 * ASSERT_FALSE expects a successful read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/hexutil/hexutil.h"
#include "core/genesis.h"
#include "params/networks.h"

namespace state::core {
namespace {

const char* const kAddr = "0102030405060708090a0b0c0d0e0f1011121314";

Address Addr(std::string_view hex) { return common::HexToAddress(hex); }

TEST(GenesisJSON, RequiredFieldsStopTheCopyInFieldOrder) {
  struct Case {
    std::string json;
    std::string err;
  };
  // A null difficulty is reported just like an absent one. In the last case the genesis has all
  // its own required fields, so the error comes from inside alloc.
  const Case cases[] = {
      {R"({"nonce":"0x5","difficulty":"0x1","alloc":{}})",
       "missing required field 'gasLimit' for Genesis"},
      {R"({"nonce":"0x5","gasLimit":"0x10","alloc":{}})",
       "missing required field 'difficulty' for Genesis"},
      {R"({"nonce":"0x5","gasLimit":"0x10","difficulty":"0x1"})",
       "missing required field 'alloc' for Genesis"},
      {R"({"nonce":"0x5","gasLimit":"0x10","difficulty":null,"alloc":{}})",
       "missing required field 'difficulty' for Genesis"},
      {R"({"nonce":"0x5","gasLimit":"0x10","difficulty":"0x1","alloc":{"0x)" + std::string(kAddr) +
           R"(":{"nonce":"0x1"}}})",
       "missing required field 'balance' for GenesisAccount"},
  };
  for (const Case& c : cases) {
    Genesis g;
    g.Number = 77;
    Error err = g.UnmarshalJSON(c.json);
    EXPECT_EQ(err.Message(), c.err) << c.json;
    // Genesis is a prefix of GenesisAccount, so the longer name has to be searched to tell the two
    // groups of cases apart.
    if (c.err.find("GenesisAccount") == std::string::npos) {
      // Fields before the missing one are set; later ones keep their values.
      EXPECT_EQ(g.Nonce, 5u) << c.json;
      EXPECT_EQ(g.Number, 77u) << c.json;
    } else {
      // The input does give the nonce as 0x5, yet it is not copied, because the accounts in alloc
      // are checked before the first field is set.
      EXPECT_EQ(g.Nonce, 0u) << "a malformed account is a value error: nothing copied";
    }
  }
  // The earlier required fields are set when a later one is missing.
  Genesis g;
  ASSERT_TRUE(g.UnmarshalJSON(R"({"gasLimit":"0x10","difficulty":"0x1"})"));
  EXPECT_EQ(g.GasLimit, 16u);
  EXPECT_EQ(g.Difficulty, BigInt(1));
}

// What counts is the account's field order (code, storage, balance, nonce), not the order in the
// text. Code precedes the missing balance and is copied; nonce follows it and keeps 9, although
// the input says 0x3.
TEST(GenesisJSON, AccountWithoutBalanceKeepsTheFieldsBeforeIt) {
  GenesisAccount a;
  a.Nonce = 9;
  Error err = a.UnmarshalJSON(R"({"code":"0x6001","nonce":"0x3"})");
  EXPECT_EQ(err.Message(), "missing required field 'balance' for GenesisAccount");
  EXPECT_EQ(a.Code, (std::vector<uint8_t>{0x60, 0x01}));
  EXPECT_EQ(a.Nonce, 9u);
}

TEST(GenesisJSON, AllocKeysAndReplacement) {
  GenesisAlloc alloc;
  alloc[Addr("0x99")] = GenesisAccount{};
  ASSERT_FALSE(alloc.UnmarshalJSON(
      std::string(R"({")") + kAddr + R"(":{"balance":"1"},"0x)" +
      "1111111111111111111111111111111111111111" + R"(":{"balance":"0x2"},"0X)" +
      "2222222222222222222222222222222222222222" + R"(":{"balance":"3"}})"));
  ASSERT_EQ(alloc.size(), 3u) << "the reader replaces the whole map";
  EXPECT_EQ(alloc.at(Addr(kAddr)).Balance, BigInt(1));
  EXPECT_EQ(alloc.at(Addr("0x1111111111111111111111111111111111111111")).Balance, BigInt(2));
  EXPECT_EQ(alloc.at(Addr("0x2222222222222222222222222222222222222222")).Balance, BigInt(3));

  ASSERT_FALSE(alloc.UnmarshalJSON("{}"));
  EXPECT_TRUE(alloc.empty());

  struct Case {
    std::string key;
    std::string err;
  };
  // The length is counted after the prefix is taken off: 0x0102 is six characters but is reported
  // as 4, and the 40 digits of kAddr plus 15 make 42.
  const Case bad[] = {
      {"0x0102", "hex string has length 4, want 40 for UnprefixedAddress"},
      {std::string(kAddr) + "15", "hex string has length 42, want 40 for UnprefixedAddress"},
  };
  for (const Case& c : bad) {
    GenesisAlloc keep;
    keep[Addr("0x99")] = GenesisAccount{};
    Error err = keep.UnmarshalJSON(R"({")" + c.key + R"(":{"balance":"1"}})");
    EXPECT_EQ(err.Message(), c.err) << c.key;
    EXPECT_EQ(keep.size(), 1u) << "a failed read leaves the map";
  }
  // Both spellings name the same account in one genesis.
  Genesis g;
  ASSERT_FALSE(g.UnmarshalJSON(std::string(R"({"gasLimit":"1","difficulty":"1","alloc":{"0x)") +
                               kAddr + R"(":{"balance":"5"}}})"));
  EXPECT_EQ(g.Alloc.count(Addr(kAddr)), 1u);
}

// A storage word may have up to 64 digits, with 0x or bare, and is padded with zeros on the left.
// The number of digits must be even, so 0x01 reads but 0x001 does not, and an empty text is the
// zero word. Length is judged before evenness: 65 ones are too many characters, not an odd count.
// Only the lower-case prefix is removed, which is why 0X01 fails with its prefix still quoted.
TEST(GenesisJSON, StorageWords) {
  struct Case {
    std::string text;
    std::string want;  // 64 digits, or the error
  };
  const std::string one = std::string(62, '0') + "01";
  const Case cases[] = {
      {"0x01", one},
      {"01", one},
      {"0x", std::string(64, '0')},
      {"", std::string(64, '0')},
      {"0x" + std::string(64, 'f'), std::string(64, 'f')},
      {"0xABcd", std::string(60, '0') + "abcd"},
      {"0x001", "invalid hex storage key/value \"001\""},
      {"0xzz", "invalid hex storage key/value \"zz\""},
      {"0X01", "invalid hex storage key/value \"0X01\""},
      {"0x" + std::string(65, '1'),
       "too many hex characters in storage key/value \"" + std::string(65, '1') + "\""},
      {std::string(66, '1'),
       "too many hex characters in storage key/value \"" + std::string(66, '1') + "\""},
  };
  for (const Case& c : cases) {
    storageJSON w;
    // A nonzero start value shows both outcomes: a successful read must replace it, even with zero
    // for an empty text, and a failed one must leave it.
    w.value = common::HexToHash("0x77");
    Error err = w.UnmarshalText(c.text);
    // Both kinds of expectation share one field. The length alone could match an error of exactly
    // 64 characters, so the text must also have no space, which the error messages do have.
    if (c.want.size() == 64 && c.want.find(' ') == std::string::npos) {
      ASSERT_FALSE(err) << c.text << ": " << err.Message();
      EXPECT_EQ(w.MarshalText(), "0x" + c.want) << c.text;
    } else {
      EXPECT_EQ(err.Message(), c.want) << c.text;
      EXPECT_EQ(w.value, common::HexToHash("0x77")) << "unchanged on failure";
    }
  }
  // Keys and values of an account go through the same reader.
  GenesisAccount a;
  EXPECT_EQ(a.UnmarshalJSON(R"({"balance":"0","storage":{"0x1":"0x01"}})").Message(),
            "invalid hex storage key/value \"1\"");
  EXPECT_EQ(a.UnmarshalJSON(R"({"balance":"0","storage":{"0x01":"0x1"}})").Message(),
            "invalid hex storage key/value \"1\"");
  ASSERT_FALSE(a.UnmarshalJSON(R"({"balance":"0","storage":{"0x01":"02"}})"));
  EXPECT_EQ(a.Storage.at(common::HexToHash("0x01")), common::HexToHash("0x02"));
}

// These inputs fail as syntax or as values, in contrast to a missing field. Where the input is a
// complete genesis object, gasLimit, difficulty and alloc are all present, so the failure comes
// from a bad value. Two cases step just over a limit: gasLimit 0x10000000000000000 is 2^64, one
// more than 64 bits hold, and the difficulty, a 1 and 64 zeros in hex, is 2^256.
TEST(GenesisJSON, MalformedInputIsAnErrorAndChangesNothing) {
  const char* const cases[] = {
      "",
      "{",
      "[]",
      "5",
      R"({"gasLimit":5,"difficulty":"1","alloc":{}})",
      R"({"gasLimit":"0x","difficulty":"1","alloc":{}})",
      R"({"gasLimit":"0x10000000000000000","difficulty":"1","alloc":{}})",
      R"({"gasLimit":"1","difficulty":"0x1)"
      "0000000000000000000000000000000000000000000000000000000000000000"
      R"(","alloc":{}})",
      R"({"gasLimit":"1","difficulty":"1","alloc":[]})",
      R"({"gasLimit":"1","difficulty":"1","alloc":{"0x00":{}}})",
      R"({"gasLimit":"1","difficulty":"1","alloc":{},"extraData":"12"})",
      R"({"gasLimit":"1","difficulty":"1","alloc":{},"mixHash":"0x12"})",
      R"({"gasLimit":"1","difficulty":"1","alloc":{},"coinbase":7})",
      R"({"gasLimit":"1","difficulty":"1","alloc":{},"config":{"chainId":"x"}})",
      R"({"gasLimit":"1","difficulty":"1","alloc":{"0x0000000000000000000000000000000000000001":[]}})",
      R"({"gasLimit":"1","difficulty":"1","alloc":{"0x0000000000000000000000000000000000000001":{"balance":"1","storage":{"0x01":1}}}})",
  };
  for (const char* c : cases) {
    Genesis g;
    g.Nonce = 3;
    g.GasLimit = 4;
    Error err = g.UnmarshalJSON(c);
    EXPECT_TRUE(err) << c;
    EXPECT_EQ(g.Nonce, 3u) << c;
    EXPECT_EQ(g.GasLimit, 4u) << c;
    EXPECT_TRUE(g.Alloc.empty()) << c;
  }
  // The parser's own text comes back for a syntax error.
  Genesis g;
  EXPECT_NE(g.UnmarshalJSON("{").Message().find("parse error"), std::string::npos);
}

// A genesis file's allocation is streamed an account at a time, the
// allocation reader parses a document: both give the same accounts, or the
// same first error in key order, whatever the order, spelling and
// repetition of the keys.
TEST(GenesisJSON, StreamedAllocReadsAsTheDocument) {
  const std::string a1 = "0000000000000000000000000000000000000001";
  const std::string a2 = "00000000000000000000000000000000000000aa";
  auto acc = [](const char* balance) { return std::string(R"({"balance":")") + balance + "\"}"; };
  const std::string noBalance = R"({"nonce":"1"})";
  const std::string badStorage = R"({"balance":"1","storage":{"0x01":"0x123"}})";
  // Keys compare as text. Since X and x sort after the digit 0, a prefixed spelling of an address
  // is greater than a bare one: with balance 1 under the 0x spelling, 2 under AA and 3 under aa,
  // balance 1 is kept. Where a2 lacks its balance and a1 has bad storage, a1 is reported although
  // a2 stands first. An array for a2 is likewise reported before the short key 0x12.
  const std::string cases[] = {
      "{}",
      "{\"" + a2 + "\":" + acc("2") + ",\"" + a1 + "\":" + acc("1") + "}",
      // The same key twice: the last value.
      "{\"" + a1 + "\":" + acc("1") + ",\"" + a1 + "\":" + acc("5") + "}",
      // One address spelled three ways: the greatest text wins, in any order.
      "{\"0x" + a2 + "\":" + acc("1") + ",\"00000000000000000000000000000000000000AA\":" +
          acc("2") + ",\"" + a2 + "\":" + acc("3") + "}",
      "{\"" + a2 + "\":" + acc("3") + ",\"0X" + a2 + "\":" + acc("1") + "}",
      // Errors: the first failing key in text order, not in file order.
      "{\"" + a2 + "\":" + noBalance + ",\"" + a1 + "\":" + badStorage + "}",
      "{\"" + a1 + "\":" + acc("1") + ",\"0x12\":" + acc("1") + ",\"" + a2 + "\":[]}",
      // A failing key read again with a good value no longer fails, and a
      // good one read again with a bad value does.
      "{\"" + a1 + "\":" + noBalance + ",\"" + a1 + "\":" + acc("1") + "}",
      "{\"" + a1 + "\":" + acc("1") + ",\"" + a1 + "\":" + noBalance + "}",
      "{\"" + a1 + "\":{\"balance\":\"1\",\"code\":\"0x6000\",\"storage\":{\"0x01\":\"0x02\"},"
          "\"nonce\":\"7\",\"secretKey\":\"0x01\"}}",
      "{\"" + a1 + "\":{\"balance\":\"-1\"}}",
      "{\"" + a1 + "\":null}",
      "[]",
  };
  for (const std::string& alloc : cases) {
    SCOPED_TRACE(alloc);
    GenesisAlloc parsed;
    Error perr = parsed.UnmarshalJSON(alloc);
    Genesis g;
    Error serr = g.UnmarshalJSON(R"({"gasLimit":"1","difficulty":"1","alloc":)" + alloc + "}");
    EXPECT_EQ(serr.Message(), perr.Message());
    if (!perr) {
      EXPECT_EQ(g.Alloc, parsed);
    }
  }
}

TEST(GenesisJSON, TopLevelMembersAroundTheStreamedAlloc) {
  const std::string acc = R"({"0000000000000000000000000000000000000001":{"balance":"1"}})";
  const std::string bad = R"({"0000000000000000000000000000000000000001":{}})";
  const std::string head = R"({"gasLimit":"1","difficulty":"1",)";
  struct Case {
    std::string json;
    std::string error;  // empty: read
    size_t accounts;
  };
  // A failing alloc cannot be reported as soon as it is met. A later alloc replaces it, so bad
  // followed by acc reads one account; a bad nonce after it takes precedence; and a syntax error
  // further on outranks it. The failure has to be held until the whole text is parsed. A later
  // null also replaces a good value and then counts as missing. Text after the closing brace, here
  // a 5, is a syntax error.
  const Case cases[] = {
      {"[]", "cannot unmarshal array into Genesis", 0},
      {"null", "cannot unmarshal null into Genesis", 0},
      {head + R"("alloc":)" + acc + "}", "", 1},
      // A member repeated keeps its last value, an object or not.
      {head + R"("alloc":)" + acc + R"(,"alloc":{}})", "", 0},
      {head + R"("alloc":)" + acc + R"(,"alloc":null})", "missing required field 'alloc' for Genesis", 0},
      {head + R"("alloc":7,"alloc":)" + acc + "}", "", 1},
      {head + R"("alloc":)" + bad + R"(,"alloc":)" + acc + "}", "", 1},
      // Values fail in field order: the nonce before the alloc, the alloc
      // before the number, wherever they stand in the file.
      {head + R"("alloc":)" + bad + R"(,"nonce":"x"})",
       "invalid hex or decimal integer \"x\"", 0},
      {head + R"("number":"x","alloc":)" + bad + "}",
       "missing required field 'balance' for GenesisAccount", 0},
      {head + R"("alloc":)" + acc + R"(} 5)", "syntax", 0},
      {head + R"("alloc":)" + bad + R"(,"nonce":})", "syntax", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Genesis g;
    Error err = g.UnmarshalJSON(c.json);
    if (c.error.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(g.Alloc.size(), c.accounts);
    } else if (c.error == "syntax") {
      // Only this part is matched, because the rest of the parser's message gives the position and
      // varies from case to case.
      EXPECT_NE(err.Message().find("parse error"), std::string::npos) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.error);
    }
    // The stream reader gives the same.
    std::istringstream in(c.json);
    Genesis s;
    EXPECT_EQ(s.ReadJSON(in).Message(), err.Message());
    EXPECT_EQ(s.Alloc, g.Alloc);
  }
}

TEST(GenesisJSON, NumbersReadHexOrDecimalAndWriteHex) {
  Genesis g;
  // Leading zeros after 0x are allowed, and text without the prefix is decimal: 0x0000000000000042
  // is 66, while 1234 stays 1234.
  ASSERT_FALSE(g.UnmarshalJSON(R"({"nonce":"0x0000000000000042","timestamp":"1234",
      "gasLimit":"5000","difficulty":"17179869184","alloc":{}, "number":"0x0", "gasUsed":"7"})"));
  EXPECT_EQ(g.Nonce, 0x42u);
  EXPECT_EQ(g.Timestamp, 1234u);
  EXPECT_EQ(g.GasLimit, 5000u);
  EXPECT_EQ(g.Difficulty, BigInt(17179869184ull));
  EXPECT_EQ(g.GasUsed, 7u);
  EXPECT_EQ(g.Config, nullptr);
}

TEST(GenesisJSON, FileRoundTrip) {
  const std::string file = std::string(R"({
    "config": {"chainId": 5, "homesteadBlock": 0, "eip150Block": 3},
    "nonce": "66", "timestamp": "0x10", "extraData": "0xabcd", "gasLimit": "5000",
    "difficulty": "1024", "mixHash": "0x)") +
                           std::string(63, '0') + R"(1",
    "coinbase": "0x00000000000000000000000000000000000000aa",
    "alloc": {
      "0x)" + kAddr + R"(": {"balance": "10", "nonce": "2", "code": "0x6001",
          "storage": {"0x01": "0x02"}, "secretKey": "0x0f"},
      "00000000000000000000000000000000000000bb": {"balance": "0"}
    },
    "number": "0", "gasUsed": "0x0",
    "parentHash": "0x)" + std::string(62, '0') +
                           R"(ff"})";
  Genesis g;
  ASSERT_FALSE(g.UnmarshalJSON(file));
  ASSERT_NE(g.Config, nullptr);
  EXPECT_EQ(g.Config->ChainID, BigInt(5));
  EXPECT_EQ(g.Config->EIP150Block, BigInt(3));
  const GenesisAccount& a = g.Alloc.at(Addr(kAddr));
  EXPECT_EQ(a.Nonce, 2u);
  EXPECT_EQ(a.PrivateKey, std::vector<uint8_t>{0x0f});

  const std::string out = g.MarshalJSON();
  // ordered_json keeps members in the order of the text; plain json would sort them by name and
  // hide the order checked below.
  const auto j = nlohmann::ordered_json::parse(out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "nonce", "timestamp", "extraData", "gasLimit",
                                            "difficulty", "mixHash", "coinbase", "alloc", "number",
                                            "gasUsed", "parentHash"}));
  EXPECT_EQ(j["nonce"], "0x42");
  EXPECT_EQ(j["timestamp"], "0x10");
  EXPECT_EQ(j["gasLimit"], "0x1388");
  EXPECT_EQ(j["difficulty"], "0x400");
  EXPECT_EQ(j["number"], "0x0");
  EXPECT_EQ(j["coinbase"], "0x00000000000000000000000000000000000000aa");
  // Account keys are written bare, although the file spelled this one with 0x; storage keys get
  // the prefix and all 64 digits.
  const auto& acc = j["alloc"][kAddr];
  std::vector<std::string> accKeys;
  for (const auto& [k, v] : acc.items()) accKeys.push_back(k);
  EXPECT_EQ(accKeys,
            (std::vector<std::string>{"code", "storage", "balance", "nonce", "secretKey"}));
  EXPECT_EQ(acc["balance"], "0xa");
  EXPECT_EQ(acc["storage"]["0x" + std::string(63, '0') + "1"], "0x" + std::string(63, '0') + "2");
  // Empty code, storage, a zero nonce and no key are left out.
  EXPECT_EQ(j["alloc"]["00000000000000000000000000000000000000bb"].dump(), R"({"balance":"0x0"})");

  Genesis back;
  ASSERT_FALSE(back.UnmarshalJSON(out));
  EXPECT_EQ(*back.Config, *g.Config);
  EXPECT_EQ(back.Alloc, g.Alloc);
  EXPECT_EQ(back.MarshalJSON(), out);

  // No configuration: written as null and read back as none.
  back.Config = nullptr;
  const std::string bare = back.MarshalJSON();
  // rfind with position 0 can match only at the start, so this checks how the text begins.
  EXPECT_EQ(bare.rfind(R"({"config":null,"nonce")", 0), 0u) << bare;
  Genesis again;
  ASSERT_FALSE(again.UnmarshalJSON(bare));
  EXPECT_EQ(again.Config, nullptr);
}

TEST(GenesisJSON, ConfigNumbersAboveSixtyFourBitsAreRefused) {
  // Only the configuration's own reader sees them exactly; a genesis file
  // refuses them instead of rounding.
  Genesis g;
  // The chain id has 30 digits, while the largest unsigned 64-bit value has 20. The JSON library
  // keeps such a number as a double, which cannot hold all its digits.
  Error err = g.UnmarshalJSON(
      R"({"config":{"chainId":123456789012345678901234567890},"gasLimit":"1","difficulty":"1","alloc":{}})");
  EXPECT_TRUE(err);
  EXPECT_EQ(g.Config, nullptr);
}

}  // namespace
}  // namespace state::core
