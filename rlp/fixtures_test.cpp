// The shared RLP conformance cases: every valid input encodes to its output
// and the output re-encodes through Item; INVALID outputs fail to decode.
#include "testutil/fixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rlp/decode.h"
#include "rlp/encode.h"
#include "rlp/test_helpers.h"

namespace state::rlp {
namespace {

using testing::Hex;
using testing::ToHex;

// A fixture input: text (as bytes), JSON integer (uint64_t), "#<decimal>"
// (BigInt) or a list of those. Encodes itself by calling Encode for its parts.
struct JsonValue {
  const nlohmann::json* j;

  Error EncodeRLP(Writer& w) const {
    if (j->is_array()) {
      std::vector<JsonValue> elems;
      for (const auto& e : *j) elems.push_back(JsonValue{&e});
      return Encode(w, elems);
    }
    if (j->is_number_unsigned() || j->is_number_integer()) return Encode(w, j->get<uint64_t>());
    std::string s = j->get<std::string>();
    if (s.starts_with("#")) {
      auto v = BigInt::FromString(s.substr(1), 10);
      if (!v) return common::errors::New("bad big integer " + s);
      return Encode(w, *v);
    }
    return Encode(w, s);
  }
};

TEST(FixturesTest, RLPTests) {
  auto files = state::testutil::FixtureFiles("RLPTests");
  ASSERT_FALSE(files.empty());
  size_t valid = 0, invalid = 0, encoded = 0;
  for (const auto& path : files) {
    auto doc = nlohmann::json::parse(state::testutil::ReadFile(path));
    for (const auto& [name, c] : doc.items()) {
      SCOPED_TRACE(path.filename().string() + ": " + name);
      std::string out_text = c.at("out").get<std::string>();
      std::vector<uint8_t> out = Hex(out_text);
      const auto& in = c.at("in");
      Item item;
      Error err = DecodeBytes(out, &item);
      if (in.is_string() && in.get<std::string>() == "INVALID") {
        EXPECT_TRUE(err) << "decoded " << out_text;
        if (out.empty()) {
          EXPECT_EQ(err.Message(), "EOF");
        }
        ++invalid;
        continue;
      }
      ASSERT_FALSE(err) << err.Message();
      auto [again, rerr] = EncodeToBytes(item);
      ASSERT_FALSE(rerr);
      EXPECT_EQ(ToHex(again), ToHex(out));
      ++valid;
      if (in.is_string() && in.get<std::string>() == "VALID") continue;
      auto [enc, eerr] = EncodeToBytes(JsonValue{&in});
      ASSERT_FALSE(eerr) << eerr.Message();
      EXPECT_EQ(ToHex(enc), ToHex(out));
      ++encoded;
    }
  }
  EXPECT_GT(valid, 0u);
  EXPECT_GT(invalid, 0u);
  EXPECT_GT(encoded, 0u);
  std::printf("RLPTests: %zu valid (%zu encoded from their input), %zu invalid\n", valid, encoded,
              invalid);
}

}  // namespace
}  // namespace state::rlp
