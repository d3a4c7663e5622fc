/*
 * Checks how node URLs are read, refused and printed: tables of texts go through ParseV4, Parse
 * and incompleteNodeURL, and the results are compared with fixed addresses, ports, error texts and
 * printed forms. Tests on the ParseV4Test fixture swap the shared lookupIPFunc for a fake before
 * each test and put the system one back afterwards, so host names give fixed answers. The last two
 * tests add generated nodes, which must survive printing and parsing, and the matcher's edge
 * cases.
 */
#include "p2p/enode/urlv4.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "p2p/enode/schemes.h"
#include "p2p/enode/testing.h"

namespace state::p2p::enode {
namespace {

// The public key as 128 lower-case hex digits, 64 bytes. The tables count on that: dropping one
// digit gives an odd length, dropping two an even but wrong one, and the printed form is lower
// case.
const std::string kKey =
    "ca634cae0d49acb401d8a4c6b6fe8c55b70d115bf400769cc1400f3258cd31387574077f301b421bc84df7266c44e"
    "9e6d569fc56be00812904767bf5ccd1fc7f";

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(c));
  return s;
}

// Host names of the tests; nothing reaches a resolver.
std::pair<std::vector<common::ip::IP>, Error> FakeLookup(std::string_view host) {
  if (host == "node.example") {
    return {{common::ip::IP{10, 1, 2, 3}, common::ip::IP{10, 9, 9, 9}}, Error()};
  }
  if (host == "v6.example") return {{*common::ip::Parse("::ffff:10.4.4.4")}, Error()};
  return {{}, common::errors::Errorf("lookup {}: no such host", host)};
}

class ParseV4Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    crypto::Init();
    Init();
  }
  void SetUp() override { lookupIPFunc = FakeLookup; }
  // lookupIPFunc is shared by the whole program, so a fake left in place would answer the look-ups
  // of later tests.
  void TearDown() override { lookupIPFunc = SystemLookupIP; }
};

// The UDP port follows the TCP port unless discport gives another: ":30303" and ":30303?discport="
// both give 30303 for the two, while "?discport=30301" changes UDP only. In print, discport
// appears only where the ports differ, so an empty one is dropped, as are unknown parameters such
// as x=1.
TEST_F(ParseV4Test, NodeURLs) {
  struct Case {
    std::string url;
    const char* ip;  // null: none
    int tcp, udp;
    std::string back;  // URLv4 of the node; "": the URL itself
  } cases[] = {
      {"enode://" + kKey, nullptr, 0, 0, ""},
      {"enode://" + Upper(kKey), nullptr, 0, 0, "enode://" + kKey},
      {kKey, nullptr, 0, 0, "enode://" + kKey},
      {"ENODE://" + kKey, nullptr, 0, 0, "enode://" + kKey},
      {"enode://" + kKey + "@10.3.58.6:30303", "10.3.58.6", 30303, 30303, ""},
      {"enode://" + kKey + "@10.3.58.6:30303?discport=30301", "10.3.58.6", 30303, 30301, ""},
      {"enode://" + Upper(kKey) + "@10.3.58.6:30303?discport=30301", "10.3.58.6", 30303, 30301,
       "enode://" + kKey + "@10.3.58.6:30303?discport=30301"},
      {"enode://" + kKey + "@10.3.58.6:30303?discport=", "10.3.58.6", 30303, 30303,
       "enode://" + kKey + "@10.3.58.6:30303"},
      {"enode://" + kKey + "@10.3.58.6:30303?x=1&discport=7", "10.3.58.6", 30303, 7,
       "enode://" + kKey + "@10.3.58.6:30303?discport=7"},
      {"enode://" + kKey + "@[::ffff:10.3.58.6]:30303", "10.3.58.6", 30303, 30303,
       "enode://" + kKey + "@10.3.58.6:30303"},
      {"enode://" + kKey + "@[2001:db8:3c4d:15::abcd:ef12]:52150?discport=52151",
       "2001:db8:3c4d:15::abcd:ef12", 52150, 52151, ""},
      {"enode://" + kKey + "@127.0.0.1:0", "127.0.0.1", 0, 0, ""},
      {"enode://" + kKey + "@1.2.3.4:65535?discport=0", "1.2.3.4", 65535, 0, ""},
      {"enode://" + kKey + "@1.2.3.4:030303", "1.2.3.4", 30303, 30303,
       "enode://" + kKey + "@1.2.3.4:30303"},
      {"enode://" + kKey + "@node.example:30303", "10.1.2.3", 30303, 30303,
       "enode://" + kKey + "@10.1.2.3:30303"},  // the first address
      {"enode://" + kKey + "@v6.example:1", "10.4.4.4", 1, 1, "enode://" + kKey + "@10.4.4.4:1"},
      {"ENODE://" + kKey + "@1.2.3.4:5", "1.2.3.4", 5, 5, "enode://" + kKey + "@1.2.3.4:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto [n, err] = ParseV4(c.url);
    ASSERT_FALSE(err) << err.Message();
    if (c.ip == nullptr) {
      EXPECT_TRUE(n->Incomplete());
      EXPECT_TRUE(n->IP().empty());
    } else {
      EXPECT_EQ(n->IP(), *common::ip::Parse(c.ip));  // IPv4 always in its 4-byte form
    }
    EXPECT_EQ(n->TCP(), c.tcp);
    EXPECT_EQ(n->UDP(), c.udp);
    std::string back = c.back.empty() ? c.url : c.back;
    EXPECT_EQ(n->URLv4(), back);
    EXPECT_EQ(n->String(), back);
    // The ID comes from the key alone, so it is the same for every row whatever the address and
    // ports.
    EXPECT_EQ(n->ID().String(), testing::kExampleID);
    EXPECT_EQ(n->Seq(), 0u);
    EXPECT_EQ(n->Record().Signature(), std::vector<uint8_t>{});  // present and empty
  }
}

// Messages are compared whole, so the table also fixes which check speaks first: a key cut by one
// digit fails as odd hex before its length is judged, and "a:b" fails as bad hex.
TEST_F(ParseV4Test, Errors) {
  // The right length but no point of the curve: read as x = 0 and y = 1, it gives y * y = 1 where
  // x * x * x + 7 is 7.
  std::string noPoint = std::string(127, '0') + "1";
  struct Case {
    std::string url;
    std::string err;
  } cases[] = {
      {"enode://" + kKey + "@1.2.3.4:65536", "invalid port"},
      {"enode://" + kKey + "@1.2.3.4", "invalid port"},
      {"enode://" + kKey + "@1.2.3.4:", "invalid port"},
      {"enode://" + kKey + "@1.2.3.4:1?discport=x", "invalid discport in query"},
      {"enode://" + kKey + "@1.2.3.4:1?discport=65536", "invalid discport in query"},
      {"enode://" + kKey + "@1.2.3.4:1?discport=-1", "invalid discport in query"},
      {"enode://" + kKey.substr(2), "invalid public key (wrong length, want 128 hex chars)"},
      {"enode://" + kKey.substr(2) + "@1.2.3.4:1",
       "invalid public key (wrong length, want 128 hex chars)"},
      {"enode://" + noPoint, "invalid public key (invalid secp256k1 public key)"},
      {"enode://" + kKey.substr(1), "invalid public key (hex string of odd length)"},
      {"enode://" + kKey + "x@1.2.3.4:1", "invalid public key (invalid hex string)"},
      {"enode://a:b@1.2.3.4:1", "invalid public key (invalid hex string)"},
      {"http://" + kKey + "@1.2.3.4:1", "invalid URL scheme, want \"enode\""},
      {"node.example:30303", "invalid URL scheme, want \"enode\""},
      {"enode://1.2.3.4:30303", "does not contain node ID"},
      {"enode://" + kKey + "@unknown.example:1", "lookup unknown.example: no such host"},
      {"enode://" + kKey + "@1.2.3.4:x",
       "parse \"enode://" + kKey + "@1.2.3.4:x\": invalid port \":x\" after host"},
      {"enode://", "does not contain node ID"},
      {"", "invalid URL scheme, want \"enode\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto [n, err] = ParseV4(c.url);
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_EQ(n, nullptr);
  }
  // The key's error is wrapped, so its fixed value is still found.
  Error wrapped = ParseV4("enode://" + noPoint).second;
  EXPECT_TRUE(common::errors::Is(wrapped, crypto::errInvalidPubkey));
}

TEST_F(ParseV4Test, ParseChoosesByPrefix) {
  struct Case {
    std::string input;
    const char* err;  // null: parses
  } cases[] = {
      {"enode://" + kKey + "@1.2.3.4:1", nullptr},
      {"enode://" + kKey, nullptr},
      {testing::kExampleText, nullptr},
      {"ENODE://" + kKey, "missing 'enr:' prefix for base64-encoded record"},
      {kKey, "missing 'enr:' prefix for base64-encoded record"},
      {"", "missing 'enr:' prefix for base64-encoded record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto [n, err] = Parse(ValidSchemes(), c.input);
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.err);
    }
  }
  // A node URL is read with its own scheme, whatever map is given.
  enr::SchemeMap none;
  EXPECT_FALSE(Parse(none, "enode://" + kKey).second);
  // A record needs a scheme from the map to check its signature, so with an empty map it fails as
  // ErrInvalidSig.
  EXPECT_EQ(Parse(none, testing::kExampleText).second, enr::ErrInvalidSig);
}

TEST_F(ParseV4Test, NewV4NodesPrintAsURLsAndParseBack) {
  uint32_t seed = std::random_device{}();
  // Shown on failure so that the same addresses and ports can be drawn again; the keys come from
  // GenerateKey and do not follow this seed.
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int i = 0; i < 40; ++i) {
    auto [key, err] = crypto::GenerateKey();
    ASSERT_FALSE(err);
    common::ip::IP addr;
    switch (i % 3) {
      case 0:
        break;
      case 1:
        addr = {10, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 1};
        break;
      default:
        addr.resize(16);
        for (auto& b : addr) b = static_cast<uint8_t>(rng());
        // A first byte of 0x20 keeps the random address out of the mapped form ::ffff:a.b.c.d,
        // which would be printed and read back as IPv4.
        addr[0] = 0x20;
        break;
    }
    uint16_t tcp = static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng());
    // Equal ports in at least half the rounds, so that URLs with and without discport both occur.
    uint16_t udp = rng() % 2 == 0 ? tcp : static_cast<uint16_t>(rng());
    NodePtr n = NewV4(key.Public, addr, tcp, udp);
    std::string text = n->String();
    SCOPED_TRACE(text);
    EXPECT_TRUE(text.starts_with("enode://"));
    EXPECT_EQ(text, n->URLv4());
    auto [back, perr] = Parse(ValidSchemes(), text);
    ASSERT_FALSE(perr) << perr.Message();
    EXPECT_EQ(back->ID(), n->ID());
    EXPECT_EQ(back->IP(), n->IP());
    // A URL of the key alone has no room for ports, so without an address they are not compared.
    if (!addr.empty()) {
      EXPECT_EQ(back->TCP(), tcp);
      EXPECT_EQ(back->UDP(), udp);
    }
    EXPECT_EQ(back->String(), text);
    EXPECT_EQ(Parse(ValidSchemes(), back->String()).first->ID(), n->ID());
  }
}

// The pattern must cover the whole text: an optional prefix in any letter case, then at least one
// hex digit. A leading space, a trailing newline, a host or a second prefix spoils the match.
TEST(IncompleteNodeURL, WholeTextOnly) {
  struct Case {
    std::string text;
    const char* want;  // the digits; null: no match
  } cases[] = {
      {"enode://abc", "abc"},
      {"EnOdE://ABC", "ABC"},
      {"abc09F", "abc09F"},
      {"enode://", nullptr},
      {"", nullptr},
      {"enode://abc@h", nullptr},
      {"enode://abcg", nullptr},
      {" abc", nullptr},
      {"abc\n", nullptr},
      {"enode:/abc", nullptr},
      {"enode://enode://ab", nullptr},
  };
  for (const Case& c : cases) {
    auto m = incompleteNodeURL.Match(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(m.has_value()) << c.text;
    } else {
      ASSERT_TRUE(m.has_value()) << c.text;
      EXPECT_EQ(*m, c.want);
    }
  }
  // A very long text is scanned, not backtracked over.
  std::string longText(1 << 20, 'a');
  EXPECT_TRUE(incompleteNodeURL.Match(longText).has_value());
  // 1 << 20 is an even number of digits, so the text decodes as hex and fails on its length
  // instead.
  EXPECT_EQ(ParseV4(longText).second.Message(),
            "invalid public key (wrong length, want 128 hex chars)");
}

}  // namespace
}  // namespace state::p2p::enode
