// Wire bytes written by hand, required fields, merging decodes, malformed
// input and unknown fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accounts/usbwallet/trezor/trezor.h"

namespace state::accounts::usbwallet::trezor {
namespace {

namespace common_pb = messages::common;
namespace eth = messages::ethereum;
namespace mgmt = messages::management;

std::string Hex(const std::vector<uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    if (!s.empty()) s += ' ';
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// Takes ints so that the literals need no cast; each is narrowed to a byte, so values belong in 0
// to 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  return std::vector<uint8_t>(b.begin(), b.end());
}

// M is Message itself here, so records of different types can share this helper. A refused
// encoding leaves out empty and also returns "", which is why the error is checked apart from the
// bytes.
std::string Encoded(const google::protobuf::Message& m) {
  std::vector<uint8_t> out;
  const common::errors::Error err = Encode(m, out);
  EXPECT_FALSE(err) << err.Message();
  return Hex(out);
}

TEST(Encode, HandWrittenBytes) {
  using Built = std::unique_ptr<google::protobuf::Message>;
  struct Case {
    const char* name;
    std::function<Built()> build;
    const char* want;
  };
  const Case cases[] = {
      {"address_n unpacked",
       [] {
         // Field 1 as a varint has the tag 1 << 3 | 0 = 08, repeated before each element; a packed
         // list would read 0a 03 01 02 03.
         auto m = std::make_unique<eth::EthereumGetAddress>();
         m->add_address_n(1), m->add_address_n(2), m->add_address_n(3);
         return Built(std::move(m));
       },
       "08 01 08 02 08 03"},
      {"present empty bytes",
       [] {
         auto m = std::make_unique<common_pb::PassphraseAck>();
         // Setting the field marks it present even when empty, so tag 12 (field 2,
         // length-delimited) and length 00 are written.
         m->set_state("");
         return Built(std::move(m));
       },
       "12 00"},
      {"absent bytes", [] { return Built(std::make_unique<common_pb::PassphraseAck>()); }, ""},
      {"toHex under 11, after value",
       [] {
         // Set in the reverse of the expected order, since output goes by number: 2a is field 5,
         // 32 is field 6 and 5a is field 11.
         auto m = std::make_unique<eth::EthereumSignTx>();
         m->set_tohex("x");
         m->set_value(std::string("\x02", 1));
         m->set_tobin(std::string("\x01", 1));
         return Built(std::move(m));
       },
       "2a 01 01 32 01 02 5a 01 78"},
      {"strength 0 is present",
       [] {
         auto m = std::make_unique<mgmt::ResetDevice>();
         // strength has the default 256, so leaving out an explicit 0 would make a reader see 256.
         m->set_strength(0);
         return Built(std::move(m));
       },
       "10 00"},
      {"enum as varint",
       [] {
         auto m = std::make_unique<common_pb::Failure>();
         m->set_code(common_pb::Failure::Failure_FirmwareError);
         return Built(std::move(m));
       },
       "08 63"},
      {"enum zero is present",
       [] {
         auto m = std::make_unique<mgmt::ApplySettings>();
         m->set_passphrase_source(mgmt::ApplySettings::ASK);
         return Built(std::move(m));
       },
       "28 00"},
      {"nested record",
       [] {
         // The node's fields take 8 bytes, hence 0a 08. All four required ones are set, chain_code
         // to an empty string, or Encode would refuse the record.
         auto m = std::make_unique<eth::EthereumPublicKey>();
         m->mutable_node()->set_depth(1);
         m->mutable_node()->set_fingerprint(2);
         m->mutable_node()->set_child_num(3);
         m->mutable_node()->set_chain_code("");
         return Built(std::move(m));
       },
       "0a 08 08 01 10 02 18 03 22 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encoded(*c.build()), c.want) << c.name;
}

TEST(Encode, FieldlessMessagesAreEmpty) {
  // None of these types has a required field, so their default instances pass Encode's check and
  // give no bytes.
  const google::protobuf::Message* empty[] = {
      &common_pb::ButtonAck::default_instance(), &common_pb::PassphraseStateAck::default_instance(),
      &mgmt::GetFeatures::default_instance(),    &mgmt::ClearSession::default_instance(),
      &mgmt::Cancel::default_instance(),         &mgmt::WipeDevice::default_instance(),
      &mgmt::BackupDevice::default_instance(),   &mgmt::EntropyRequest::default_instance(),
      &mgmt::EntropyAck::default_instance(),
  };
  for (const auto* m : empty) EXPECT_EQ(Encoded(*m), "") << m->GetTypeName();
}

TEST(Encode, AppendsAndHonoursTheDeterministicFlag) {
  eth::EthereumSignTx m;
  // The high bit is the hardened mark of BIP 32 paths; with it set the varint takes five bytes.
  m.add_address_n(44 | 0x80000000u);
  m.set_nonce("\x01");
  m.set_chain_id(1);
  m.set_data_initial_chunk(std::string(300, 'd'));
  // The leading 0xAA shows that both branches of Encode append: it must survive at the front, and
  // the total is one more than ByteSizeLong().
  std::vector<uint8_t> plain = {0xAA}, sorted = {0xAA};
  ASSERT_FALSE(Encode(m, plain));
  ASSERT_FALSE(Encode(m, sorted, /*deterministic=*/true));
  EXPECT_EQ(plain, sorted);
  EXPECT_EQ(plain.front(), 0xAA);
  EXPECT_EQ(plain.size(), 1 + m.ByteSizeLong());
}

TEST(Required, EncodeAndDecodeNameTheAbsentField) {
  struct Case {
    std::function<std::unique_ptr<google::protobuf::Message>()> build;
    const char* missing;
  };
  // Builds a node lacking one of its four required fields, picked by index: node(2) leaves out
  // child_num.
  auto node = [](int leave) {
    auto n = std::make_unique<common_pb::HDNodeType>();
    if (leave != 0) n->set_depth(1);
    if (leave != 1) n->set_fingerprint(2);
    if (leave != 2) n->set_child_num(3);
    if (leave != 3) n->set_chain_code("c");
    return n;
  };
  const Case cases[] = {
      {[] { return std::make_unique<common_pb::PinMatrixAck>(); }, "pin"},
      {[&] { return node(0); }, "depth"},
      {[&] { return node(1); }, "fingerprint"},
      {[&] { return node(2); }, "child_num"},
      {[&] { return node(3); }, "chain_code"},
      {[] { return std::make_unique<mgmt::GetEntropy>(); }, "size"},
      {[] { return std::make_unique<mgmt::Entropy>(); }, "entropy"},
      {[] { return std::make_unique<mgmt::WordAck>(); }, "word"},
      {[&] {
         auto m = std::make_unique<mgmt::LoadDevice>();
         m->mutable_node()->CopyFrom(*node(3));
         return m;
       },
       "node.chain_code"},
      {[] {
         auto m = std::make_unique<eth::EthereumPublicKey>();
         // Calling mutable_node() makes the nested record present with nothing set, so its four
         // required fields are all reported, in field order.
         m->mutable_node();
         return m;
       },
       "node.depth, node.fingerprint, node.child_num, node.chain_code"},
  };
  for (const Case& c : cases) {
    auto m = c.build();
    const std::string type = m->GetDescriptor()->full_name();
    SCOPED_TRACE(type + " " + c.missing);
    std::vector<uint8_t> out = {7};
    const common::errors::Error enc = Encode(*m, out);
    ASSERT_TRUE(enc);
    EXPECT_TRUE(common::errors::Is(enc, ErrRequiredNotSet));
    EXPECT_EQ(enc.Message(), "encode " + type + ": required field not set: " + c.missing);
    EXPECT_EQ(out, std::vector<uint8_t>{7}) << "a refused encoding leaves the buffer alone";

    // The same record's fields without the check, decoded into an empty one.
    std::string partial;
    // The partial call skips the required check and yields the bytes Encode refuses to write.
    // New() then gives an empty record of the same dynamic type, which the unique_ptr owns.
    ASSERT_TRUE(m->SerializePartialToString(&partial));
    std::unique_ptr<google::protobuf::Message> fresh(m->New());
    const common::errors::Error dec =
        Decode(std::span(reinterpret_cast<const uint8_t*>(partial.data()), partial.size()), *fresh);
    ASSERT_TRUE(dec);
    EXPECT_TRUE(common::errors::Is(dec, ErrRequiredNotSet));
    EXPECT_EQ(dec.Message(), "decode " + type + ": required field not set: " + c.missing);
    EXPECT_EQ(fresh->SerializePartialAsString(), partial) << "the decoded fields stay";
  }
}

TEST(Decode, MergesIntoTheRecord) {
  eth::EthereumSignTx m;
  m.add_address_n(7);
  m.set_chain_id(1);
  m.set_nonce("n");
  // address_n 1, chain_id 3, toHex before the lower numbers.
  ASSERT_FALSE(Decode(Bytes({0x5a, 0x01, 0x78, 0x08, 0x01, 0x48, 0x03}), m));
  // The repeated field appends 1 after 7, chain_id goes from 1 to 3, and nonce stays because the
  // input does not carry it.
  EXPECT_EQ(std::vector<uint32_t>(m.address_n().begin(), m.address_n().end()),
            (std::vector<uint32_t>{7, 1}));
  EXPECT_EQ(m.chain_id(), 3u);
  EXPECT_EQ(m.nonce(), "n");
  EXPECT_EQ(m.tohex(), "x");

  eth::EthereumPublicKey pk;
  pk.mutable_node()->set_depth(1);
  pk.mutable_node()->set_private_key("k");
  // node { fingerprint 2, child_num 3, chain_code "" }: the nested record merges.
  ASSERT_FALSE(Decode(Bytes({0x0a, 0x06, 0x10, 0x02, 0x18, 0x03, 0x22, 0x00}), pk));
  // The input holds no depth, so Decode succeeds because the depth set earlier survives the merge;
  // replacing the node would leave that required field absent.
  EXPECT_EQ(pk.node().depth(), 1u);
  EXPECT_EQ(pk.node().fingerprint(), 2u);
  EXPECT_EQ(pk.node().private_key(), "k");
}

TEST(Decode, MalformedInputIsAnError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // A tag is field << 3 | wire type: 12 05 61 promises five bytes and holds one, 0f is field 1
  // with type 7, and 0c is field 1 with type 4, an end with no group begun. Field 1 here is the
  // nested node, so the rows starting with 08 are parsed as unknown varints and must fail there
  // too.
  const Case cases[] = {
      {"truncated varint", Bytes({0x08})},
      {"varint past ten bytes",
       Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {"length past the end", Bytes({0x12, 0x05, 0x61})},
      {"field number 0", Bytes({0x00, 0x01})},
      {"unknown wire type", Bytes({0x0f, 0x01})},
      {"stray end of group", Bytes({0x0c})},
  };
  for (const Case& c : cases) {
    // A new record for each row, since a failed decode leaves behind what it had merged.
    eth::EthereumPublicKey m;
    const common::errors::Error err = Decode(c.bytes, m);
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(common::errors::Is(err, ErrMalformed)) << c.name;
    EXPECT_EQ(err.Message(),
              "decode hw.trezor.messages.ethereum.EthereumPublicKey: malformed input")
        << c.name;
  }
  // A nested record cut short inside a valid outer length.
  eth::EthereumPublicKey m;
  EXPECT_TRUE(common::errors::Is(Decode(Bytes({0x0a, 0x02, 0x08}), m), ErrMalformed));
  eth::EthereumPublicKey fresh;
  // EthereumPublicKey itself has no required field; those of its node count once a node is
  // present.
  EXPECT_FALSE(Decode(std::span<const uint8_t>(), fresh)) << "no bytes is an empty record";
}

TEST(UnknownFields, KeptWrittenBackAndDiscarded) {
  struct Case {
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
    std::vector<uint8_t> in;
    const char* reencoded;  // known fields by number, unknown ones after them
    const char* discarded;
  };
  // The first row puts field 11 (tag 58) ahead of field 1 to show that it moves to the end. In the
  // last row the node's length falls from 0a to 08 once its two unknown bytes are gone.
  const Case cases[] = {
      {[] { return std::make_unique<mgmt::Features>(); }, Bytes({0x58, 0x01, 0x0a, 0x01, 0x78}),
       "0a 01 78 58 01", "0a 01 78"},
      {[] { return std::make_unique<mgmt::RecoveryDevice>(); }, Bytes({0x38, 0x05}), "38 05", ""},
      {[] { return std::make_unique<common_pb::Success>(); },
       Bytes({0x0a, 0x00, 0x7a, 0x02, 0x68, 0x69}), "0a 00 7a 02 68 69", "0a 00"},
      // Inside the nested node: field 9 of HDNodeType.
      {[] { return std::make_unique<eth::EthereumPublicKey>(); },
       Bytes({0x0a, 0x0a, 0x08, 0x01, 0x10, 0x02, 0x18, 0x03, 0x22, 0x00, 0x48, 0x01}),
       "0a 0a 08 01 10 02 18 03 22 00 48 01", "0a 08 08 01 10 02 18 03 22 00"},
  };
  for (const Case& c : cases) {
    auto m = c.make();
    SCOPED_TRACE(m->GetTypeName());
    ASSERT_FALSE(Decode(c.in, *m));
    EXPECT_EQ(Encoded(*m), c.reencoded);
    // Copied before the discard, so the copy still holds the unknown fields and Clear() has to
    // drop them along with the known ones.
    std::unique_ptr<google::protobuf::Message> copy(m->New());
    copy->CopyFrom(*m);
    m->DiscardUnknownFields();
    EXPECT_EQ(Encoded(*m), c.discarded);
    copy->Clear();
    EXPECT_EQ(Encoded(*copy), "");
  }
}

TEST(Text, OneLineEvenWithLineBreaksInside) {
  common_pb::Failure m;
  m.set_code(common_pb::Failure::Failure_PinInvalid);
  // The text form writes this break as an escape inside the quoted string, which keeps the output
  // on one line.
  m.set_message("bad\npin");
  const std::string text = m.ShortDebugString();
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_NE(text.find("Failure_PinInvalid"), std::string::npos) << text;
}

}  // namespace
}  // namespace state::accounts::usbwallet::trezor
