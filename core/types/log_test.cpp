/*
 * Checks how logs are coded, both directly and through the stored view. Valid records are compared
 * with literal RLP and then read back into targets whose derived fields are already set, because
 * the two readers treat those fields differently. Malformed records must fail with a telling
 * message, and a failed read through the view must leave its target as it was.
 */
#include "core/types/log.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"

namespace state::core::types {
namespace {

using common::Address;
using common::Hash;

std::vector<uint8_t> Hex(const std::string& s) { return common::FromHex(s); }

// Leaves the derived fields at zero; WithDerived sets all six to non-zero values, so a test can
// tell kept fields from cleared ones.
Log L(Address a, std::vector<Hash> topics, std::vector<uint8_t> data) {
  Log l;
  l.Address = a;
  l.Topics = std::move(topics);
  l.Data = std::move(data);
  return l;
}

Log WithDerived(Log l) {
  l.BlockNumber = 42;
  l.TxHash = common::HexToHash("0xaa");
  l.TxIndex = 3;
  l.BlockHash = common::HexToHash("0xbb");
  l.Index = 7;
  l.Removed = true;
  return l;
}

const std::string kAddr = "1111111111111111111111111111111111111111";

TEST(Log, Encodings) {
  struct Case {
    const char* name;
    Log log;
    std::string hex;
  };
  const Hash topic = common::HexToHash("0x01");
  // The prefixes follow from the sizes. First case: address 21 bytes, empty topic list 1, empty
  // data 1, so 23 and 0xc0 + 23 = 0xd7. Second case: 21 + 34 + 3 = 58, above the 55 a short list
  // can hold, hence f8 3a.
  const Case cases[] = {
      {"no topics, empty data", L(common::HexToAddress(kAddr), {}, {}), "d794" + kAddr + "c080"},
      {"one topic, data", L(common::HexToAddress(kAddr), {topic}, {0x01, 0x02}),
       "f83a94" + kAddr + "e1a0" + std::string(62, '0') + "01" + "820102"},
  };
  for (const Case& tc : cases) {
    auto [bytes, err] = rlp::EncodeToBytes(WithDerived(tc.log));
    ASSERT_FALSE(err) << tc.name;
    EXPECT_EQ(bytes, Hex(tc.hex)) << tc.name;
    auto [stored, serr] = rlp::EncodeToBytes(LogForStorage(std::make_shared<Log>(tc.log)));
    ASSERT_FALSE(serr) << tc.name;
    EXPECT_EQ(stored, bytes) << tc.name;

    Log back = WithDerived(Log{});
    ASSERT_FALSE(rlp::DecodeBytes(bytes, &back)) << tc.name;
    EXPECT_EQ(back, WithDerived(tc.log)) << tc.name << ": derived fields are kept";

    auto target = std::make_shared<Log>(WithDerived(Log{}));
    LogForStorage view(target);
    ASSERT_FALSE(rlp::DecodeBytes(bytes, &view)) << tc.name;
    EXPECT_EQ(*target, tc.log) << tc.name << ": derived fields are cleared";
  }
}

TEST(Log, StoredListsDecodeIntoFreshLogs) {
  Log a = L(common::HexToAddress("0x01"), {common::HexToHash("0x02")}, {9});
  Log b = L(common::HexToAddress("0x03"), {}, {});
  std::vector<LogForStorage> out{LogForStorage(std::make_shared<Log>(a)),
                                 LogForStorage(std::make_shared<Log>(b))};
  auto [bytes, err] = rlp::EncodeToBytes(out);
  ASSERT_FALSE(err);
  // The list starts empty, so its views are made while decoding; the pointer comparison at the end
  // shows that they do not share one Log.
  std::vector<LogForStorage> in;
  ASSERT_FALSE(rlp::DecodeBytes(bytes, &in));
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(*in[0].log(), a);
  EXPECT_EQ(*in[1].log(), b);
  EXPECT_NE(in[0].log(), in[1].log());
}

TEST(Log, MalformedInput) {
  struct Case {
    const char* name;
    std::string hex;
    const char* want;  // substring of the error
  };
  // Apart from the last case the list lengths are right, so the intended fault is the one met: a
  // 19-byte address gives 1 + 19 + 1 + 1 = 22, hence d6. The truncated value announces 23 bytes
  // and holds 21, which stops the raw read before any form is tried.
  const Case cases[] = {
      {"short address", "d693" + kAddr.substr(2) + "c080", "Address"},
      {"topic of 31 bytes", "f794" + kAddr + "e09f" + std::string(62, '0') + "80", "Topics"},
      {"too few elements", "d694" + kAddr + "c0", "too few elements"},
      {"too many elements", "d894" + kAddr + "c08080", "too many elements"},
      {"not a list", "80", "expected input list"},
      {"truncated", "d794" + kAddr, "value size exceeds"},
  };
  const Log before = WithDerived(L(common::HexToAddress("0x05"), {}, {1}));
  for (const Case& tc : cases) {
    std::vector<uint8_t> bytes = Hex(tc.hex);
    Log plain = before;
    Error err = rlp::DecodeBytes(bytes, &plain);
    ASSERT_TRUE(err) << tc.name;
    EXPECT_NE(err.Message().find(tc.want), std::string::npos) << tc.name << ": " << err.Message();

    // Unlike the plain log above, the view promises an unchanged record on failure, so the target
    // is compared in full.
    auto target = std::make_shared<Log>(before);
    LogForStorage view(target);
    Error serr = rlp::DecodeBytes(bytes, &view);
    ASSERT_TRUE(serr) << tc.name;
    EXPECT_EQ(*target, before) << tc.name;
    // Both stored forms were tried; the error is the legacy attempt's.
    if (std::string(tc.name) != "truncated") {
      EXPECT_NE(serr.Message().find("legacyStoredLog"), std::string::npos)
          << tc.name << ": " << serr.Message();
    }
  }
}

}  // namespace
}  // namespace state::core::types
