/*
 * Pins the JSON form of a chain configuration from both ends: exact output text, lenient reading
 * of odd but valid input, and refusal of bad input. Configurations are written and read back for
 * equality, so writer and reader are held to the same format. Reading goes through two entrances,
 * raw text with UnmarshalJSON and an already parsed nlohmann value with from_json, and both must
 * leave the target untouched on failure.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "common/hexutil/json.h"
#include "params/config.h"
#include "params/networks.h"

namespace state::params {
namespace {

// Carries its own quotation marks so it can be spliced in as a JSON value. The writer emits
// eip150Hash even when it was never set.
const std::string kZeroHash =
    "\"0x0000000000000000000000000000000000000000000000000000000000000000\"";

// An absent fork block, a false daoForkSupport and an absent engine are left out of the text,
// while an absent chainId is written as null.
TEST(ChainConfigJSON, Goldens) {
  EXPECT_EQ(MainnetChainConfig().MarshalJSON(),
            "{\"chainId\":1,\"homesteadBlock\":1150000,\"daoForkBlock\":1920000,"
            "\"daoForkSupport\":true,\"eip150Block\":2463000,\"eip150Hash\":"
            "\"0x2086799aeebeae135c246c65021c82b4e15a2c451340993aacfd2751886514f0\","
            "\"eip155Block\":2675000,\"eip158Block\":2675000,\"byzantiumBlock\":4370000,"
            "\"constantinopleBlock\":7280000,\"petersburgBlock\":7280000,\"istanbulBlock\":"
            "9069000,\"muirGlacierBlock\":9200000,\"ethash\":{}}");

  ChainConfig big;
  // 2^70 does not fit in 64 bits, so its digits show that numbers are written in full.
  big.ChainID = BigInt(1).Lsh(70);
  big.EWASMBlock = BigInt(1).Lsh(70);
  big.Clique = CliqueConfig{15, 30000};
  const std::string bigText = "{\"chainId\":1180591620717411303424,\"eip150Hash\":" + kZeroHash +
                              ",\"ewasmBlock\":1180591620717411303424,"
                              "\"clique\":{\"period\":15,\"epoch\":30000}}";
  EXPECT_EQ(big.MarshalJSON(), bigText);

  ChainConfig onlyID;
  onlyID.ChainID = BigInt(5);
  EXPECT_EQ(onlyID.MarshalJSON(), "{\"chainId\":5,\"eip150Hash\":" + kZeroHash + "}");
  EXPECT_EQ(ChainConfig{}.MarshalJSON(), "{\"chainId\":null,\"eip150Hash\":" + kZeroHash + "}");

  // The cast and as_const give all four pointers the same const type, which the braced list needs
  // to deduce its element type.
  for (const ChainConfig* c : {&MainnetChainConfig(), &RinkebyChainConfig(),
                               static_cast<const ChainConfig*>(&big), &std::as_const(onlyID)}) {
    ChainConfig back;
    back.HomesteadBlock = BigInt(77);  // replaced, not merged
    ASSERT_FALSE(back.UnmarshalJSON(c->MarshalJSON())) << c->MarshalJSON();
    EXPECT_EQ(back, *c) << c->MarshalJSON();
  }
}

TEST(ChainConfigJSON, ReadingRules) {
  ChainConfig c;
  // One document mixes the tolerated oddities: the homesteadBlock nested inside an unknown key
  // must not leak out, and null reads as absent.
  ASSERT_FALSE(c.UnmarshalJSON(R"( {
      "unknown": {"deep": [1, {"homesteadBlock": 3}], "x": null},
      "chainId": null, "homesteadBlock": 0, "daoForkSupport": true,
      "eip150Hash": null, "byzantiumBlock": 340282366920938463463374607431768211456,
      "ethash": {"ignored": [1]}, "clique": {"period": 2, "other": "x"},
      "istanbulBlock": 4, "istanbulBlock": null } )"));
  EXPECT_FALSE(c.ChainID);
  // Zero is a set block, distinct from an absent one.
  EXPECT_EQ(c.HomesteadBlock, BigInt(0));
  EXPECT_TRUE(c.DAOForkSupport);
  EXPECT_EQ(c.ByzantiumBlock, BigInt(1).Lsh(128));
  EXPECT_FALSE(c.IstanbulBlock);  // the later duplicate wins
  EXPECT_EQ(c.Ethash, EthashConfig{});
  ASSERT_TRUE(c.Clique);
  EXPECT_EQ(c.Clique->Period, 2u);
  // A clique member missing from the text reads as zero.
  EXPECT_EQ(c.Clique->Epoch, 0u);
  EXPECT_FALSE(c.EIP150Block);
}

TEST(ChainConfigJSON, MalformedInputLeavesTargetUnchanged) {
  const char* cases[] = {
      "",
      "{",
      "{\"chainId\":1,}",
      "{\"chainId\":1} x",
      "[]",
      "5",
      "{\"homesteadBlock\":1.5}",
      "{\"homesteadBlock\":1e3}",
      "{\"homesteadBlock\":-1}",
      "{\"homesteadBlock\":-100000000000000000000000}",
      "{\"homesteadBlock\":\"5\"}",
      "{\"homesteadBlock\":true}",
      "{\"homesteadBlock\":{}}",
      "{\"chainId\":[1]}",
      "{\"daoForkSupport\":1}",
      "{\"eip150Hash\":\"0x1234\"}",
      "{\"eip150Hash\":5}",
      "{\"ethash\":5}",
      "{\"ethash\":[]}",
      "{\"clique\":true}",
      "{\"clique\":{\"period\":-1}}",
      "{\"clique\":{\"epoch\":18446744073709551616}}",
      "{\"clique\":{\"epoch\":[1]}}",
      "{\"chainId\":1,\"homesteadBlock\":01}",
  };
  const ChainConfig& before = MainnetChainConfig();
  for (const char* text : cases) {
    // Starting from a full configuration makes any cleared or overwritten field visible.
    ChainConfig c = before;
    Error err = c.UnmarshalJSON(text);
    EXPECT_TRUE(err) << text;
    EXPECT_EQ(c, before) << text;
  }
  ChainConfig c;
  EXPECT_EQ(c.UnmarshalJSON("{\"istanbulBlock\":-3}").Message(),
            "chain config: \"istanbulBlock\": negative number -3");
}

TEST(ChainConfigJSON, ParsedValueHook) {
  auto j = nlohmann::json::parse(MainnetChainConfig().MarshalJSON());
  EXPECT_EQ(j.get<ChainConfig>(), MainnetChainConfig());

  // Numbers the parser could not keep are refused, never rounded.
  for (const char* text : {"{\"chainId\":1180591620717411303424}", "{\"homesteadBlock\":2.0}",
                           "{\"homesteadBlock\":-2}", "{\"eip150Hash\":\"0x00\"}",
                           "{\"clique\":{\"period\":[]}}", "[1]"}) {
    // nlohmann keeps an integer beyond 64 bits as a floating-point value, so 2^70 is refused here
    // although UnmarshalJSON reads it from text.
    ChainConfig c = RinkebyChainConfig();
    EXPECT_THROW(from_json(nlohmann::json::parse(text), c), common::hexutil::JSONError) << text;
    EXPECT_EQ(c, RinkebyChainConfig()) << text;
  }
}

}  // namespace
}  // namespace state::params
