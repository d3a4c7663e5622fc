/*
 * Checks nodes from text to accessors and back, against one known record that must parse, print
 * and re-sign to the same bytes. The helpers split that record into encoded items and put altered
 * lists back into "enr:" text, so that damage reaches Parse the way any input does. Other tests
 * call New or a scheme's Verify directly, using the "null" scheme or a stub where a "v4" signature
 * or key would hide the rule under test. The fixture's set-up runs once, before the first test of
 * the suite.
 */
#include "p2p/enode/node.h"

#include <gtest/gtest.h>

#include "common/base64/base64.h"
#include "p2p/enode/schemes.h"
#include "p2p/enode/testing.h"
#include "p2p/enode/urlv4.h"
#include "p2p/enr/record_testing.h"

namespace state::p2p::enode {
namespace {

using enr::testing::Bytes;
using enr::testing::List;
using enr::testing::Str;

// Drops the 4 characters of "enr:" because the decoder takes bare base64.
Bytes ExampleBytes() {
  return common::base64::RawURLDecode(std::string_view(testing::kExampleText).substr(4)).first;
}

// Encodes whatever bytes it is given without looking at them, which lets a test hand Parse a
// record that no signer would produce.
std::string Text(const Bytes& record) { return "enr:" + common::base64::RawURLEncode(record); }

// The example's elements [sig, seq, k1, v1, ...] as encoded items.
std::vector<Bytes> ExampleItems() {
  enr::Record r;
  EXPECT_FALSE(rlp::DecodeBytes(ExampleBytes(), &r));
  std::vector<rlp::RawValue> el;
  r.AppendElements(el);
  // AppendElements yields only the signed content, sequence number first, so the signature is
  // fetched separately and put in front. It has to be wrapped as an RLP string here, while the
  // other elements are already encoded and are copied unchanged.
  std::vector<uint8_t> sig = *r.Signature();
  std::vector<Bytes> items{Str(std::string(sig.begin(), sig.end()))};
  for (const auto& e : el) items.emplace_back(e.begin(), e.end());
  return items;
}

class NodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    crypto::Init();
    Init();
  }
};

TEST_F(NodeTest, TheExampleRecord) {
  auto [n, err] = Parse(ValidSchemes(), testing::kExampleText);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(n->ID().String(), testing::kExampleID);
  EXPECT_EQ(n->String(), testing::kExampleText);
  EXPECT_EQ(n->MarshalText(), testing::kExampleText);
  // The record has no "tcp" entry, so the port prints as 0, and "discport" appears because UDP
  // 30303 differs from it.
  EXPECT_EQ(n->URLv4(),
            "enode://ca634cae0d49acb401d8a4c6b6fe8c55b70d115bf400769cc1400f3258cd31387574077f301b4"
            "21bc84df7266c44e9e6d569fc56be00812904767bf5ccd1fc7f@127.0.0.1:0?discport=30303");
  EXPECT_EQ(rlp::EncodeToBytes(n->Record()).first, ExampleBytes());  // byte for byte
  EXPECT_EQ(n->Seq(), 1u);
  EXPECT_EQ(n->IP(), (common::ip::IP{127, 0, 0, 1}));
  EXPECT_EQ(n->UDP(), 30303);
  EXPECT_EQ(n->TCP(), 0);
  EXPECT_FALSE(n->Incomplete());
  EXPECT_FALSE(n->ValidateComplete());
  std::optional<crypto::PublicKey> pub = n->Pubkey();
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(pub->X, testing::ExampleKey().Public.X);
  EXPECT_EQ(n->Record().IdentityScheme(), "v4");
}

TEST_F(NodeTest, DamagedExamples) {
  Bytes flipped = ExampleBytes();
  // The list header and the signature's string header take 2 bytes each, so R starts at offset 4
  // and S at offset 36; offset 10 is the seventh byte of R.
  flipped[10] ^= 1;  // inside the signature
  std::vector<Bytes> items = ExampleItems();
  std::vector<Bytes> noKey(items.begin(), items.begin() + 2);
  // Walks whole key/value pairs, which start at index 2 behind the signature and the sequence
  // number. Key and value are dropped together to keep the list well formed. The signature no
  // longer fits the content either, but Verify loads the key first and so reports the missing key.
  for (size_t i = 2; i + 1 < items.size(); i += 2) {
    if (items[i] == Str("secp256k1")) continue;
    noKey.push_back(items[i]);
    noKey.push_back(items[i + 1]);
  }
  std::vector<Bytes> padded = items;
  padded.push_back(Str("zz"));
  padded.push_back(Str(""));
  // Grows the last value until the list is one byte over the limit of 300. The size can jump by
  // more than one when a longer value needs a longer RLP header, so the assertion below confirms
  // that 301 was hit exactly. "zz" sorts after the record's own keys, which keeps the key order
  // valid.
  for (size_t len = 1; List(padded).size() < 301; ++len) padded.back() = Str(std::string(len, 'x'));
  ASSERT_EQ(List(padded).size(), 301u);
  // The signature with S replaced by N - S: the same signature to a verifier
  // that normalises, refused here.
  Bytes highS = ExampleBytes();
  {
    // Reads S, the second 32 bytes of the signature, and writes N - S back over the same place, so
    // the lengths and every other byte stay as they were.
    common::math::BigInt s = common::math::BigInt::FromBytes({highS.data() + 4 + 32, 32});
    (crypto::secp256k1N() - s).FillBytes({highS.data() + 4 + 32, 32});
  }
  struct Case {
    const char* name;
    std::string text;
    const char* err;
  } cases[] = {
      {"flipped signature byte", Text(flipped), "invalid signature on node record"},
      {"high S", Text(highS), "invalid signature on node record"},
      {"no secp256k1", Text(List(noKey)), "missing ENR key \"secp256k1\""},
      {"301 bytes", Text(List(padded)), "record bigger than 300 bytes"},
      {"trailing bytes", Text([] {
         // 0x80 is a complete RLP item, the empty string, so the decoder meets a second value and
         // not a truncated one.
         Bytes b = ExampleBytes();
         b.push_back(0x80);
         return b;
       }()),
       "rlp: input contains more than one value"},
      {"bad base64", "enr:-IS4Q=", "invalid base64 data at input byte 5"},
      {"no prefix", "-IS4QHCYrYZbAKWCBRlAy5zzaDZXJBGkcnh4MHcBFZntXNFrdvJjX04j",
       "missing 'enr:' prefix for base64-encoded record"},
      {"upper-case prefix", "ENR:-IS4Q", "missing 'enr:' prefix for base64-encoded record"},
  };
  // The position in the base64 error counts from behind the prefix: in "-IS4Q=" the padding sign
  // is byte 5. Each failure must also leave the node pointer null.
  for (const Case& c : cases) {
    auto [n, err] = Parse(ValidSchemes(), c.text);
    EXPECT_EQ(err.Message(), c.err) << c.name;
    EXPECT_EQ(n, nullptr) << c.name;
  }
}

TEST_F(NodeTest, SignedWithTheExampleKey) {
  enr::Record r;
  r.Set(enr::IPv4{{127, 0, 0, 1}});
  r.Set(enr::UDP{30303});
  // The sequence number is part of the signed content, so it has to be set before SignV4 hashes
  // the record.
  r.SetSeq(1);
  ASSERT_FALSE(testing::SignV4(r, testing::ExampleKey()));
  EXPECT_FALSE(r.VerifySignature(TheV4ID()));
  auto [n, err] = New(ValidSchemes(), r);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(n->ID().String(), testing::kExampleID);
  // Deterministic signing gives the published signature itself.
  EXPECT_EQ(n->String(), testing::kExampleText);
  auto [back, perr] = Parse(ValidSchemes(), n->String());
  ASSERT_FALSE(perr) << perr.Message();
  EXPECT_EQ(back->ID(), n->ID());
  EXPECT_EQ(back->String(), n->String());
}

// Passes the signature to Verify as a separate argument, so a case can change the record or the
// signature without the record's own stored signature playing a part.
TEST_F(NodeTest, V4Verify) {
  enr::Record r;
  ASSERT_FALSE(testing::SignV4(r, testing::ExampleKey()));
  std::vector<uint8_t> sig = *r.Signature();
  struct Case {
    const char* name;
    std::function<void(enr::Record&, std::vector<uint8_t>&)> change;
    const char* err;
  } cases[] = {
      {"valid", [](enr::Record&, std::vector<uint8_t>&) {}, nullptr},
      {"65-byte signature", [](enr::Record&, std::vector<uint8_t>& s) { s.push_back(0); },
       "invalid signature on node record"},
      {"empty signature", [](enr::Record&, std::vector<uint8_t>& s) { s.clear(); },
       "invalid signature on node record"},
      {"content changed", [](enr::Record& x, std::vector<uint8_t>&) { x.Set(enr::TCP{1}); },
       "invalid signature on node record"},
      {"key of 32 bytes",
       [](enr::Record& x, std::vector<uint8_t>&) {
         // s256raw loads a string of any length, so the entry is read without error and Verify's
         // own check for 33 bytes gives the answer.
         Bytes k(32, 2);
         x.Set(enr::generic<Bytes>{"secp256k1", &k});
       },
       "invalid public key"},
      {"key a list",
       [](enr::Record& x, std::vector<uint8_t>&) {
         // A list cannot be read as a byte string, so the load itself fails and its KeyError comes
         // back unchanged.
         std::vector<uint64_t> k{1};
         x.Set(enr::generic<std::vector<uint64_t>>{"secp256k1", &k});
       },
       nullptr},  // filled below: the decoder's message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case works on fresh copies, so one change cannot leak into the next case.
    enr::Record x = r;
    std::vector<uint8_t> s = sig;
    c.change(x, s);
    Error err = TheV4ID().Verify(x, s);
    // This case also has a null message, which otherwise means success, so it must be picked out
    // by name before that test. Only the key's prefix is compared, as the rest is the decoder's
    // wording.
    if (std::string_view(c.name) == "key a list") {
      ASSERT_NE(err.As<enr::KeyError>(), nullptr);
      EXPECT_TRUE(err.Message().starts_with("ENR key \"secp256k1\": "));
    } else if (c.err == nullptr) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.err);
    }
  }
  EXPECT_EQ(TheV4ID().Verify(enr::Record(), sig).Message(), "missing ENR key \"secp256k1\"");
}

// Gives the first bytes of "addr" as the address.
class ShortScheme final : public enr::IdentityScheme {
 public:
  // 20 bytes is 12 short of an ID, which New must refuse and not pad.
  enr::NodeAddress NodeAddr(const enr::Record&) const override {
    return enr::NodeAddress(Bytes(20, 1));
  }
  // Accepts everything, so that New gets past verification, even for an unsigned record, and
  // reaches its length check.
  Error Verify(const enr::Record&, std::span<const uint8_t>) const override { return Error(); }
};

TEST_F(NodeTest, New) {
  enr::Record r;
  ShortScheme shortScheme;
  EXPECT_EQ(New(shortScheme, r).second.Message(), "invalid node ID length 20, need 32");

  // The null scheme: accepted only where testing allows it.
  enr::Record null;
  null.Set(enr::ID{"null"});
  // One non-zero byte is enough to tell an ID taken from the entry from the all-zero ID of the
  // fallback.
  std::array<uint8_t, 32> addr{};
  addr[0] = 0xee;
  null.Set(enr::generic<std::array<uint8_t, 32>>{"nulladdr", &addr});
  // "null" is not in this map, so the record fails as badly signed although nothing is wrong with
  // its entries.
  EXPECT_EQ(New(ValidSchemes(), null).second, enr::ErrInvalidSig);
  auto [n, err] = New(ValidSchemesForTesting(), null);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(n->ID()[0], 0xee);
  // Without (or with a malformed) "nulladdr" the ID is zero.
  enr::Record bare;
  bare.Set(enr::ID{"null"});
  // One byte short of the 32 that NullID loads, so the load fails and the address falls back to
  // zero.
  Bytes wrong(31, 1);
  enr::Record odd = bare;
  odd.Set(enr::generic<Bytes>{"nulladdr", &wrong});
  for (const enr::Record* x : {&bare, &odd}) {
    auto [z, zerr] = New(ValidSchemesForTesting(), *x);
    ASSERT_FALSE(zerr);
    EXPECT_EQ(z->ID(), ID{});
  }
  // A copy of the record is the caller's own.
  enr::Record copy = n->Record();
  copy.Set(enr::TCP{9});
  EXPECT_EQ(n->TCP(), 0);
}

TEST_F(NodeTest, ValidateComplete) {
  crypto::PublicKey pub = testing::ExampleKey().Public;
  // NewV4 always stores a key, so a node without one needs the "null" scheme. It is given an
  // address and a UDP port because those are checked earlier and would otherwise be reported
  // instead.
  NodePtr nullNode = [] {
    enr::Record r;
    r.Set(enr::ID{"null"});
    r.Set(enr::IPv4{{10, 0, 0, 1}});
    r.Set(enr::UDP{1});
    return New(ValidSchemesForTesting(), r).first;
  }();
  struct Case {
    const char* name;
    NodePtr n;
    const char* err;  // null: complete
  } cases[] = {
      {"incomplete", NewV4(pub, {}, 0, 0), "missing IP address"},
      {"no UDP port", NewV4(pub, common::ip::IP{10, 0, 0, 1}, 30303, 0), "missing UDP port"},
      {"unspecified", NewV4(pub, common::ip::IP{0, 0, 0, 0}, 0, 1),
       "invalid IP (multicast/unspecified)"},
      {"unspecified IPv6", NewV4(pub, common::ip::IP(16, 0), 0, 1),
       "invalid IP (multicast/unspecified)"},
      {"multicast", NewV4(pub, common::ip::IP{224, 0, 0, 1}, 0, 1),
       "invalid IP (multicast/unspecified)"},
      {"no key", nullNode, "missing ENR key \"secp256k1\""},
      {"complete without TCP", NewV4(pub, common::ip::IP{10, 0, 0, 1}, 0, 1), nullptr},
  };
  // Each faulty case passes the checks that come before its own. The first lacks both address and
  // UDP port and must name the address, which fixes the order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = c.n->ValidateComplete();
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.err);
    }
  }
}

TEST_F(NodeTest, Texts) {
  crypto::PublicKey pub = testing::ExampleKey().Public;
  const std::string key =
      "ca634cae0d49acb401d8a4c6b6fe8c55b70d115bf400769cc1400f3258cd31387574077f301b421bc84df7266c"
      "44e9e6d569fc56be00812904767bf5ccd1fc7f";
  enr::Record nullRec;
  nullRec.Set(enr::ID{"null"});
  NodePtr nullNode = New(ValidSchemesForTesting(), nullRec).first;
  enr::Record nullWithIP = nullRec;
  // Only an IPv6 address is set, so IP() has to fall back to "ip6". Equal ports keep "discport"
  // out of the URL.
  nullWithIP.Set(enr::IPv6{*common::ip::Parse("2001:db8::5")});
  nullWithIP.Set(enr::TCP{7});
  nullWithIP.Set(enr::UDP{7});
  NodePtr nullIPNode = New(ValidSchemesForTesting(), nullWithIP).first;
  // These records have no "nulladdr", so their ID is 32 zero bytes, or 64 hex digits.
  std::string zero(64, '0');
  struct Case {
    const char* name;
    NodePtr n;
    std::string url;
  } cases[] = {
      {"no address", NewV4(pub, {}, 0, 0), "enode://" + key},
      {"same ports", NewV4(pub, common::ip::IP{10, 3, 58, 6}, 30303, 30303),
       "enode://" + key + "@10.3.58.6:30303"},
      {"discport", NewV4(pub, common::ip::IP{10, 3, 58, 6}, 30303, 30301),
       "enode://" + key + "@10.3.58.6:30303?discport=30301"},
      {"IPv6", NewV4(pub, *common::ip::Parse("2001:db8:3c4d:15::abcd:ef12"), 52150, 52151),
       "enode://" + key + "@[2001:db8:3c4d:15::abcd:ef12]:52150?discport=52151"},
      {"no key", nullNode, "enode://null." + zero},
      {"no key, an address", nullIPNode, "enode://null." + zero + "@[2001:db8::5]:7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.n->URLv4(), c.url);
  }
  // Nodes of node URLs print as URLs; others as records.
  EXPECT_EQ(cases[2].n->String(), cases[2].url);
  // This record carries an "id" entry, which is enough to print it as a record even though it has
  // no key.
  EXPECT_TRUE(nullNode->String().starts_with("enr:"));
  // An unsigned record made into a node has no encoding to print.
  enr::Record unsignedRec;
  unsignedRec.Set(enr::ID{"null"});
  unsignedRec.SetSeq(4);
  EXPECT_EQ(New(ValidSchemesForTesting(), unsignedRec).first->String(), "enr:");
}

TEST_F(NodeTest, UnmarshalText) {
  Node n;
  // Loads a good record first, so that the failure below has earlier contents it could damage.
  ASSERT_FALSE(n.UnmarshalText(testing::kExampleText));
  EXPECT_EQ(n.ID().String(), testing::kExampleID);
  // A single base64 character carries 6 bits, too few for one byte, so decoding fails at once.
  EXPECT_EQ(n.UnmarshalText("enr:x").Message(), "invalid base64 data at input byte 0");
  EXPECT_EQ(n.ID().String(), testing::kExampleID);  // unchanged
  EXPECT_EQ(n.String(), testing::kExampleText);
}

}  // namespace
}  // namespace state::p2p::enode
